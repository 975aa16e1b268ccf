// The page's side of the document protocol of `evaluate` (the core's window_documents.h): the
// core keeps the text each window sent last under a version number the page gives it, so a call
// sends only the edits made since, and it answers for the lines the page shows, or only what
// changed since the reply the page holds.
//
//   request  {version, text: whole text | {base, changes: [[from, to, inserted], ...]},
//             want: {lines: [first, end] | null, since: number | null}}   (the page adds sheetId)
//   reply    {number, from, length, results | since + changed, widest}
//            {superseded: true} | {needsText: true}
//
// A reply's entries are line results, or null for a line that shows nothing in the results column.
import { ChangeSet } from '@codemirror/state';

// A whole text longer than this goes in pieces of about this many characters, each a call of its
// own that wants no line's results and is kept for the edits that bring the next, with a pause
// between them: other windows, which the same web process serves, then wait for one piece rather
// than for the whole text (15 MiB: over a second).
export const PIECE = 512 * 1024;

// The number of the last text sent for the core to keep; unique in the page, so that no call's
// edits can be taken against the text of another.
let lastVersion = 0;

// The ends of the pieces of `doc` before its last, none between the halves of a surrogate pair.
function pieceEnds(doc) {
  const ends = [];
  for (let end = PIECE; end < doc.length; end += PIECE) {
    const code = doc.sliceString(end - 1, end).charCodeAt(0);
    ends.push(code >= 0xd800 && code < 0xdc00 ? end - 1 : end);
  }
  return ends;
}

/** What `evaluate` gives when the same evaluation must be asked again. */
export const AGAIN = Symbol('again');

/**
 * One editor's document on the core. `send` (request, {piece}) makes the call and returns the
 * promise of its reply; `piece` is true for a call that carries part of a text on its way (no
 * sheet's text yet). Returns:
 * - `track` (update): follows an editor update, so that the next call sends only its edits;
 * - `evaluate` (doc, lines): sends `doc` and resolves to {from, results, widest} for the lines
 *   [first, end) asked for (null: every line; then widest is 0); null when a newer call of the
 *   window superseded it; `AGAIN` when the core lacked the text the edits were against (or the
 *   reply changes results this page no longer holds): the next call sends what it needs, so
 *   the caller evaluates again;
 * - `keptVersion` (doc): the version under which the core keeps exactly `doc`, or null;
 * - `sent` (): resolves once every call started so far has been sent (a text's pieces go one at
 *   a time).
 */
export function documentSync({ send }) {
  // The version of the text the core keeps, the edits made since and the document they lead to;
  // the version of the last whole text sent.
  let kept = null;
  let unsent = null;
  let tracked = null;
  let lastWhole = 0;
  // The results of the last reply taken in, which the next call says it holds.
  let held = null;

  // The calls for `doc`: `ahead`, the pieces that go first, and `last`, the one that asks for
  // results; each makes its request when it is sent.
  const callsFor = (doc) => {
    const ahead = [];
    let last;
    if (kept !== null && tracked === doc) {
      const changes = [];
      unsent.iterChanges((fromA, toA, _fromB, _toB, inserted) => changes.push([fromA, toA, inserted.toString()]));
      const request = { version: ++lastVersion, text: { base: kept, changes } };
      last = () => request;
    } else {
      let base = null;
      let from = 0;
      lastWhole = lastVersion + 1;
      for (const end of [...pieceEnds(doc), doc.length]) {
        const [since, at, version] = [base, from, ++lastVersion];
        const text = () => (since === null ? doc.sliceString(0, end) : { base: since, changes: [[at, at, doc.sliceString(at, end)]] });
        if (end < doc.length) ahead.push(() => ({ version, text: text(), want: { lines: [0, 0], since: null } }));
        else last = () => ({ version, text: text() });
        base = version;
        from = end;
      }
    }
    kept = lastVersion;
    tracked = doc;
    unsent = ChangeSet.empty(doc.length);
    return { ahead, last, version: kept };
  };

  let sending = Promise.resolve();
  const sendAll = (calls, lines) => {
    const sent = sending.then(async () => {
      for (const piece of calls.ahead) {
        send(piece(), { piece: true }).catch(() => {});
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return { reply: send({ ...calls.last(), want: { lines, since: held?.number ?? null } }, { piece: false }) };
    });
    sending = sent.then(
      () => undefined,
      () => undefined,
    );
    return sent.then(({ reply }) => reply);
  };

  // The results a reply holds, taken in (in the order replies come, shown or not); undefined for
  // changes against results this page no longer holds.
  const takeIn = (reply) => {
    let { results } = reply;
    if (reply.changed) {
      if (held?.number !== reply.since || held.from !== reply.from) {
        held = null;
        return undefined;
      }
      results = held.results.slice(0, reply.length);
      for (const [index, result] of reply.changed) results[index] = result;
    }
    held = { number: reply.number, from: reply.from, results };
    return results;
  };

  const evaluate = async (doc, lines) => {
    const calls = callsFor(doc);
    const reply = await sendAll(calls, lines);
    if (reply.superseded) return null;
    if (reply.needsText) {
      // Unless a whole text went since, which the core keeps, the next call sends it whole.
      if (lastWhole < calls.version) kept = null;
      return AGAIN;
    }
    const results = takeIn(reply);
    if (results === undefined) return AGAIN;
    return { from: reply.from, results, widest: lines ? reply.widest : 0 };
  };

  return {
    track(update) {
      if (kept !== null && update.startState.doc === tracked) {
        unsent = unsent.compose(update.changes);
        tracked = update.state.doc;
      }
    },
    evaluate,
    keptVersion: (doc) => (kept !== null && tracked === doc && unsent.empty ? kept : null),
    sent: () => sending,
  };
}
