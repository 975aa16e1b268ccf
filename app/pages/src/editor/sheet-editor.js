// The sheet editor: the user's text with syntax highlighting from the line tokenizer, rows sized
// from the settings, and a results column in which each line's result is a button that copies
// it and each line in error shows a marker whose tooltip gives the message. The editor never
// calls the core: the pages evaluate and hand each reply over with `setResults`.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { bracketMatching } from '@codemirror/language';
import { Compartment, EditorState, Facet, MapMode, RangeSet, RangeValue, StateEffect, StateField } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from '@codemirror/view';
import { fontStack } from '../shared/font-stacks.js';
import { announce, icon, icons } from '../shared/page-helpers.js';
import { tokenizeMarked } from '../shared/tokens.js';
import './sheet-editor.css';

// ---- Line results ----------------------------------------------------------------------------

const copyPartsEqual = (a, b) =>
  a == null || b == null ? a == null && b == null : a.formatted === b.formatted && a.plain === b.plain && a.unit === b.unit;

/** Two line results are equal when kind, display, error and copy texts are. */
export const resultsEqual = (a, b) =>
  a === b || (a.kind === b.kind && a.display === b.display && a.error === b.error && copyPartsEqual(a.copy, b.copy));

/** Only values with something to show and errors get a place in the results column. */
const hasWidget = (result) => result != null && ((result.kind === 'value' && !!result.display) || result.kind === 'error');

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
const resultWidth = (result) => (result.kind === 'error' ? 1 : characterCount(result.display));

// The column fits the longest result, in steps of 4 characters, and is never under 8.
const columnWidth = (longest) => Math.max(8, Math.ceil(longest / 4) * 4);

/** The width of the results column, in characters, for the results that have widgets. */
export function resultsWidthCh(results) {
  let longest = 0;
  for (const result of results) longest = Math.max(longest, resultWidth(result));
  return columnWidth(longest);
}

/** The CSS width of the results column: at least 200 px, at most 40 % of the window. */
export const resultsWidthCss = (widthCh) => `min(max(200px, calc(${widthCh}ch + 52px)), 40vw)`;

// ---- Row metrics -----------------------------------------------------------------------------

const roundHalfUp = (x) => Math.floor(x + 0.5);

/** Row height, text line height and the spare space above and below, in whole pixels. */
export function rowMetrics(fontSize, lineSpacing) {
  const rowHeight = roundHalfUp(fontSize * (lineSpacing === 'compact' ? 1.55 : 2.15));
  const lineHeight = Math.min(rowHeight, roundHalfUp(fontSize * 1.5));
  const spare = rowHeight - lineHeight;
  const padTop = Math.floor(spare / 2);
  return { rowHeight, lineHeight, padTop, padBottom: spare - padTop };
}

// ---- Error tooltip ---------------------------------------------------------------------------

const TIP_WIDTH = 230;
const TIP_MARGIN = 8;

// One tooltip per page, made on first use, shared by every marker of every editor on it.
const tip = { element: null, holder: null, pinned: false };

function tipElement() {
  if (tip.element) {
    if (!tip.element.isConnected) document.body.append(tip.element);
    return tip.element;
  }
  const element = document.createElement('div');
  element.id = 'error-tip';
  element.className = 'error-tip';
  element.setAttribute('role', 'tooltip');
  element.hidden = true;
  document.body.append(element);
  tip.element = element;

  const hideOn = (target, type, options) => target.addEventListener(type, () => hideTip(), options);
  // Escape closes the tooltip and goes no further (so it does not also close the window).
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !tip.holder) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      hideTip();
    },
    true,
  );
  window.addEventListener(
    'pointerdown',
    (event) => {
      if (!tip.holder || tip.holder.contains(event.target) || element.contains(event.target)) return;
      hideTip();
    },
    true,
  );
  hideOn(window, 'scroll', true);
  hideOn(window, 'resize');
  hideOn(window, 'blur');
  return element;
}

function showTip(marker, message) {
  const element = tipElement();
  if (tip.holder && tip.holder !== marker) hideTip();
  element.textContent = message;
  element.hidden = false;
  element.style.width = `${TIP_WIDTH}px`;
  const box = marker.getBoundingClientRect();
  element.style.left = `${Math.max(TIP_MARGIN, Math.min(box.right - TIP_WIDTH, window.innerWidth - TIP_WIDTH - TIP_MARGIN))}px`;
  let top = box.bottom + 4;
  const height = element.getBoundingClientRect().height;
  if (top + height > window.innerHeight - TIP_MARGIN) top = Math.max(TIP_MARGIN, box.top - 4 - height);
  element.style.top = `${top}px`;
  tip.holder = marker;
  marker.setAttribute('aria-describedby', element.id);
}

function hideTip() {
  if (tip.holder) tip.holder.removeAttribute('aria-describedby');
  tip.holder = null;
  tip.pinned = false;
  if (tip.element) tip.element.hidden = true;
}

// ---- Widgets ---------------------------------------------------------------------------------

const COPIED_MS = 1400;

// Buttons in the results column must not take the focus or the selection from the text.
const keepFocus = (event) => event.preventDefault();

// What a shown cell holds: its result and copy function, which an update may replace while the
// cell's elements stay, and the elements an update changes.
const cells = new WeakMap();

function errorMarker(shown) {
  const marker = document.createElement('button');
  marker.type = 'button';
  marker.className = 'cm-mirel-error';
  marker.setAttribute('aria-label', 'Why this line has no result');
  marker.append(icon(16, icons.error));
  const message = () => shown.result.error ?? 'This line has no result.';
  marker.addEventListener('mousedown', keepFocus);
  marker.addEventListener('pointerenter', () => showTip(marker, message()));
  marker.addEventListener('focus', () => showTip(marker, message()));
  const leave = () => {
    if (tip.holder === marker && !tip.pinned) hideTip();
  };
  marker.addEventListener('pointerleave', leave);
  marker.addEventListener('blur', leave);
  marker.addEventListener('click', () => {
    if (tip.holder === marker && tip.pinned) {
      hideTip();
      return;
    }
    showTip(marker, message());
    tip.pinned = true;
  });
  shown.update = (previous) => {
    // A tooltip open on the marker follows its message.
    if (tip.holder === marker && shown.result.error !== previous.error) showTip(marker, message());
  };
  return marker;
}

function valueButton(cell, shown) {
  const chip = document.createElement('span');
  chip.className = 'cm-mirel-chip';
  chip.setAttribute('aria-hidden', 'true');
  const chipText = document.createElement('span');
  chip.append(icon(11, icons.check, 3), chipText);

  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'cm-mirel-result';
  // No title: a native tooltip would repeat the value over the results below the "Copied" chip.
  button.addEventListener('mousedown', keepFocus);
  const showDisplay = () => {
    button.textContent = shown.result.display;
    button.setAttribute('aria-label', `Copy ${shown.result.display}`);
  };
  showDisplay();

  let timer = null;
  const feedback = (state) => {
    cell.dataset.copied = state;
    chipText.textContent = state === 'ok' ? 'Copied' : 'Copy failed';
    clearTimeout(timer);
    timer = setTimeout(() => {
      delete cell.dataset.copied;
    }, COPIED_MS);
  };
  button.addEventListener('click', () => {
    const { result, copy } = shown;
    Promise.resolve()
      .then(() => copy(result))
      .then(
        () => {
          feedback('ok');
          announce(`Copied ${result.display}`);
        },
        (failure) => {
          feedback('failed');
          announce('Copy failed');
          console.error('copy failed', failure);
        },
      );
  });
  shown.update = (previous) => {
    if (shown.result.display === previous.display) return;
    // The chip told of the value that was copied, which is no longer shown.
    clearTimeout(timer);
    delete cell.dataset.copied;
    showDisplay();
  };
  return [chip, button];
}

class ResultWidget extends WidgetType {
  constructor(result, copy) {
    super();
    this.result = result;
    this.copy = copy;
    this.width = resultWidth(result);
  }

  eq(other) {
    return resultsEqual(this.result, other.result);
  }

  toDOM() {
    const anchor = document.createElement('span');
    anchor.className = 'cm-mirel-anchor';
    const cell = document.createElement('span');
    cell.className = 'cm-mirel-cell';
    const shown = { result: this.result, copy: this.copy, update: null };
    if (this.result.kind === 'error') cell.append(errorMarker(shown));
    else cell.append(...valueButton(cell, shown));
    anchor.append(cell);
    cells.set(anchor, shown);
    return anchor;
  }

  // A changed result of the same kind keeps the cell's elements and changes only what differs,
  // so that a new result does not make the browser lay out its line again.
  updateDOM(dom) {
    const shown = cells.get(dom);
    if (!shown || (shown.result.kind === 'error') !== (this.result.kind === 'error')) return false;
    const previous = shown.result;
    shown.result = this.result;
    shown.copy = this.copy;
    shown.update(previous);
    return true;
  }

  ignoreEvent() {
    return true;
  }

  destroy(dom) {
    if (tip.holder && dom.contains(tip.holder)) hideTip();
  }
}

// ---- The results field -----------------------------------------------------------------------

/**
 * Delivers one evaluation: `results` (one per line of the evaluated text from its line `from`,
 * 0 when not given, on), `doc` (the document it evaluated), `changes` (every edit made since,
 * composed into one change set) and `widest` (when the results are those of a few lines only:
 * the characters the widest result of every line takes, so that the column still fits them).
 * Lines outside the delivered ones have no result.
 */
export const setResults = StateEffect.define();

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
  const decorations = mapped.update({
    add,
    filter: (from) => !inRegions(regions, from),
    filterFrom: regions[0].from,
    filterTo: regions[regions.length - 1].to,
  });
  return fieldValue(anchors, decorations, tally, value, widest);
}

// The lines an edit touched, merged where they meet, before and after it.
function touchedLines(changes, docA, docB) {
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
  return anchors.update({
    add,
    filter: (from) => !inRegions(regions, from),
    filterFrom: regions[0].from,
    filterTo: regions[regions.length - 1].to,
  });
}

// The page's callback that copies a result; it returns a promise.
const copyCallback = Facet.define({ combine: (values) => values[0] ?? (() => Promise.reject('nothing copies')) });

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

// ---- Token decorations -----------------------------------------------------------------------

const tokenMarks = new Map();
const tokenMark = (type) => {
  let mark = tokenMarks.get(type);
  if (!mark) tokenMarks.set(type, (mark = Decoration.mark({ class: `tok-${type}` })));
  return mark;
};

// Marks the tokens of the whole lines from `from` to `to`, after `lastLine` (a line number), into
// `marks`; returns the number of the last line marked.
// A line longer than this is shown unmarked and without ligatures: such a line is data pasted in
// rather than a calculation anyone reads, and every key in it lays the whole line out again. Each
// mark is an element of its own (a long line of sums holds thousands), and the editor font's
// ligatures make the engine shape the text instead of taking its glyphs' widths; together they
// made one key in such a line hold every window about three times as long.
export const LONGEST_MARKED_LINE = 1000;

const longLine = Decoration.line({ class: 'cm-mirel-long-line' });

function markLines(doc, from, to, marks, lastLine = 0) {
  for (let pos = from; pos <= to;) {
    const line = doc.lineAt(pos);
    if (line.number > lastLine) {
      lastLine = line.number;
      if (line.length > LONGEST_MARKED_LINE) marks.push(longLine.range(line.from));
      else {
        for (const span of tokenizeMarked(line.text)) {
          if (span.to > span.from) marks.push(tokenMark(span.type).range(line.from + span.from, line.from + span.to));
        }
      }
    }
    pos = line.to + 1;
  }
  return lastLine;
}

function tokenDecorations(view) {
  const marks = [];
  let lastLine = 0;
  for (const { from, to } of view.visibleRanges) lastLine = markLines(view.state.doc, from, to, marks, lastLine);
  return Decoration.set(marks);
}

// The token marks follow the text. An edit within the part already marked re-marks only the lines
// it touched and keeps the others' marks (each line's tokens depend on that line alone), so a key
// costs one line's tokens rather than every visible line's; scrolling to lines not yet marked
// marks the visible part afresh.
export const tokenHighlighter = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.mark(view);
    }

    mark(view) {
      this.decorations = tokenDecorations(view);
      this.marked = view.visibleRanges.map(({ from, to }) => ({ from, to }));
    }

    update(update) {
      if (!update.docChanged) {
        if (update.viewportChanged) this.mark(update.view);
        return;
      }
      const { changes, state } = update;
      const marked = this.marked.map(({ from, to }) => ({ from: changes.mapPos(from, -1), to: changes.mapPos(to, 1) }));
      const covered = update.view.visibleRanges.every((range) => marked.some((part) => part.from <= range.from && range.to <= part.to));
      if (!covered) {
        this.mark(update.view);
        return;
      }
      const regions = touchedLines(changes, update.startState.doc, state.doc);
      // The lines an edit touched beyond those drawn (a paste, a text replaced from outside) are
      // not marked, or a text of millions of lines would be read whole: the drawn part is then
      // marked afresh.
      const drawn = update.view.visibleRanges;
      if (!regions.every(({ from, to }) => drawn.some((range) => range.from <= from && to <= range.to))) {
        this.mark(update.view);
        return;
      }
      const add = [];
      for (const { from, to } of regions) markLines(state.doc, from, to, add);
      this.decorations = this.decorations.map(changes).update({
        add,
        filter: (from) => !inRegions(regions, from),
        filterFrom: regions[0].from,
        filterTo: regions[regions.length - 1].to,
      });
      this.marked = marked;
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// ---- Settings slots --------------------------------------------------------------------------

const fontSlot = new Compartment();
const gutterSlot = new Compartment();
const activeLineSlot = new Compartment();
const plainSlot = new Compartment();

function fontExtension(settings) {
  const m = rowMetrics(settings.fontSize, settings.lineSpacing);
  const family = fontStack(settings.font) ?? fontStack('jetbrains');
  return EditorView.editorAttributes.of({
    style:
      `font-family: ${family}; font-size: ${settings.fontSize}px; --text-size: ${settings.fontSize}px; ` +
      `--row-h: ${m.rowHeight}px; ` +
      `--text-lh: ${m.lineHeight}px; --row-pad-top: ${m.padTop}px; --row-pad-bottom: ${m.padBottom}px`,
  });
}

const gutterExtension = (settings) =>
  settings.lineNumbers ? [lineNumbers(), settings.highlightCurrentLine ? highlightActiveLineGutter() : []] : [];

const activeLineExtension = (settings) => (settings.highlightCurrentLine ? highlightActiveLine() : []);

const plainExtension = (settings) => (settings.syntaxHighlighting ? [] : EditorView.editorAttributes.of({ class: 'mirel-plain' }));

// ---- Building and reconfiguring --------------------------------------------------------------

const contentAttributes = EditorView.contentAttributes.of({
  spellcheck: 'false',
  autocorrect: 'off',
  autocapitalize: 'off',
  'aria-label': 'Sheet',
});

const baseTheme = EditorView.editorAttributes.of({ class: 'mirel-editor' });

// WebKit redraws the whole window when the text node that holds the caret leaves the document
// (and the caret is never really anywhere else: a place between elements is taken as the text
// next to it). An edit makes the editor redraw the edited lines' text, their token marks changing
// with it. So before the editor redraws, the caret waits in the text of a line next to the edited
// ones, which stays; after it, the editor has put the caret into the new text, or it goes back.
const parkedCarets = new WeakMap();

// The text at the start of the line `number` of `doc` as the editor draws it (called before the
// editor redraws for an edit, so `doc` is the text before the edit), or null when the line has
// none there or is not drawn.
function lineText(view, doc, number) {
  if (number < 1 || number > doc.lines) return null;
  let { node, offset } = view.domAtPos(doc.line(number).from);
  if (node.nodeType !== Node.TEXT_NODE) node = node.childNodes[offset];
  while (node?.nodeType === Node.ELEMENT_NODE && node.contentEditable !== 'false') node = node.firstChild;
  if (node?.nodeType !== Node.TEXT_NODE || !node.length || !node.parentElement?.closest('.cm-line')) return null;
  return node;
}

const caretParking = [
  ViewPlugin.define(() => ({
    update(update) {
      const { view, startState } = update;
      // Only the caret of the element with the focus (moving another could move the focus), and
      // not while an input method composes.
      if (!update.docChanged || view.root.activeElement !== view.contentDOM || view.compositionStarted) return;
      const selection = view.root.getSelection?.() ?? document.getSelection();
      if (!selection?.isCollapsed || !view.contentDOM.contains(selection.focusNode)) return;
      let from = Infinity;
      let to = -1;
      update.changes.iterChangedRanges((fromA, toA) => {
        from = Math.min(from, fromA);
        to = Math.max(to, toA);
      });
      const doc = startState.doc;
      const first = doc.lineAt(from).number;
      const last = doc.lineAt(to).number;
      const text = lineText(view, doc, last + 1) ?? lineText(view, doc, first - 1);
      if (!text) return;
      selection.collapse(text, 0);
      parkedCarets.set(view, text);
    },
  })),
  EditorView.updateListener.of(({ view }) => {
    const text = parkedCarets.get(view);
    if (!text) return;
    parkedCarets.delete(view);
    const selection = view.root.getSelection?.() ?? document.getSelection();
    if (selection.focusNode !== text || selection.focusOffset !== 0 || !selection.isCollapsed) return;
    const { node, offset } = view.domAtPos(view.state.selection.main.head);
    selection.collapse(node, offset);
  }),
];

/** A new editor state for the text `doc`, set up for `settings`. */
export function createState({ doc = '', settings, copy, extensions = [] }) {
  return EditorState.create({
    doc,
    extensions: [
      history(),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      bracketMatching(),
      EditorView.lineWrapping,
      contentAttributes,
      caretParking,
      tokenHighlighter,
      copyCallback.of(copy),
      ResultsField,
      baseTheme,
      fontSlot.of(fontExtension(settings)),
      gutterSlot.of(gutterExtension(settings)),
      activeLineSlot.of(activeLineExtension(settings)),
      plainSlot.of(plainExtension(settings)),
      extensions,
    ],
  });
}

/** Reconfigures a live editor for new settings; text, undo history and results stay. */
export function applySettings(view, settings) {
  view.dispatch({
    effects: [
      fontSlot.reconfigure(fontExtension(settings)),
      gutterSlot.reconfigure(gutterExtension(settings)),
      activeLineSlot.reconfigure(activeLineExtension(settings)),
      plainSlot.reconfigure(plainExtension(settings)),
    ],
  });
}
