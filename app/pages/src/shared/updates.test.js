import { describe, expect, test } from 'vitest';
import { canCheck, relativeTime, restartQuestion, updateLine } from './updates.js';

const NOW = 1_800_000_000_000;
const status = (state, extra = {}) => ({ state, version: null, notes: null, error: null, checkedAt: null, ...extra });

describe('relativeTime', () => {
  test.each([
    [-5_000, 'just now'],
    [0, 'just now'],
    [59_999, 'just now'],
    [60_000, '1 minute ago'],
    [119_999, '1 minute ago'],
    [120_000, '2 minutes ago'],
    [3_599_999, '59 minutes ago'],
    [3_600_000, '1 hour ago'],
    [5 * 3_600_000, '5 hours ago'],
    [86_399_999, '23 hours ago'],
    [86_400_000, 'yesterday'],
    [172_799_999, 'yesterday'],
    [172_800_000, '2 days ago'],
    [3 * 86_400_000, '3 days ago'],
  ])('%i ms ago is %j', (d, expected) => {
    expect(relativeTime(NOW - d, NOW)).toBe(expected);
  });
});

describe('updateLine', () => {
  test.each([
    [status('idle'), null],
    [status('checking'), { text: 'Checking\u2026', restart: false }],
    [status('up-to-date'), { text: 'Mirel is up to date', restart: false }],
    [status('up-to-date', { checkedAt: NOW - 5 * 60_000 }), { text: 'Mirel is up to date \u00b7 checked 5 minutes ago', restart: false }],
    [status('up-to-date', { checkedAt: NOW + 60_000 }), { text: 'Mirel is up to date \u00b7 checked just now', restart: false }],
    [status('downloading', { version: '0.3.0' }), { text: 'Downloading Mirel 0.3.0\u2026', restart: false }],
    [status('downloading', { version: '' }), { text: 'Downloading the update\u2026', restart: false }],
    [status('downloading'), { text: 'Downloading the update\u2026', restart: false }],
    [status('ready', { version: '0.3.0' }), { text: 'Mirel 0.3.0 is ready', restart: true }],
    [status('ready'), { text: 'The update is ready', restart: true }],
    [
      status('error', { error: "Can't reach the update server" }),
      { text: "Couldn\u2019t check for updates: Can't reach the update server", restart: false },
    ],
    [status('error'), { text: 'Couldn\u2019t check for updates: something went wrong', restart: false }],
    [{ state: 'error' }, { text: 'Couldn\u2019t check for updates: something went wrong', restart: false }],
  ])('%j', (s, expected) => {
    expect(updateLine(s, NOW)).toEqual(expected);
  });
});

test('canCheck', () => {
  expect(['checking', 'downloading'].map(canCheck)).toEqual([false, false]);
  expect(['ready', 'error', 'idle', 'up-to-date'].map(canCheck)).toEqual([true, true, true, true]);
});

test('restartQuestion', () => {
  expect(restartQuestion('0.3.0')).toBe('Restart now to update to 0.3.0? Your sheets are saved first.');
  expect(restartQuestion(null)).toBe('Restart now to update to the new version? Your sheets are saved first.');
  expect(restartQuestion()).toBe('Restart now to update to the new version? Your sheets are saved first.');
});
