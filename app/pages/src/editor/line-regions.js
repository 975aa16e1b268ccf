// Regions of whole lines, each `fromA`-`toA` before an edit and `from`-`to` after it: the lines an
// edit touched, and a set of ranges with those of such lines replaced. The results field and the
// token marks redo only the lines an edit touched.

// Whether `pos` lies in one of the sorted, disjoint `regions`.
function inRegions(regions, pos) {
  let lo = 0;
  let hi = regions.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (pos < regions[mid].from) hi = mid - 1;
    else if (pos > regions[mid].to) lo = mid + 1;
    else return true;
  }
  return false;
}

/** The lines an edit touched, merged where they meet, before and after it. */
export function touchedLines(changes, docA, docB) {
  const regions = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    const fromLineA = docA.lineAt(fromA).from;
    const toLineA = docA.lineAt(toA).to;
    const toLineB = docB.lineAt(toB).to;
    const last = regions[regions.length - 1];
    if (last && fromLineA <= last.toA + 1) {
      last.toA = Math.max(last.toA, toLineA);
      last.to = Math.max(last.to, toLineB);
    } else {
      regions.push({ fromA: fromLineA, toA: toLineA, from: docB.lineAt(fromB).from, to: toLineB });
    }
  });
  return regions;
}

/** `set` (mapped across the edit) with its ranges in `regions` dropped and those of `add` added. */
export const replaceInRegions = (set, regions, add) =>
  set.update({
    add,
    filter: (from) => !inRegions(regions, from),
    filterFrom: regions[0].from,
    filterTo: regions[regions.length - 1].to,
  });
