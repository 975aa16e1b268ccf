// The results field: each line's result anchored to its line while the user types, one widget per
// line that has a result, and the results column's width. The pages evaluate and hand each reply
// over with `setResults`.
import { Facet, MapMode, RangeSet, RangeValue, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView } from '@codemirror/view';
import { columnWidth, hasWidget, resultsEqual, resultsWidthCss } from './line-results.js';
import { replaceInRegions, touchedLines } from './line-regions.js';
import { ResultWidget } from './result-widgets.js';

/**
 * Delivers one evaluation: `results` (one per line of the evaluated text from its line `from`,
 * 0 when not given, on), `doc` (the document it evaluated), `changes` (every edit made since,
 * composed into one change set) and `widest` (when the results are those of a few lines only:
 * the characters the widest result of every line takes, so that the column still fits them).
 * Lines outside the delivered ones have no result.
 */
export const setResults = StateEffect.define();

// A result's position in the document. It stays right of text inserted at its position (a line
// break typed at a line's start carries the result down with the text) and is dropped when an
// edit deletes text on both sides of it.
class ResultAnchor extends RangeValue {
  constructor(result) {
    super();
    this.result = result;
  }

  eq(other) {
    return resultsEqual(this.result, other.result);
  }
}
ResultAnchor.prototype.startSide = ResultAnchor.prototype.endSide = 1;
ResultAnchor.prototype.mapMode = MapMode.TrackDel;

function anchorsOf({ results, from = 0, doc, changes }) {
  const ranges = [];
  const first = Math.min(from, doc.lines);
  const end = Math.min(from + results.length, doc.lines);
  if (first < end) {
    const lines = doc.iterLines(first + 1, end + 1);
    for (let i = first, pos = doc.line(first + 1).from; i < end; i++, pos += lines.value.length + 1) {
      lines.next();
      const result = results[i - from];
      if (hasWidget(result)) ranges.push(new ResultAnchor(result).range(pos));
    }
  }
  const anchors = RangeSet.of(ranges);
  return changes ? anchors.map(changes) : anchors;
}

// The line that holds `pos`, for positions that only grow: walks the document's lines once.
function lineWalker(doc) {
  const lines = doc.iterLines();
  const line = { from: 0, to: -1 };
  return (pos) => {
    while (line.to < pos) {
      lines.next();
      line.from = line.to + 1;
      line.to = line.from + lines.value.length;
    }
    return line;
  };
}

function sameAnchors(a, b) {
  if (a === b) return true;
  const x = a.iter();
  const y = b.iter();
  for (; x.value && y.value; x.next(), y.next()) {
    if (x.from !== y.from || !x.value.eq(y.value)) return false;
  }
  return !x.value && !y.value;
}

// The field keeps one widget per line that has a result, at the line's end, and a tally of how
// many shown results take each width, so that an edit rebuilds only the widgets of the lines it
// touched and the column width follows without a look at every line.

// The first anchor of each line in [from, to] (whole lines), in document order, as a widget.
function widgetsIn(anchors, doc, from, to, copy, out) {
  let line = null;
  for (let it = anchors.iter(from); it.value && it.from <= to; it.next()) {
    // After lines were joined, the first result of the line in document order is the one shown.
    if (line && it.from <= line.to) continue;
    line = doc.lineAt(it.from);
    out.push(Decoration.widget({ widget: new ResultWidget(it.value.result, copy), side: 1 }).range(line.to));
  }
  return out;
}

function tallyWidth(tally, width, step) {
  const n = (tally.get(width) ?? 0) + step;
  if (n > 0) tally.set(width, n);
  else tally.delete(width);
}

// `widest` is what the last reply said of the lines it held no results for (0 for a reply of
// every line); it stays until the next reply.
function fieldValue(anchors, decorations, tally, previous, widest = previous?.widest ?? 0) {
  let longest = widest;
  for (const width of tally.keys()) longest = Math.max(longest, width);
  const widthCh = columnWidth(longest);
  // The same attributes object while the width stays, so the view has nothing to compare.
  const attributes = previous?.widthCh === widthCh ? previous.attributes : { style: `--mirel-results-width: ${resultsWidthCss(widthCh)}` };
  return { anchors, decorations, tally, widest, widthCh, attributes };
}

/** Every line's widget built afresh from `anchors`. */
function allWidgets(anchors, doc, copy, previous, widest) {
  const widgets = widgetsIn(anchors, doc, 0, doc.length, copy, []);
  const tally = new Map();
  for (const range of widgets) tallyWidth(tally, range.value.widget.width, 1);
  return fieldValue(anchors, Decoration.set(widgets), tally, previous, widest);
}

/**
 * The widgets of `value` mapped across `changes`, with those of the lines in `regions` rebuilt
 * from `anchors`. Each region spans whole lines: `fromA`-`toA` before the changes, `from`-`to`
 * after them. Only widgets of those lines can be moved, dropped or changed by the changes.
 */
function someWidgets(value, anchors, doc, copy, changes, regions, widest) {
  const tally = new Map(value.tally);
  for (const { fromA, toA } of regions) {
    value.decorations.between(fromA, toA, (_from, _to, deco) => tallyWidth(tally, deco.widget.width, -1));
  }
  const add = [];
  for (const { from, to } of regions) widgetsIn(anchors, doc, from, to, copy, add);
  for (const range of add) tallyWidth(tally, range.value.widget.width, 1);
  const mapped = changes ? value.decorations.map(changes) : value.decorations;
  return fieldValue(anchors, replaceInRegions(mapped, regions, add), tally, value, widest);
}

// The lines whose shown result differs between the widgets and what `anchors` would show.
function changedLines(decorations, anchors, doc) {
  const regions = [];
  const mark = (pos) => {
    const line = doc.lineAt(pos);
    const last = regions[regions.length - 1];
    if (last && line.from <= last.to + 1) last.to = last.toA = Math.max(last.to, line.to);
    else regions.push({ fromA: line.from, toA: line.to, from: line.from, to: line.to });
  };
  const shown = decorations.iter();
  const next = anchors.iter();
  const lineAt = lineWalker(doc);
  let lineTo = -1;
  const nextShown = () => {
    for (; next.value; next.next()) {
      if (next.from <= lineTo) continue;
      lineTo = lineAt(next.from).to;
      return { pos: lineTo, result: next.value.result };
    }
    return null;
  };
  let wanted = nextShown();
  while (shown.value || wanted) {
    if (shown.value && wanted && shown.from === wanted.pos) {
      if (!resultsEqual(shown.value.widget.result, wanted.result)) mark(wanted.pos);
      shown.next();
      next.next();
      wanted = nextShown();
    } else if (shown.value && (!wanted || shown.from < wanted.pos)) {
      mark(shown.from);
      shown.next();
    } else {
      mark(wanted.pos);
      next.next();
      wanted = nextShown();
    }
  }
  return regions;
}

// For a reply to the text as it stands: the lines whose anchors are not exactly one at the line's
// start holding the line's new result, in one walk of the replied lines without building the new
// anchors. Lines outside the replied ones have no result now: an anchor there marks its line.
function repliedLines(anchors, results, from, doc) {
  const regions = [];
  const mark = (lineFrom, lineTo) => {
    const last = regions[regions.length - 1];
    if (last && lineFrom <= last.to + 1) last.to = last.toA = Math.max(last.to, lineTo);
    else regions.push({ fromA: lineFrom, toA: lineTo, from: lineFrom, to: lineTo });
  };
  const markLineOf = (pos) => {
    const line = doc.lineAt(pos);
    mark(line.from, line.to);
  };
  const first = Math.min(from, doc.lines);
  const end = Math.min(from + results.length, doc.lines);
  const start = first < doc.lines ? doc.line(first + 1).from : doc.length + 1;
  for (let it = anchors.iter(); it.value && it.from < start; it.next()) markLineOf(it.from);
  const it = anchors.iter(start);
  if (first < end) {
    const lines = doc.iterLines(first + 1, end + 1);
    for (let i = first, pos = start; i < end; i++) {
      lines.next();
      const to = pos + lines.value.length;
      const result = hasWidget(results[i - from]) ? results[i - from] : null;
      let same = true;
      if (result) {
        if (it.value && it.from === pos && resultsEqual(it.value.result, result)) it.next();
        else same = false;
      }
      // Any other anchor on the line (one carried in by a join, or one without a result now).
      for (; it.value && it.from <= to; it.next()) same = false;
      if (!same) mark(pos, to);
      pos = to + 1;
    }
  }
  for (; it.value; it.next()) markLineOf(it.from);
  return regions;
}

// The anchors with those of the lines in `regions` replaced by the lines' new results.
function replyAnchors(anchors, results, first, doc, regions) {
  const add = [];
  for (const { from, to } of regions) {
    for (let n = doc.lineAt(from).number; n <= doc.lines; n++) {
      const line = doc.line(n);
      if (line.from > to) break;
      const result = n > first && n <= first + results.length ? results[n - 1 - first] : null;
      if (hasWidget(result)) add.push(new ResultAnchor(result).range(line.from));
    }
  }
  return replaceInRegions(anchors, regions, add);
}

/** The page's callback that copies a result; it returns a promise. */
export const copyCallback = Facet.define({ combine: (values) => values[0] ?? (() => Promise.reject('nothing copies')) });

/** The field that keeps the results on their lines while the user types. */
export const ResultsField = StateField.define({
  create: (state) => allWidgets(RangeSet.empty, state.doc, state.facet(copyCallback), null, 0),
  update(value, tr) {
    let delivered = null;
    for (const effect of tr.effects) if (effect.is(setResults)) delivered = effect.value;
    const copy = tr.state.facet(copyCallback);
    const { doc } = tr.state;
    if (!delivered) {
      if (!tr.docChanged) return value;
      const anchors = value.anchors.map(tr.changes);
      return someWidgets(value, anchors, doc, copy, tr.changes, touchedLines(tr.changes, tr.startState.doc, doc));
    }
    const widest = delivered.widest ?? 0;
    const from = delivered.from ?? 0;
    // A reply to the text as it stands: compare it line by line with the anchors.
    if (!tr.docChanged && delivered.doc === doc && (!delivered.changes || delivered.changes.empty)) {
      const regions = repliedLines(value.anchors, delivered.results, from, doc);
      if (!regions.length) {
        return widest === value.widest ? value : fieldValue(value.anchors, value.decorations, value.tally, value, widest);
      }
      const anchors = replyAnchors(value.anchors, delivered.results, from, doc, regions);
      return someWidgets(value, anchors, doc, copy, null, regions, widest);
    }
    const anchors = anchorsOf(delivered);
    // Delivered together with edits: carry the anchors across those too.
    if (tr.docChanged) return allWidgets(anchors.map(tr.changes), doc, copy, value, widest);
    if (sameAnchors(value.anchors, anchors) && widest === value.widest) return value;
    const regions = changedLines(value.decorations, anchors, doc);
    if (!regions.length) return fieldValue(anchors, value.decorations, value.tally, value, widest);
    return someWidgets(value, anchors, doc, copy, null, regions, widest);
  },
  provide: (field) => [
    EditorView.decorations.from(field, (value) => value.decorations),
    EditorView.editorAttributes.from(field, (value) => value.attributes),
  ],
});
