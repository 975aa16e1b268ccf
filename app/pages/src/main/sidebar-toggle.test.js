// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SidebarToggle } from './sidebar-toggle.js';
import { memoryStorage } from '../testing/fake-core.js';

describe('the sidebar toggle', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <div id="app" class="app">
        <button id="toggle-sidebar" aria-controls="sidebar"></button>
        <nav id="sidebar" aria-label="Sheets"></nav>
      </div>`;
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const start = (storage) =>
    new SidebarToggle({
      app: document.getElementById('app'),
      sidebar: document.getElementById('sidebar'),
      toggle: document.getElementById('toggle-sidebar'),
      storage,
    });

  test.each([
    [{ 'mirel.sidebarOpen': 'false' }, 'closed'],
    [{ 'mirel.sidebarOpen': 'true' }, 'open'],
    [{ 'mirel.sidebarOpen': 'no' }, 'open'],
    [{}, 'open'],
  ])('stored %j starts %s, without writing back', (stored, state) => {
    const storage = memoryStorage(stored);
    start(storage);
    expect(document.getElementById('app').dataset.sidebar).toBe(state);
    expect(document.getElementById('sidebar').hidden).toBe(state === 'closed');
    expect(storage.data).toEqual(new Map(Object.entries(stored)));
  });

  test('unreadable storage starts open; the toggle stores the choice; a failed write is ignored', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    const bar = start(broken);
    expect(bar.isOpen()).toBe(true);
    document.getElementById('toggle-sidebar').click();
    expect(bar.isOpen()).toBe(false);
    expect(document.getElementById('toggle-sidebar').getAttribute('aria-expanded')).toBe('false');

    const storage = memoryStorage({ 'mirel.sidebarOpen': 'false' });
    const other = start(storage);
    other.setOpen(true);
    expect(other.isOpen()).toBe(true);
    expect(storage.data.get('mirel.sidebarOpen')).toBe('true');
  });

  test('a narrow window collapses the open list without storing it; widening brings it back', () => {
    const listeners = [];
    const query = { matches: true, addEventListener: (_type, listener) => listeners.push(listener) };
    vi.stubGlobal('matchMedia', () => query);
    try {
      const resize = (narrow) => {
        query.matches = narrow;
        for (const listener of listeners) listener();
      };
      const storage = memoryStorage();
      const toggle = document.getElementById('toggle-sidebar');
      const bar = start(storage);
      expect([bar.isOpen(), toggle.getAttribute('aria-expanded')]).toEqual([false, 'false']);
      resize(false);
      expect(bar.isOpen()).toBe(true);
      resize(true);
      expect(bar.isOpen()).toBe(false);
      expect(storage.data.size).toBe(0);
      // Asked for in the narrow window, the list opens and the choice is stored.
      toggle.click();
      expect([bar.isOpen(), storage.data.get('mirel.sidebarOpen')]).toEqual([true, 'true']);
      // Closed by the user, it stays closed when the window widens.
      toggle.click();
      resize(false);
      expect([bar.isOpen(), storage.data.get('mirel.sidebarOpen')]).toEqual([false, 'false']);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
