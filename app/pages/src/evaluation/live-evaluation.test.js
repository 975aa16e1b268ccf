// @vitest-environment happy-dom
// Live evaluation in a sheet editor: when an edit is evaluated, which lines a long text asks for,
// and replies shown on the text as it is by then.
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { expect, test, vi } from 'vitest';
import { ResultsField } from '../editor/results-field.js';
import { documentCore } from '../testing/document-core.js';
import { mount, shown, useEditorView, value, view } from '../testing/editor-harness.js';
import { GUARD, MARGIN, liveEvaluation } from './live-evaluation.js';

useEditorView();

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
