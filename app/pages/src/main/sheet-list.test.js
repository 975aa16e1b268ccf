// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { RenameField, renameFieldOpen } from './rename-field.js';
import { OVERSCAN, ROW_HEIGHT, listHeight, rowTop } from './list-window.js';
import { Sidebar } from './sheet-list.js';
import { linesLabel } from './sheet-row.js';
import { memoryStorage } from '../testing/fake-core.js';

const sheet = (name, lines = 3) => ({ id: name, name, lines, modified: 0 });
const SHEETS = [sheet('Budget'), sheet('Old budget'), sheet('Bud get'), sheet('Trip', 0)];

const PAGE = `
  <div id="app" class="app">
    <button id="toggle-sidebar" aria-controls="sidebar"></button>
    <nav id="sidebar" aria-label="Sheets">
      <div class="search-field"><input id="search" type="search"></div>
      <ul id="sheet-list"></ul>
      <p id="no-match" hidden>No matching sheets</p>
      <button id="new-sheet">New sheet</button>
    </nav>
  </div>`;

const deferred = () => {
  let resolve, reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
};

describe('Sidebar', () => {
  let handlers;
  let calls;
  beforeEach(() => {
    document.body.innerHTML = PAGE;
    calls = [];
    handlers = {
      open: (id) => calls.push(['open', id]),
      create: () => calls.push(['create']),
      rename: vi.fn(() => Promise.resolve()),
      remove: vi.fn(() => Promise.resolve()),
    };
  });
  afterEach(() => {
    document.querySelector('.rename-input')?.blur();
    document.body.innerHTML = '';
  });

  const names = () => [...document.querySelectorAll('.sheet-name')].map((e) => e.textContent);
  const rowOf = (id) => document.querySelector(`.sheet-item[data-id="${id}"]`);
  const key = (target, init) => target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const type = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };

  test('focusing the search opens a closed list and stores the choice', () => {
    const storage = memoryStorage({ 'mirel.sidebarOpen': 'false' });
    const bar = new Sidebar(handlers, { storage });
    expect(bar.isOpen()).toBe(false);
    bar.focusSearch();
    expect(bar.isOpen()).toBe(true);
    expect(document.activeElement).toBe(document.getElementById('search'));
    expect(storage.data.get('mirel.sidebarOpen')).toBe('true');
  });

  test('rows, the current one with its live line count, search and "No matching sheets"', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets([], null);
    expect(document.getElementById('no-match').hidden).toBe(true);
    bar.setSheets(SHEETS, 'Trip');
    expect(names()).toEqual(['Budget', 'Old budget', 'Bud get', 'Trip']);
    expect(rowOf('Trip').getAttribute('aria-current')).toBe('page');
    expect(rowOf('Trip').querySelector('.sheet-meta').textContent).toBe('0 lines');
    bar.setCurrentLines(1);
    expect(rowOf('Trip').querySelector('.sheet-meta').textContent).toBe('1 line');
    expect(rowOf('Budget').querySelector('.sheet-delete').getAttribute('aria-label')).toBe('Delete \u201cBudget\u201d');

    const search = document.getElementById('search');
    type(search, 'Budget');
    expect(names()).toEqual(['Budget', 'Old budget']);
    type(search, 'zzz');
    expect(document.getElementById('no-match').hidden).toBe(false);
    key(search, { key: 'Escape' });
    expect(search.value).toBe('');
    expect(names()).toHaveLength(4);

    rowOf('Budget').querySelector('.sheet-open').click();
    document.getElementById('new-sheet').click();
    expect(calls).toEqual([['open', 'Budget'], ['create']]);
  });

  test('Down in the search field goes to the first sheet listed, Enter opens it; with none listed both do nothing', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Trip');
    const search = document.getElementById('search');
    search.focus();
    type(search, 'budget');
    expect(key(search, { key: 'ArrowDown' })).toBe(false);
    expect(document.activeElement).toBe(rowOf('Budget').querySelector('.sheet-open'));
    search.focus();
    type(search, 'old');
    expect(key(search, { key: 'Enter' })).toBe(false);
    expect(calls).toEqual([['open', 'Old budget']]);

    type(search, 'zzz');
    expect(key(search, { key: 'ArrowDown' })).toBe(true);
    expect(key(search, { key: 'Enter' })).toBe(true);
    // With a modifier the keys keep their usual meaning.
    type(search, 'trip');
    expect(key(search, { key: 'Enter', ctrlKey: true })).toBe(true);
    expect(key(search, { key: 'ArrowDown', shiftKey: true })).toBe(true);
    expect([calls, document.activeElement]).toEqual([[['open', 'Old budget']], search]);

    bar.clearSearch();
    bar.setSheets(SHEETS, 'Trip');
    expect([search.value, names()]).toEqual(['', ['Budget', 'Old budget', 'Bud get', 'Trip']]);
  });

  test.each([
    ['the menu key on a row', { key: 'ContextMenu' }, '.sheet-open'],
    ['Shift+F10 on a row', { key: 'F10', shiftKey: true }, '.sheet-open'],
    ['the menu key on a row’s delete button', { key: 'ContextMenu' }, '.sheet-delete'],
  ])('%s opens the row’s own menu under it', (_, init, focused) => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    rowOf('Trip').getBoundingClientRect = () => ({ left: 10, top: 112, right: 240, bottom: 146, width: 230, height: 34 });
    const target = rowOf('Trip').querySelector(focused);
    target.focus();
    expect(key(target, init)).toBe(false);
    const menu = document.querySelector('.context-menu');
    expect([menu?.getAttribute('aria-label'), menu?.style.left, menu?.style.top]).toEqual(['Trip', '22px', '146px']);
    expect(document.activeElement.textContent).toBe('Open');
    document.activeElement.click();
    expect(calls).toEqual([['open', 'Trip']]);
  });

  test('F10 without Shift, and the menu key inside a confirmation, open no menu', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    expect(key(rowOf('Trip').querySelector('.sheet-open'), { key: 'F10' })).toBe(true);
    expect(key(rowOf('Trip').querySelector('.sheet-open'), { key: 'F10', shiftKey: true, ctrlKey: true })).toBe(true);
    bar.askDelete('Trip');
    key(document.activeElement, { key: 'ContextMenu' });
    expect(document.querySelector('.context-menu')).toBeNull();
  });

  test('rename: unchanged closes without a call; a check failure shows its message; success ends the field', async () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    key(rowOf('Budget').querySelector('.sheet-open'), { key: 'F2' });
    let input = document.querySelector('.rename-input');
    expect(input.value).toBe('Budget');
    expect(rowOf('Budget').querySelector('.sheet-open').hidden).toBe(true);
    key(input, { key: 'Enter' });
    await Promise.resolve();
    expect(document.querySelector('.rename')).toBeNull();
    expect(handlers.rename).not.toHaveBeenCalled();

    key(rowOf('Budget').querySelector('.sheet-open'), { key: 'Enter', shiftKey: true });
    input = document.querySelector('.rename-input');
    type(input, 'old BUDGET ');
    key(input, { key: 'Enter' });
    const error = document.querySelector('.rename-error');
    expect(error.hidden).toBe(false);
    expect(error.textContent).toBe('There\u2019s already a sheet called \u201cOld budget\u201d.');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe(error.id);
    expect(error.id).toMatch(/^rename-error-[0-9a-z]+$/);
    type(input, ' budget ');
    expect(error.hidden).toBe(true);
    key(input, { key: 'Enter' });
    await vi.waitFor(() => expect(document.querySelector('.rename')).toBeNull());
    expect(handlers.rename).toHaveBeenCalledWith('Budget', 'budget');
  });

  test('rename: clicking away from an invalid name closes silently; a core failure keeps the field', async () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    bar.rename('Budget');
    let input = document.querySelector('.rename-input');
    type(input, 'a:b');
    input.dispatchEvent(new FocusEvent('blur'));
    expect(document.querySelector('.rename')).toBeNull();
    expect(handlers.rename).not.toHaveBeenCalled();

    const reply = deferred();
    handlers.rename.mockImplementation(() => reply.promise);
    bar.rename('Budget');
    input = document.querySelector('.rename-input');
    type(input, 'Savings');
    key(input, { key: 'Enter' });
    expect(input.readOnly).toBe(true);
    reply.reject('Couldn\u2019t rename \u201cBudget\u201d: disk full');
    await vi.waitFor(() => expect(input.readOnly).toBe(false));
    expect(document.querySelector('.rename-error').textContent).toBe('Couldn\u2019t rename \u201cBudget\u201d: disk full');
    expect(renameFieldOpen(document.getElementById('sheet-list'))).toBe(true);
  });

  test('a new list waits while a rename field is open in the list', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    bar.rename('Trip');
    bar.setSheets([...SHEETS, sheet('New')], 'Budget');
    expect(names()).toHaveLength(4);
    key(document.querySelector('.rename-input'), { key: 'Escape' });
    expect(names()).toHaveLength(5);
    expect(renameFieldOpen()).toBe(false);
  });

  test('a rename field elsewhere on the page is independent of the list', () => {
    const title = document.createElement('span');
    title.textContent = 'Budget';
    document.body.append(title);
    let done = 0;
    new RenameField({
      target: title,
      name: 'Budget',
      label: 'Sheet name',
      validate: () => null,
      commit: () => Promise.resolve(),
      onDone: () => done++,
    });
    expect(renameFieldOpen()).toBe(true);
    expect(renameFieldOpen(document.getElementById('sheet-list'))).toBe(false);
    expect(document.querySelector('.rename-input').getAttribute('aria-label')).toBe('Sheet name');
    key(document.querySelector('.rename-input'), { key: 'Escape' });
    expect(done).toBe(1);
    expect(title.hidden).toBe(false);
  });

  test('delete: confirmation with the trash word, a failure shown in it, success clears it', async () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    key(rowOf('Trip').querySelector('.sheet-open'), { key: 'Delete' });
    const row = rowOf('Trip');
    expect(row.classList.contains('confirming')).toBe(true);
    expect(row.querySelector('.confirm-text').textContent).toBe('Delete \u201cTrip\u201d? It goes to the Trash.');
    expect(row.querySelector('[role="group"]').getAttribute('aria-label')).toBe('Delete \u201cTrip\u201d?');
    expect(document.activeElement).toBe(row.querySelector('.confirm-cancel'));

    handlers.remove.mockImplementationOnce(() => Promise.reject('Couldn\u2019t move \u201cTrip\u201d to the trash: busy'));
    row.querySelector('.confirm-delete').click();
    await vi.waitFor(() => expect(rowOf('Trip').querySelector('.confirm-error')).not.toBeNull());
    expect(rowOf('Trip').querySelector('.confirm-error').textContent).toBe(
      'Couldn\u2019t delete: Couldn\u2019t move \u201cTrip\u201d to the trash: busy',
    );
    expect(rowOf('Trip').querySelector('.confirm-delete').disabled).toBe(false);

    key(rowOf('Trip').querySelector('.confirm-cancel'), { key: 'Escape' });
    expect(rowOf('Trip').classList.contains('confirming')).toBe(false);
    expect(document.activeElement).toBe(rowOf('Trip').querySelector('.sheet-open'));

    bar.askDelete('Trip');
    rowOf('Trip').querySelector('.confirm-delete').click();
    await vi.waitFor(() => expect(handlers.remove).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(rowOf('Trip').classList.contains('confirming')).toBe(false));

    bar.askDelete('Trip');
    bar.setSheets(
      SHEETS.filter((s) => s.id !== 'Trip'),
      'Budget',
    );
    expect(bar.confirming).toBeNull();
  });

  describe('ten thousand sheets', () => {
    const MANY = Array.from({ length: 10000 }, (_, i) => sheet(`Sheet ${i}`, i % 50));
    const VIEW = 360; // ten rows
    let bar;
    let list;
    beforeEach(() => {
      list = document.getElementById('sheet-list');
      Object.defineProperty(list, 'clientHeight', { configurable: true, value: VIEW });
      bar = new Sidebar(handlers, { storage: memoryStorage() });
      bar.setSheets(MANY, 'Sheet 3');
    });
    const shownIds = () => [...list.children].map((row) => row.dataset.id);
    const scrollTo = (top) => {
      list.scrollTop = top;
      list.dispatchEvent(new Event('scroll'));
    };
    const openOf = (id) => rowOf(id).querySelector('.sheet-open');

    test('only the rows in view and a few around are in the document, each placed in the whole list', () => {
      expect(list.getAttribute('role')).toBe('list');
      expect(shownIds()).toEqual(MANY.slice(0, 10 + OVERSCAN).map((s) => s.id));
      expect(list.style.getPropertyValue('--list-height')).toBe(`${listHeight(10000)}px`);
      const row = rowOf('Sheet 7');
      expect([row.getAttribute('aria-posinset'), row.getAttribute('aria-setsize'), row.style.top]).toEqual(['8', '10000', '252px']);
      expect(rowOf('Sheet 3').getAttribute('aria-current')).toBe('page');

      scrollTo(36 * 5000);
      expect(shownIds()).toEqual(MANY.slice(5000 - OVERSCAN, 5010 + OVERSCAN).map((s) => s.id));
      expect(rowOf('Sheet 5000').getAttribute('aria-posinset')).toBe('5001');
      expect(rowOf('Sheet 3')).toBeNull();

      // The search windows its matches the same way.
      scrollTo(0);
      type(document.getElementById('search'), 'sheet 99');
      expect(shownIds()).toEqual(
        MANY.filter((s) => s.id.includes('et 99'))
          .slice(0, 10 + OVERSCAN)
          .map((s) => s.id),
      );
      expect(rowOf('Sheet 995').getAttribute('aria-setsize')).toBe('111');
    });

    test('scrolling changes the rows in place: no row leaves the document or moves in it', () => {
      scrollTo(36 * 100);
      const rows = [...list.children];
      const moved = [];
      const observer = new MutationObserver((records) => moved.push(...records));
      observer.observe(list, { childList: true });
      // Less than a view, more than the rows kept beyond its edges, then a long jump and back.
      for (const row of [112, 130, 5000, 4990, 100]) {
        scrollTo(36 * row);
        expect(shownIds()).toEqual(MANY.slice(row - OVERSCAN, row + 10 + OVERSCAN).map((s) => s.id));
        for (const row of list.children) {
          const place = Number(row.getAttribute('aria-posinset')) - 1;
          expect([row.querySelector('.sheet-name').textContent, row.querySelector('.sheet-meta').textContent, row.style.top]).toEqual([
            MANY[place].id,
            linesLabel(MANY[place].lines),
            `${rowTop(place)}px`,
          ]);
          expect(row.querySelector('.sheet-delete').getAttribute('aria-label')).toBe(`Delete “${MANY[place].id}”`);
        }
      }
      moved.push(...observer.takeRecords());
      observer.disconnect();
      expect(moved.length).toBe(0);
      expect([...list.children].every((row, i) => row === rows[i])).toBe(true);
      scrollTo(0);
      expect(rowOf('Sheet 3').getAttribute('aria-current')).toBe('page');
      expect(rowOf('Sheet 4').hasAttribute('aria-current')).toBe(false);
    });

    test('a new list changes the rows in place: unchanged rows and the focus stay', () => {
      const before = rowOf('Sheet 1');
      openOf('Sheet 2').focus();
      const focused = document.activeElement;
      const next = MANY.map((s) => (s.id === 'Sheet 1' ? { ...s, lines: 99 } : s)).filter((s) => s.id !== 'Sheet 0');
      bar.setSheets([sheet('Fresh'), ...next], 'Sheet 3');
      expect(rowOf('Sheet 1')).toBe(before);
      expect(before.querySelector('.sheet-meta').textContent).toBe('99 lines');
      expect(before.getAttribute('aria-posinset')).toBe('2');
      expect(document.activeElement).toBe(focused);
      expect(shownIds().slice(0, 3)).toEqual(['Fresh', 'Sheet 1', 'Sheet 2']);
      expect(rowOf('Sheet 0')).toBeNull();
    });

    test('arrows, Home, End and the page keys move between rows and bring them into view', () => {
      openOf('Sheet 0').focus();
      key(document.activeElement, { key: 'ArrowDown' });
      expect(document.activeElement).toBe(openOf('Sheet 1'));
      key(document.activeElement, { key: 'End' });
      expect(document.activeElement).toBe(openOf('Sheet 9999'));
      expect(list.scrollTop).toBe(rowTop(9999) + ROW_HEIGHT - VIEW);
      key(document.activeElement, { key: 'ArrowUp' });
      expect(document.activeElement).toBe(openOf('Sheet 9998'));
      key(document.activeElement, { key: 'PageUp' });
      expect(document.activeElement).toBe(openOf('Sheet 9989'));
      key(document.activeElement, { key: 'Home' });
      expect(document.activeElement).toBe(openOf('Sheet 0'));
      expect(list.scrollTop).toBe(0);
      key(document.activeElement, { key: 'ArrowUp' });
      expect(document.activeElement).toBe(openOf('Sheet 0'));

      // Scrolled far away, the focused row and its neighbours stay in the document.
      scrollTo(36 * 7000);
      expect(document.activeElement).toBe(openOf('Sheet 0'));
      expect(shownIds().slice(0, 2)).toEqual(['Sheet 0', 'Sheet 1']);
      key(document.activeElement, { key: 'ArrowDown' });
      expect(document.activeElement).toBe(openOf('Sheet 1'));
      expect(list.scrollTop).toBe(36);
    });

    test('renaming and deleting a row out of view bring it into view first', () => {
      scrollTo(36 * 4000);
      bar.rename('Sheet 20');
      expect(list.scrollTop).toBe(rowTop(20));
      expect(document.activeElement.className).toBe('rename-input');
      // A scroll while the field is open keeps its row.
      scrollTo(36 * 6000);
      expect(rowOf('Sheet 20').querySelector('.rename')).not.toBeNull();
      key(document.activeElement, { key: 'Escape' });
      expect(document.activeElement).toBe(openOf('Sheet 20'));
      expect(list.scrollTop).toBe(rowTop(20));
      bar.askDelete('Sheet 9000');
      expect(document.activeElement).toBe(rowOf('Sheet 9000').querySelector('.confirm-cancel'));
    });
  });

  test('the delete button hides under a rename field; its tooltip is drawn by the page', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    const remove = rowOf('Trip').querySelector('.sheet-delete');
    expect(remove.dataset.tip).toBe('Delete');
    expect(remove.hasAttribute('title')).toBe(false);
    bar.rename('Trip');
    expect(rowOf('Trip').classList.contains('renaming')).toBe(true);
    key(document.querySelector('.rename-input'), { key: 'Escape' });
    expect(rowOf('Trip').classList.contains('renaming')).toBe(false);
  });

  test('context menu: keyboard position under the row, kept inside the window, arrows wrap, Escape closes', () => {
    const bar = new Sidebar(handlers, { storage: memoryStorage() });
    bar.setSheets(SHEETS, 'Budget');
    const row = rowOf('Old budget');
    row.getBoundingClientRect = () => ({ left: 10, top: 40, right: 240, bottom: 74, width: 230, height: 34 });
    const size = (el) => {
      Object.defineProperty(el, 'offsetWidth', { value: 150 });
      Object.defineProperty(el, 'offsetHeight', { value: 90 });
    };
    const append = document.body.append.bind(document.body);
    vi.spyOn(document.body, 'append').mockImplementation((...nodes) => {
      nodes.forEach((n) => n.classList?.contains('context-menu') && size(n));
      append(...nodes);
    });

    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 0, clientY: 0 }));
    let menu = document.querySelector('.context-menu');
    expect([menu.style.left, menu.style.top]).toEqual(['22px', '74px']);
    expect([...menu.children].map((e) => e.textContent)).toEqual(['Open', 'Rename', 'Delete\u2026']);
    expect(document.activeElement.textContent).toBe('Open');
    key(menu, { key: 'ArrowUp' });
    expect(document.activeElement.textContent).toBe('Delete\u2026');
    key(menu, { key: 'ArrowDown' });
    expect(document.activeElement.textContent).toBe('Open');
    key(menu, { key: 'Escape' });
    expect(document.querySelector('.context-menu')).toBeNull();
    expect(document.activeElement).toBe(rowOf('Old budget').querySelector('.sheet-open'));

    row.dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: window.innerWidth - 5, clientY: window.innerHeight - 5 }),
    );
    menu = document.querySelector('.context-menu');
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 158}px`, `${window.innerHeight - 98}px`]);
    [...menu.children][2].click();
    expect(document.querySelector('.context-menu')).toBeNull();
    expect(rowOf('Old budget').classList.contains('confirming')).toBe(true);
  });
});
