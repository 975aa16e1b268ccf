// The main window's sheet list: search, rows that open, rename and delete their sheets, a small
// context menu; the sidebar's open state is kept by sidebar-toggle.js.
//
// The list is windowed: rows have a fixed height, and only the rows in view (with a few more on
// either side) are in the document, so ten thousand sheets cost what thirty do. The list element
// keeps the full height, and every row tells screen readers its place in the whole list
// (aria-posinset of aria-setsize). The rows in the document stay where they are and show whichever
// sheets come to their places, changed in place when scrolled or when a new list differs; the row
// that holds the focus keeps its sheet. The window's arithmetic is in list-window.js, what a row
// shows (with the delete confirmation) in sheet-row.js, and the menu in context-menu.js.
import { openContextMenu } from '../shared/context-menu.js';
import { byId, errorMessage } from '../shared/page-helpers.js';
import {
  ROW_HEIGHT,
  assignRows,
  coversView,
  edgeRow,
  listHeight,
  pageRows,
  rowInView,
  rowTop,
  scrollToShow,
  wantedPlaces,
  windowRange,
} from './list-window.js';
import { RenameField, endRenameField, renameFieldOpen } from './rename-field.js';
import { checkSheetName, filterSheets } from './sheet-names.js';
import { fillRow, forgetRow, setRowLines } from './sheet-row.js';
import { SidebarToggle } from './sidebar-toggle.js';
import './sheet-list.css';

// The view's height before the list has been laid out (a hidden sidebar, a page without layout).
const FALLBACK_VIEW = 800;
// How a key moves the focus to a row: with the focus ring shown.
const BY_KEY = { focusVisible: true };

/**
 * The sidebar with the sheet list. It owns no data of the core: it shows the list the page gives
 * it and reports choices to the page's handlers `open` (id), `create`, `rename` (id, name; a
 * promise) and `remove` (id; a promise).
 */
export class Sidebar {
  constructor(handlers, { storage = globalThis.localStorage } = {}) {
    this.handlers = handlers;
    this.sheets = [];
    this.currentId = null;
    this.currentLines = null;
    this.confirming = null;
    this.confirmError = null;
    this.renderDeferred = false;
    this.menu = null;
    this.marked = false;

    // The rows shown after the search (in list order), each one's index, the rows in the
    // document by id, the id of the row holding a rename field, and the confirmation's extra
    // height once measured.
    this.shown = [];
    this.indexOf = new Map();
    this.rows = new Map();
    this.renaming = null;
    this.tall = null;
    this.confirmExtra = 0;
    this.placed = null;

    this.search = byId('search');
    this.list = byId('sheet-list');
    this.noMatch = byId('no-match');
    this.newSheet = byId('new-sheet');
    // Without list styling WebKit no longer calls it a list; the role says it again.
    this.list.setAttribute('role', 'list');

    this.openState = new SidebarToggle({ app: byId('app'), sidebar: byId('sidebar'), toggle: byId('toggle-sidebar'), storage });
    this.search.addEventListener('input', () => this.render());
    this.search.addEventListener('keydown', (event) => this.onSearchKey(event));
    this.newSheet.addEventListener('click', () => this.handlers.create());

    // One listener each for all rows, present and future.
    this.list.addEventListener('click', (event) => this.onClick(event));
    this.list.addEventListener('dblclick', (event) => {
      const id = this.idOf(event.target, '.sheet-open');
      if (id !== null) this.rename(id);
    });
    this.list.addEventListener('keydown', (event) => this.onKey(event));
    this.list.addEventListener('contextmenu', (event) => {
      const row = event.target.closest?.('.sheet-item');
      const sheet = row && this.sheetOf(row.dataset.id);
      if (!sheet) return;
      event.preventDefault();
      this.openMenu(sheet, event);
    });
    this.list.addEventListener('focusin', (event) => this.onFocusIn(event));
    this.list.addEventListener('scroll', () => this.onScroll(), { passive: true });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.layout()).observe(this.list);
  }

  isOpen() {
    return this.openState.isOpen();
  }

  setOpen(open) {
    this.openState.setOpen(open);
  }

  focusSearch() {
    if (!this.isOpen()) this.setOpen(true);
    this.search.focus();
    this.search.select();
  }

  /** Empties the search field; the next render shows every sheet. */
  clearSearch() {
    this.search.value = '';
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
    // Called on every edit: a count that stays leaves the row untouched, so typing within a line
    // redraws nothing here.
    if (count === this.currentLines) return;
    this.currentLines = count;
    const row = this.row(this.currentId);
    if (row && !row.classList.contains('confirming') && this.renaming !== this.currentId) {
      setRowLines(row, this.sheetOf(this.currentId), this.linesOf(this.sheetOf(this.currentId)));
    }
  }

  /** The row of `id` when it is in the document. */
  row(id) {
    if (id === null || id === undefined) return null;
    return this.rows.get(id) ?? null;
  }

  sheetOf(id) {
    const index = this.indexOf.get(id);
    return index === undefined ? null : this.shown[index];
  }

  /** The id of the row around `target` when `target` lies in an element matching `selector`. */
  idOf(target, selector) {
    const element = target?.closest?.(selector);
    if (!element || !this.list.contains(element)) return null;
    return element.closest('.sheet-item')?.dataset.id ?? null;
  }

  rename(id) {
    // A field open elsewhere ends first; its end may render the list anew.
    endRenameField();
    const sheet = this.sheets.find((s) => s.id === id);
    if (!sheet) return;
    this.reveal(id);
    const row = this.row(id);
    const target = row?.querySelector('.sheet-open');
    if (!target) return;
    this.renaming = id;
    row.classList.add('renaming');
    const index = this.indexOf.get(id);
    new RenameField({
      target,
      name: sheet.name,
      label: 'Sheet name',
      validate: (name) => checkSheetName(name, id, this.sheets),
      commit: (name) => this.handlers.rename(id, name),
      onDone: () => {
        this.renaming = null;
        row.classList.remove('renaming');
        // The field held the focus and took it along; it goes back to the row, which keeps its
        // place under a new name too. A field left by a click elsewhere leaves the focus there.
        const lost = !document.activeElement || document.activeElement === document.body;
        if (this.renderDeferred) {
          this.renderDeferred = false;
          this.render();
        } else {
          // Rows scrolled out of view while the field was open may go now.
          this.layout();
        }
        if (lost && index !== undefined) this.focusRow(index);
      },
    });
  }

  askDelete(id) {
    this.closeMenu();
    this.confirming = id;
    this.confirmError = null;
    this.render();
    this.reveal(id);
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
    // The confirmation is drawn afresh either way, so its Delete button is enabled again.
    const row = this.row(id);
    if (row) forgetRow(row);
    this.render();
    // The disabled button lost the focus; after a failure it takes it back, so Escape still
    // reaches the confirmation.
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && this.confirming === id) this.row(id)?.querySelector('.confirm-delete')?.focus();
  }

  // ---- rendering -------------------------------------------------------------------------

  /** Shows the list anew: the search applied, rows changed in place, the focus kept. */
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

    this.shown = filterSheets(this.sheets, this.search.value);
    this.indexOf = new Map(this.shown.map((sheet, index) => [sheet.id, index]));
    this.noMatch.hidden = !(this.sheets.length > 0 && this.shown.length === 0);
    this.layout(focusId);
    if (!this.marked && this.sheets.length > 0) {
      // When the first list was shown, for the start-up measurements.
      this.marked = true;
      globalThis.performance?.mark?.('mirel:sheet-list-shown');
    }

    if (focusId === null) return;
    if (document.activeElement && this.list.contains(document.activeElement)) return;
    const row = this.row(focusId);
    if (row) ((focusClass && row.querySelector(`.${CSS.escape(focusClass)}`)) || row.querySelector('button'))?.focus();
  }

  /** The height of the list's view: laid out, or a guess before the first layout. */
  viewHeight() {
    return this.list.clientHeight || globalThis.innerHeight || FALLBACK_VIEW;
  }

  onScroll() {
    const view = { count: this.shown.length, scrollTop: this.list.scrollTop, view: this.viewHeight(), tall: this.tall };
    if (!coversView(this.placed, view)) this.layout();
  }

  /**
   * Shows the rows in view (and a few around them) and lets the others go. The row holding the
   * focus (or `keepId`) and its neighbours stay, so Tab and the arrows always find the next row;
   * a row holding a rename field stays too.
   */
  layout(keepId = null) {
    const count = this.shown.length;
    const confirmAt = this.confirming === null ? undefined : this.indexOf.get(this.confirming);
    this.tall = confirmAt === undefined ? null : { index: confirmAt, extra: this.confirmExtra };
    const { first, last } = windowRange({ count, scrollTop: this.list.scrollTop, view: this.viewHeight(), tall: this.tall });
    this.placed = { first, last, count };

    const active = document.activeElement;
    const focusId = active && this.list.contains(active) ? active.closest('.sheet-item')?.dataset.id : null;
    const keep = [focusId, keepId, this.renaming].map((id) => (id == null ? undefined : this.indexOf.get(id)));
    const order = wantedPlaces({ first, last }, count, keep);
    const wanted = new Set(order);

    // Only these rows keep their sheet (see assignRows): the one holding the focus (which it
    // would lose) or about to take it, the rename field's and the delete confirmation's. A rename
    // field's row out of the list stays put.
    const pinned = new Map();
    for (const id of [focusId, keepId, this.renaming, this.confirming]) {
      const row = id == null ? undefined : this.rows.get(id);
      if (row && this.indexOf.has(id) && wanted.has(this.indexOf.get(id))) pinned.set(id, row);
    }
    const { assigned, spare, short } = assignRows({
      rows: [...this.list.children].filter((row) => pinned.get(row.dataset.id) === row || row.dataset.id !== this.renaming),
      idOf: (row) => row.dataset.id,
      pinned,
      order,
      idAt: (index) => this.shown[index].id,
      placeOf: (id) => this.indexOf.get(id),
    });
    // Spare rows leave the document; those a run lacks come back at their places.
    for (const row of spare) row.remove();
    spare.length = Math.min(spare.length, short.length);

    this.rows = new Map();
    if (this.renaming !== null && !pinned.has(this.renaming)) {
      const row = [...this.list.children].find((r) => r.dataset.id === this.renaming);
      if (row) this.rows.set(this.renaming, row);
    }
    // Rows in list order in the document, so Tab walks them in the order they are seen.
    let cursor = this.list.firstElementChild;
    for (const index of order) {
      const sheet = this.shown[index];
      let row = pinned.get(sheet.id) ?? assigned.get(index);
      if (!row) {
        row = spare.pop();
        if (!row) {
          row = document.createElement('li');
          row.className = 'sheet-item';
        }
      }
      if (row.dataset.id !== sheet.id) row.dataset.id = sheet.id;
      this.rows.set(sheet.id, row);
      this.fillRow(row, sheet);
      const top = rowTop(index, this.tall);
      if (row.top !== top) {
        row.top = top;
        row.style.top = `${top}px`;
      }
      if (row.place !== index || row.size !== count) {
        row.place = index;
        row.size = count;
        row.setAttribute('aria-posinset', String(index + 1));
        row.setAttribute('aria-setsize', String(count));
      }
      if (row === cursor) cursor = cursor.nextElementSibling;
      else this.list.insertBefore(row, cursor);
    }
    // Set only when it changes: a custom property set again restyles every row.
    const height = `${listHeight(count, this.tall)}px`;
    if (this.list.style.getPropertyValue('--list-height') !== height) this.list.style.setProperty('--list-height', height);

    // The confirmation is taller than a row; once its height is known the rows below move down.
    if (this.tall) {
      const row = this.rows.get(this.confirming);
      const extra = row ? Math.max(0, row.offsetHeight - ROW_HEIGHT) : this.confirmExtra;
      if (extra !== this.confirmExtra) {
        this.confirmExtra = extra;
        this.layout(keepId);
      }
    }
  }

  /** The line count a row shows: the editor's for the current sheet, the list's for the others. */
  linesOf(sheet) {
    return sheet.id === this.currentId && this.currentLines !== null ? this.currentLines : sheet.lines;
  }

  fillRow(row, sheet) {
    const current = sheet.id === this.currentId;
    if (current !== row.hasAttribute('aria-current')) {
      if (current) row.setAttribute('aria-current', 'page');
      else row.removeAttribute('aria-current');
    }
    // The row with the rename field keeps what it shows until the field ends.
    if (sheet.id === this.renaming) return;
    fillRow(row, sheet, this.linesOf(sheet), sheet.id === this.confirming ? { error: this.confirmError } : null);
  }

  /** Scrolls as little as needed to show the row of `id`, and brings it into the document. */
  reveal(id) {
    const index = this.indexOf.get(id);
    if (index === undefined) return;
    const scrollTop = scrollToShow(rowTop(index, this.tall), this.list.scrollTop, this.list.clientHeight);
    if (scrollTop !== this.list.scrollTop) this.list.scrollTop = scrollTop;
    this.layout(id);
  }

  /**
   * Moves the keyboard focus to the open button of row `index` of the shown rows. `options` are
   * those of focus(): a move made by a key asks for the focus ring, which the browser draws for a
   * focus set by a script only when the element focused before had one (a click on a row, or the
   * search field, leaves none).
   */
  focusRow(index, options = undefined) {
    const sheet = this.shown[Math.max(0, Math.min(this.shown.length - 1, index))];
    if (!sheet) return;
    this.reveal(sheet.id);
    this.row(sheet.id)?.querySelector('.sheet-open')?.focus(options);
  }

  // ---- events ----------------------------------------------------------------------------

  onClick(event) {
    const target = event.target;
    let id = this.idOf(target, '.sheet-open');
    if (id !== null) return this.handlers.open(id);
    id = this.idOf(target, '.sheet-delete');
    if (id !== null) return this.askDelete(id);
    id = this.idOf(target, '.confirm-cancel');
    if (id !== null) return this.cancelDelete(id);
    id = this.idOf(target, '.confirm-delete');
    if (id !== null) {
      const confirm = target.closest('.confirm-delete');
      if (confirm.disabled) return undefined;
      confirm.disabled = true;
      return this.confirmDelete(id);
    }
    return undefined;
  }

  onSearchKey(event) {
    if (event.key === 'Escape' && this.search.value !== '') {
      event.preventDefault();
      event.stopPropagation();
      this.search.value = '';
      this.render();
      return;
    }
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    if (event.isComposing || !plain || this.shown.length === 0) return;
    if (event.key === 'ArrowDown') {
      // From the search straight into what it found.
      event.preventDefault();
      this.focusRow(0, BY_KEY);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.handlers.open(this.shown[0].id);
    }
  }

  onKey(event) {
    const confirmId = this.idOf(event.target, '.confirm');
    if (confirmId !== null) {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      this.cancelDelete(confirmId);
      return;
    }
    // The menu key, or Shift+F10, opens the row's own menu under it. Taken here, on the key
    // itself: the context-menu event the web view would send for it aims at a point below the
    // row rather than at the row, and its default is the browser's menu.
    const menuId = this.idOf(event.target, '.sheet-open') ?? this.idOf(event.target, '.sheet-delete');
    const shiftOnly = event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey;
    if (menuId !== null && (event.key === 'ContextMenu' || (event.key === 'F10' && shiftOnly))) {
      event.preventDefault();
      event.stopPropagation();
      const sheet = this.sheetOf(menuId);
      if (sheet) this.openMenu(sheet, null);
      return;
    }
    const id = this.idOf(event.target, '.sheet-open');
    if (id === null) return;
    const index = this.indexOf.get(id);
    const page = pageRows(this.viewHeight());
    const moves = {
      ArrowDown: index + 1,
      ArrowUp: index - 1,
      Home: 0,
      End: this.shown.length - 1,
      PageDown: index + page,
      PageUp: index - page,
    };
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      this.askDelete(id);
    } else if (event.key === 'F2' || (event.key === 'Enter' && event.shiftKey)) {
      event.preventDefault();
      this.rename(id);
    } else if (plain && event.key in moves && index !== undefined) {
      event.preventDefault();
      this.focusRow(moves[event.key], BY_KEY);
    }
  }

  /**
   * Tab from outside the list lands on the first row in the document, which may lie above the
   * view among the rows kept for scrolling; the focus then goes to the first row in view instead
   * (the last one when coming back from below).
   */
  onFocusIn(event) {
    const from = event.relatedTarget;
    if (!from || this.list.contains(from) || !this.list.clientHeight) return;
    const id = this.idOf(event.target, '.sheet-item');
    const index = id === null ? undefined : this.indexOf.get(id);
    if (index === undefined) return;
    const viewTop = this.list.scrollTop;
    const viewBottom = viewTop + this.list.clientHeight;
    if (rowInView(rowTop(index, this.tall), viewTop, viewBottom)) return;
    const fromAbove = Boolean(from.compareDocumentPosition(this.list) & Node.DOCUMENT_POSITION_FOLLOWING);
    this.focusRow(edgeRow({ viewTop, viewBottom, fromAbove, count: this.shown.length, tall: this.tall }));
  }

  // ---- the context menu ------------------------------------------------------------------

  /** The row's menu at the pointer `event`, or under the row when opened from the keyboard (null). */
  openMenu(sheet, event) {
    this.closeMenu();
    this.menu = openContextMenu({
      label: sheet.name,
      items: [
        ['Open', () => this.handlers.open(sheet.id)],
        ['Rename', () => this.rename(sheet.id)],
        ['Delete…', () => this.askDelete(sheet.id), 'danger'],
      ],
      event,
      anchor: this.row(sheet.id),
      onBack: () => this.row(sheet.id)?.querySelector('.sheet-open')?.focus(),
    });
  }

  closeMenu() {
    const close = this.menu;
    this.menu = null;
    close?.();
  }
}
