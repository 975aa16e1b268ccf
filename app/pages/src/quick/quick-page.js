// The Quick Calc panel's page: one line evaluated 30 ms after typing stops, its result beside it;
// Enter copies the result, the command key with Enter adds the line to the sheet open in the main
// window, Escape or a click outside hides the panel. The panel is hidden, never closed: the page
// lives as long as the program and refreshes itself each time the panel is shown.
import { copyText } from '../shared/copy-text.js';
import { latestOnly } from '../shared/latest.js';
import { applyPlatform, commandKeyLabel, isModKey, platform as hostPlatform } from '../shared/platform.js';
import { addRecent, readRecent, writeRecent } from './quick-recent.js';
import { defaultSettings } from '../shared/settings-defaults.js';
import { applyTheme } from '../shared/theme.js';

export const EVALUATION_DELAY = 30;

export const COPY_FAILED = 'Couldn’t copy the result.';
export const ADD_FAILED = 'Couldn’t add to the sheet.';

const NONE = Object.freeze({ kind: 'none' });

/**
 * The result state of one evaluation's line results: `value` with the display text and the whole
 * line result when the last line is a value with a display, else `none` (a line in error shows no
 * message here).
 */
export function lastLineResult(results) {
  const last = Array.isArray(results) ? results[results.length - 1] : undefined;
  if (last?.kind === 'value' && typeof last.display === 'string' && last.display !== '') {
    return { kind: 'value', display: last.display, result: last };
  }
  return NONE;
}

const isBlank = (text) => text.trim() === '';

// The page's own element lookup: the shared helpers travel with the sheet editor, which this page
// does not load.
function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`#${id} is missing from quick.html`);
  return element;
}

export class QuickPage {
  /**
   * `api` has the members of `coreApi`; `listen` (name, handler) subscribes to a core event;
   * `storage` is the page's local storage (reading it may fail).
   */
  constructor({ api, listen, storage = () => globalThis.localStorage, platform = hostPlatform }) {
    this.api = api;
    this.listen = listen;
    this.storage = storage;
    this.platform = platform;
    this.settings = defaultSettings;
    // What the page shows, and the input text it was computed for (none before the first).
    this.state = NONE;
    this.stateText = null;
    this.recent = [];
    // The selected recent entry; −1: none, the input has the selection.
    this.selected = -1;
    this.timer = null;
    this.latest = latestOnly();
    this.listeners = new AbortController();
  }

  stop() {
    this.listeners.abort();
    clearTimeout(this.timer);
    this.timer = null;
  }

  async start() {
    applyPlatform(this.platform);
    this.input = byId('input');
    this.resultEl = byId('result');
    this.recentEl = byId('recent');
    this.recentList = byId('recent-list');
    this.target = byId('target');
    this.targetName = byId('target-name');
    this.status = byId('status');
    this.panel = document.querySelector('.panel');
    byId('command-key').textContent = commandKeyLabel(this.platform);

    await Promise.all([
      this.listen('quick-panel-shown', () => this.onShown()),
      this.listen('settings-changed', (next) => this.onSettingsChanged(next)),
    ]);

    const { signal } = this.listeners;
    this.input.addEventListener('input', () => this.onInput(), { signal });
    document.addEventListener('keydown', (event) => this.onKey(event), { signal });
    document.addEventListener('mousedown', (event) => this.onMouseDown(event), { signal });
    // Pressing the mouse on an entry keeps the focus in the input; the click picks the entry.
    this.recentList.addEventListener('mousedown', (event) => event.preventDefault(), { signal });
    this.recentList.addEventListener('click', (event) => this.onRecentClick(event), { signal });
    window.addEventListener('focus', () => this.input.focus(), { signal });

    await this.onShown();
  }

  // ----- Showing -----

  /** Each time the panel is shown (and once at start): recents, target, settings and result. */
  async onShown() {
    this.selected = -1;
    this.setStatus('');
    this.recent = this.readRecent();
    this.renderRecent();
    // The text of the previous use stays selected, so typing replaces it and Enter repeats it.
    this.input.focus();
    this.input.select();

    let sheet;
    try {
      sheet = await this.api.currentSheet();
    } catch {
      sheet = null;
    }
    this.targetName.textContent = sheet ? sheet.name : '';
    this.target.hidden = !sheet;

    try {
      this.settings = await this.api.getSettings();
    } catch {
      // The settings already held stay.
    }
    applyTheme(this.settings.theme);
    await this.evaluateNow();
  }

  onSettingsChanged(next) {
    this.settings = next;
    applyTheme(next.theme);
    // The number style may have changed.
    return this.evaluateNow();
  }

  // ----- Evaluation -----

  onInput() {
    this.selected = -1;
    this.setStatus('');
    this.renderRecent();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.evaluateNow();
    }, EVALUATION_DELAY);
  }

  /** Evaluates the input text now; resolves to the state this evaluation set, if any. */
  async evaluateNow() {
    clearTimeout(this.timer);
    this.timer = null;
    const text = this.input.value;
    if (isBlank(text)) {
      // A pending answer for an earlier text is dropped.
      this.latest(Promise.resolve());
      return this.setState(NONE, text);
    }
    let results;
    try {
      results = await this.latest(this.api.evaluate(text, null));
    } catch {
      return this.setState(NONE, text);
    }
    // Dropped: a newer evaluation was started, and it sets the state.
    if (results === undefined) return null;
    return this.setState(lastLineResult(results), text);
  }

  setState(state, text) {
    this.state = state;
    this.stateText = text;
    if (state.kind === 'value') {
      this.resultEl.textContent = state.display;
      this.resultEl.title = state.display;
    } else {
      this.resultEl.textContent = '';
      this.resultEl.removeAttribute('title');
    }
    return state;
  }

  /**
   * The state Enter acts on: the current one when no evaluation is pending and it belongs to the
   * input text, else the outcome of evaluating now; so a key pressed within 30 ms of typing still
   * acts on what was typed. Resolves to the state and the text it belongs to.
   */
  async settled() {
    if (this.timer === null && this.stateText === this.input.value) {
      return { state: this.state, text: this.stateText };
    }
    const text = this.input.value;
    const state = await this.evaluateNow();
    if (state) return { state, text };
    return { state: this.stateText === this.input.value ? this.state : NONE, text: this.stateText ?? '' };
  }

  // ----- Copy, add, hide -----

  async copy() {
    const { state, text } = await this.settled();
    if (state.kind !== 'value') return;
    const clip = copyText(state.result, this.settings);
    if (clip == null) return;
    try {
      await this.api.writeClipboard(clip);
    } catch {
      this.setStatus(COPY_FAILED);
      return;
    }
    this.remember(text, state.display);
    this.hide();
  }

  async addToSheet() {
    const { state, text } = await this.settled();
    if (state.kind !== 'value') return;
    const line = text.trim();
    try {
      await this.api.quickAddToSheet(line);
    } catch (failure) {
      this.setStatus(typeof failure === 'string' && failure !== '' ? failure : ADD_FAILED);
      return;
    }
    this.remember(line, state.display);
    this.hide();
  }

  remember(expr, result) {
    this.recent = addRecent(this.recent, { expr, result });
    const storage = this.openStorage();
    if (storage) writeRecent(storage, this.recent);
  }

  hide() {
    this.api.hideQuickPanel().catch(() => {});
  }

  // ----- Recent list -----

  openStorage() {
    try {
      return this.storage() ?? null;
    } catch {
      return null;
    }
  }

  readRecent() {
    const storage = this.openStorage();
    return storage ? readRecent(storage) : [];
  }

  renderRecent() {
    const current = this.input.value.trim();
    const items = this.recent.map((entry, index) => {
      const item = document.createElement('li');
      item.id = `recent-${index}`;
      item.className = 'recent-item';
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', String(index === this.selected));
      if (this.selected === -1 && entry.expr === current) item.classList.add('is-current');
      const expr = document.createElement('span');
      expr.className = 'recent-expr';
      expr.textContent = entry.expr;
      const result = document.createElement('span');
      result.className = 'recent-result';
      result.textContent = entry.result;
      item.append(expr, result);
      return item;
    });
    this.recentList.replaceChildren(...items);
    this.recentEl.hidden = this.recent.length === 0;
    this.input.setAttribute('aria-expanded', String(this.recent.length > 0));
    if (this.selected >= 0) {
      this.input.setAttribute('aria-activedescendant', `recent-${this.selected}`);
    } else {
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  /** Puts the entry's expression into the input and evaluates it at once; nothing is copied. */
  pick(index) {
    const entry = this.recent[index];
    if (!entry) return Promise.resolve(null);
    this.input.value = entry.expr;
    this.selected = -1;
    this.renderRecent();
    this.input.focus();
    const end = this.input.value.length;
    this.input.setSelectionRange(end, end);
    return this.evaluateNow();
  }

  onRecentClick(event) {
    const item = event.target.closest?.('.recent-item');
    if (!item) return;
    this.pick(Number(item.id.slice('recent-'.length)));
  }

  // ----- Keys and the pointer -----

  onKey(event) {
    if (event.isComposing || event.keyCode === 229) return;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        if (this.recent.length === 0) return;
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        this.selected = Math.min(Math.max(this.selected + step, -1), this.recent.length - 1);
        this.renderRecent();
        return;
      }
      case 'Enter':
        event.preventDefault();
        if (this.selected >= 0) this.pick(this.selected);
        else if (isModKey(event, this.platform)) this.addToSheet();
        else this.copy();
        return;
      case 'Escape':
        event.preventDefault();
        this.hide();
        return;
      default:
    }
  }

  /** A press on the transparent margin around the panel hides it. */
  onMouseDown(event) {
    if (this.panel && !this.panel.contains(event.target)) this.hide();
  }

  setStatus(text) {
    this.status.textContent = text;
    this.status.hidden = text === '';
  }
}
