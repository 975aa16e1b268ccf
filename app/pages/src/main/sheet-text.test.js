import { describe, expect, test } from 'vitest';
import { appendLineChange, diskChangeAction, middleDiff } from './sheet-text.js';

const apply = (text, { from, to = from, insert }) => text.slice(0, from) + insert + text.slice(to);

describe('appendLineChange', () => {
  test.each([
    ['a = 1', '2 + 2\n\n', 'a = 1\n2 + 2'],
    ['a = 1\n', '2 + 2', 'a = 1\n2 + 2'],
    ['', '2 + 2\r\n', '2 + 2'],
    ['x', 'y\r\r\n', 'x\ny\r'],
    ['x', '', 'x\n'],
  ])('%j + %j gives %j', (text, line, expected) => {
    expect(apply(text, appendLineChange(text, line))).toBe(expected);
  });
});

describe('middleDiff', () => {
  test.each([
    ['abc', 'abc', { from: 3, to: 3, insert: '' }],
    ['one\ntwo\nthree', 'one\n2\nthree', { from: 4, to: 7, insert: '2' }],
    ['aaa', 'aaaa', { from: 3, to: 3, insert: 'a' }],
    ['ab', '', { from: 0, to: 2, insert: '' }],
    ['x\u{1F600}y', 'x\u{1F601}y', { from: 2, to: 3, insert: '\uDE01' }],
  ])('%j → %j', (from, to, change) => {
    expect(middleDiff(from, to)).toEqual(change);
    expect(apply(from, middleDiff(from, to))).toBe(to);
  });
});

describe('diskChangeAction', () => {
  test.each([
    [{ editorText: 'a', saved: 'old', saving: true, diskText: 'a' }, 'same'],
    [{ editorText: 'a', saved: 'a', saving: false, diskText: 'b' }, 'replace'],
    [{ editorText: 'a2', saved: 'a', saving: false, diskText: 'b' }, 'keep-local'],
    [{ editorText: 'a', saved: 'a', saving: true, diskText: 'b' }, 'keep-local'],
  ])('%j gives %s', (input, expected) => {
    expect(diskChangeAction(input)).toBe(expected);
  });
});
