// The rows of the sheet editor: their height from the font size and the line spacing, and where
// the text sits in them.

const roundHalfUp = (x) => Math.floor(x + 0.5);

/** Row height, text line height and the spare space above and below, in whole pixels. */
export function rowMetrics(fontSize, lineSpacing) {
  const rowHeight = roundHalfUp(fontSize * (lineSpacing === 'compact' ? 1.55 : 2.15));
  const lineHeight = Math.min(rowHeight, roundHalfUp(fontSize * 1.5));
  const spare = rowHeight - lineHeight;
  const padTop = Math.floor(spare / 2);
  return { rowHeight, lineHeight, padTop, padBottom: spare - padTop };
}
