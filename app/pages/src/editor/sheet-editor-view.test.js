// @vitest-environment happy-dom
import { ChangeSet, EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { defaultSettings } from '../shared/settings-defaults.js';
import { GUARD, MARGIN, liveEvaluation } from '../evaluation/live-evaluation.js';
import { documentCore } from '../testing/document-core.js';
import { Requests } from '../evaluation/request-tracker.js';
import {
  LONGEST_MARKED_LINE,
  ResultsField,
  applySettings,
  createState,
  resultsWidthCh,
  resultsWidthCss,
  rowMetrics,
  setResults,
  tokenHighlighter,
} from './sheet-editor.js';

const value = (display) => ({ kind: 'value', display, error: null, copy: { formatted: display, plain: display, unit: null } });
const error = (message) => ({ kind: 'error', display: null, error: message, copy: null });
const empty = { kind: 'empty', display: null, error: null, copy: null };

// The line number and result display (or error) of every widget the field shows.
function shown(state) {
  const out = [];
  for (let it = state.field(ResultsField).decorations.iter(); it.value; it.next()) {
    const { result } = it.value.spec.widget;
    out.push([state.doc.lineAt(it.from).number, result.display ?? `!${result.error}`]);
  }
  return out;
}

const newState = (doc, settings = defaultSettings) => createState({ doc, settings, copy: () => Promise.resolve() });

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

  test.each([
    [[], 8],
    [[error('a'), error('b')], 8],
    [[value('123456789')], 12],
    [[value('1234567890123')], 16],
    [[value('12345678')], 8],
    [[value('\u{1d7d9}\u{1d7da}\u{1d7db}\u{1d7dc}\u{1d7dd}\u{1d7de}\u{1d7df}\u{1d7e0}\u{1d7e1}')], 12],
  ])('column width of %j is %i characters', (results, width) => {
    expect(resultsWidthCh(results)).toBe(width);
  });

  test('column width expression', () => {
    expect(resultsWidthCss(12)).toBe('min(max(200px, calc(12ch + 52px)), 40vw)');
  });
});

test.each([
  [14, 'comfortable', { rowHeight: 30, lineHeight: 21, padTop: 4, padBottom: 5 }],
  [14, 'compact', { rowHeight: 22, lineHeight: 21, padTop: 0, padBottom: 1 }],
  [10, 'compact', { rowHeight: 16, lineHeight: 15, padTop: 0, padBottom: 1 }],
  [20, 'comfortable', { rowHeight: 43, lineHeight: 30, padTop: 6, padBottom: 7 }],
])('rowMetrics(%i, %s)', (size, spacing, expected) => {
  expect(rowMetrics(size, spacing)).toEqual(expected);
});

describe('editor view', () => {
  let view;
  afterEach(() => {
    view?.destroy();
    view = null;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });

  const mount = (doc, options = {}) => {
    const parent = document.createElement('div');
    document.body.append(parent);
    view = new EditorView({ parent, state: createState({ doc, settings: defaultSettings, copy: () => Promise.resolve(), ...options }) });
    return view;
  };

  test('highlights tokens and sizes rows from the settings', () => {
    mount('Rent: 5 km in m // note');
    const classes = [...view.contentDOM.querySelectorAll('[class^="tok-"]')].map((e) => [e.textContent, e.className]);
    expect(classes).toEqual([
      ['Rent:', 'tok-label'],
      ['5', 'tok-number'],
      ['km', 'tok-unit'],
      ['in', 'tok-keyword'],
      ['m', 'tok-unit'],
      ['// note', 'tok-comment'],
    ]);
    const style = view.dom.getAttribute('style');
    expect(style).toContain('--row-h: 30px');
    expect(style).toContain('--text-lh: 21px');
    expect(style).toContain('--mirel-results-width: min(max(200px, calc(8ch + 52px)), 40vw)');
    expect(view.contentDOM.getAttribute('aria-label')).toBe('Sheet');
    expect(view.contentDOM.getAttribute('spellcheck')).toBe('false');
  });

  test('a line too long to read as a calculation is shown unmarked and without ligatures, the lines around it marked', () => {
    const tokens = () => [...view.contentDOM.querySelectorAll('[class^="tok-"]')].map((e) => e.textContent);
    const long = () => [...view.contentDOM.querySelectorAll('.cm-line')].map((line) => line.classList.contains('cm-mirel-long-line'));
    // A line at the limit is marked, every token of it.
    const sum = '2 kg + '.repeat(Math.floor(LONGEST_MARKED_LINE / 7)).padEnd(LONGEST_MARKED_LINE, '1');
    mount(`${sum}\n3 + 4`);
    expect(view.state.doc.line(1).length).toBe(LONGEST_MARKED_LINE);
    expect(tokens().slice(0, 4)).toEqual(['2', 'kg', '+', '2']);
    expect(tokens().length).toBe(3 * Math.floor(LONGEST_MARKED_LINE / 7) + 1 + 3);
    expect(long()).toEqual([false, false]);
    view.destroy();
    document.body.innerHTML = '';
    // One over it is not, while the other lines are; cut short, it is marked again.
    mount(`2 kg\n3 m\n${'1 + '.repeat(LONGEST_MARKED_LINE / 4)}1`);
    expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
    expect(long()).toEqual([false, false, true]);
    view.dispatch({ changes: { from: view.state.doc.line(3).from, insert: '5 + ' } });
    expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
    expect(long()).toEqual([false, false, true]);
    view.dispatch({ changes: { from: view.state.doc.line(3).from + 5, to: view.state.doc.line(3).to } });
    expect(tokens()).toEqual(['2', 'kg', '3', 'm', '5', '+', '1']);
    expect(long()).toEqual([false, false, false]);
    // A long line split in two short ones, and two short ones joined into a long one.
    view.dispatch({ changes: { from: view.state.doc.line(3).to, insert: ` + ${'1 + '.repeat(LONGEST_MARKED_LINE / 4)}1` } });
    expect(long()).toEqual([false, false, true]);
    const middle = view.state.doc.line(3).from + 500;
    view.dispatch({ changes: { from: middle, insert: '\n' } });
    expect(long()).toEqual([false, false, false, false]);
    expect(tokens().length).toBeGreaterThan(500);
    view.dispatch({ changes: { from: middle, to: middle + 1 } });
    expect(long()).toEqual([false, false, true]);
    expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
  });

  test('token marks follow every kind of edit as if the text were marked afresh', () => {
    const tokensOf = (v) =>
      [...v.contentDOM.querySelectorAll('.cm-line')].map((line) =>
        [...line.querySelectorAll('[class^="tok-"]')].map((e) => `${e.className}:${e.textContent}`).join(' '),
      );
    const edits = [
      // [what, the change on the text "a = 5 km\nb = 2 m // x\n\ntotal in cm"]
      ['a digit typed into a number', { from: 5, insert: '1' }],
      ['a line split in a word', { from: 6, insert: '\n' }],
      ['two lines joined', { from: 8, to: 9 }],
      ['a comment opened before a value', { from: 9, insert: '// ' }],
      ['several lines pasted', { from: 0, insert: '# Head\nx = 3 kg\n20% of x\n' }],
      ['a deletion across lines', { from: 2, to: 14 }],
      ['everything replaced', { from: 0, to: 32, insert: 'now + 2 days' }],
    ];
    const text = 'a = 5 km\nb = 2 m // x\n\ntotal in cm';
    mount(text);
    const other = document.createElement('div');
    document.body.append(other);
    for (const [what, change] of edits) {
      const to = Math.min(change.to ?? change.from, view.state.doc.length);
      view.dispatch({ changes: { ...change, to } });
      const fresh = new EditorView({
        parent: other,
        state: createState({ doc: view.state.doc.toString(), settings: defaultSettings, copy: () => Promise.resolve() }),
      });
      expect(tokensOf(view), what).toEqual(tokensOf(fresh));
      fresh.destroy();
    }
    expect(tokensOf(view).join('|')).toContain('tok-');
  });

  test('a text replaced by one of many lines has only the lines drawn marked', () => {
    mount(Array.from({ length: 100 }, (_, i) => `${i} + 1`).join('\n'));
    const many = Array.from({ length: 50000 }, (_, i) => `x${i} = ${i} km`).join('\n');
    for (const change of [
      { from: 0, to: view.state.doc.length, insert: many },
      { from: 0, to: view.state.doc.length, insert: `${many}\n1` },
      { from: 3, insert: many },
    ]) {
      view.dispatch({ changes: change });
      const drawn = view.visibleRanges;
      const marks = [];
      for (let it = view.plugin(tokenHighlighter).decorations.iter(); it.value; it.next()) marks.push(it.from);
      expect(marks.length).toBeGreaterThan(0);
      expect(marks.every((pos) => drawn.some((range) => range.from <= pos && pos <= range.to))).toBe(true);
    }
  });

  test('applySettings reconfigures without touching text, history or results', () => {
    mount('1\n2');
    view.dispatch({ changes: { from: 3, insert: '0' } });
    view.dispatch({ effects: setResults.of({ results: [value('1'), value('20')], doc: view.state.doc, changes: null }) });
    const field = view.state.field(ResultsField);
    applySettings(view, { ...defaultSettings, lineNumbers: true, syntaxHighlighting: false, fontSize: 20, lineSpacing: 'compact' });
    expect(view.state.doc.toString()).toBe('1\n20');
    expect(view.state.field(ResultsField)).toBe(field);
    expect(view.dom.classList.contains('mirel-plain')).toBe(true);
    expect(view.dom.querySelector('.cm-lineNumbers')).not.toBeNull();
    expect(view.dom.getAttribute('style')).toContain('font-size: 20px');
    expect(view.dom.getAttribute('style')).toContain('--row-h: 31px');
    applySettings(view, defaultSettings);
    expect(view.dom.classList.contains('mirel-plain')).toBe(false);
    expect(view.dom.querySelector('.cm-lineNumbers')).toBeNull();
  });

  test('a click on a result copies it and shows the chip for 1.4 s after the last click', async () => {
    vi.useFakeTimers();
    const copied = [];
    mount('5 km', { copy: (result) => (copied.push(result.display), Promise.resolve()) });
    view.dispatch({ effects: setResults.of({ results: [value('5 km')], doc: view.state.doc, changes: null }) });
    const button = view.dom.querySelector('.cm-mirel-result');
    const cell = view.dom.querySelector('.cm-mirel-cell');
    expect(button.getAttribute('aria-label')).toBe('Copy 5 km');
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(copied).toEqual(['5 km']);
    expect(cell.dataset.copied).toBe('ok');
    expect(cell.querySelector('.cm-mirel-chip').textContent).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1000);
    button.click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(cell.dataset.copied).toBe('ok');
    await vi.advanceTimersByTimeAsync(400);
    expect(cell.dataset.copied).toBeUndefined();
  });

  test('a result keeps its cell: untouched while it stays, only its text changed when it changes', async () => {
    const copied = [];
    mount('1 + 2\n3 +', { copy: (result) => (copied.push(result.display), Promise.resolve()) });
    const reply = (results) => view.dispatch({ effects: setResults.of({ results, doc: view.state.doc, changes: null }) });
    reply([value('3'), error('incomplete expression')]);
    const [valueCell, errorCell] = view.dom.querySelectorAll('.cm-mirel-cell');
    const marker = errorCell.querySelector('.cm-mirel-error');
    const mutations = [];
    const observer = new MutationObserver((records) => mutations.push(...records));
    observer.observe(view.contentDOM, { subtree: true, childList: true, characterData: true, attributes: true });
    const changedNodes = () => {
      const records = [...mutations, ...observer.takeRecords()];
      mutations.length = 0;
      // The editor's own styles on its content element are no change to a line.
      return records.filter((record) => record.target !== view.contentDOM || record.type !== 'attributes').map((record) => record.target);
    };
    const cellsNow = () => [...view.dom.querySelectorAll('.cm-mirel-cell')];

    // A key in the line that leaves its result as it was, then the reply saying so.
    view.dispatch({ changes: { from: 1, insert: ' ' } });
    changedNodes();
    reply([value('3'), error('incomplete expression')]);
    expect(changedNodes()).toEqual([]);
    expect(cellsNow()).toEqual([valueCell, errorCell]);

    // A changed value: the same cell, its button's text and label changed, the chip of an
    // earlier copy gone, and a click copies the new value.
    valueCell.querySelector('.cm-mirel-result').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(valueCell.dataset.copied).toBe('ok');
    changedNodes();
    reply([value('12'), error('incomplete expression')]);
    expect(cellsNow()).toEqual([valueCell, errorCell]);
    expect(changedNodes().every((node) => valueCell.contains(node))).toBe(true);
    const button = valueCell.querySelector('.cm-mirel-result');
    expect([button.textContent, button.getAttribute('aria-label')]).toEqual(['12', 'Copy 12']);
    expect(valueCell.dataset.copied).toBeUndefined();
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(copied).toEqual(['3', '12']);

    // A changed message: the same marker, its open tooltip following.
    marker.dispatchEvent(new PointerEvent('pointerenter'));
    reply([value('12'), error("unknown variable 'x'")]);
    expect(cellsNow()).toEqual([valueCell, errorCell]);
    expect(document.getElementById('error-tip').textContent).toBe("unknown variable 'x'");
    marker.dispatchEvent(new PointerEvent('pointerleave'));
    marker.dispatchEvent(new PointerEvent('pointerenter'));
    expect(document.getElementById('error-tip').textContent).toBe("unknown variable 'x'");

    // A value that becomes an error and back is drawn afresh.
    reply([error('division by zero'), value('5')]);
    expect(view.dom.querySelectorAll('.cm-mirel-cell')[0].querySelector('.cm-mirel-error')).not.toBeNull();
    expect(view.dom.querySelectorAll('.cm-mirel-cell')[1].querySelector('.cm-mirel-result').textContent).toBe('5');
    observer.disconnect();
  });

  test('a failed copy says so', async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount('5', { copy: () => Promise.reject('refused') });
    view.dispatch({ effects: setResults.of({ results: [value('5')], doc: view.state.doc, changes: null }) });
    view.dom.querySelector('.cm-mirel-result').click();
    await vi.advanceTimersByTimeAsync(0);
    const cell = view.dom.querySelector('.cm-mirel-cell');
    expect(cell.dataset.copied).toBe('failed');
    expect(cell.textContent).toContain('Copy failed');
    expect(log).toHaveBeenCalledWith('copy failed', 'refused');
    log.mockRestore();
  });

  test('an error marker shows its message as a tooltip, pinned by a click, hidden by Escape', () => {
    mount('5 +');
    view.dispatch({ effects: setResults.of({ results: [error('incomplete expression')], doc: view.state.doc, changes: null }) });
    const marker = view.dom.querySelector('.cm-mirel-error');
    expect(marker.getAttribute('aria-label')).toBe('Why this line has no result');
    marker.dispatchEvent(new PointerEvent('pointerenter'));
    const tip = document.getElementById('error-tip');
    expect(tip.hidden).toBe(false);
    expect(tip.textContent).toBe('incomplete expression');
    expect(marker.getAttribute('aria-describedby')).toBe('error-tip');
    marker.dispatchEvent(new PointerEvent('pointerleave'));
    expect(tip.hidden).toBe(true);

    marker.click();
    marker.dispatchEvent(new PointerEvent('pointerleave'));
    expect(tip.hidden).toBe(false);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
    document.body.dispatchEvent(escape);
    expect(tip.hidden).toBe(true);
    expect(escape.defaultPrevented).toBe(true);
    expect(marker.hasAttribute('aria-describedby')).toBe(false);
  });

  test('the tooltip stays inside the window: above a marker at the bottom, 8 px in from the right', () => {
    mount('5 +');
    view.dispatch({ effects: setResults.of({ results: [error('incomplete expression')], doc: view.state.doc, changes: null }) });
    const marker = view.dom.querySelector('.cm-mirel-error');
    const place = (box) => {
      marker.getBoundingClientRect = () => box;
      marker.dispatchEvent(new PointerEvent('pointerleave'));
      marker.dispatchEvent(new PointerEvent('pointerenter'));
      const tip = document.getElementById('error-tip');
      tip.getBoundingClientRect = () => ({ height: 40 });
      marker.dispatchEvent(new PointerEvent('pointerleave'));
      marker.dispatchEvent(new PointerEvent('pointerenter'));
      return [tip.style.left, tip.style.top];
    };
    const { innerWidth: w, innerHeight: h } = window;
    expect(place({ left: 300, right: 326, top: 100, bottom: 126 })).toEqual(['96px', '130px']);
    expect(place({ left: w - 10, right: w + 16, top: 100, bottom: 126 })).toEqual([`${w - 238}px`, '130px']);
    expect(place({ left: 300, right: 326, top: h - 30, bottom: h - 4 })).toEqual(['96px', `${h - 74}px`]);
    expect(place({ left: 2, right: 28, top: 20, bottom: h })).toEqual(['8px', '8px']);
  });

  // A core that keeps the window's text and answers each line with `answer` (text); `seen` is
  // called with each text it evaluates. Returns the `send` of live evaluation.
  const coreSend = (answer, seen = () => {}) => {
    const core = documentCore(answer);
    return async (request) => {
      const reply = core.reply(request);
      if (!reply.needsText) seen(core.text, request);
      return reply;
    };
  };

  // Mounts `text` with live evaluation under fake timers; returns the calls made, each the text
  // evaluated and when.
  const mountTimedLive = (text) => {
    vi.useFakeTimers();
    const calls = [];
    const live = liveEvaluation({
      send: coreSend(
        (src) => [value(src)],
        (src) => calls.push([src, performance.now()]),
      ),
    });
    mount(text, { extensions: live.extension });
    return calls;
  };

  test('live evaluation: a key’s edit is evaluated 30 ms after the key, however late the edit came', async () => {
    const calls = mountTimedLive('1');
    const pressed = performance.now();
    view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: '2', bubbles: true }));
    // The editor changes its text 12 ms after the key.
    await vi.advanceTimersByTimeAsync(12);
    view.dispatch({ changes: { from: 1, insert: '2' }, userEvent: 'input.type' });
    await vi.advanceTimersByTimeAsync(17);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([['12', pressed + 30]]);
    // An edit without a key waits the whole delay.
    await vi.advanceTimersByTimeAsync(100);
    const changed = performance.now();
    view.dispatch({ changes: { from: 2, insert: '3' } });
    await vi.advanceTimersByTimeAsync(30);
    expect(calls.at(-1)).toEqual(['123', changed + 30]);
  });

  // Keys that the editor's own bindings take in its key handler (the browser types nothing); each
  // reaches the page 5 ms after it was pressed.
  test.each([
    ['Backspace', ''],
    ['Enter', '1\n'],
  ])('live evaluation: %s, taken by the key bindings, is evaluated 30 ms after the key was pressed', async (key, text) => {
    const calls = mountTimedLive('1');
    view.dispatch({ selection: { anchor: 1 } });
    const pressed = performance.now();
    await vi.advanceTimersByTimeAsync(5);
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    Object.defineProperty(event, 'timeStamp', { value: pressed });
    view.contentDOM.dispatchEvent(event);
    expect(view.state.doc.toString()).toBe(text);
    await vi.advanceTimersByTimeAsync(24);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([[text, pressed + 30]]);
  });

  test('live evaluation: a key’s time is never taken as later than the page saw it', async () => {
    vi.useFakeTimers();
    const calls = [];
    const live = liveEvaluation({
      send: coreSend(
        () => [],
        (src) => calls.push([src, performance.now()]),
      ),
    });
    mount('1', { extensions: live.extension });
    const seen = performance.now();
    const event = new KeyboardEvent('keydown', { key: '2', bubbles: true });
    // A clock that runs ahead of the page's (the key's time as the display server gave it).
    Object.defineProperty(event, 'timeStamp', { value: seen + 3 });
    view.contentDOM.dispatchEvent(event);
    await vi.advanceTimersByTimeAsync(5);
    view.dispatch({ changes: { from: 1, insert: '2' }, userEvent: 'input.type' });
    await vi.advanceTimersByTimeAsync(25);
    expect(calls).toEqual([['12', seen + 30]]);
  });

  test('live evaluation of a long text asks for the lines around those shown, again after a scroll', async () => {
    vi.useFakeTimers();
    const calls = [];
    // A core that answers for the lines asked for, each line's number as its result.
    const live = liveEvaluation({
      send: coreSend(
        (src) => src.split('\n').map((line) => value(line)),
        (_src, request) => calls.push(request.want.lines),
      ),
    });
    mount(Array.from({ length: 10000 }, (_, i) => `${i + 1}`).join('\n'), { extensions: live.extension });
    const drawn = () => [view.state.doc.lineAt(view.viewport.from).number, view.state.doc.lineAt(view.viewport.to).number];
    live.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([[0, drawn()[1] + MARGIN]]);
    let lines = shown(view.state).map(([line, display]) => [line, Number(display)]);
    expect(lines[0]).toEqual([1, 1]);
    expect(lines.at(-1)).toEqual([drawn()[1] + MARGIN, drawn()[1] + MARGIN]);
    expect(lines.every(([line, display]) => line === display)).toBe(true);

    // Scrolling a little keeps the results; far down, the lines around the new place are asked for.
    view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(100).from) });
    await vi.advanceTimersByTimeAsync(50);
    expect(calls).toHaveLength(1);
    view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(6000).from, { y: 'center' }) });
    await vi.advanceTimersByTimeAsync(50);
    expect(calls).toHaveLength(2);
    const [first, end] = calls[1];
    const [top, bottom] = drawn();
    expect(first).toBeLessThan(top - GUARD);
    expect(end).toBeGreaterThan(bottom + GUARD);
    expect(end - first).toBeLessThan(bottom - top + 2 * MARGIN + 100);
    lines = shown(view.state).map(([line, display]) => [line, Number(display)]);
    expect(lines[0]).toEqual([first + 1, first + 1]);
    expect(lines.at(-1)).toEqual([end, end]);
    expect(lines.every(([line, display]) => line === display)).toBe(true);

    // A text cut down to a few lines gets every line's result again.
    view.dispatch({ changes: { from: view.state.doc.line(4).to, to: view.state.doc.length } });
    await vi.advanceTimersByTimeAsync(30);
    expect(calls.at(-1)).toBeNull();
    expect(shown(view.state)).toEqual([
      [1, '1'],
      [2, '2'],
      [3, '3'],
      [4, '4'],
    ]);
    expect(view.state.field(ResultsField).widthCh).toBe(8);
  }, 30000);

  test('live evaluation: one call after a burst of edits, replies mapped to the current text', async () => {
    vi.useFakeTimers();
    const calls = [];
    let answer;
    const send = coreSend(
      (src) => src.split('\n').map((line) => value(line)),
      (src) => calls.push(src),
    );
    const live = liveEvaluation({
      send: async (request) => {
        const reply = await send(request);
        return new Promise((resolve) => (answer = () => resolve(reply)));
      },
    });
    mount('1', { extensions: live.extension });
    view.dispatch({ changes: { from: 1, insert: '0' } });
    view.dispatch({ changes: { from: 2, insert: '0' } });
    await vi.advanceTimersByTimeAsync(30);
    expect(calls).toEqual(['100']);
    // An edit while the evaluation runs: a new first line.
    view.dispatch({ changes: { from: 0, insert: 'x = 2\n' } });
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown(view.state)).toEqual([[2, '100']]);
    await vi.advanceTimersByTimeAsync(30);
    expect(calls).toEqual(['100', 'x = 2\n100']);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown(view.state)).toEqual([
      [1, 'x = 2'],
      [2, '100'],
    ]);
    expect(EditorState).toBeDefined();
  });
});
