import { EditorState } from '@codemirror/state';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { AGAIN, PIECE, documentSync } from './document-sync.js';
import { documentCore } from '../testing/document-core.js';

const value = (display) => ({ kind: 'value', display, error: null, copy: null });
const answer = (src) => src.split('\n').map((line) => (line ? value(line) : null));

// A document as the editor holds it, changed by `edit` (CodeMirror change specs), each edit an
// update that `sync.track` follows.
function editor(text, sync) {
  let state = EditorState.create({ doc: text });
  return {
    get doc() {
      return state.doc;
    },
    edit(changes) {
      const tr = state.update({ changes });
      const startState = state;
      state = tr.state;
      sync.track({ startState, state, changes: tr.changes });
    },
  };
}

// A document sync over the test core; `sent` holds every request with whether it was a piece.
function setUp(reply = null) {
  const core = documentCore(answer);
  const sent = [];
  const sync = documentSync({
    send: async (request, { piece }) => {
      sent.push({ ...request, piece });
      return reply ? reply(request, core) : core.reply(request);
    },
  });
  return { core, sent, sync };
}

afterEach(() => vi.useRealTimers());

describe('document sync', () => {
  test('the first call sends the whole text; the next ones only the edits since, in UTF-16 positions', async () => {
    const { core, sent, sync } = setUp();
    const doc = editor('1\n2 😀 x\n3', sync);
    expect(await sync.evaluate(doc.doc, null)).toEqual({ from: 0, results: answer('1\n2 😀 x\n3'), widest: 0 });
    expect(sent[0]).toEqual({ version: expect.any(Number), text: '1\n2 😀 x\n3', want: { lines: null, since: null }, piece: false });
    doc.edit([
      { from: 0, to: 1, insert: 'ab' },
      { from: 7, insert: 'y' },
    ]);
    doc.edit({ from: doc.doc.length, insert: '\n4' });
    const reply = await sync.evaluate(doc.doc, [1, 3]);
    expect(sent[1].text).toEqual({
      base: sent[0].version,
      changes: [
        [0, 1, 'ab'],
        [7, 7, 'y'],
        [10, 10, '\n4'],
      ],
    });
    expect(sent[1].want).toEqual({ lines: [1, 3], since: expect.any(Number) });
    expect(core.text).toBe(doc.doc.toString());
    expect(reply.from).toBe(1);
    expect(reply.results).toEqual(answer(doc.doc.toString()).slice(1, 3));
    expect(sync.keptVersion(doc.doc)).toBe(sent[1].version);
    doc.edit({ from: 0, insert: 'z' });
    expect(sync.keptVersion(doc.doc)).toBeNull();
  });

  test('edits against a text the core no longer keeps: evaluate again, and the next call sends the text whole', async () => {
    const { core, sent, sync } = setUp();
    const doc = editor('1', sync);
    await sync.evaluate(doc.doc, null);
    core.forget();
    doc.edit({ from: 1, insert: '0' });
    expect(await sync.evaluate(doc.doc, null)).toBe(AGAIN);
    expect(sent[1].text).toEqual({ base: sent[0].version, changes: [[1, 1, '0']] });
    expect(await sync.evaluate(doc.doc, null)).toEqual({ from: 0, results: [value('10')], widest: 0 });
    expect(sent[2].text).toBe('10');
  });

  test('a reply of what changed is put together with the results the page holds; one against others is asked again', async () => {
    // A core that answers what changed since the reply the page holds, as the real one does.
    let last = null;
    let number = 0;
    let against = null;
    const { sent, sync } = setUp((request, core) => {
      const whole = core.reply(request);
      const since = against ?? request.want.since;
      const before = last;
      last = { number: ++number, results: whole.results };
      if (since === null || before?.number !== since) return { ...whole, number };
      const changed = [];
      whole.results.forEach((result, i) => {
        if (JSON.stringify(result) !== JSON.stringify(before.results[i])) changed.push([i, result]);
      });
      return { number, from: 0, length: whole.length, since, changed, widest: 0 };
    });
    const doc = editor('1\n2\n3', sync);
    await sync.evaluate(doc.doc, null);
    doc.edit({ from: 3, insert: '5' });
    expect((await sync.evaluate(doc.doc, null)).results).toEqual(answer('1\n25\n3'));
    doc.edit({ from: 0, to: 2 });
    expect((await sync.evaluate(doc.doc, null)).results).toEqual(answer('25\n3'));
    expect(sent.map((request) => request.want.since)).toEqual([null, 1, 2]);
    // The core answers against a reply the page doesn't hold: asked again, whole.
    last.number = 99;
    against = 99;
    doc.edit({ from: 0, insert: '7' });
    expect(await sync.evaluate(doc.doc, null)).toBe(AGAIN);
    against = null;
    expect(await sync.evaluate(doc.doc, null)).toEqual({ from: 0, results: answer('725\n3'), widest: 0 });
    expect(sent.at(-1).want.since).toBeNull();
  });

  test('a superseded call gives nothing; widest comes with the lines asked for', async () => {
    let superseded = true;
    // The core keeps the text of a superseded call too.
    const { sync } = setUp((request, core) => {
      const reply = core.reply(request);
      return superseded ? { superseded: true } : { ...reply, widest: 9 };
    });
    const doc = editor('1\n2', sync);
    expect(await sync.evaluate(doc.doc, [0, 1])).toBeNull();
    superseded = false;
    expect(await sync.evaluate(doc.doc, [0, 1])).toEqual({ from: 0, results: [value('1')], widest: 9 });
    expect(await sync.evaluate(doc.doc, null)).toEqual({ from: 0, results: answer('1\n2'), widest: 0 });
  });

  test('a long text goes in pieces, one at a time, each kept for the next, before the edits typed meanwhile', async () => {
    vi.useFakeTimers();
    const { core, sent, sync } = setUp();
    // A surrogate pair across the end of the first piece: it stays whole.
    const text = `${'1 + 1\n'.repeat(PIECE / 6)}${'x'.repeat((PIECE % 6) - 1)}😀${'2 * 2\n'.repeat(PIECE / 6)}end`;
    expect(text.charCodeAt(PIECE - 1)).toBe(0xd83d);
    const doc = editor(text, sync);
    const first = sync.evaluate(doc.doc, [0, 10]);
    // A key while the pieces go: its edits follow them.
    doc.edit({ from: 0, insert: '9' });
    const second = sync.evaluate(doc.doc, [0, 10]);
    await vi.advanceTimersByTimeAsync(10);
    await Promise.all([first, second]);
    expect(sent.map(({ piece }) => piece)).toEqual([true, true, false, false]);
    expect(sent[0]).toMatchObject({ text: text.slice(0, PIECE - 1), want: { lines: [0, 0] } });
    expect(sent[1].text).toEqual({ base: sent[0].version, changes: [[PIECE - 1, PIECE - 1, text.slice(PIECE - 1, 2 * PIECE)]] });
    expect(sent[2].text.base).toBe(sent[1].version);
    expect(sent[2].want.lines).toEqual([0, 10]);
    expect(sent[3].text).toEqual({ base: sent[2].version, changes: [[0, 0, '9']] });
    expect(core.text).toBe(doc.doc.toString());
    expect(sync.keptVersion(doc.doc)).toBe(core.version);
  }, 30000);
});
