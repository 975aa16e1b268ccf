// The token marks: the lines drawn coloured by the line tokenizer, each token a mark of its class.
import { Decoration, ViewPlugin } from '@codemirror/view';
import { tokenizeMarked } from '../shared/tokens.js';
import { replaceInRegions, touchedLines } from './line-regions.js';

const tokenMarks = new Map();
const tokenMark = (type) => {
  let mark = tokenMarks.get(type);
  if (!mark) tokenMarks.set(type, (mark = Decoration.mark({ class: `tok-${type}` })));
  return mark;
};

// A line longer than this is shown unmarked and without ligatures: such a line is data pasted in
// rather than a calculation anyone reads, and every key in it lays the whole line out again. Each
// mark is an element of its own (a long line of sums holds thousands), and the editor font's
// ligatures make the engine shape the text instead of taking its glyphs' widths; together they
// made one key in such a line hold every window about three times as long.
export const LONGEST_MARKED_LINE = 1000;

const longLine = Decoration.line({ class: 'cm-mirel-long-line' });

// Marks the tokens of the whole lines from `from` to `to`, after `lastLine` (a line number), into
// `marks`; returns the number of the last line marked.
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
      this.decorations = replaceInRegions(this.decorations.map(changes), regions, add);
      this.marked = marked;
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
