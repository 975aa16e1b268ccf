// Line results as the editor holds them: when two are the same, which ones get a place in the
// results column, and how wide that column is.

const copyPartsEqual = (a, b) =>
  a == null || b == null ? a == null && b == null : a.formatted === b.formatted && a.plain === b.plain && a.unit === b.unit;

/** Two line results are equal when kind, display, error and copy texts are. */
export const resultsEqual = (a, b) =>
  a === b || (a.kind === b.kind && a.display === b.display && a.error === b.error && copyPartsEqual(a.copy, b.copy));

/** Only values with something to show and errors get a place in the results column. */
export const hasWidget = (result) => result != null && ((result.kind === 'value' && !!result.display) || result.kind === 'error');

// Characters as the user sees them: a pair of surrogates is one character, a lone one counts alone.
function characterCount(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++, count++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
  }
  return count;
}

/** The characters a result takes in the results column: its display, or 1 for an error marker. */
export const resultWidth = (result) => (result.kind === 'error' ? 1 : characterCount(result.display));

// The column fits the longest result, in steps of 4 characters, and is never under 8.
export const columnWidth = (longest) => Math.max(8, Math.ceil(longest / 4) * 4);

/** The width of the results column, in characters, for the results that have widgets. */
export function resultsWidthCh(results) {
  let longest = 0;
  for (const result of results) longest = Math.max(longest, resultWidth(result));
  return columnWidth(longest);
}

/** The CSS width of the results column: at least 200 px, at most 40 % of the window. */
export const resultsWidthCss = (widthCh) => `min(max(200px, calc(${widthCh}ch + 52px)), 40vw)`;
