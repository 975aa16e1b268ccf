// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { openContextMenu } from './context-menu.js';

const key = (target, name) => target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
const menuShown = () => document.querySelector('.context-menu');

describe('the context menu', () => {
  let chosen;
  let back;
  const open = (event = { clientX: 30, clientY: 40 }, anchor = null) =>
    openContextMenu({
      label: 'Budget',
      items: [
        ['Open', () => chosen.push('open')],
        ['Delete…', () => chosen.push('delete'), 'danger'],
      ],
      event,
      anchor,
      onBack: () => back++,
    });

  beforeEach(() => {
    vi.useFakeTimers();
    chosen = [];
    back = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  test('a menu of items at the pointer, the first focused; choosing one closes it first', () => {
    open();
    const menu = menuShown();
    expect([menu.getAttribute('role'), menu.getAttribute('aria-label')]).toEqual(['menu', 'Budget']);
    expect([menu.style.left, menu.style.top]).toEqual(['30px', '40px']);
    expect([...menu.children].map((e) => [e.textContent, e.className, e.getAttribute('role')])).toEqual([
      ['Open', 'menu-item', 'menuitem'],
      ['Delete…', 'menu-item danger', 'menuitem'],
    ]);
    expect(document.activeElement.textContent).toBe('Open');
    key(menu, 'ArrowDown');
    key(menu, 'ArrowDown');
    expect(document.activeElement.textContent).toBe('Open');
    menu.children[1].click();
    expect(menuShown()).toBeNull();
    expect([chosen, back]).toEqual([['delete'], 0]);
  });

  test('from the keyboard under its anchor; Tab and Escape close it and go back', () => {
    const anchor = document.createElement('div');
    anchor.getBoundingClientRect = () => ({ left: 10, top: 40, right: 240, bottom: 74, width: 230, height: 34 });
    for (const leave of ['Escape', 'Tab']) {
      open({ clientX: 0, clientY: 0 }, anchor);
      expect([menuShown().style.left, menuShown().style.top]).toEqual(['22px', '74px']);
      key(menuShown(), leave);
      expect(menuShown()).toBeNull();
    }
    expect([chosen, back]).toEqual([[], 2]);
  });

  test('a press outside or the window losing the focus closes it, from the next turn on', () => {
    const outside = document.createElement('button');
    document.body.append(outside);
    open();
    outside.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(menuShown()).not.toBeNull();
    vi.advanceTimersByTime(0);
    menuShown().children[0].dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(menuShown()).not.toBeNull();
    outside.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(menuShown()).toBeNull();

    open();
    vi.advanceTimersByTime(0);
    window.dispatchEvent(new Event('blur'));
    expect(menuShown()).toBeNull();

    // Closed by its caller before the next turn: nothing is left listening.
    const close = open();
    close();
    close();
    vi.advanceTimersByTime(0);
    expect([menuShown(), chosen, back]).toEqual([null, [], 0]);
  });
});
