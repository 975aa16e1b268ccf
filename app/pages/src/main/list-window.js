// The arithmetic of a windowed list: rows of one fixed height, of which only those in view (with a
// few more on either side) are in the document. One row (`tall.index`) may be `tall.extra` pixels
// taller than the others (the sheet list's delete confirmation). Nothing here touches the document.

/** A row's height and the space between two rows, in CSS pixels (the style sheet agrees). */
export const ROW_HEIGHT = 34;
export const ROW_GAP = 2;
export const STRIDE = ROW_HEIGHT + ROW_GAP;
/** Rows kept in the document beyond each edge of the view, so scrolling never shows a gap. */
export const OVERSCAN = 8;
// Scrolling changes nothing while at least this many of those rows are left on either side; then
// the rows are placed around the view again. Most frames of a scroll so do no work at all.
const MARGIN = 2;

/** Where row `index` lies, in pixels from the list's top. */
export const rowTop = (index, tall = null) => index * STRIDE + (tall && index > tall.index ? tall.extra : 0);

/** The height of the whole list of `count` rows. */
export const listHeight = (count, tall = null) =>
  count === 0 ? 0 : count * STRIDE - ROW_GAP + (tall && tall.index < count ? tall.extra : 0);

/** The index of the row at `y` pixels from the list's top (clamped to the list). */
export function rowAt(y, count, tall = null) {
  if (count === 0) return 0;
  let index = Math.floor(Math.max(0, y) / STRIDE);
  if (tall && index > tall.index) index = Math.max(tall.index, Math.floor((y - tall.extra) / STRIDE));
  return Math.min(count - 1, index);
}

/**
 * The rows to keep in the document for a view of `view` pixels scrolled to `scrollTop`: those in
 * view and `overscan` more on each side, as first and last index (last < first when empty).
 */
export function windowRange({ count, scrollTop, view, tall = null, overscan = OVERSCAN }) {
  if (count === 0) return { first: 0, last: -1 };
  const first = Math.max(0, rowAt(scrollTop, count, tall) - overscan);
  const last = Math.min(count - 1, rowAt(scrollTop + Math.max(view, 1) - 1, count, tall) + overscan);
  return { first, last };
}

/**
 * Whether the rows `placed` ({ first, last, count }) still cover the view with a few to spare, so a
 * scroll to `scrollTop` needs no new layout.
 */
export function coversView(placed, { count, scrollTop, view, tall = null }) {
  if (!placed || placed.count !== count) return false;
  const near = windowRange({ count, scrollTop, view, tall, overscan: MARGIN });
  return near.first >= placed.first && near.last <= placed.last;
}

/**
 * The places to fill, in order: the rows from `first` to `last` and, around each index in `keep`
 * (the row holding the focus, say), that row and its two neighbours within the list of `count`.
 */
export function wantedPlaces({ first, last }, count, keep = []) {
  const wanted = new Set();
  for (let i = first; i <= last; i++) wanted.add(i);
  for (const at of keep) {
    if (at === undefined) continue;
    for (let i = Math.max(0, at - 1); i <= Math.min(count - 1, at + 1); i++) wanted.add(i);
  }
  return [...wanted].sort((a, b) => a - b);
}

/** The scroll position that shows the row at `top` with as little scrolling as needed. */
export function scrollToShow(top, scrollTop, view) {
  if (view <= 0) return scrollTop;
  if (top < scrollTop) return top;
  if (top + ROW_HEIGHT > scrollTop + view) return top + ROW_HEIGHT - view;
  return scrollTop;
}

/** How many rows Page Up and Page Down move in a view of `view` pixels: a view less one, at least one. */
export const pageRows = (view) => Math.max(1, Math.floor(view / STRIDE) - 1);

/** Whether the row at `top` shows at least in part in the view from `viewTop` to `viewBottom`. */
export const rowInView = (top, viewTop, viewBottom) => top + ROW_HEIGHT > viewTop && top < viewBottom;

/** The first row wholly in view (`fromAbove`), or else the last. */
export function edgeRow({ viewTop, viewBottom, fromAbove, count, tall = null }) {
  const edge = fromAbove ? Math.ceil(viewTop / STRIDE) : Math.floor((viewBottom - ROW_HEIGHT) / STRIDE);
  return rowAt(edge * STRIDE, count, tall);
}

/**
 * Which rows of the document show which places. Rows are places rather than sheets: a row in the
 * document shows whichever sheet comes to its place, so scrolling only changes texts and offsets. A
 * row taken out of the document and put back elsewhere is styled and laid out afresh, which at a
 * fast scroll costs more than a frame. So the rows `pinned` (id → row) keep their sheets, and the
 * others stay where they stand in the document as far as they can.
 *
 * `rows`: the document's rows in order, `idOf` (row) the id a row shows, `order` the places wanted
 * in order, `idAt` (place) the id shown there and `placeOf` (id) its place, if any. Returns the rows
 * `assigned` to places (place → row), the `spare` rows that leave the document and the places
 * `short` of a row (which spare rows or new ones fill).
 */
export function assignRows({ rows, idOf, pinned, order, idAt, placeOf }) {
  // The other rows in runs between the pinned ones, and the places they are wanted at in runs
  // between the same rows.
  let groups = [[]];
  const pinnedRows = [];
  for (const row of rows) {
    const id = idOf(row);
    if (pinned.get(id) === row) {
      pinnedRows.push(id);
      groups.push([]);
    } else groups.at(-1).push(row);
  }
  let runs = [[]];
  const pinnedPlaces = [];
  for (const index of order) {
    const id = idAt(index);
    if (pinned.has(id)) {
      pinnedPlaces.push(id);
      runs.push([]);
    } else runs.at(-1).push(index);
  }
  if (pinnedRows.join('\u0000') !== pinnedPlaces.join('\u0000')) {
    // The pinned rows come in another order (a new list): the others make one run.
    groups = [groups.flat()];
    runs = [runs.flat()];
  }

  // Each run takes the rows of its group where they stand; a group with more rows than places
  // keeps those that show the run's sheets already, and gives the rest to runs short of rows.
  const assigned = new Map();
  const spare = [];
  const short = [];
  runs.forEach((run, n) => {
    const group = groups[n] ?? [];
    const slack = run.length - group.length;
    let shift = 0;
    for (let k = 0; k < group.length; k++) {
      const at = placeOf(idOf(group[k]));
      const place = at === undefined ? -1 : run.indexOf(at);
      if (place >= 0) {
        shift = place - k;
        break;
      }
    }
    shift = Math.max(Math.min(0, slack), Math.min(Math.max(0, slack), shift));
    group.forEach((row, k) => {
      if (k + shift >= 0 && k + shift < run.length) assigned.set(run[k + shift], row);
      else spare.push(row);
    });
    for (const index of run) if (!assigned.has(index)) short.push(index);
  });
  return { assigned, spare, short };
}
