// The Settings window's page: every user setting on four tabs (General, Editor, Calculation,
// Sheets), each a module of its own; this is the frame around them: the header with the tabs,
// the store, Escape and the page's life. Each control saves its key at once through the core; when
// the core refuses a value the control shows the stored one again with the core's message under
// it. The page follows `settings-changed`, so changes made elsewhere show at once. Escape closes
// the window.
//
// A tab module exports { id, label, icon, create(page) }; what `create` returns has `nodes` (the
// panel's content) and may have `start()` (after the page is shown), `refresh(settings)` (after
// every change of the settings), `onPageHide()`, `onHidden()` and `stop()`.
import { isPlainEscape } from '../shared/dismiss.js';
import { applyPlatform, platform as hostPlatform } from '../shared/platform.js';
import { calcTab } from './settings-calc.js';
import { drawing, h } from './settings-controls.js';
import { editorTab } from './settings-editor.js';
import { generalTab } from './settings-general.js';
import { sheetsTab } from './settings-sheets.js';
import { errorText, SettingsStore } from './settings-store.js';
import { ActiveRecording } from './shortcut-recorder.js';
import { applyTheme } from '../shared/theme.js';

/** The local-storage key of the tab shown last. */
export const TAB_KEY = 'mirel.settings.tab';

/** The four tabs in order. */
export const TABS = [generalTab, editorTab, calcTab, sheetsTab];

export class SettingsPage {
  /**
   * `api` has the members of `coreApi`; `listen` (name, handler) subscribes to a core event;
   * `host` has the window and application calls `closeWindow`, `startDragging`, `appVersion` and
   * `homeDir`; `storage` () is the page's local storage (reading it may fail); `now` () the time.
   */
  constructor({ api, listen, host = {}, storage = () => globalThis.localStorage, platform = hostPlatform, now = Date.now }) {
    this.api = api;
    this.listen = listen;
    this.host = host;
    this.storage = storage;
    this.platform = platform;
    this.now = now;
    this.store = null;
    this.active = new ActiveRecording();
    this.tabs = [];
    this.listeners = new AbortController();
  }

  stop() {
    this.listeners.abort();
    for (const { panel } of this.tabs) panel.stop?.();
  }

  async start() {
    applyPlatform(this.platform);
    const app = document.getElementById('app');
    let settings;
    try {
      settings = await this.api.getSettings();
    } catch (failure) {
      app.replaceChildren(h('p', { class: 'load-failure', text: `Couldn’t load the settings: ${errorText(failure)}` }));
      return;
    }
    applyTheme(settings.theme);
    this.store = new SettingsStore(settings, (patch) => this.api.updateSettings(patch));
    this.store.subscribe((next) => applyTheme(next.theme));
    await this.listen('settings-changed', (next) => this.store.set(next)).catch(() => {});

    this.build(app);
    this.store.subscribe((next) => this.refresh(next));
    this.refresh(this.store.current);

    const stored = this.readTab();
    this.showTab(TABS.some(({ id }) => id === stored) ? stored : 'general');

    const { signal } = this.listeners;
    document.addEventListener('keydown', (event) => this.onKey(event), { signal });
    window.addEventListener('blur', () => this.active.stop(), { signal });
    window.addEventListener('pagehide', () => this.each('onPageHide'), { signal });
    document.addEventListener(
      'visibilitychange',
      () => {
        if (document.visibilityState === 'hidden') this.each('onHidden');
      },
      { signal },
    );
    for (const { panel } of this.tabs) await panel.start?.();
  }

  /** Calls the tabs' `name` in tab order, those that have it. */
  each(name, ...args) {
    for (const { panel } of this.tabs) panel[name]?.(...args);
  }

  refresh(settings) {
    this.each('refresh', settings);
  }

  readTab() {
    try {
      return this.storage()?.getItem(TAB_KEY) ?? null;
    } catch {
      return null;
    }
  }

  onKey(event) {
    if (!isPlainEscape(event)) return;
    event.preventDefault();
    // Leaving the focused element saves what it holds (the global variables) before closing.
    document.activeElement?.blur?.();
    Promise.resolve()
      .then(() => this.host.closeWindow())
      .catch((failure) => console.error('close settings failed', failure));
  }

  // ---- Layout ----

  build(app) {
    this.title = h('h1', { class: 'title', id: 'settings-title' });
    const tablist = h('div', { class: 'tabs', role: 'tablist', 'aria-label': 'Settings' });
    this.content = h('main', { class: 'content' });
    const context = {
      api: this.api,
      store: this.store,
      host: this.host,
      listen: this.listen,
      platform: this.platform,
      now: this.now,
      active: this.active,
    };
    for (const { id, label, icon, create } of TABS) {
      const tab = h(
        'button',
        {
          type: 'button',
          class: 'tab',
          role: 'tab',
          id: `tab-${id}`,
          'aria-controls': `panel-${id}`,
          'aria-selected': 'false',
          tabindex: '-1',
        },
        drawing(20, icon),
        h('span', { class: 'tab-label', text: label }),
      );
      tab.addEventListener('click', () => this.showTab(id));
      tab.addEventListener('keydown', (event) => this.onTabKey(event, id));
      const panel = create(context);
      const element = h(
        'div',
        { class: 'panel', role: 'tabpanel', id: `panel-${id}`, 'aria-labelledby': `tab-${id}`, hidden: true },
        panel.nodes,
      );
      this.tabs.push({ id, label, tab, element, panel });
      tablist.append(tab);
      this.content.append(element);
    }
    const header = h('header', { class: 'header' }, h('div', { class: 'title-row' }, this.title), tablist);
    header.addEventListener('mousedown', (event) => {
      // The whole header moves the window, but for presses on its tabs.
      if (event.button !== 0 || event.target.closest?.('button')) return;
      Promise.resolve()
        .then(() => this.host.startDragging?.())
        .catch(() => {});
    });
    app.replaceChildren(header, this.content);
  }

  showTab(id) {
    const shown = this.tabs.find((t) => t.id === id);
    if (!shown) return;
    for (const t of this.tabs) {
      const on = t === shown;
      t.tab.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tab.tabIndex = on ? 0 : -1;
      t.element.hidden = !on;
    }
    this.title.textContent = shown.label;
    this.content.scrollTop = 0;
    try {
      this.storage()?.setItem(TAB_KEY, id);
    } catch {
      // The tab is simply not remembered.
    }
  }

  onTabKey(event, id) {
    const at = this.tabs.findIndex((t) => t.id === id);
    const count = this.tabs.length;
    const target = { ArrowRight: (at + 1) % count, ArrowLeft: (at - 1 + count) % count, Home: 0, End: count - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    this.showTab(this.tabs[target].id);
    this.tabs[target].tab.focus();
  }
}
