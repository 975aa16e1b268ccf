// The script shared by the pages with a sheet editor: the request tracker, the delayed call, the
// sheet editor with its results column, the small page helpers, and the editor component's
// types that the pages use.
export { Annotation, ChangeSet } from '@codemirror/state';
export { EditorView } from '@codemirror/view';
export { announce, byId, errorMessage, icon, icons } from './page-helpers.js';
export { Requests, debounce } from './request-tracker.js';
export {
  ResultsField,
  applySettings,
  createState,
  liveEvaluation,
  resultsEqual,
  resultsWidthCh,
  resultsWidthCss,
  rowMetrics,
  setResults,
} from './sheet-editor.js';
