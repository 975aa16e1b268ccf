// @vitest-environment happy-dom
// What one key press costs the editor in a long sheet: the state update alone and the update of a
// live view, for a typed character, a Backspace and a delivered evaluation.
// Run: cd app/pages && npx vitest bench --run
import { EditorView } from '@codemirror/view';
import { bench, describe } from 'vitest';
import { defaultSettings } from '../shared/settings-defaults.js';
import { createState, setResults } from './sheet-editor.js';

const LINES = 1000;
const text = Array.from({ length: LINES }, (_, n) => `${n % 97} kg + ${n % 53} g in lb`).join('\n');
const resultsFor = (doc, salt = '') =>
  Array.from({ length: doc.lines }, (_, i) => {
    const display = `${i}.${salt}25 lb`;
    return { kind: 'value', display, error: null, copy: { formatted: display, plain: display, unit: 'lb' } };
  });

function loaded() {
  let state = createState({ doc: text, settings: defaultSettings, copy: () => Promise.resolve() });
  state = state.update({ effects: setResults.of({ results: resultsFor(state.doc), doc: state.doc, changes: null }) }).state;
  return state;
}

describe('state only', () => {
  let state = loaded();
  let n = 0;
  bench('type a digit or Backspace into line 1', () => {
    state = state.update(n++ % 2 === 0 ? { changes: { from: 0, insert: '5' } } : { changes: { from: 0, to: 1 } }).state;
  });
  bench('deliver an evaluation with one result changed', () => {
    const results = resultsFor(state.doc);
    results[0] = { ...results[0], display: `${n++} lb` };
    state = state.update({ effects: setResults.of({ results, doc: state.doc, changes: null }) }).state;
  });
});

describe('live view', () => {
  const parent = document.createElement('div');
  document.body.append(parent);
  const view = new EditorView({ state: loaded(), parent });
  let n = 0;
  bench('type a digit or Backspace into line 1', () => {
    view.dispatch(n++ % 2 === 0 ? { changes: { from: 0, insert: '5' } } : { changes: { from: 0, to: 1 } });
  });
  bench('deliver an evaluation with one result changed', () => {
    const results = resultsFor(view.state.doc);
    results[0] = { ...results[0], display: `${n++} lb` };
    view.dispatch({ effects: setResults.of({ results, doc: view.state.doc, changes: null }) });
  });
});
