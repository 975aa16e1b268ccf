// @vitest-environment happy-dom
// The results field: results on their lines while the user types and replies come in. It updates
// only the lines an edit or a reply touched; the random tests hold it to what building every
// line's widget afresh would show.
import { ChangeSet } from '@codemirror/state';
import { describe, expect, test } from 'vitest';
import { Requests } from '../evaluation/request-tracker.js';
import { empty, error, newState, shown, value } from '../testing/editor-harness.js';
import { resultsWidthCh } from './line-results.js';
import { ResultsField, setResults } from './results-field.js';

// The page's cycle by hand: an evaluation starts on a document, edits follow while it runs.
function deliver(state, start, results) {
  return state.update({ effects: setResults.of({ results, ...start }) }).state;
}

describe('results field', () => {
  test('replies follow the edits made while they ran', () => {
    let state = newState('10\n20');
    const r = new Requests();
    const id = r.start({ doc: state.doc, changes: ChangeSet.empty(state.doc.length) });
    // Typing a new first line while the evaluation runs.
    const tr = state.update({ changes: { from: 0, insert: 'x = 1\n' } });
    state = tr.state;
    r.update(({ doc, changes }) => ({ doc, changes: changes.compose(tr.changes) }));
    state = deliver(state, r.settle(id), [value('10'), value('20')]);
    expect(shown(state)).toEqual([
      [2, '10'],
      [3, '20'],
    ]);
  });

  test('anchors only the lines the document has, and only values and errors', () => {
    let state = newState('1\n\nx');
    const start = { doc: state.doc, changes: ChangeSet.empty(state.doc.length) };
    state = deliver(state, start, [value('1'), empty, error("unknown variable 'x'"), value('4'), value('5')]);
    expect(shown(state)).toEqual([
      [1, '1'],
      [3, "!unknown variable 'x'"],
    ]);
  });

  test('a value with an empty display gets no widget', () => {
    let state = newState('a');
    state = deliver(state, { doc: state.doc, changes: null }, [{ ...value(''), display: '' }]);
    expect(shown(state)).toEqual([]);
  });

  test('results stay on their lines while typing; a line break at a line start carries it down', () => {
    let state = newState('1\n2\n3');
    state = deliver(state, { doc: state.doc, changes: null }, [value('1'), value('2'), value('3')]);
    state = state.update({ changes: { from: state.doc.line(2).from, insert: '\n' } }).state;
    expect(shown(state)).toEqual([
      [1, '1'],
      [3, '2'],
      [4, '3'],
    ]);
  });

  test('joining two lines shows the first result; removing a line with its break drops its result', () => {
    let state = newState('1\n2\n3');
    state = deliver(state, { doc: state.doc, changes: null }, [value('1'), value('2'), value('3')]);
    const joined = state.update({ changes: { from: 1, to: 2 } }).state;
    expect(shown(joined)).toEqual([
      [1, '1'],
      [2, '3'],
    ]);
    const removed = state.update({ changes: { from: state.doc.line(1).to, to: state.doc.line(2).to } }).state;
    expect(shown(removed)).toEqual([
      [1, '1'],
      [2, '3'],
    ]);
  });

  test('an equal re-evaluation keeps the field as it was', () => {
    let state = newState('1\n2');
    state = deliver(state, { doc: state.doc, changes: null }, [value('1'), value('2')]);
    const before = state.field(ResultsField);
    state = deliver(state, { doc: state.doc, changes: null }, [value('1'), value('2')]);
    expect(state.field(ResultsField)).toBe(before);
    state = deliver(state, { doc: state.doc, changes: null }, [value('1'), value('3')]);
    expect(state.field(ResultsField)).not.toBe(before);
  });
});

// [position, result] of every widget the field shows.
function widgets(state) {
  const out = [];
  for (let it = state.field(ResultsField).decorations.iter(); it.value; it.next()) out.push([it.from, it.value.spec.widget.result]);
  return out;
}

// What a full rebuild shows: the first anchored result of each line, at the line's end.
function rebuilt(state) {
  const out = [];
  let lastLine = 0;
  for (let it = state.field(ResultsField).anchors.iter(); it.value; it.next()) {
    const line = state.doc.lineAt(it.from);
    if (line.number === lastLine) continue;
    lastLine = line.number;
    out.push([line.to, it.value.result]);
  }
  return out;
}

function expectAsRebuilt(state, step) {
  const expected = rebuilt(state);
  expect(widgets(state), step).toEqual(expected);
  // The column fits the shown results and what the last reply said of the lines it left out.
  const { widest } = state.field(ResultsField);
  const fits = [...expected.map(([, result]) => result), value('w'.repeat(widest))];
  expect(state.field(ResultsField).widthCh, step).toBe(resultsWidthCh(fits));
}

// A small seeded generator, so that a failing sequence can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return Math.floor((s / 2 ** 32) * n);
  };
}

const pieces = ['\n', '\n\n', '7', 'x = 2', ' + ', '\n12 kg', '', '\u{1d7d9}\u{1d7da}'];
const displays = ['1', '12.5 kg', '1,234,567.891 lb', '\u{1d7d9}\u{1d7da}\u{1d7db}', '123456789012345678901'];

function randomResults(rnd, lines) {
  return Array.from({ length: lines + rnd(3) - 1 }, () => {
    const pick = rnd(6);
    if (pick === 0) return rnd(2) ? empty : null;
    if (pick === 1) return error('incomplete expression');
    return value(displays[rnd(displays.length)]);
  });
}

// A reply of every line's result, or of the lines from a random one on (perhaps past the text's
// end) with a random width for the others.
function randomReply(rnd, lines) {
  const results = randomResults(rnd, lines);
  if (rnd(2)) return { results };
  const from = rnd(lines + 2);
  return { from, results: results.slice(from, from + rnd(lines + 1)), widest: rnd(3) ? 0 : rnd(30) };
}

// One to three edits at random places: inserts (line breaks among them), deletions (joins
// among them) and replacements.
function randomChanges(rnd, doc) {
  const cuts = Array.from({ length: 1 + rnd(3) }, () => [rnd(doc.length + 1), rnd(doc.length + 1)]);
  const changes = [];
  let end = -1;
  for (const [a, b] of cuts.map(([a, b]) => [Math.min(a, b), Math.max(a, b)]).sort((x, y) => x[0] - y[0])) {
    if (a <= end) continue;
    const to = rnd(3) === 0 ? a : Math.min(b, a + rnd(12));
    changes.push({ from: a, to, insert: pieces[rnd(pieces.length)] });
    end = to;
  }
  return changes;
}

describe('results field updates', () => {
  test.each([1, 2, 3, 4, 5, 6])('random edits and replies (seed %i) show what a full rebuild shows', (seed) => {
    const rnd = random(seed);
    let state = newState(Array.from({ length: 40 }, (_, i) => `${i} + 1`).join('\n'));
    state = state.update({ effects: setResults.of({ results: randomResults(rnd, state.doc.lines), doc: state.doc, changes: null }) }).state;
    // An evaluation in flight: the document it started on and the edits made since.
    let pending = null;
    for (let step = 0; step < 300; step++) {
      const what = rnd(10);
      if (what < 6) {
        const tr = state.update({ changes: randomChanges(rnd, state.doc) });
        if (pending) pending.changes = pending.changes.compose(tr.changes);
        state = tr.state;
      } else if (what === 6) {
        pending = { doc: state.doc, changes: ChangeSet.empty(state.doc.length) };
      } else if (what === 7 && pending) {
        state = state.update({ effects: setResults.of({ ...randomReply(rnd, pending.doc.lines), ...pending }) }).state;
        pending = null;
      } else if (what === 8) {
        // A reply that arrives in the same transaction as an edit.
        const start = state.doc;
        state = state.update({
          changes: randomChanges(rnd, state.doc),
          effects: setResults.of({ results: randomResults(rnd, start.lines), doc: start, changes: null }),
        }).state;
        pending = null;
      } else {
        // A reply for the current text that changes a few lines' results, or those of a few
        // lines only.
        const reply = rebuilt(state).length ? randomReply(rnd, state.doc.lines) : { results: [] };
        const { results, from = 0 } = reply;
        state = state.update({ effects: setResults.of({ ...reply, doc: state.doc, changes: null }) }).state;
        const end = Math.min(from + results.length, state.doc.lines);
        const expected = [];
        for (let i = from; i < end; i++) {
          const result = results[i - from];
          if (result?.kind === 'error' || result?.display) expected.push([state.doc.line(i + 1).to, result]);
        }
        expect(widgets(state), `seed ${seed}, step ${step}`).toEqual(expected);
      }
      expectAsRebuilt(state, `seed ${seed}, step ${step}`);
    }
  });

  test('typing in one line keeps the other lines’ widgets; joins and splits move only theirs', () => {
    let state = newState(Array.from({ length: 1000 }, (_, i) => `${i}`).join('\n'));
    const results = Array.from({ length: 1000 }, (_, i) => value(`${i}`));
    state = state.update({ effects: setResults.of({ results, doc: state.doc, changes: null }) }).state;
    const widgetAt = (s, line) => {
      let found = null;
      s.field(ResultsField).decorations.between(s.doc.line(line).to, s.doc.line(line).to, (from, to, deco) => {
        found = deco.spec.widget;
      });
      return found;
    };
    const far = widgetAt(state, 700);
    state = state.update({ changes: { from: 0, insert: '5' } }).state;
    expect(widgetAt(state, 700)).toBe(far);
    // Joining lines 3 and 4 shows line 3's result; splitting line 10 carries its result down.
    state = state.update({
      changes: [
        { from: state.doc.line(3).to, to: state.doc.line(4).from },
        { from: state.doc.line(10).from, insert: '\n' },
      ],
    }).state;
    expect(widgetAt(state, 3).result.display).toBe('2');
    expect(widgetAt(state, 9)).toBeNull();
    expect(widgetAt(state, 10).result.display).toBe('9');
    expect(widgetAt(state, 700)).toBe(far);
    expectAsRebuilt(state);

    // A reply that changes one line's result replaces that widget alone.
    const next = state.doc.lines;
    const replied = Array.from({ length: next }, (_, i) => {
      const w = widgetAt(state, i + 1);
      return w ? w.result : empty;
    });
    replied[499] = value('a much longer result than before');
    const before = widgetAt(state, 700);
    state = state.update({ effects: setResults.of({ results: replied, doc: state.doc, changes: null }) }).state;
    expect(widgetAt(state, 500).result.display).toBe('a much longer result than before');
    expect(widgetAt(state, 700)).toBe(before);
    expect(state.field(ResultsField).widthCh).toBe(32);
    // Removing that line with its break narrows the column again.
    state = state.update({ changes: { from: state.doc.line(499).to, to: state.doc.line(500).to } }).state;
    expect(state.field(ResultsField).widthCh).toBe(8);
    expectAsRebuilt(state);
  });
});

describe('compact replies', () => {
  test('a line without a result comes as null, and a reply may stop before the last line', () => {
    const doc = ['1', '', '# Head', '2 +', 'x', '3', '4'].join('\n');
    let state = newState(doc);
    const note = error('only the first 100,000 lines get results');
    // Results for the first four lines and the note on the fifth; nothing for the last two.
    const results = [value('1'), null, null, error('incomplete expression'), note];
    state = state.update({ effects: setResults.of({ results, doc: state.doc, changes: null }) }).state;
    expect(widgets(state).map(([pos, result]) => [state.doc.lineAt(pos).number, result])).toEqual([
      [1, value('1')],
      [4, error('incomplete expression')],
      [5, note],
    ]);
    expectAsRebuilt(state);
  });
});
