import { expect, test } from 'vitest';
import { highlightPieces, rowHeight } from './settings-previews.js';

test.each([
  ['# Budget', [['# Budget', 'tok-header']]],
  [
    'Drives: drives * 1.2k',
    [
      ['Drives:', 'tok-label'],
      [' ', null],
      ['drives', 'tok-variable'],
      [' ', null],
      ['*', 'tok-operator'],
      [' ', null],
      ['1.2', 'tok-number'],
      ['k', 'tok-number'],
    ],
  ],
  ['sum', [['sum', 'tok-builtin']]],
  [
    'prev - 10%   // Black Friday',
    [
      ['prev', 'tok-builtin'],
      [' ', null],
      ['-', 'tok-operator'],
      [' ', null],
      ['10', 'tok-number'],
      ['%', 'tok-operator'],
      ['   ', null],
      ['// Black Friday', 'tok-comment'],
    ],
  ],
  [
    'arrives = today + 9 days in weeks',
    [
      ['arrives', 'tok-variable'],
      [' ', null],
      ['=', 'tok-operator'],
      [' ', null],
      ['today', 'tok-builtin'],
      [' ', null],
      ['+', 'tok-operator'],
      [' ', null],
      ['9', 'tok-number'],
      [' ', null],
      ['days', 'tok-unit'],
      [' ', null],
      ['in', 'tok-keyword'],
      [' ', null],
      ['weeks', 'tok-unit'],
    ],
  ],
  [
    'sqrt(x_1)',
    [
      ['sqrt', 'tok-builtin'],
      ['(', 'tok-operator'],
      ['x_1', 'tok-variable'],
      [')', 'tok-operator'],
    ],
  ],
])('highlightPieces(%j)', (line, pieces) => {
  expect(highlightPieces(line)).toEqual(pieces);
  expect(pieces.map(([text]) => text).join('')).toBe(line);
});

test.each([
  [14, 'comfortable', 30],
  [14, 'compact', 22],
  [13, 'compact', 20],
  [18, 'comfortable', 39],
  [15, 'compact', 23],
])('rowHeight(%i, %s) is %i px', (size, spacing, px) => {
  expect(rowHeight(size, spacing)).toBe(px);
});
