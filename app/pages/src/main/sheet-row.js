// One row of the sheet list: the sheet's name and line count with its delete button, or, while
// its deletion waits for the user, the confirmation in its place. A row keeps a key of what it
// shows and is drawn again only when that changes; a plain row that stays plain changes its texts
// in place.
import { button, icon, icons } from '../shared/page-helpers.js';
import { trashName } from '../shared/platform.js';

/** "1 line", or "{} lines" for any other count. */
export const linesLabel = (count) => (count === 1 ? '1 line' : `${count} lines`);

/**
 * What a row shows: `sheet` with `lines` lines, or its delete confirmation when `confirm` is given
 * (`confirm.error`: the last failure's text, or null).
 */
export function rowKey(sheet, lines, confirm = null) {
  if (confirm) return `confirm\u0000${sheet.name}\u0000${confirm.error ?? ''}`;
  return `row\u0000${sheet.name}\u0000${lines}`;
}

/** Draws `row` as `rowKey` describes it, unless it shows that already. */
export function fillRow(row, sheet, lines, confirm = null) {
  const key = rowKey(sheet, lines, confirm);
  if (row.rowKey === key) return;
  const wasPlain = row.rowKey?.startsWith('row\u0000');
  row.rowKey = key;
  if (confirm) {
    row.classList.add('confirming');
    row.replaceChildren(confirmation(sheet, confirm.error));
    return;
  }
  row.classList.remove('confirming');
  if (wasPlain) {
    // The texts change in place: a new text node would be laid out afresh.
    row.nameText.data = sheet.name;
    row.metaText.data = linesLabel(lines);
    row.deleteButton.setAttribute('aria-label', `Delete “${sheet.name}”`);
    return;
  }

  const open = button('sheet-open');
  const name = document.createElement('span');
  name.className = 'sheet-name';
  row.nameText = document.createTextNode(sheet.name);
  name.append(row.nameText);
  const meta = document.createElement('span');
  meta.className = 'sheet-meta';
  row.metaText = document.createTextNode(linesLabel(lines));
  meta.append(row.metaText);
  open.append(name, meta);

  const remove = button('sheet-delete');
  row.deleteButton = remove;
  remove.setAttribute('aria-label', `Delete “${sheet.name}”`);
  // Drawn by the page rather than the system tooltip, which would stay on screen over the
  // confirmation after this button is gone.
  remove.dataset.tip = 'Delete';
  remove.append(icon(14, icons.trash, 1.8));
  row.replaceChildren(open, remove);
}

/** Shows a new line count in a plain row of `sheet` without drawing it again. */
export function setRowLines(row, sheet, lines) {
  const label = linesLabel(lines);
  if (row.metaText && row.metaText.data !== label) row.metaText.data = label;
  row.rowKey = rowKey(sheet, lines);
}

/** Makes the row draw itself afresh next time (its confirmation's Delete button enabled again). */
export function forgetRow(row) {
  row.rowKey = null;
}

function confirmation(sheet, error) {
  const group = document.createElement('div');
  group.className = 'confirm';
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', `Delete “${sheet.name}”?`);
  const text = document.createElement('p');
  text.className = 'confirm-text';
  text.textContent = `Delete “${sheet.name}”? It goes to the ${trashName()}.`;
  const actions = document.createElement('div');
  actions.className = 'confirm-actions';
  actions.append(button('confirm-cancel', 'Cancel'), button('confirm-delete', 'Delete'));
  group.append(text, actions);
  if (error) {
    const line = document.createElement('p');
    line.className = 'confirm-error';
    line.setAttribute('role', 'alert');
    line.textContent = error;
    group.append(line);
  }
  return group;
}
