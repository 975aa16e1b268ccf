// The Cheatsheet window's page: the example sheet in the sheet editor with live results. Nothing
// typed here is saved: evaluation goes without a sheet id and the page never saves. Reset brings
// the example back; Escape closes the window.
import { EditorView } from '@codemirror/view';
import { EXAMPLE } from './cheatsheet-example.js';
import { copyText } from '../shared/copy-text.js';
import { isPlainEscape } from '../shared/dismiss.js';
import { connectDragRegions } from '../shared/drag-regions.js';
import { liveEvaluation } from '../evaluation/live-evaluation.js';
import { byId } from '../shared/page-helpers.js';
import { applyPlatform, platform as hostPlatform } from '../shared/platform.js';
import { applySettings, createState } from '../editor/sheet-editor.js';
import { applyTheme } from '../shared/theme.js';

export const EVALUATION_DELAY = 30;

export class CheatsheetPage {
  /**
   * `api` has the members of `coreApi`; `listen` (name, handler) subscribes to a core event;
   * `closeWindow` closes this window; `windowCalls` (`startDragging`, `toggleMaximize`) reach the
   * window from the title bar's drag regions. Every call returns a promise.
   */
  constructor({ api, listen, closeWindow, platform = hostPlatform, windowCalls = {} }) {
    this.api = api;
    this.listen = listen;
    this.closeWindow = closeWindow;
    this.platform = platform;
    this.windowCalls = windowCalls;
    this.settings = null;
    this.view = null;
    // The evaluations of the text the editor holds; a reset starts afresh.
    this.live = null;
    this.listeners = new AbortController();
  }

  stop() {
    this.listeners.abort();
    this.live?.cancel();
    this.view?.destroy();
  }

  async start() {
    try {
      applyPlatform(this.platform);
      this.settings = await this.api.getSettings();
      applyTheme(this.settings.theme);
      const { signal } = this.listeners;
      this.reset = byId('reset');
      this.live = this.evaluation();
      this.view = new EditorView({ parent: byId('sheet'), state: this.editorState() });
      this.resetExample();

      this.reset.addEventListener('click', () => {
        this.resetExample();
        this.view.focus();
      });
      document.addEventListener('keydown', (event) => this.onKey(event), { signal });
      connectDragRegions(this.windowCalls, { signal });
      await this.listen('settings-changed', (next) => this.onSettingsChanged(next));
      this.view.focus();
    } catch (failure) {
      console.error('start failed', failure);
      byId('status').textContent = 'Failed to start';
    }
  }

  evaluation() {
    return liveEvaluation({
      send: (request) => this.api.evaluateDocument(request, null),
      delay: EVALUATION_DELAY,
    });
  }

  editorState() {
    return createState({
      doc: EXAMPLE,
      settings: this.settings,
      copy: (result) => {
        const text = copyText(result, this.settings);
        return text == null ? Promise.resolve() : this.api.writeClipboard(text);
      },
      extensions: [
        this.live.extension,
        EditorView.updateListener.of((update) => {
          // Reset is enabled exactly while the text differs from the example.
          if (update.docChanged) this.reset.disabled = update.state.doc.toString() === EXAMPLE;
        }),
      ],
    });
  }

  /** The example text again, with fresh results; an evaluation in flight is dropped. */
  resetExample() {
    this.live.cancel();
    this.live = this.evaluation();
    this.view.setState(this.editorState());
    this.reset.disabled = true;
    this.live.run();
  }

  onSettingsChanged(next) {
    this.settings = next;
    applyTheme(next.theme);
    applySettings(this.view, next);
    this.live.run();
  }

  onKey(event) {
    if (!isPlainEscape(event)) return;
    event.preventDefault();
    this.closeWindow().catch((failure) => console.error('close cheatsheet failed', failure));
  }
}
