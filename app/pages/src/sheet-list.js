// The main window's sheet list: search, rows that open, rename and delete their sheets, a small
// context menu, and the sidebar's open state kept in local storage.
//
// The list is windowed: rows have a fixed height, and only the rows in view (with a few more on
// either side) are in the document, so ten thousand sheets cost what thirty do. The list element
// keeps the full height, and every row tells screen readers its place in the whole list
// (aria-posinset of aria-setsize). The rows in the document stay where they are and show whichever
// sheets come to their places, changed in place when scrolled or when a new list differs; the row
// that holds the focus keeps its sheet.
import { byId, errorMessage, icon, icons } from './page-helpers.js';
import { trashName } from './platform.js';
import { RenameField, endRenameField, renameFieldOpen } from './rename-field.js';
import { checkSheetName, filterSheets } from './sheet-names.js';
import './sheet-list.css';

const OPEN_KEY = 'mirel.sidebarOpen';
// Windows narrower than this keep the list collapsed: beside it, the editor's text would have
// less than about 280 px (the results column at its narrowest, 200 px, and line numbers on).
const NARROW_WINDOW = '(max-width: 799px)';

/** A row's height and the space between two rows, in CSS pixels (the style sheet agrees). */
export const ROW_HEIGHT = 34;
export const ROW_GAP = 2;
const STRIDE = ROW_HEIGHT + ROW_GAP;
/** Rows kept in the document beyond each edge of the view, so scrolling never shows a gap. */
export const OVERSCAN = 8;
// Scrolling changes nothing while at least this many of those rows are left on either side; then
// the rows are placed around the view again. Most frames of a scroll so do no work at all.
const MARGIN = 2;
// The view's height before the list has been laid out (a hidden sidebar, a page without layout).
const FALLBACK_VIEW = 800;

/** "1 line", or "{} lines" for any other count. */
export const linesLabel = (count) => (count === 1 ? '1 line' : `${count} lines`);

/**
 * Where rows lie in a list of fixed-height rows where one row (`tall.index`) may be `tall.extra`
 * pixels taller than the others (the delete confirmation).
 */
export const rowTop = (index, tall = null) => index * STRIDE + (tall && index > tall.index ? tall.extra : 0);

/** The height of the whole list of `count` rows. */
export const listHeight = (count, tall = null) =>
  count === 0 ? 0 : count * STRIDE - ROW_GAP + (tall && tall.index < count ? tall.extra : 0);

/** The index of the row at `y` pixels from the list's top (clamped to the list). */
export function rowAt(y, count, tall = null) {
  if (count === 0) return 0;
  let index = Math.floor(Math.max(0, y) / STRIDE);
  if (tall && index > tall.index) index = Math.max(tall.index, Math.floor((y - tall.extra) / STRIDE));
  return Math.min(count - 1, index);
}

/**
 * The rows to keep in the document for a view of `view` pixels scrolled to `scrollTop`: those in
 * view and `overscan` more on each side, as first and last index (last < first when empty).
 */
export function windowRange({ count, scrollTop, view, tall = null, overscan = OVERSCAN }) {
  if (count === 0) return { first: 0, last: -1 };
  const first = Math.max(0, rowAt(scrollTop, count, tall) - overscan);
  const last = Math.min(count - 1, rowAt(scrollTop + Math.max(view, 1) - 1, count, tall) + overscan);
  return { first, last };
}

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

    this.app = byId('app');
    this.sidebar = byId('sidebar');
    this.toggle = byId('toggle-sidebar');
    this.search = byId('search');
    this.list = byId('sheet-list');
    this.noMatch = byId('no-match');
    this.newSheet = byId('new-sheet');
    // Without list styling WebKit no longer calls it a list; the role says it again.
    this.list.setAttribute('role', 'list');

    let open;
    try {
      open = this.storage.getItem(OPEN_KEY) !== 'false';
    } catch {
      open = true;
    }
    this.setOpen(open, false);
    // Collapsed only for the window's width: the list comes back when the window is wide again.
    this.collapsedForWidth = false;
    this.narrow = typeof matchMedia === 'function' ? matchMedia(NARROW_WINDOW) : null;
    this.fitWidth();
    this.narrow?.addEventListener('change', () => this.fitWidth());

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
    return this.app.dataset.sidebar === 'open';
  }

  setOpen(open, store = true) {
    this.app.dataset.sidebar = open ? 'open' : 'closed';
    this.sidebar.hidden = !open;
    this.toggle.setAttribute('aria-expanded', String(open));
    if (!store) return;
    this.collapsedForWidth = false;
    try {
      this.storage.setItem(OPEN_KEY, String(open));
    } catch {
      // The choice just isn't remembered.
    }
  }

  /** Collapses the open list in a narrow window, and opens it again when the window widens. */
  fitWidth() {
    if (!this.narrow) return;
    if (this.narrow.matches) {
      if (!this.isOpen()) return;
      this.setOpen(false, false);
      this.collapsedForWidth = true;
    } else if (this.collapsedForWidth) {
      this.collapsedForWidth = false;
      this.setOpen(true, false);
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
    // Called on every edit: a count that stays leaves the row untouched, so typing within a line
    // redraws nothing here.
    if (count === this.currentLines) return;
    this.currentLines = count;
    const row = this.row(this.currentId);
    if (row && !row.classList.contains('confirming') && this.renaming !== this.currentId) {
      const label = linesLabel(count);
      if (row.metaText && row.metaText.data !== label) row.metaText.data = label;
      row.rowKey = this.rowKey(this.sheetOf(this.currentId));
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
    if (row) row.rowKey = null;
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
    const placed = this.placed;
    if (placed && placed.count === this.shown.length) {
      const count = placed.count;
      const near = windowRange({ count, scrollTop: this.list.scrollTop, view: this.viewHeight(), tall: this.tall, overscan: MARGIN });
      if (near.first >= placed.first && near.last <= placed.last) return;
    }
    this.layout();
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

    const wanted = new Set();
    for (let i = first; i <= last; i++) wanted.add(i);
    const active = document.activeElement;
    const focusId = active && this.list.contains(active) ? active.closest('.sheet-item')?.dataset.id : null;
    for (const id of [focusId, keepId, this.renaming]) {
      const at = id == null ? undefined : this.indexOf.get(id);
      if (at === undefined) continue;
      for (let i = Math.max(0, at - 1); i <= Math.min(count - 1, at + 1); i++) wanted.add(i);
    }
    const order = [...wanted].sort((a, b) => a - b);

    // Rows are places rather than sheets: a row in the document shows whichever sheet comes to
    // its place, so scrolling only changes texts and offsets. A row taken out of the document and
    // put back elsewhere is styled and laid out afresh, which at a fast scroll cost more than a
    // frame. Only these rows keep their sheet: the one holding the focus (which it would lose)
    // or about to take it, the rename field's and the delete confirmation's.
    const pinned = new Map();
    for (const id of [focusId, keepId, this.renaming, this.confirming]) {
      const row = id == null ? undefined : this.rows.get(id);
      if (row && this.indexOf.has(id) && wanted.has(this.indexOf.get(id))) pinned.set(id, row);
    }
    // The other rows of the document in runs between the pinned ones, and the places they are
    // wanted at in runs between the same rows. A rename field's row out of the list stays put.
    let groups = [[]];
    const pinnedRows = [];
    for (const row of this.list.children) {
      const id = row.dataset.id;
      if (pinned.get(id) === row) {
        pinnedRows.push(id);
        groups.push([]);
      } else if (id !== this.renaming) groups.at(-1).push(row);
    }
    let runs = [[]];
    const pinnedPlaces = [];
    for (const index of order) {
      const id = this.shown[index].id;
      if (pinned.has(id)) {
        pinnedPlaces.push(id);
        runs.push([]);
      } else runs.at(-1).push(index);
    }
    if (pinnedRows.join('\u0000') !== pinnedPlaces.join('\u0000')) {
      // The pinned rows come in another order (a new list): the others make one run.
      groups = [groups.flat()];
      runs = [runs.flat()];
    }

    // Each run takes the rows of its group where they stand; a group with more rows than places
    // keeps those that show the run's sheets already, and gives the rest to runs short of rows.
    const assigned = new Map();
    const spare = [];
    const short = [];
    runs.forEach((run, n) => {
      const group = groups[n] ?? [];
      const slack = run.length - group.length;
      let shift = 0;
      for (let k = 0; k < group.length; k++) {
        const at = this.indexOf.get(group[k].dataset.id);
        const place = at === undefined ? -1 : run.indexOf(at);
        if (place >= 0) {
          shift = place - k;
          break;
        }
      }
      shift = Math.max(Math.min(0, slack), Math.min(Math.max(0, slack), shift));
      group.forEach((row, k) => {
        if (k + shift >= 0 && k + shift < run.length) assigned.set(run[k + shift], row);
        else spare.push(row);
      });
      for (const index of run) if (!assigned.has(index)) short.push(index);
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

  /** What a row shows; a row is rebuilt only when this changes. */
  rowKey(sheet) {
    if (sheet.id === this.confirming) return `confirm\u0000${sheet.name}\u0000${this.confirmError ?? ''}`;
    const lines = sheet.id === this.currentId && this.currentLines !== null ? this.currentLines : sheet.lines;
    return `row\u0000${sheet.name}\u0000${lines}`;
  }

  fillRow(row, sheet) {
    const current = sheet.id === this.currentId;
    if (current !== row.hasAttribute('aria-current')) {
      if (current) row.setAttribute('aria-current', 'page');
      else row.removeAttribute('aria-current');
    }
    // The row with the rename field keeps what it shows until the field ends.
    if (sheet.id === this.renaming) return;
    const key = this.rowKey(sheet);
    if (row.rowKey === key) return;
    const wasPlain = row.rowKey?.startsWith('row\u0000');
    row.rowKey = key;
    if (sheet.id === this.confirming) {
      row.classList.add('confirming');
      row.replaceChildren(this.buildConfirmation(sheet));
      return;
    }
    row.classList.remove('confirming');
    const lines = sheet.id === this.currentId && this.currentLines !== null ? this.currentLines : sheet.lines;
    if (wasPlain) {
      // The texts change in place: a new text node would be laid out afresh.
      row.nameText.data = sheet.name;
      row.metaText.data = linesLabel(lines);
      row.deleteButton.setAttribute('aria-label', `Delete “${sheet.name}”`);
      return;
    }

    const open = button('sheet-open');
    const name = document.createElement('span');
    name.className = 'sheet-name';
    row.nameText = document.createTextNode(sheet.name);
    name.append(row.nameText);
    const meta = document.createElement('span');
    meta.className = 'sheet-meta';
    row.metaText = document.createTextNode(linesLabel(lines));
    meta.append(row.metaText);
    open.append(name, meta);

    const remove = button('sheet-delete');
    row.deleteButton = remove;
    remove.setAttribute('aria-label', `Delete “${sheet.name}”`);
    // Drawn by the page rather than the system tooltip, which would stay on screen over the
    // confirmation after this button is gone.
    remove.dataset.tip = 'Delete';
    remove.append(icon(14, icons.trash, 1.8));
    row.replaceChildren(open, remove);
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
    actions.append(button('confirm-cancel', 'Cancel'), button('confirm-delete', 'Delete'));
    group.append(text, actions);
    if (this.confirmError) {
      const error = document.createElement('p');
      error.className = 'confirm-error';
      error.setAttribute('role', 'alert');
      error.textContent = this.confirmError;
      group.append(error);
    }
    return group;
  }

  /** Scrolls as little as needed to show the row of `id`, and brings it into the document. */
  reveal(id) {
    const index = this.indexOf.get(id);
    if (index === undefined) return;
    const top = rowTop(index, this.tall);
    const view = this.list.clientHeight;
    if (view > 0) {
      if (top < this.list.scrollTop) this.list.scrollTop = top;
      else if (top + ROW_HEIGHT > this.list.scrollTop + view) this.list.scrollTop = top + ROW_HEIGHT - view;
    }
    this.layout(id);
  }

  /** Moves the keyboard focus to the open button of row `index` of the shown rows. */
  focusRow(index) {
    const sheet = this.shown[Math.max(0, Math.min(this.shown.length - 1, index))];
    if (!sheet) return;
    this.reveal(sheet.id);
    this.row(sheet.id)?.querySelector('.sheet-open')?.focus();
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

  onKey(event) {
    const confirmId = this.idOf(event.target, '.confirm');
    if (confirmId !== null) {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      this.cancelDelete(confirmId);
      return;
    }
    const id = this.idOf(event.target, '.sheet-open');
    if (id === null) return;
    const index = this.indexOf.get(id);
    const page = Math.max(1, Math.floor(this.viewHeight() / STRIDE) - 1);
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
      this.focusRow(moves[event.key]);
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
    const top = rowTop(index, this.tall);
    const viewTop = this.list.scrollTop;
    const viewBottom = viewTop + this.list.clientHeight;
    if (top + ROW_HEIGHT > viewTop && top < viewBottom) return;
    const fromAbove = Boolean(from.compareDocumentPosition(this.list) & Node.DOCUMENT_POSITION_FOLLOWING);
    const edge = fromAbove ? Math.ceil(viewTop / STRIDE) : Math.floor((viewBottom - ROW_HEIGHT) / STRIDE);
    this.focusRow(rowAt(edge * STRIDE, this.shown.length, this.tall));
  }

  // ---- the context menu ------------------------------------------------------------------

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
      const box = (this.row(sheet.id) ?? menu).getBoundingClientRect();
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
