// The Quick Calc panel's recent list: the last expressions copied or added, newest first, kept
// in the page's local storage.

export const RECENT_KEY = 'mirel.quick.recent';
export const MAX_RECENT = 5;

/**
 * The list with `entry` first: its `expr` trimmed, older entries with the same trimmed `expr`
 * left out, at most five entries. An entry whose trimmed `expr` is empty changes nothing.
 */
export function addRecent(list, entry) {
  const expr = entry.expr.trim();
  if (!expr) return list.slice(0, MAX_RECENT);
  return [{ expr, result: entry.result }, ...list.filter((old) => old.expr.trim() !== expr)].slice(0, MAX_RECENT);
}

const isEntry = (value) =>
  value !== null && typeof value === 'object' && typeof value.expr === 'string' && typeof value.result === 'string';

/**
 * The stored list. A missing or damaged value, or storage that cannot be read, gives an empty
 * list; elements that are not entries are skipped; the stored order is kept, and of two entries
 * with the same trimmed `expr` the first.
 */
export function readRecent(storage) {
  let stored;
  try {
    stored = JSON.parse(storage.getItem(RECENT_KEY));
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  let list = [];
  for (let i = stored.length - 1; i >= 0; i -= 1) {
    if (isEntry(stored[i])) list = addRecent(list, stored[i]);
  }
  return list;
}

/** Stores the list; a storage failure is ignored. */
export function writeRecent(storage, list) {
  try {
    storage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // Without storage the list lives only as long as the page.
  }
}
