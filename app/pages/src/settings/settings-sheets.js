// The Settings window's Sheets tab: the sheets folder (shown under the home folder as "~", changed
// through the core's folder picker), the global variables, saved a moment after the last key and
// whenever the page is left, and the date header of new sheets.
import { fileManagerName } from '../shared/platform.js';
import { column, drawing, freshId, h, note, section, switchControl } from './settings-controls.js';
import { errorText, Feedback } from './settings-store.js';

export const GLOBALS_DELAY = 400;

const FOLDER_ICON = [
  ['path', { d: 'M2.5 5.5a1.5 1.5 0 0 1 1.5-1.5h3.5l2 2H16a1.5 1.5 0 0 1 1.5 1.5v7.5A1.5 1.5 0 0 1 16 16.5H4A1.5 1.5 0 0 1 2.5 15z' }],
];

export const sheetsTab = {
  id: 'sheets',
  label: 'Sheets',
  icon: FOLDER_ICON,
  create: (page) => new SheetsTab(page),
};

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

class SheetsTab {
  constructor({ api, store, host, platform }) {
    this.api = api;
    this.store = store;
    // The global variables text area's state.
    this.globals = { edited: false, saving: false, timer: null };
    const folder = section('Sheets folder');
    this.folderFeedback = new Feedback();
    this.folderPath = h('span', { class: 'folder-path' });
    this.folderBox = h('div', { class: 'folder-box' }, drawing(16, FOLDER_ICON), this.folderPath);
    this.changeButton = h('button', { type: 'button', class: 'button', text: 'Change…' });
    this.changeButton.addEventListener('click', () => this.changeFolder());
    const reveal = h('button', { type: 'button', class: 'link', text: `Show in ${fileManagerName(platform)}` });
    reveal.addEventListener('click', () => this.revealFolder());
    this.home = null;
    this.drawFolder();
    store.subscribe(() => this.drawFolder());
    Promise.resolve()
      .then(() => host.homeDir?.())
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
    this.nodes = column(folder, globals, sheets);
  }

  stop() {
    clearTimeout(this.globals.timer);
  }

  // The page going away saves what is typed; so does a hidden window (the program ending hides
  // every window first).
  onPageHide() {
    this.saveGlobals();
  }

  onHidden() {
    this.saveGlobals();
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
}
