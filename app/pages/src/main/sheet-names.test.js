import { describe, expect, test } from 'vitest';
import { checkSheetName, filterSheets, foldName } from './sheet-names.js';

const sheet = (name, lines = 3) => ({ id: name, name, lines, modified: 0 });
const SHEETS = [sheet('Budget'), sheet('Old budget'), sheet('Bud get'), sheet('Trip', 0)];

describe('names', () => {
  test('searching folds case and normalisation; blanks show everything', () => {
    expect(filterSheets(SHEETS, 'budget').map((s) => s.name)).toEqual(['Budget', 'Old budget']);
    expect(filterSheets(SHEETS, ' BUD ').map((s) => s.name)).toEqual(['Budget', 'Old budget', 'Bud get']);
    expect(filterSheets(SHEETS, '   ')).toBe(SHEETS);
    expect(filterSheets([sheet('Caf\u00e9')], 'cafe\u0301').map((s) => s.name)).toEqual(['Caf\u00e9']);
    expect(foldName('\u00c9T\u00c9')).toBe('\u00e9t\u00e9');
  });

  test.each([
    ['', 'Budget', 'Enter a name.'],
    ['a/b', 'Budget', 'A name can\u2019t contain \u201c/\u201d or \u201c:\u201d.'],
    ['Rent: May', 'Budget', 'A name can\u2019t contain \u201c/\u201d or \u201c:\u201d.'],
    ['budget', 'Budget', null],
    ['OLD BUDGET', 'Budget', 'There\u2019s already a sheet called \u201cOld budget\u201d.'],
    ['Groceries', 'Budget', null],
  ])('checkSheetName(%j) for %s', (name, id, expected) => {
    expect(checkSheetName(name, id, SHEETS)).toBe(expected);
  });
});
