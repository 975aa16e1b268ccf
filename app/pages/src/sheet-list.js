// The main window's sheet list: search, rows that open, rename and delete their sheets, a small
// context menu, and the sidebar's open state kept in local storage.
import { byId, errorMessage, icon, icons } from './page-helpers.js';
import { trashName } from './platform.js';
import { RenameField, endRenameField, renameFieldOpen } from './rename-field.js';
import { checkSheetName, filterSheets } from './sheet-names.js';
import './sheet-list.css';

const OPEN_KEY = 'mirel.sidebarOpen';

/** "1 line", or "{} lines" for any other count. */
export const linesLabel = (count) => (count === 1 ? '1 line' : `${count} lines`);


function button(className, text) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

/**
 * The sidebar with the sheet list. It owns no data of the core: it shows the list the page gives
 * it and reports choices to the page's handlers `open` (id), `create`, `rename` (id, name; a
 * promise) and `remove` (id; a promise).
 */
export class Sidebar {
  constructor(handlers, { storage = globalThis.localStorage } = {}) {
    this.handlers = handlers;
    this.storage = storage;
    this.sheets = [];
    this.currentId = null;
    this.currentLines = null;
    this.confirming = null;
    this.confirmError = null;
    this.renderDeferred = false;
    this.menu = null;

    this.app = byId('app');
    this.sidebar = byId('sidebar');
    this.toggle = byId('toggle-sidebar');
    this.search = byId('search');
    this.list = byId('sheet-list');
    this.noMatch = byId('no-match');
    this.newSheet = byId('new-sheet');

    let open = true;
    try {
      open = this.storage.getItem(OPEN_KEY) !== 'false';
    } catch {
      open = true;
    }
    this.setOpen(open, false);

    this.toggle.addEventListener('click', () => this.setOpen(!this.isOpen()));
    this.search.addEventListener('input', () => this.render());
    this.search.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || this.search.value === '') return;
      event.preventDefault();
      event.stopPropagation();
      this.search.value = '';
      this.render();
    });
    this.newSheet.addEventListener('click', () => this.handlers.create());
  }

  isOpen() {
    return this.app.dataset.sidebar === 'open';
  }

  setOpen(open, store = true) {
    this.app.dataset.sidebar = open ? 'open' : 'closed';
    this.sidebar.hidden = !open;
    this.toggle.setAttribute('aria-expanded', String(open));
    if (!store) return;
    try {
      this.storage.setItem(OPEN_KEY, String(open));
    } catch {
      // The choice just isn't remembered.
    }
  }

  focusSearch() {
    if (!this.isOpen()) this.setOpen(true);
    this.search.focus();
    this.search.select();
  }

  setSheets(sheets, currentId) {
    this.sheets = sheets;
    this.currentId = currentId ?? null;
    if (this.confirming !== null && !sheets.some((sheet) => sheet.id === this.confirming)) {
      this.confirming = null;
      this.confirmError = null;
    }
    this.render();
  }

  setCurrentLines(count) {
    this.currentLines = count;
    const meta = this.row(this.currentId)?.querySelector('.sheet-meta');
    if (meta) meta.textContent = linesLabel(count);
  }

  row(id) {
    if (id === null || id === undefined) return null;
    for (const item of this.list.children) if (item.dataset.id === id) return item;
    return null;
  }

  rename(id) {
    // A field open elsewhere ends first; its end may render the list anew.
    endRenameField();
    const sheet = this.sheets.find((s) => s.id === id);
    const target = this.row(id)?.querySelector('.sheet-open');
    if (!sheet || !target) return;
    new RenameField({
      target,
      name: sheet.name,
      label: 'Sheet name',
      validate: (name) => checkSheetName(name, id, this.sheets),
      commit: (name) => this.handlers.rename(id, name),
      onDone: () => {
        if (!this.renderDeferred) return;
        this.renderDeferred = false;
        this.render();
      },
    });
  }

  askDelete(id) {
    this.closeMenu();
    this.confirming = id;
    this.confirmError = null;
    this.render();
    this.row(id)?.querySelector('.confirm-cancel')?.focus();
  }

  cancelDelete(id, focus = true) {
    this.confirming = null;
    this.confirmError = null;
    this.render();
    if (focus) this.row(id)?.querySelector('.sheet-open')?.focus();
  }

  async confirmDelete(id) {
    try {
      await this.handlers.remove(id);
      this.confirming = null;
      this.confirmError = null;
    } catch (failure) {
      this.confirmError = `Couldn’t delete: ${errorMessage(failure)}`;
    }
    this.render();
  }

  render() {
    if (renameFieldOpen(this.list)) {
      this.renderDeferred = true;
      return;
    }
    const active = document.activeElement;
    let focusId = null;
    let focusClass = null;
    if (active && this.list.contains(active)) {
      focusId = active.closest('.sheet-item')?.dataset.id ?? null;
      focusClass = active.classList[0] ?? null;
    }

    const shown = filterSheets(this.sheets, this.search.value);
    this.list.replaceChildren(...shown.map((sheet) => this.buildRow(sheet)));
    this.noMatch.hidden = !(this.sheets.length > 0 && shown.length === 0);

    const row = this.row(focusId);
    if (row) ((focusClass && row.querySelector(`.${CSS.escape(focusClass)}`)) || row.querySelector('button'))?.focus();
  }

  buildRow(sheet) {
    const item = document.createElement('li');
    item.className = 'sheet-item';
    item.dataset.id = sheet.id;
    if (sheet.id === this.currentId) item.setAttribute('aria-current', 'page');
    if (sheet.id === this.confirming) {
      item.classList.add('confirming');
      item.append(this.buildConfirmation(sheet));
      return item;
    }

    const open = button('sheet-open');
    const name = document.createElement('span');
    name.className = 'sheet-name';
    name.textContent = sheet.name;
    const meta = document.createElement('span');
    meta.className = 'sheet-meta';
    const lines = sheet.id === this.currentId && this.currentLines !== null ? this.currentLines : sheet.lines;
    meta.textContent = linesLabel(lines);
    open.append(name, meta);
    open.addEventListener('click', () => this.handlers.open(sheet.id));
    open.addEventListener('dblclick', () => this.rename(sheet.id));
    open.addEventListener('keydown', (event) => {
      if (event.key === 'Delete' || event.key === 'Backspace') {
        event.preventDefault();
        this.askDelete(sheet.id);
      } else if (event.key === 'F2' || (event.key === 'Enter' && event.shiftKey)) {
        event.preventDefault();
        this.rename(sheet.id);
      }
    });

    const remove = button('sheet-delete');
    remove.setAttribute('aria-label', `Delete “${sheet.name}”`);
    remove.title = 'Delete';
    remove.append(icon(14, icons.trash, 1.8));
    remove.addEventListener('click', () => this.askDelete(sheet.id));

    item.append(open, remove);
    item.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      this.openMenu(sheet, event);
    });
    return item;
  }

  buildConfirmation(sheet) {
    const group = document.createElement('div');
    group.className = 'confirm';
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', `Delete “${sheet.name}”?`);
    const text = document.createElement('p');
    text.className = 'confirm-text';
    text.textContent = `Delete “${sheet.name}”? It goes to the ${trashName()}.`;
    const actions = document.createElement('div');
    actions.className = 'confirm-actions';
    const cancel = button('confirm-cancel', 'Cancel');
    const confirm = button('confirm-delete', 'Delete');
    cancel.addEventListener('click', () => this.cancelDelete(sheet.id));
    confirm.addEventListener('click', () => {
      confirm.disabled = true;
      this.confirmDelete(sheet.id);
    });
    actions.append(cancel, confirm);
    group.append(text, actions);
    if (this.confirmError) {
      const error = document.createElement('p');
      error.className = 'confirm-error';
      error.setAttribute('role', 'alert');
      error.textContent = this.confirmError;
      group.append(error);
    }
    group.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      this.cancelDelete(sheet.id);
    });
    return group;
  }

  openMenu(sheet, event) {
    this.closeMenu();
    const menu = document.createElement('div');
    menu.className = 'context-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', sheet.name);
    const item = (text, act, className = '') => {
      const element = button(`menu-item ${className}`.trim(), text);
      element.setAttribute('role', 'menuitem');
      element.tabIndex = -1;
      element.addEventListener('click', () => {
        this.closeMenu();
        act();
      });
      return element;
    };
    const items = [
      item('Open', () => this.handlers.open(sheet.id)),
      item('Rename', () => this.rename(sheet.id)),
      item('Delete…', () => this.askDelete(sheet.id), 'danger'),
    ];
    menu.append(...items);
    document.body.append(menu);

    let x = event.clientX;
    let y = event.clientY;
    if (x === 0 && y === 0) {
      // Opened from the keyboard: under the row, a little in from its left edge.
      const box = (this.row(sheet.id) ?? event.currentTarget ?? menu).getBoundingClientRect();
      x = box.left + 12;
      y = box.bottom;
    }
    menu.style.left = `${Math.min(x, window.innerWidth - menu.offsetWidth - 8)}px`;
    menu.style.top = `${Math.min(y, window.innerHeight - menu.offsetHeight - 8)}px`;

    const back = () => {
      this.closeMenu();
      this.row(sheet.id)?.querySelector('.sheet-open')?.focus();
    };
    menu.addEventListener('keydown', (key) => {
      const at = items.indexOf(document.activeElement);
      if (key.key === 'ArrowDown' || key.key === 'ArrowUp') {
        key.preventDefault();
        const step = key.key === 'ArrowDown' ? 1 : items.length - 1;
        items[(Math.max(at, 0) + (at < 0 ? 0 : step)) % items.length].focus();
      } else if (key.key === 'Escape' || key.key === 'Tab') {
        key.preventDefault();
        key.stopPropagation();
        back();
      }
    });
    items[0].focus();

    const state = { element: menu, cleanup: [] };
    this.menu = state;
    // From the next turn on, so the press that opened the menu does not close it.
    const timer = setTimeout(() => {
      if (this.menu !== state) return;
      const outside = (press) => {
        if (!menu.contains(press.target)) this.closeMenu();
      };
      const blur = () => this.closeMenu();
      document.addEventListener('pointerdown', outside, true);
      window.addEventListener('blur', blur, { once: true });
      state.cleanup.push(() => document.removeEventListener('pointerdown', outside, true));
      state.cleanup.push(() => window.removeEventListener('blur', blur));
    }, 0);
    state.cleanup.push(() => clearTimeout(timer));
  }

  closeMenu() {
    const menu = this.menu;
    if (!menu) return;
    this.menu = null;
    for (const undo of menu.cleanup) undo();
    menu.element.remove();
  }
}
