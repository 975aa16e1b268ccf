// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { fillRow, forgetRow, linesLabel, rowKey, setRowLines } from './sheet-row.js';

const sheet = (name, lines = 3) => ({ id: name, name, lines, modified: 0 });
const texts = (row) => [...row.querySelectorAll('.sheet-name, .sheet-meta, .confirm-text, .confirm-error')].map((e) => e.textContent);

describe('a sheet row', () => {
  test('line labels', () => {
    expect([linesLabel(0), linesLabel(1), linesLabel(2)]).toEqual(['0 lines', '1 line', '2 lines']);
  });

  test('a plain row changes its texts in place; the confirmation replaces it and gives way again', () => {
    const row = document.createElement('li');
    fillRow(row, sheet('Budget'), 3);
    const open = row.querySelector('.sheet-open');
    const name = row.nameText;
    expect(texts(row)).toEqual(['Budget', '3 lines']);
    expect(row.querySelector('.sheet-delete').getAttribute('aria-label')).toBe('Delete \u201cBudget\u201d');

    fillRow(row, sheet('Trip'), 1);
    expect(texts(row)).toEqual(['Trip', '1 line']);
    expect([row.querySelector('.sheet-open'), row.nameText]).toEqual([open, name]);
    expect(row.querySelector('.sheet-delete').getAttribute('aria-label')).toBe('Delete \u201cTrip\u201d');
    setRowLines(row, sheet('Trip'), 7);
    expect(texts(row)).toEqual(['Trip', '7 lines']);
    expect(row.rowKey).toBe(rowKey(sheet('Trip'), 7));

    fillRow(row, sheet('Trip'), 7, { error: null });
    expect(row.classList.contains('confirming')).toBe(true);
    expect(texts(row)).toEqual(['Delete \u201cTrip\u201d? It goes to the Trash.']);
    expect([...row.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel', 'Delete']);
    fillRow(row, sheet('Trip'), 7, { error: 'Couldn\u2019t delete: busy' });
    expect(texts(row)).toEqual(['Delete \u201cTrip\u201d? It goes to the Trash.', 'Couldn\u2019t delete: busy']);
    expect(row.querySelector('.confirm-error').getAttribute('role')).toBe('alert');

    // Drawn again only when forgotten: a disabled Delete button comes back enabled.
    const confirm = row.querySelector('.confirm-delete');
    confirm.disabled = true;
    fillRow(row, sheet('Trip'), 7, { error: 'Couldn\u2019t delete: busy' });
    expect(row.querySelector('.confirm-delete')).toBe(confirm);
    forgetRow(row);
    fillRow(row, sheet('Trip'), 7, { error: 'Couldn\u2019t delete: busy' });
    expect(row.querySelector('.confirm-delete').disabled).toBe(false);

    fillRow(row, sheet('Trip'), 7);
    expect(row.classList.contains('confirming')).toBe(false);
    expect(texts(row)).toEqual(['Trip', '7 lines']);
    expect(row.querySelector('.sheet-delete').dataset.tip).toBe('Delete');
  });
});
