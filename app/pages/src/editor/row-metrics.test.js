import { expect, test } from 'vitest';
import { rowMetrics } from './row-metrics.js';

test.each([
  [14, 'comfortable', { rowHeight: 30, lineHeight: 21, padTop: 4, padBottom: 5 }],
  [14, 'compact', { rowHeight: 22, lineHeight: 21, padTop: 0, padBottom: 1 }],
  [10, 'compact', { rowHeight: 16, lineHeight: 15, padTop: 0, padBottom: 1 }],
  [20, 'comfortable', { rowHeight: 43, lineHeight: 30, padTop: 6, padBottom: 7 }],
])('rowMetrics(%i, %s)', (size, spacing, expected) => {
  expect(rowMetrics(size, spacing)).toEqual(expected);
});
