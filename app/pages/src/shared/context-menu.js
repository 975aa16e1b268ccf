// A small context menu: a column of items at the pointer, or under an element when opened from
// the keyboard, kept inside the window. The arrows move between the items (wrapping), Escape and
// Tab close it and give the focus back; a press outside it or the window losing the focus closes it.
import { button } from './page-helpers.js';

/**
 * Opens a menu labelled `label` with `items` ([text, act, className]) for the pointer event
 * `event`; one opened from the keyboard (no event, or one at 0, 0) goes under `anchor`. Choosing
 * an item closes the menu and runs its `act`; Escape and Tab close it and call `onBack`. Returns
 * the menu's close call.
 */
export function openContextMenu({ label, items, event, anchor = null, onBack = () => {} }) {
  const menu = document.createElement('div');
  menu.className = 'context-menu';
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', label);
  const cleanup = [];
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    for (const undo of cleanup) undo();
    menu.remove();
  };

  const elements = items.map(([text, act, className = '']) => {
    const element = button(`menu-item ${className}`.trim(), text);
    element.setAttribute('role', 'menuitem');
    element.tabIndex = -1;
    element.addEventListener('click', () => {
      close();
      act();
    });
    return element;
  });
  menu.append(...elements);
  document.body.append(menu);

  let x = event?.clientX ?? 0;
  let y = event?.clientY ?? 0;
  if (x === 0 && y === 0) {
    // Opened from the keyboard: under the anchor, a little in from its left edge.
    const box = (anchor ?? menu).getBoundingClientRect();
    x = box.left + 12;
    y = box.bottom;
  }
  menu.style.left = `${Math.min(x, window.innerWidth - menu.offsetWidth - 8)}px`;
  menu.style.top = `${Math.min(y, window.innerHeight - menu.offsetHeight - 8)}px`;

  menu.addEventListener('keydown', (key) => {
    const at = elements.indexOf(document.activeElement);
    if (key.key === 'ArrowDown' || key.key === 'ArrowUp') {
      key.preventDefault();
      const step = key.key === 'ArrowDown' ? 1 : elements.length - 1;
      elements[(Math.max(at, 0) + (at < 0 ? 0 : step)) % elements.length].focus();
    } else if (key.key === 'Escape' || key.key === 'Tab') {
      key.preventDefault();
      key.stopPropagation();
      close();
      onBack();
    }
  });
  elements[0].focus();

  // From the next turn on, so the press that opened the menu does not close it.
  const timer = setTimeout(() => {
    if (!open) return;
    const outside = (press) => {
      if (!menu.contains(press.target)) close();
    };
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('blur', close, { once: true });
    cleanup.push(() => document.removeEventListener('pointerdown', outside, true));
    cleanup.push(() => window.removeEventListener('blur', close));
  }, 0);
  cleanup.push(() => clearTimeout(timer));
  return close;
}
