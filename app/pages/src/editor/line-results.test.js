// The results column's width: it fits the longest result in steps of 4 characters.
import { expect, test } from 'vitest';
import { error, value } from '../testing/editor-harness.js';
import { resultsWidthCh, resultsWidthCss } from './line-results.js';

test.each([
  [[], 8],
  [[error('a'), error('b')], 8],
  [[value('123456789')], 12],
  [[value('1234567890123')], 16],
  [[value('12345678')], 8],
  [[value('\u{1d7d9}\u{1d7da}\u{1d7db}\u{1d7dc}\u{1d7dd}\u{1d7de}\u{1d7df}\u{1d7e0}\u{1d7e1}')], 12],
])('column width of %j is %i characters', (results, width) => {
  expect(resultsWidthCh(results)).toBe(width);
});

test('column width expression', () => {
  expect(resultsWidthCss(12)).toBe('min(max(200px, calc(12ch + 52px)), 40vw)');
});
