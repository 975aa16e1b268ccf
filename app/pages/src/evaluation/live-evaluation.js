// The evaluation cycle of a page with a sheet editor: the text is evaluated a moment after the
// last edit, and each reply that the request tracker lets through is shown, mapped across the
// edits made while it ran.
import { ChangeSet } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';
import { AGAIN, documentSync } from './document-sync.js';
import { Requests, debounce } from './request-tracker.js';
import { setResults } from '../editor/sheet-editor.js';

// A text of more lines than this gets the results of the lines around the shown ones only: the
// reply, and the work of taking it in, then follow the window rather than the text. The lines
// around reach MARGIN lines beyond those the editor draws; when those come within GUARD lines
// of a window's edge (the user scrolls), the lines around them are asked for.
export const WINDOW_LINES = 2000;
export const MARGIN = 500;
export const GUARD = 150;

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

/**
 * Evaluates the editor's text `delay` ms after the last edit and shows each reply that
 * `Requests` lets through, mapped across the edits made while it ran. `send` (request, {piece})
 * calls the core's `evaluate` in the document protocol (document-sync.js); the results asked for
 * are those of every line, or of the lines around those drawn (see `linesAround`). Returns the
 * extension to add to the editor and `run` (evaluate now), `cancel` (drop a waiting evaluation),
 * the tracker, `keptVersion` (doc): the version under which the core keeps exactly that
 * document, or null, and `sent` (): a promise that resolves once every evaluation started has
 * been sent.
 */
export function liveEvaluation({ send, delay = 30, onFailure = (failure) => console.error('evaluate failed', failure) }) {
  const requests = new Requests();
  const documents = documentSync({ send });
  let view = null;
  // The lines the newest evaluation asked for.
  let asked = null;
  const start = () => {
    if (!view) return;
    const target = view;
    const { doc } = target.state;
    const lines = linesAround(target);
    asked = lines;
    const id = requests.start({ doc, changes: ChangeSet.empty(doc.length) });
    documents.evaluate(doc, lines).then(
      (reply) => {
        if (reply === AGAIN) {
          requests.fail(id);
          start();
          return;
        }
        if (reply === null) {
          // A newer evaluation passed this one over; its reply shows instead.
          requests.fail(id);
          return;
        }
        const value = requests.settle(id);
        if (value && target === view) target.dispatch({ effects: setResults.of({ ...reply, ...value }) });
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
        },
        destroy() {
          later.cancel();
          if (view === v) view = null;
        },
      };
    }),
    EditorView.updateListener.of((update) => {
      if (!update.docChanged) return;
      requests.update(({ doc, changes }) => ({ doc, changes: changes.compose(update.changes) }));
      documents.track(update);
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
    keptVersion: documents.keptVersion,
    sent: documents.sent,
  };
}
