import { describe, expect, test } from 'vitest';
import { tokenize, tokenizePlain } from './tokens.js';

// Each span as [the text it covers, its type], so a case reads like the line.
const spans = (line, markVariables = true) => tokenize(line, markVariables).map(({ from, to, type }) => [line.slice(from, to), type]);

describe('tokenize', () => {
  // prettier-ignore
  test.each([
    // headers, labels, comments
    ['   # Budget', [['# Budget', 'header']]],
    ['#Title 5 km', [['#Title 5 km', 'header']]],
    ['Rent: 1200', [['Rent:', 'label'], ['1200', 'number']]],
    ['  Rent : 1200', [['Rent :', 'label'], ['1200', 'number']]],
    ['My item 2: 5', [['My item 2:', 'label'], ['5', 'number']]],
    ['a: b: 5', [['a:', 'label'], ['b', 'variable'], ['5', 'number']]],
    ['Total:', [['Total:', 'label']]],
    ['x = 5 // rate: 2', [['x', 'variable'], ['=', 'operator'], ['5', 'number'], ['// rate: 2', 'comment']]],
    ['Rent // x: 5', [['Rent', 'variable'], ['// x: 5', 'comment']]],
    ['// note', [['// note', 'comment']]],
    // units, conversions, scales
    ['10 km in m', [['10', 'number'], ['km', 'unit'], ['in', 'keyword'], ['m', 'unit']]],
    ['m', [['m', 'variable']]],
    ['5 M', [['5', 'number'], ['M', 'number']]],
    ['5 m', [['5', 'number'], ['m', 'unit']]],
    ['5k', [['5', 'number'], ['k', 'number']]],
    ['2 million km', [['2', 'number'], ['million', 'number'], ['km', 'unit']]],
    ['1 h 30 min', [['1', 'number'], ['h', 'unit'], ['30', 'number'], ['min', 'unit']]],
    ['3 GB in MiB', [['3', 'number'], ['GB', 'unit'], ['in', 'keyword'], ['MiB', 'unit']]],
    ['5 Km', [['5', 'number'], ['Km', 'variable']]],
    ['(2+3) km', [['(', 'operator'], ['2', 'number'], ['+', 'operator'], ['3', 'number'], [')', 'operator'], ['km', 'unit']]],
    ['total km', [['total', 'builtin'], ['km', 'variable']]],
    ['20% of 50', [['20', 'number'], ['%', 'operator'], ['of', 'keyword'], ['50', 'number']]],
    ['sqrt(16) + abs x', [['sqrt', 'function'], ['(', 'operator'], ['16', 'number'], [')', 'operator'], ['+', 'operator'], ['abs', 'function'], ['x', 'variable']]],
    ['10 DIVIDED BY 2', [['10', 'number'], ['DIVIDED', 'keyword'], ['BY', 'keyword'], ['2', 'number']]],
    // dates and months
    ['25 dec', [['25', 'number'], ['dec', 'number']]],
    ['dec 25', [['dec', 'number'], ['25', 'number']]],
    ['dec', [['dec', 'variable']]],
    ['5 min', [['5', 'number'], ['min', 'unit']]],
    ['2024-01-05', [['2024-01-05', 'number']]],
    ['5.1.2024', [['5.1.2024', 'number']]],
    ['25.12.2026.', [['25.12.2026', 'number']]],
    ['2026-01-05x', [['2026', 'number'], ['-', 'operator'], ['01', 'number'], ['-', 'operator'], ['05', 'number'], ['x', 'variable']]],
    ['2026-12-25.5', [['2026', 'number'], ['-', 'operator'], ['12', 'number'], ['-', 'operator'], ['25.5', 'number']]],
    ['2026-12-25,5', [['2026', 'number'], ['-', 'operator'], ['12', 'number'], ['-', 'operator'], ['25', 'number'], ['5', 'number']]],
    ['3 days ago', [['3', 'number'], ['days', 'unit'], ['ago', 'keyword']]],
    ['today + 2 weeks', [['today', 'builtin'], ['+', 'operator'], ['2', 'number'], ['weeks', 'unit']]],
    // numbers in the three styles: no group separator or decimal comma inside a span
    ['.5', [['.5', 'number']]],
    ['.', []],
    ['1,234.56', [['1', 'number'], ['234.56', 'number']]],
    ['1.234,56', [['1.234', 'number'], ['56', 'number']]],
    ['1\u202f234,56 kg', [['1', 'number'], ['234', 'number'], ['56', 'number'], ['kg', 'unit']]],
    ['1 234 567', [['1', 'number'], ['234', 'number'], ['567', 'number']]],
    // operators, including the typographic ones
    ['5 \u2212 1 \u00d7 3 \u00f7 2 ^ 2', [['5', 'number'], ['\u2212', 'operator'], ['1', 'number'], ['\u00d7', 'operator'], ['3', 'number'], ['\u00f7', 'operator'], ['2', 'number'], ['^', 'operator'], ['2', 'number']]],
    // lines the engine rejects are still coloured, never refused
    ['5 +', [['5', 'number'], ['+', 'operator']]],
    ['12:30', [['12', 'number'], ['30', 'number']]],
    ['2x: 5', [['2', 'number'], ['x', 'variable'], ['5', 'number']]],
    ['5 # x', [['5', 'number'], ['x', 'variable']]],
    ['$5 \u20ac', [['5', 'number']]],
    ['plus 3', [['plus', 'keyword'], ['3', 'number']]],
    ['5 in xyz', [['5', 'number'], ['in', 'keyword'], ['xyz', 'variable']]],
    ['x = y = 5', [['x', 'variable'], ['=', 'operator'], ['y', 'variable'], ['=', 'operator'], ['5', 'number']]],
    ['5.', [['5', 'number']]],
    // words as the engine reads them: Unicode letters, numeric characters, underscores
    ['x\u00b2 + _a1 + \u03c0', [['x\u00b2', 'variable'], ['+', 'operator'], ['_a1', 'variable'], ['+', 'operator'], ['\u03c0', 'variable']]],
    ['\u{1d465} = 2', [['\u{1d465}', 'variable'], ['=', 'operator'], ['2', 'number']]],
    // scale words are reserved: never variables, numbers only after a number
    ['k + thousand', [['+', 'operator']]],
    ['5 BN', [['5', 'number']]],
  ])('%j', (line, expected) => {
    expect(spans(line)).toEqual(expected);
  });

  test('spans never overlap and come in order: label, tokens, comment', () => {
    for (const line of ['Rent: 5 km in m // x', 'a: 25 dec 2026 + 3 // y: z', '  x = prev * 2']) {
      const list = tokenize(line, true);
      for (let i = 1; i < list.length; i++) expect(list[i].from).toBeGreaterThanOrEqual(list[i - 1].to);
    }
  });

  test('offsets are UTF-16 code units', () => {
    const line = '\u{1d465}: 5';
    expect(tokenize(line)).toEqual([
      { from: 0, to: 3, type: 'label' },
      { from: 4, to: 5, type: 'number' },
    ]);
  });

  test('without variables marked, unknown words get no span', () => {
    expect(spans('banana', false)).toEqual([]);
    expect(tokenizePlain('x = 5 km')).toEqual([
      { from: 2, to: 3, type: 'operator' },
      { from: 4, to: 5, type: 'number' },
      { from: 6, to: 8, type: 'unit' },
    ]);
  });
});
