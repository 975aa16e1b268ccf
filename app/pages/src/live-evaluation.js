// The evaluation cycle of a page with a sheet editor: the text is evaluated a moment after the
// last edit, and each reply that the request tracker lets through is shown, mapped across the
// edits made while it ran.
import { ChangeSet } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';
import { Requests, debounce } from './request-tracker.js';
import { setResults } from './sheet-editor.js';

/**
 * Evaluates the editor's text `delay` ms after the last edit and shows each reply that
 * `Requests` lets through, mapped across the edits made while it ran. `evaluate` takes the
 * whole text and returns a promise of the line results. Returns the extension to add to the
 * editor and `run` (evaluate now), `cancel` (drop a waiting evaluation) and the tracker.
 */
export function liveEvaluation({ evaluate, delay = 30, onFailure = (failure) => console.error('evaluate failed', failure) }) {
  const requests = new Requests();
  let view = null;
  const start = () => {
    if (!view) return;
    const target = view;
    const { doc } = target.state;
    const id = requests.start({ doc, changes: ChangeSet.empty(doc.length) });
    Promise.resolve()
      .then(() => evaluate(doc.toString()))
      .then(
        (results) => {
          const value = requests.settle(id);
          if (value && target === view) target.dispatch({ effects: setResults.of({ results, ...value }) });
        },
        (failure) => {
          requests.fail(id);
          onFailure(failure);
        },
      );
  };
  const later = debounce(start, delay);
  const extension = [
    ViewPlugin.define((v) => {
      view = v;
      return {
        destroy() {
          later.cancel();
          if (view === v) view = null;
        },
      };
    }),
    EditorView.updateListener.of((update) => {
      if (!update.docChanged) return;
      requests.update(({ doc, changes }) => ({ doc, changes: changes.compose(update.changes) }));
      later();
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
  };
}
