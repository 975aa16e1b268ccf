// The Settings window's page: every user setting on four tabs (General, Editor, Calculation,
// Sheets). Each control saves its key at once through the core; when the core refuses a value the
// control shows the stored one again with the core's message under it. The page follows
// `settings-changed`, so changes made elsewhere show at once. Escape closes the window.
import { isPlainEscape } from './dismiss.js';
import { applyPlatform, fileManagerName, platform as hostPlatform } from './platform.js';
import { drawing, freshId, h, note, section, segmentedControl, selectControl, switchControl } from './settings-controls.js';
import { CalcPreview, EditorPreview } from './settings-previews.js';
import { errorText, Feedback, SettingsStore } from './settings-store.js';
import { ActiveRecording, ShortcutRecorder } from './shortcut-recorder.js';
import { applyTheme } from './theme.js';
import { canCheck, updateLine } from './updates.js';

/** The local-storage key of the tab shown last. */
export const TAB_KEY = 'mirel.settings.tab';
export const GLOBALS_DELAY = 400;
export const UPDATE_REDRAW = 30_000;

const TAB_ICONS = {
  general: [
    ['path', { d: 'M3 6.5h14M3 13.5h14' }],
    ['circle', { cx: 7.5, cy: 6.5, r: 2, fill: 'var(--bg)' }],
    ['circle', { cx: 12.5, cy: 13.5, r: 2, fill: 'var(--bg)' }],
  ],
  editor: [
    ['path', { d: 'M2.5 16 7 4h.5L12 16M4.2 11.5h6.1' }],
    ['path', { d: 'M15.5 4v12M13.5 4h4M13.5 16h4' }],
  ],
  calc: [
    ['rect', { x: 4, y: 2.5, width: 12, height: 15, rx: 2 }],
    ['rect', { x: 6.5, y: 5, width: 7, height: 3, rx: 0.5 }],
    ['path', { d: 'M7 11h.01M10 11h.01M13 11h.01M7 14h.01M10 14h.01M13 14h.01' }],
  ],
  sheets: [
    ['path', { d: 'M2.5 5.5a1.5 1.5 0 0 1 1.5-1.5h3.5l2 2H16a1.5 1.5 0 0 1 1.5 1.5v7.5A1.5 1.5 0 0 1 16 16.5H4A1.5 1.5 0 0 1 2.5 15z' }],
  ],
};
const FOLDER_ICON = TAB_ICONS.sheets;

/** The four tabs in order: id and label. */
export const TABS = [
  ['general', 'General'],
  ['editor', 'Editor'],
  ['calc', 'Calculation'],
  ['sheets', 'Sheets'],
];

const SHORTCUT_ROWS = { shortcutShow: 'Show / hide window', shortcutQuick: 'Quick calc panel' };

/**
 * A folder as the user reads it: inside the home folder with "~" for the home folder itself;
 * anything else, or no home folder, unchanged.
 */
export function tildePath(path, home) {
  if (!home) return path;
  const base = home.length > 1 ? home.replace(/\/+$/, '') : home;
  if (base === '' || base === '/') return path;
  if (path === base || path === `${base}/`) return '~';
  if (path.startsWith(`${base}/`)) return `~${path.slice(base.length)}`;
  return path;
}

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
    this.recorders = [];
    this.tabs = [];
    this.listeners = new AbortController();
    this.timers = [];
    // The update status known to the page, and whether an event brought one.
    this.status = null;
    this.statusEvent = false;
    // The global variables text area's state.
    this.globals = { edited: false, saving: false, timer: null };
  }

  stop() {
    this.listeners.abort();
    for (const timer of this.timers) clearInterval(timer);
    clearTimeout(this.globals.timer);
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
    this.store.subscribe((next) => this.refreshPreviews(next));
    this.refreshPreviews(this.store.current);

    const stored = this.readTab();
    this.showTab(TABS.some(([id]) => id === stored) ? stored : 'general');

    const { signal } = this.listeners;
    document.addEventListener('keydown', (event) => this.onKey(event), { signal });
    window.addEventListener('blur', () => this.active.stop(), { signal });
    window.addEventListener('pagehide', () => this.onPageHide(), { signal });
    // A hidden window (the program ending hides every window first) saves what is typed.
    document.addEventListener(
      'visibilitychange',
      () => {
        if (document.visibilityState === 'hidden') this.saveGlobals();
      },
      { signal },
    );
    await this.startUpdates();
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

  onPageHide() {
    for (const recorder of this.recorders) recorder.onPageHide();
    this.saveGlobals();
  }

  // ---- Layout ----

  build(app) {
    this.title = h('h1', { class: 'title', id: 'settings-title' });
    const tablist = h('div', { class: 'tabs', role: 'tablist', 'aria-label': 'Settings' });
    this.content = h('main', { class: 'content' });
    const panels = {
      general: this.generalPanel(),
      editor: this.editorPanel(),
      calc: this.calcPanel(),
      sheets: this.sheetsPanel(),
    };
    for (const [id, label] of TABS) {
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
        drawing(20, TAB_ICONS[id]),
        h('span', { class: 'tab-label', text: label }),
      );
      tab.addEventListener('click', () => this.showTab(id));
      tab.addEventListener('keydown', (event) => this.onTabKey(event, id));
      const panel = h(
        'div',
        { class: 'panel', role: 'tabpanel', id: `panel-${id}`, 'aria-labelledby': `tab-${id}`, hidden: true },
        panels[id],
      );
      this.tabs.push({ id, label, tab, panel });
      tablist.append(tab);
      this.content.append(panel);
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
      t.panel.hidden = !on;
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

  /** A panel's column of sections (with a dividing line where `null` stands). */
  column(...sections) {
    return sections.map((s) => (s === null ? h('hr', { class: 'divider' }) : s.element));
  }

  generalPanel() {
    const store = this.store;
    const mac = this.platform === 'mac';

    const startup = section('Startup');
    startup.body.append(
      switchControl(store, 'openAtLogin', 'Open Mirel at login').element,
      switchControl(store, 'reopenLastSheet', 'Reopen the last sheet').element,
    );

    const showIn = section('Show Mirel in');
    const places = mac
      ? [
          ['both', 'Menu bar and Dock'],
          ['menubar', 'Menu bar only'],
          ['dock', 'Dock only'],
        ]
      : [
          ['both', 'Tray and taskbar'],
          ['menubar', 'Tray only'],
          ['dock', 'Taskbar only'],
        ];
    showIn.body.append(
      segmentedControl(store, 'showIn', places, { labelledBy: showIn.labelId }).element,
      note(
        mac
          ? 'Menu bar only keeps Mirel out of the Dock and ⌘-Tab.'
          : 'Tray only keeps Mirel off the taskbar. With taskbar only, closing the window quits Mirel.',
      ),
    );

    const shortcuts = section('Keyboard shortcuts');
    const names = { shortcutShow: 'Record shortcut for show or hide window', shortcutQuick: 'Record shortcut for quick calc panel' };
    for (const [key, label] of Object.entries(SHORTCUT_ROWS)) {
      const recorder = new ShortcutRecorder({
        store,
        key,
        label,
        ariaLabel: names[key],
        rows: SHORTCUT_ROWS,
        suspendShortcuts: (flag) => this.api.suspendShortcuts(flag),
        active: this.active,
        platform: this.platform,
      });
      this.recorders.push(recorder);
      shortcuts.body.append(recorder.element);
    }

    const windowSection = section('Window');
    windowSection.body.append(
      switchControl(store, 'keepOnTop', 'Keep on top of other windows').element,
      switchControl(store, 'hideOnBlur', 'Hide when Mirel loses focus').element,
    );

    const updates = section('Updates');
    this.updateFeedback = new Feedback();
    this.checkButton = h('button', { type: 'button', class: 'button', text: 'Check now' });
    this.statusText = h('span', { class: 'status-text' });
    this.restartLink = h('button', { type: 'button', class: 'link', text: 'Restart to update', hidden: true });
    this.statusLine = h('p', { class: 'update-status', role: 'status', hidden: true }, this.statusText, this.restartLink);
    this.versionLine = h('p', { class: 'version', hidden: true });
    this.checkButton.addEventListener('click', () => this.checkNow());
    this.restartLink.addEventListener('click', () => this.restart());
    updates.body.append(
      switchControl(store, 'checkUpdates', 'Check for updates automatically').element,
      h('div', { class: 'update-row' }, this.checkButton, this.statusLine),
      this.updateFeedback.element,
      this.versionLine,
    );

    return this.column(startup, showIn, shortcuts, windowSection, null, updates);
  }

  editorPanel() {
    const store = this.store;
    const appearance = section('Appearance');
    appearance.body.append(
      segmentedControl(
        store,
        'theme',
        [
          ['system', 'Match system'],
          ['light', 'Light'],
          ['dark', 'Dark'],
        ],
        { labelledBy: appearance.labelId },
      ).element,
    );

    const fontId = freshId('font');
    const sizeId = freshId('font-size');
    const font = section('Font', { labelFor: fontId });
    const fontSelect = selectControl(
      store,
      'font',
      [
        ['jetbrains', 'JetBrains Mono'],
        ['sfmono', 'SF Mono'],
        ['menlo', 'Menlo'],
        ['system', 'System font (proportional)'],
      ],
      { id: fontId },
    );
    const sizeSelect = selectControl(
      store,
      'fontSize',
      [13, 14, 15, 16, 18].map((n) => [n, String(n)]),
      { id: sizeId },
    );
    font.body.append(
      h(
        'div',
        { class: 'control' },
        h(
          'div',
          { class: 'font-line' },
          fontSelect.select,
          h('label', { class: 'size-label', for: sizeId, text: 'Size' }),
          sizeSelect.select,
        ),
        fontSelect.feedback.element,
        sizeSelect.feedback.element,
      ),
    );

    const spacing = section('Line spacing');
    spacing.body.append(
      segmentedControl(
        store,
        'lineSpacing',
        [
          ['compact', 'Compact'],
          ['comfortable', 'Comfortable'],
        ],
        { labelledBy: spacing.labelId },
      ).element,
    );

    const editing = section('Editing');
    editing.body.append(
      switchControl(store, 'syntaxHighlighting', 'Syntax highlighting').element,
      switchControl(store, 'lineNumbers', 'Show line numbers').element,
      switchControl(store, 'highlightCurrentLine', 'Highlight the current line').element,
    );

    this.editorPreview = new EditorPreview((src) => this.api.evaluate(src, null));
    const preview = section(null);
    preview.body.append(this.editorPreview.element);
    return this.column(appearance, font, spacing, editing, preview);
  }

  calcPanel() {
    const store = this.store;
    const format = section('Number format');
    format.body.append(
      segmentedControl(
        store,
        'numberFormat',
        [
          ['en', '1,234.56'],
          ['ro', '1.234,56'],
          ['space', '1 234,56'],
        ],
        { labelledBy: format.labelId, mono: true },
      ).element,
      switchControl(store, 'acceptBothSeparators', 'Accept both separators when typing', {
        description: 'Reads 1,5 and 1.5 the same when it can’t be a thousands separator.',
      }).element,
    );

    const decimals = section('Decimal places');
    decimals.body.append(
      segmentedControl(
        store,
        'decimals',
        [
          [6, 'Up to 6'],
          [4, 'Up to 4'],
          [2, 'Up to 2'],
        ],
        { labelledBy: decimals.labelId },
      ).element,
    );

    const kb = section('1 KB equals');
    kb.body.append(
      segmentedControl(
        store,
        'kbBytes',
        [
          [1000, '1,000 bytes'],
          [1024, '1,024 bytes'],
        ],
        { labelledBy: kb.labelId },
      ).element,
      note('KiB, MiB and GiB always mean 1,024-based sizes.'),
    );

    const dates = section('Date format');
    dates.body.append(
      segmentedControl(
        store,
        'dateFormat',
        [
          ['long', 'Tue, 1 Dec 2026'],
          ['numeric', '01.12.2026'],
          ['iso', '2026-12-01'],
        ],
        { labelledBy: dates.labelId },
      ).element,
    );

    const copy = section('Clicking a result copies');
    copy.body.append(
      segmentedControl(
        store,
        'copyAs',
        [
          ['formatted', 'Result as shown'],
          ['plain', 'Plain number'],
        ],
        { labelledBy: copy.labelId },
      ).element,
      switchControl(store, 'copyIncludesUnit', 'Include the unit', { ariaLabel: 'Include the unit when copying' }).element,
    );

    this.calcPreview = new CalcPreview(
      (src) => this.api.evaluate(src, null),
      () => this.store.current,
    );
    const preview = section(null);
    preview.body.append(this.calcPreview.element);
    return this.column(format, decimals, kb, dates, copy, preview);
  }

  sheetsPanel() {
    const store = this.store;
    const folder = section('Sheets folder');
    this.folderFeedback = new Feedback();
    this.folderPath = h('span', { class: 'folder-path' });
    this.folderBox = h('div', { class: 'folder-box' }, drawing(16, FOLDER_ICON), this.folderPath);
    this.changeButton = h('button', { type: 'button', class: 'button', text: 'Change…' });
    this.changeButton.addEventListener('click', () => this.changeFolder());
    const reveal = h('button', { type: 'button', class: 'link', text: `Show in ${fileManagerName(this.platform)}` });
    reveal.addEventListener('click', () => this.revealFolder());
    this.home = null;
    this.drawFolder();
    store.subscribe(() => this.drawFolder());
    Promise.resolve()
      .then(() => this.host.homeDir?.())
      .then((home) => {
        if (typeof home === 'string' && home !== '') {
          this.home = home;
          this.drawFolder();
        }
      })
      .catch(() => {});
    folder.body.append(
      h('div', { class: 'folder-row' }, this.folderBox, this.changeButton),
      this.folderFeedback.element,
      note('Each sheet is a plain .txt file. Pick a folder in iCloud Drive or Dropbox to use the same sheets on several Macs.'),
      h('div', {}, reveal),
    );

    const areaId = freshId('globals');
    const globals = section('Global variables', { labelFor: areaId });
    this.globalsFeedback = new Feedback();
    this.globalsArea = h('textarea', {
      id: areaId,
      class: 'globals',
      rows: '6',
      spellcheck: 'false',
      autocapitalize: 'off',
      autocomplete: 'off',
      autocorrect: 'off',
    });
    this.globalsArea.value = store.current.globals;
    this.globalsArea.addEventListener('input', () => this.onGlobalsInput());
    this.globalsArea.addEventListener('blur', () => {
      if (this.globals.edited) this.saveGlobals();
      else this.alignGlobals();
    });
    store.subscribe(() => this.alignGlobals());
    globals.body.append(
      this.globalsArea,
      this.globalsFeedback.element,
      note('Available in every sheet. A variable defined in a sheet wins over a global one with the same name.'),
    );

    const sheets = section('New sheets');
    sheets.body.append(
      switchControl(store, 'newSheetDateHeader', 'Start with today’s date as a header', {
        ariaLabel: 'Start new sheets with today’s date as a header',
      }).element,
    );
    return this.column(folder, globals, sheets);
  }

  refreshPreviews(settings) {
    this.editorPreview.apply(settings);
    this.editorPreview.refresh();
    this.calcPreview.drawFooter();
    this.calcPreview.refresh();
  }

  // ---- Sheets folder ----

  drawFolder() {
    const path = this.store.current.sheetsFolder ?? '';
    this.folderPath.textContent = tildePath(path, this.home);
    this.folderBox.title = path;
  }

  async changeFolder() {
    this.folderFeedback.clear();
    this.changeButton.disabled = true;
    try {
      const chosen = await this.api.chooseSheetsFolder();
      if (chosen != null) this.store.set(await this.api.getSettings());
    } catch (failure) {
      this.folderFeedback.show(errorText(failure));
    } finally {
      this.changeButton.disabled = false;
    }
  }

  async revealFolder() {
    this.folderFeedback.clear();
    try {
      await this.api.revealSheetsFolder();
    } catch (failure) {
      this.folderFeedback.show(errorText(failure));
    }
  }

  // ---- Global variables ----

  onGlobalsInput() {
    this.globals.edited = true;
    clearTimeout(this.globals.timer);
    this.globals.timer = setTimeout(() => this.saveGlobals(), GLOBALS_DELAY);
  }

  async saveGlobals() {
    const state = this.globals;
    clearTimeout(state.timer);
    state.timer = null;
    if (!state.edited) return;
    state.edited = false;
    const text = this.globalsArea.value;
    if (text === this.store.current.globals) return;
    state.saving = true;
    this.globalsFeedback.clear();
    const failure = await this.store.update({ globals: text });
    state.saving = false;
    if (failure) {
      this.globalsFeedback.show(failure);
      this.alignGlobals();
    }
  }

  /** Shows the stored globals, unless the user is typing, a save is under way or the area has the focus. */
  alignGlobals() {
    const state = this.globals;
    const area = this.globalsArea;
    if (state.edited || state.saving || document.activeElement === area) return;
    const stored = this.store.current.globals;
    if (area.value !== stored) area.value = stored;
  }

  // ---- Updates ----

  async startUpdates() {
    this.timers.push(setInterval(() => this.drawUpdate(), UPDATE_REDRAW));
    await this.listen('update-status', (status) => {
      this.statusEvent = true;
      this.status = status;
      this.drawUpdate();
    }).catch(() => {});
    Promise.resolve()
      .then(() => this.host.appVersion?.())
      .then((version) => {
        if (typeof version === 'string' && version !== '') {
          this.versionLine.textContent = `Mirel ${version}`;
          this.versionLine.hidden = false;
        }
      })
      .catch(() => {});
    try {
      const status = await this.api.updateStatus();
      if (!this.statusEvent) {
        this.status = status;
        this.drawUpdate();
      }
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    }
  }

  drawUpdate() {
    const status = this.status;
    const line = status ? updateLine(status, this.now()) : null;
    if (!line) {
      this.statusLine.hidden = true;
    } else {
      this.statusText.textContent = line.restart ? `${line.text} · ` : line.text;
      this.restartLink.hidden = !line.restart;
      this.statusLine.hidden = false;
    }
    this.checkButton.disabled = Boolean(status) && !canCheck(status.state);
  }

  async checkNow() {
    this.updateFeedback.clear();
    this.checkButton.disabled = true;
    try {
      await this.api.checkForUpdates();
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    }
    this.drawUpdate();
  }

  async restart() {
    this.updateFeedback.clear();
    this.restartLink.disabled = true;
    try {
      await this.api.installUpdate();
    } catch (failure) {
      this.updateFeedback.show(errorText(failure));
    } finally {
      this.restartLink.disabled = false;
    }
  }
}
