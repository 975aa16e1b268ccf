// The evaluation cycle of a page with a sheet editor: the text is evaluated a moment after the
// last edit, and each reply that the request tracker lets through is shown, mapped across the
// edits made while it ran.
import { ChangeSet } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';
import { Requests, debounce } from './request-tracker.js';
import { icon, icons } from './page-helpers.js';
import { setResults } from './sheet-editor.js';

// A text of more lines than this gets the results of the lines around the shown ones only: the
// reply, and the work of taking it in, then follow the window rather than the text. The lines
// around reach MARGIN lines beyond those the editor draws; when those come within GUARD lines
// of a window's edge (the user scrolls), the lines around them are asked for.
export const WINDOW_LINES = 2000;
export const MARGIN = 500;
export const GUARD = 150;

// A text of this many characters (UTF-16 code units) or more goes to the core as the edits made
// since the text it sent before, which the core keeps: the whole text once, then what changed.
// Putting a 1 MiB text together and sending it took the web process, which every window
// shares, 40–80 ms a key.
export const EDITS_FROM = 256 * 1024;

// A whole text longer than this goes in pieces of about this many characters, each a call of
// its own that asks for no results and is kept for the edits that bring the next, with a pause
// between them: other windows, which the same web process serves, then wait for one piece
// rather than for the whole text (15 MiB: over a second).
export const PIECE = 512 * 1024;

// The ends of the pieces of `doc` before its last, none between the halves of a surrogate pair.
function pieceEnds(doc) {
  const ends = [];
  for (let end = PIECE; end < doc.length; end += PIECE) {
    const code = doc.sliceString(end - 1, end).charCodeAt(0);
    ends.push(code >= 0xd800 && code < 0xdc00 ? end - 1 : end);
  }
  return ends;
}

// The number of the last text sent for the core to keep; unique in the page, so that no
// evaluation's edits can be taken against the text of another.
let lastVersion = 0;

/** The lines [first, end) to ask results for, or null for every line. */
export function linesAround(view) {
  const { doc } = view.state;
  if (doc.lines <= WINDOW_LINES) return null;
  const { from, to } = view.viewport;
  const top = doc.lineAt(from).number - 1;
  const bottom = doc.lineAt(to).number;
  return [Math.max(0, top - MARGIN), Math.min(doc.lines, bottom + MARGIN)];
}

// Whether the lines the editor draws lie well inside `lines` (null: every line).
function covers(view, lines) {
  if (!lines) return true;
  // The text has become short enough for every line's results.
  if (!linesAround(view)) return false;
  const [first, end] = lines;
  const { doc } = view.state;
  const { from, to } = view.viewport;
  const top = doc.lineAt(from).number - 1;
  const bottom = doc.lineAt(to).number;
  return (first === 0 || top >= first + GUARD) && (end >= doc.lines || bottom <= end - GUARD);
}

// The core gives results to a text's first lines only, and with the lines around those shown it
// sends `note`: the line that holds the note (the first without a result) and the note. That
// line shows it as its error; while lines after it are drawn, the note also stands at the foot
// of the editor, where it can be seen however far down the view is.
function footNote(view, note, element) {
  const wanted = note !== null && view.state.doc.lineAt(view.viewport.to).number - 1 > note.line ? note.error : null;
  if (!wanted) {
    element?.remove();
    return null;
  }
  if (element?.dataset.note === wanted) return element;
  element?.remove();
  const shown = document.createElement('div');
  shown.className = 'cm-mirel-foot-note';
  shown.dataset.note = wanted;
  shown.setAttribute('role', 'status');
  shown.append(icon(16, icons.error), wanted);
  view.dom.append(shown);
  return shown;
}

/**
 * Evaluates the editor's text `delay` ms after the last edit and shows each reply that
 * `Requests` lets through, mapped across the edits made while it ran. `evaluate` takes the
 * whole text, the lines whose results are wanted (null for every line; see `linesAround`) and,
 * for every line, `held`: the number of the reply whose results the page holds, or null. It
 * returns a promise of the reply: an array of line results, for some lines {from, results,
 * widest}, or a numbered reply, {number, results} or {number, since, length, changed} (the
 * entries [line, result] that differ from those of the reply numbered `since`). With `evaluateText`, a text of `EDITS_FROM` characters or more goes
 * to it instead as {src, version} or {edits: {base, changes}, version} (`changes`: [from, to,
 * inserted] in the positions of the text sent as `base`), a whole text longer than `PIECE` in
 * pieces, each but the last asking for the lines [0, 0]; a reply {needsText: true} (the
 * core doesn't keep that text) sends the whole text again. Returns the extension to add to the
 * editor and `run` (evaluate now), `cancel` (drop a waiting evaluation), the tracker,
 * `keptVersion` (doc): the version under which the core keeps exactly that document, or null,
 * and `sent` (): a promise that resolves once every evaluation started has been sent.
 */
export function liveEvaluation({
  evaluate,
  evaluateText = null,
  delay = 30,
  onFailure = (failure) => console.error('evaluate failed', failure),
}) {
  const requests = new Requests();
  let view = null;
  // The lines the newest evaluation asked for.
  let asked = null;
  // The version of the text the core keeps for these edits, if any; the edits made since, and
  // the document they lead to; the version of the last whole text sent.
  let kept = null;
  let unsent = null;
  let tracked = null;
  let lastWhole = 0;
  // The note of the newest reply shown (see `footNote`), and its element.
  let note = null;
  let noted = null;
  // What goes to `evaluateText` for `doc`: `ahead`, the calls of the pieces that go first, and
  // `last`, the call that asks for the results; each makes its message when it is sent.
  const textFor = (doc) => {
    if (!evaluateText || doc.length < EDITS_FROM) {
      kept = null;
      return null;
    }
    const ahead = [];
    let last;
    if (kept !== null && tracked === doc) {
      const changes = [];
      unsent.iterChanges((fromA, toA, _fromB, _toB, inserted) => changes.push([fromA, toA, inserted.toString()]));
      const message = { edits: { base: kept, changes }, version: ++lastVersion };
      last = () => message;
    } else {
      let base = null;
      let from = 0;
      lastWhole = lastVersion + 1;
      for (const end of [...pieceEnds(doc), doc.length]) {
        const [since, at, version] = [base, from, ++lastVersion];
        const piece = () =>
          since === null
            ? { src: doc.sliceString(0, end), version }
            : { edits: { base: since, changes: [[at, at, doc.sliceString(at, end)]] }, version };
        if (end < doc.length) ahead.push(piece);
        else last = piece;
        base = version;
        from = end;
      }
    }
    kept = lastVersion;
    tracked = doc;
    unsent = ChangeSet.empty(doc.length);
    return { ahead, last, version: kept };
  };
  // Resolves once every call started so far has been sent (the pieces of a text go one at a time).
  let sending = Promise.resolve();
  const send = (text, lines) => {
    const sent = sending.then(async () => {
      for (const piece of text.ahead) {
        evaluateText(piece(), [0, 0]).catch(() => {});
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return { reply: evaluateText(text.last(), lines) };
    });
    sending = sent.then(
      () => undefined,
      () => undefined,
    );
    return sent.then(({ reply }) => reply);
  };
  // The results of the last numbered reply, which the next evaluation says it holds so that its
  // reply holds only the lines whose results changed (after a key, one or two rather than every
  // line's). Every reply is taken in here, in the order they come, shown or not.
  let held = null;
  const takeIn = (reply) => {
    if (reply === null || typeof reply !== 'object' || Array.isArray(reply) || !('number' in reply)) {
      held = null;
      return reply;
    }
    let results = reply.results;
    if (reply.changed) {
      if (held?.number !== reply.since) {
        held = null;
        return undefined;
      }
      results = held.results.slice(0, reply.length);
      for (const [line, result] of reply.changed) results[line] = result;
    }
    held = { number: reply.number, results };
    return results;
  };
  const start = () => {
    if (!view) return;
    const target = view;
    const { doc } = target.state;
    const lines = linesAround(target);
    asked = lines;
    const id = requests.start({ doc, changes: ChangeSet.empty(doc.length) });
    const text = textFor(doc);
    (text
      ? send(text, lines)
      : Promise.resolve().then(() => evaluate(doc.toString(), lines, lines ? undefined : (held?.number ?? null)))
    ).then(
      (answer) => {
        const reply = takeIn(answer);
        if (reply === undefined) {
          // A reply of changes against results this page no longer holds: asked again whole.
          requests.fail(id);
          start();
          return;
        }
        if (reply?.needsText) {
          requests.fail(id);
          // Unless a whole text went since, which the core keeps.
          if (lastWhole < text.version) {
            kept = null;
            start();
          }
          return;
        }
        const value = requests.settle(id);
        if (value && target === view) {
          const delivered = Array.isArray(reply) ? { results: reply } : reply;
          note = delivered.note ?? null;
          target.dispatch({ effects: setResults.of({ ...delivered, ...value }) });
        }
        follow();
      },
      (failure) => {
        requests.fail(id);
        onFailure(failure);
        follow();
      },
    );
  };
  // After a scroll, the lines now drawn get their results when no evaluation is under way (one
  // that is will look again when it answers).
  const follow = () => {
    if (view && requests.size === 0 && !covers(view, asked)) start();
  };
  const later = debounce(start, delay);
  // When the user last pressed a key or gave other input in the editor: the evaluation delay
  // counts from the key itself, not from the moment the editor got round to changing its text.
  // Observed rather than handled, so that keys the editor's own bindings take (Backspace, Enter,
  // undo) count too. A key's time is never later than the moment the page sees it.
  let lastInput = -Infinity;
  const input = (event) => {
    lastInput = Math.max(lastInput, Math.min(event.timeStamp, performance.now()));
  };
  const extension = [
    EditorView.domEventObservers({ keydown: input, beforeinput: input }),
    ViewPlugin.define((v) => {
      view = v;
      return {
        update(update) {
          if (update.viewportChanged && !update.docChanged && !later.pending) follow();
          noted = footNote(update.view, note, noted);
        },
        destroy() {
          later.cancel();
          noted?.remove();
          noted = null;
          if (view === v) view = null;
        },
      };
    }),
    EditorView.updateListener.of((update) => {
      if (!update.docChanged) return;
      requests.update(({ doc, changes }) => ({ doc, changes: changes.compose(update.changes) }));
      if (kept !== null && update.startState.doc === tracked) {
        unsent = unsent.compose(update.changes);
        tracked = update.state.doc;
      }
      // An edit that follows a key within the delay is that key's; any other (a paste from a
      // menu, a change from outside) waits the whole delay.
      if (performance.now() - lastInput < delay) later.since(lastInput);
      else later();
    }),
  ];
  return {
    extension,
    requests,
    run() {
      later.cancel();
      start();
    },
    cancel: later.cancel,
    keptVersion: (doc) => (kept !== null && tracked === doc && unsent.empty ? kept : null),
    // Resolves once every evaluation started so far has been sent, all its pieces.
    sent: () => sending,
  };
}
