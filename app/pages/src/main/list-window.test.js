import { describe, expect, test } from 'vitest';
import {
  OVERSCAN,
  assignRows,
  coversView,
  edgeRow,
  listHeight,
  pageRows,
  rowAt,
  rowInView,
  rowTop,
  scrollToShow,
  wantedPlaces,
  windowRange,
} from './list-window.js';

describe('the list window', () => {
  test('row geometry: 34 px rows 2 px apart, one taller confirmation pushing the rows below', () => {
    const tall = { index: 2, extra: 40 };
    expect([rowTop(0), rowTop(1), rowTop(3)]).toEqual([0, 36, 108]);
    expect([rowTop(2, tall), rowTop(3, tall)]).toEqual([72, 148]);
    expect([listHeight(0), listHeight(1), listHeight(10000), listHeight(3, tall)]).toEqual([0, 34, 359998, 146]);
    // y → row, also inside the tall row and past the list's end.
    expect([rowAt(0, 5), rowAt(35, 5), rowAt(36, 5), rowAt(9999, 5), rowAt(-3, 5)]).toEqual([0, 0, 1, 4, 0]);
    expect([rowAt(72 + 60, 5, tall), rowAt(148, 5, tall), rowAt(147, 5, tall)]).toEqual([2, 3, 2]);
  });

  // prettier-ignore
  test.each([
    [{ count: 0, scrollTop: 0, view: 300 }, { first: 0, last: -1 }],
    [{ count: 3, scrollTop: 0, view: 300 }, { first: 0, last: 2 }],
    [{ count: 10000, scrollTop: 0, view: 360 }, { first: 0, last: 9 + OVERSCAN }],
    [{ count: 10000, scrollTop: 36 * 5000, view: 360 }, { first: 5000 - OVERSCAN, last: 5009 + OVERSCAN }],
    [{ count: 10000, scrollTop: 359998 - 360, view: 360 }, { first: 9989 - OVERSCAN, last: 9999 }],
  ])('windowRange(%j)', (input, expected) => {
    expect(windowRange(input)).toEqual(expected);
  });

  test('a scroll needs no new layout while the placed rows cover the view with two to spare', () => {
    const view = (row) => ({ count: 10000, scrollTop: 36 * row, view: 360 });
    const placed = { ...windowRange(view(100)), count: 10000 };
    expect([placed.first, placed.last]).toEqual([100 - OVERSCAN, 109 + OVERSCAN]);
    // Rows 92 to 117 are placed: the view may move until two of them are left on either side.
    expect([94, 100, 106].map((row) => coversView(placed, view(row)))).toEqual([true, true, true]);
    expect([93, 107].map((row) => coversView(placed, view(row)))).toEqual([false, false]);
    // Nothing placed yet, or placed for a list of another length: a new layout.
    expect(coversView(null, view(100))).toBe(false);
    expect(coversView(placed, { ...view(100), count: 9999 })).toBe(false);
  });

  test('the places wanted: the window, and each kept row with its neighbours inside the list', () => {
    expect(wantedPlaces({ first: 10, last: 12 }, 100, [])).toEqual([10, 11, 12]);
    expect(wantedPlaces({ first: 10, last: 12 }, 100, [50, undefined, 13])).toEqual([10, 11, 12, 13, 14, 49, 50, 51]);
    expect(wantedPlaces({ first: 0, last: -1 }, 3, [0, 2])).toEqual([0, 1, 2]);
    expect(wantedPlaces({ first: 0, last: -1 }, 0, [])).toEqual([]);
  });

  test.each([
    ['in view: no scroll', 36 * 5, 0, 360, 0],
    ['above the view: at the top', 36 * 5, 36 * 10, 360, 36 * 5],
    ['below the view: at the bottom', 36 * 20, 0, 360, 36 * 20 + 34 - 360],
    ['partly below: just enough', 350, 0, 360, 24],
    ['no view laid out: no scroll', 36 * 20, 0, 0, 0],
  ])('scrollToShow: %s', (_, top, scrollTop, view, expected) => {
    expect(scrollToShow(top, scrollTop, view)).toBe(expected);
  });

  test('page size, rows in view and the rows at the view’s edges', () => {
    expect([pageRows(360), pageRows(72), pageRows(0)]).toEqual([9, 1, 1]);
    expect([rowInView(0, 0, 360), rowInView(340, 0, 360), rowInView(360, 0, 360), rowInView(-34, 0, 360)]).toEqual([
      true,
      true,
      false,
      false,
    ]);
    // From above, the first row wholly in view; from below, the last.
    expect(edgeRow({ viewTop: 36 * 100 + 10, viewBottom: 36 * 110 + 10, fromAbove: true, count: 10000 })).toBe(101);
    expect(edgeRow({ viewTop: 36 * 100 + 10, viewBottom: 36 * 110 + 10, fromAbove: false, count: 10000 })).toBe(109);
    expect(edgeRow({ viewTop: 0, viewBottom: 36 * 10, fromAbove: false, count: 3 })).toBe(2);
  });

  describe('assignRows: rows keep their places in the document', () => {
    // Rows as the document holds them, each showing one id; the list's ids by place.
    const rowsOf = (ids) => ids.map((id) => ({ id }));
    const assign = (rows, ids, order, pinnedIds = []) => {
      const { assigned, spare, short } = assignRows({
        rows,
        idOf: (row) => row.id,
        pinned: new Map(rows.filter((row) => pinnedIds.includes(row.id)).map((row) => [row.id, row])),
        order,
        idAt: (index) => ids[index],
        placeOf: (id) => (ids.includes(id) ? ids.indexOf(id) : undefined),
      });
      const shown = Object.fromEntries([...assigned].map(([place, row]) => [place, row.id]));
      return { shown, spare: spare.map((row) => row.id), short };
    };
    const IDS = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];

    test('a scroll: the same rows in the same order show the places further on', () => {
      expect(assign(rowsOf(['a', 'b', 'c', 'd', 'e']), IDS, [2, 3, 4, 5, 6])).toEqual({
        shown: { 2: 'a', 3: 'b', 4: 'c', 5: 'd', 6: 'e' },
        spare: [],
        short: [],
      });
    });

    test('fewer places: the rows showing them already stay, the others are spare; more places: some are short', () => {
      expect(assign(rowsOf(['a', 'b', 'c', 'd', 'e']), IDS, [3, 4])).toEqual({
        shown: { 3: 'd', 4: 'e' },
        spare: ['a', 'b', 'c'],
        short: [],
      });
      expect(assign(rowsOf(['a', 'b']), IDS, [0, 1, 2])).toEqual({ shown: { 0: 'a', 1: 'b' }, spare: [], short: [2] });
    });

    test('a pinned row splits the others into runs before and after it; pinned rows in a new order make one run', () => {
      expect(assign(rowsOf(['a', 'b', 'c']), IDS, [0, 1, 2, 3], ['b'])).toEqual({ shown: { 0: 'a', 2: 'c' }, spare: [], short: [3] });
      expect(assign(rowsOf(['a', 'b', 'c']), ['c', 'b', 'a'], [0, 1, 2], ['a', 'c'])).toEqual({ shown: { 1: 'b' }, spare: [], short: [] });
    });
  });
});
