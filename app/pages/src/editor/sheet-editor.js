// The sheet editor: the user's text with syntax highlighting from the line tokenizer, rows sized
// from the settings, and a results column in which each line's result is a button that copies
// it and each line in error shows a marker whose tooltip gives the message. The editor never
// calls the core: the pages evaluate and hand each reply over with `setResults`. Each part is an
// extension of its own module; this one puts them together:
//   results-field.js    the results on their lines and the column's width (line-results.js),
//                       drawn by result-widgets.js, errors explained by error-tooltip.js
//   token-marks.js      the colours of the tokens
//   settings-slots.js   font, row size (row-metrics.js), line numbers, current line, plain text
//   caret-parking.js    the caret kept out of the text the editor redraws
//   typed-text.js       typed characters as the editor's own changes
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { bracketMatching } from '@codemirror/language';
import { EditorState } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { caretParking } from './caret-parking.js';
import { copyCallback, ResultsField } from './results-field.js';
import { reconfigureSlots, settingsSlots } from './settings-slots.js';
import { tokenHighlighter } from './token-marks.js';
import { typedText } from './typed-text.js';
import './sheet-editor.css';

// The pages hand their evaluations over with `setResults` from here: the module they import
// first brings the editor's style sheet in, and so decides where it goes among a page's sheets.
export { setResults } from './results-field.js';

const contentAttributes = EditorView.contentAttributes.of({
  spellcheck: 'false',
  autocorrect: 'off',
  autocapitalize: 'off',
  'aria-label': 'Sheet',
});

const baseTheme = EditorView.editorAttributes.of({ class: 'mirel-editor' });

/** A new editor state for the text `doc`, set up for `settings`. */
export function createState({ doc = '', settings, copy, extensions = [] }) {
  return EditorState.create({
    doc,
    extensions: [
      history(),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      bracketMatching(),
      EditorView.lineWrapping,
      contentAttributes,
      caretParking,
      typedText,
      tokenHighlighter,
      copyCallback.of(copy),
      ResultsField,
      baseTheme,
      settingsSlots(settings),
      extensions,
    ],
  });
}

/** Reconfigures a live editor for new settings; text, undo history and results stay. */
export function applySettings(view, settings) {
  view.dispatch({ effects: reconfigureSlots(settings) });
}
