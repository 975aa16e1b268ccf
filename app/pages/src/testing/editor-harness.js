// The sheet editor as its tests start it: line results of each kind, a state or a view of a text
// under the default settings, and what the results field shows. A test file that mounts views
// calls `useEditorView()` once at its top; `view` is the view mounted last.
import { EditorView } from '@codemirror/view';
import { afterEach, vi } from 'vitest';
import { ResultsField } from '../editor/results-field.js';
import { createState } from '../editor/sheet-editor.js';
import { defaultSettings } from '../shared/settings-defaults.js';

export const value = (display) => ({ kind: 'value', display, error: null, copy: { formatted: display, plain: display, unit: null } });
export const error = (message) => ({ kind: 'error', display: null, error: message, copy: null });
export const empty = { kind: 'empty', display: null, error: null, copy: null };

export const newState = (doc, settings = defaultSettings) => createState({ doc, settings, copy: () => Promise.resolve() });

/** The line number and result display (or error) of every widget the field shows. */
export function shown(state) {
  const out = [];
  for (let it = state.field(ResultsField).decorations.iter(); it.value; it.next()) {
    const { result } = it.value.spec.widget;
    out.push([state.doc.lineAt(it.from).number, result.display ?? `!${result.error}`]);
  }
  return out;
}

export let view = null;

/** Mounts a view of `doc` in the document; `options` add to or replace those of `createState`. */
export function mount(doc, options = {}) {
  const parent = document.createElement('div');
  document.body.append(parent);
  view = new EditorView({ parent, state: createState({ doc, settings: defaultSettings, copy: () => Promise.resolve(), ...options }) });
  return view;
}

/** Destroys the view after each test, with whatever it left in the document, and real timers back. */
export function useEditorView() {
  afterEach(() => {
    view?.destroy();
    view = null;
    document.body.innerHTML = '';
    vi.useRealTimers();
  });
}
