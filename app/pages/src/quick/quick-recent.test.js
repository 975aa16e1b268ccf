import { describe, expect, test } from 'vitest';
import { addRecent, MAX_RECENT, readRecent, RECENT_KEY, writeRecent } from './quick-recent.js';
import { memoryStorage } from '../testing/fake-core.js';

const entry = (expr, result = `=${expr}`) => ({ expr, result });

// Local storage holding `value` as the recent list, when given.
const storageWith = (value) => memoryStorage(value === undefined ? {} : { [RECENT_KEY]: value });

describe('addRecent', () => {
  test('puts the trimmed entry first and removes an older one with the same trimmed expression', () => {
    const list = [entry('1+1'), entry('2*3'), entry('4-1')];
    expect(addRecent(list, { expr: '  2*3 ', result: '6' })).toEqual([{ expr: '2*3', result: '6' }, entry('1+1'), entry('4-1')]);
  });

  test('keeps at most five entries and ignores a blank expression', () => {
    const full = ['a', 'b', 'c', 'd', 'e'].map((e) => entry(e));
    expect(addRecent(full, entry('f')).map((e) => e.expr)).toEqual(['f', 'a', 'b', 'c', 'd']);
    expect(addRecent([...full, entry('g')], entry(' \t'))).toEqual(full);
    expect(MAX_RECENT).toBe(5);
  });
});

describe('readRecent', () => {
  test.each([
    ['missing', undefined],
    ['not JSON', '[{"expr":'],
    ['JSON that is not an array', '{"expr":"1","result":"1"}'],
    ['null', 'null'],
  ])('gives an empty list for a stored value that is %s', (_, value) => {
    expect(readRecent(storageWith(value))).toEqual([]);
  });

  test('gives an empty list when the storage cannot be read', () => {
    const broken = {
      getItem() {
        throw new Error('SecurityError');
      },
    };
    expect(readRecent(broken)).toEqual([]);
  });

  test('keeps the first five of seven stored entries, newest first', () => {
    const stored = ['1', '2', '3', '4', '5', '6', '7'].map((e) => entry(e));
    expect(readRecent(storageWith(JSON.stringify(stored)))).toEqual(stored.slice(0, 5));
  });

  test('skips what is not an entry, trims expressions and keeps the first of two equal ones', () => {
    const stored = [
      { expr: ' 1+1 ', result: '2' },
      { expr: '2+2', result: 4 },
      'text',
      null,
      { expr: '3+3' },
      { expr: '1+1', result: 'older' },
      { expr: '5*5', result: '25', extra: true },
    ];
    expect(readRecent(storageWith(JSON.stringify(stored)))).toEqual([
      { expr: '1+1', result: '2' },
      { expr: '5*5', result: '25' },
    ]);
  });
});

describe('writeRecent', () => {
  test('stores the JSON text of the list, and a storage failure is ignored', () => {
    const storage = memoryStorage();
    writeRecent(storage, [entry('1')]);
    expect(storage.data.get(RECENT_KEY)).toBe('[{"expr":"1","result":"=1"}]');
    const full = {
      setItem() {
        throw new Error('QuotaExceededError');
      },
    };
    expect(() => writeRecent(full, [entry('1')])).not.toThrow();
  });
});
