// Whether the main window's sidebar is open: the toggle button's choice, kept in local storage,
// and the window's width, which keeps an open sidebar collapsed for as long as the window is narrow.

const OPEN_KEY = 'mirel.sidebarOpen';
// Windows narrower than this keep the list collapsed: beside it, the editor's text would have
// less than about 280 px (the results column at its narrowest, 200 px, and line numbers on).
const NARROW_WINDOW = '(max-width: 799px)';

export class SidebarToggle {
  /** `app` carries the state (data-sidebar), `sidebar` is shown or hidden, `toggle` switches it. */
  constructor({ app, sidebar, toggle, storage }) {
    this.app = app;
    this.sidebar = sidebar;
    this.toggle = toggle;
    this.storage = storage;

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
  }

  isOpen() {
    return this.app.dataset.sidebar === 'open';
  }

  /** Opens or closes the sidebar; the user's choice (`store`) is remembered. */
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
}
