// Sheet names as the page compares them: folding, the checks made before asking the core to
// rename, and the search filter of the sheet list.

/** A name as compared for search and clashes: NFC, then lower case by the user's locale. */
export const foldName = (name) => name.normalize('NFC').toLocaleLowerCase();

/**
 * The page's check of a new name (already trimmed) for the sheet `id`: a message, or null when
 * the name may go to the core, which checks again.
 */
export function checkSheetName(name, id, sheets) {
  if (name === '') return 'Enter a name.';
  if (/[/:]/.test(name)) return 'A name can’t contain “/” or “:”.';
  const folded = foldName(name);
  const other = sheets.find((sheet) => sheet.id !== id && foldName(sheet.name) === folded);
  return other ? `There’s already a sheet called “${other.name}”.` : null;
}

/** The sheets whose folded name contains the folded, trimmed query, in list order. */
export function filterSheets(sheets, query) {
  const folded = foldName(query.trim());
  return folded === '' ? sheets : sheets.filter((sheet) => foldName(sheet.name).includes(folded));
}
