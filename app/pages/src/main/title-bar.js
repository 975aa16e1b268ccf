// The main window's title bar: the open sheet's name (double-click renames it), its save state,
// the "Update ready" notice with its restart panel, and the buttons for keep-on-top, the
// Cheatsheet and Settings.
import { byId, errorMessage } from '../shared/page-helpers.js';
import { RenameField, renameFieldOpen } from './rename-field.js';
import { restartQuestion } from '../shared/updates.js';

const PRODUCT = 'Mirel';

const SAVE_TEXTS = { saving: 'Saving…', saved: 'Saved', error: 'Not saved' };

/**
 * Handlers: `validateName` (name → message or null), `rename` (name → promise), `togglePin`,
 * `openSettings`, `openCheatsheet`, `installUpdate` (→ promise); `signal` ends its document listener.
 */
export class TitleBar {
  constructor(handlers) {
    this.handlers = handlers;
    this.nameElement = byId('sheet-name');
    this.status = byId('save-status');
    this.pin = byId('pin');
    this.update = byId('update');
    this.pill = byId('update-pill');
    this.panel = byId('update-confirm');
    this.panelText = byId('update-confirm-text');
    this.later = byId('update-later');
    this.restart = byId('update-restart');
    this.name = '';

    this.nameElement.addEventListener('dblclick', () => this.startRename());
    this.pin.addEventListener('click', () => handlers.togglePin());
    byId('open-settings').addEventListener('click', () => handlers.openSettings());
    byId('open-cheatsheet-icon').addEventListener('click', () => handlers.openCheatsheet());

    this.pill.addEventListener('click', () => this.setPanelOpen(this.panel.hidden));
    this.later.addEventListener('click', () => this.closePanel(true));
    this.restart.addEventListener('click', () => this.install());
    this.update.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || this.panel.hidden) return;
      event.preventDefault();
      event.stopPropagation();
      this.closePanel(true);
    });
    document.addEventListener(
      'pointerdown',
      (event) => {
        if (!this.panel.hidden && !this.update.contains(event.target)) this.closePanel(false);
      },
      { capture: true, signal: handlers.signal },
    );
  }

  /** Shows the sheet's name; the window title follows ("Mirel" alone for no name). */
  setName(name) {
    this.name = name ?? '';
    this.nameElement.textContent = this.name;
    document.title = this.name === '' ? PRODUCT : `${this.name} – ${PRODUCT}`;
  }

  /** `state` is "saving", "saved" or "error"; an error carries the failure. */
  setSaveState(state, failure) {
    // Every edit reports "saving": only a change of state (or of the failure's text) is written,
    // so the status redraws at the edges, not on every key.
    const reason = state === 'error' ? errorMessage(failure) : null;
    if (this.status.dataset.state === state && (reason === null || this.status.dataset.tip === reason)) return;
    this.status.dataset.state = state;
    this.status.textContent = SAVE_TEXTS[state];
    // The reason is the page's own tooltip (data-tip), not a native one: a native tooltip stays
    // on screen while the pointer rests, even after the state it explains has gone.
    if (state === 'error') {
      this.status.dataset.tip = reason;
      const more = document.createElement('span');
      more.className = 'sr-only';
      more.textContent = `: ${reason}`;
      this.status.append(more);
    } else {
      delete this.status.dataset.tip;
      this.status.removeAttribute('title');
    }
  }

  setPinned(on) {
    this.pin.setAttribute('aria-pressed', String(!!on));
    this.pin.title = on ? 'Keeping on top' : 'Keep on top';
  }

  /** The "Update ready" notice shows only for the state "ready". */
  setUpdate(status) {
    if (status?.state !== 'ready') {
      this.closePanel(false);
      if (!this.update.hidden) this.update.hidden = true;
      return;
    }
    const version = typeof status.version === 'string' && status.version !== '' ? status.version : null;
    this.pill.title = `${version ? `${PRODUCT} ${version}` : `A new version of ${PRODUCT}`} is ready to install`;
    this.panelText.textContent = restartQuestion(version);
    this.update.hidden = false;
  }

  setPanelOpen(open) {
    if (!open) {
      this.closePanel(false);
      return;
    }
    this.panel.hidden = false;
    this.pill.setAttribute('aria-expanded', 'true');
    this.restart.focus();
  }

  // Every update status that is not "ready" closes the panel: a closed one is left untouched.
  closePanel(focusPill) {
    if (!this.panel.hidden) this.panel.hidden = true;
    if (this.pill.getAttribute('aria-expanded') !== 'false') this.pill.setAttribute('aria-expanded', 'false');
    if (focusPill) this.pill.focus();
  }

  async install() {
    this.restart.disabled = true;
    try {
      await this.handlers.installUpdate();
    } finally {
      this.restart.disabled = false;
      this.closePanel(false);
    }
  }

  startRename() {
    if (renameFieldOpen() || this.name === '') return;
    new RenameField({
      target: this.nameElement,
      name: this.name,
      label: 'Sheet name',
      validate: (name) => this.handlers.validateName(name),
      commit: (name) => this.handlers.rename(name),
    });
  }
}
