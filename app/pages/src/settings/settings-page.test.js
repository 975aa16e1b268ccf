// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { TAB_KEY } from './settings-page.js';
import {
  $,
  byName,
  checked,
  click,
  errorUnder,
  fakeCore,
  keydown,
  memoryStorage,
  pressed,
  segment,
  startPage,
  tick,
  useSettingsPage,
} from '../testing/settings-harness.js';

useSettingsPage();

describe('start', () => {
  test('a failure to load the settings leaves only its text', async () => {
    const core = fakeCore();
    core.api.getSettings.mockRejectedValue('Couldn’t read settings.json: Permission denied (os error 13)');
    await startPage(core);
    expect($('#app').textContent).toBe('Couldn’t load the settings: Couldn’t read settings.json: Permission denied (os error 13)');
    expect(core.listen).not.toHaveBeenCalled();
  });

  test('the theme follows the settings and every change of them', async () => {
    const core = fakeCore({ theme: 'dark' });
    await startPage(core);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.dataset.platform).toBe('linux');
    await core.deliver('settings-changed', { ...core.settings, theme: 'light' });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(pressed('Light')).toBe(true);
  });

  test('Escape closes the window; a failure to close is written to the console', async () => {
    const core = fakeCore();
    await startPage(core);
    const event = keydown(document.body, { key: 'Escape', code: 'Escape' });
    await tick();
    expect(event.defaultPrevented).toBe(true);
    expect(core.host.closeWindow).toHaveBeenCalledTimes(1);
    keydown(document.body, { key: 'Escape', code: 'Escape', shiftKey: true });
    await tick();
    expect(core.host.closeWindow).toHaveBeenCalledTimes(1);
    core.host.closeWindow.mockRejectedValue('no window');
    keydown(document.body, { key: 'Escape', code: 'Escape' });
    await tick();
    expect(console.error).toHaveBeenCalledWith('close settings failed', 'no window');
  });

  test('pressing on the header moves the window, pressing on a tab does not', async () => {
    const core = fakeCore();
    await startPage(core);
    $('.title').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    $('#tab-editor .tab-label').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    await tick();
    expect(core.host.startDragging).toHaveBeenCalledTimes(1);
  });
});

describe('tabs', () => {
  const shownPanels = () => [...document.querySelectorAll('[role=tabpanel]')].filter((p) => !p.hidden).map((p) => p.id);

  test.each([
    ['calc', 'Calculation', 'panel-calc'],
    ['foo', 'General', 'panel-general'],
    [null, 'General', 'panel-general'],
  ])('stored tab %j shows %s', async (stored, title, panel) => {
    await startPage(fakeCore(), { storage: memoryStorage(stored ? { [TAB_KEY]: stored } : {}) });
    expect($('#settings-title').textContent).toBe(title);
    expect(shownPanels()).toEqual([panel]);
  });

  test('a storage that fails counts as nothing stored and nothing is remembered', async () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    await startPage(fakeCore(), { storage });
    await click($('#tab-sheets'));
    expect($('#settings-title').textContent).toBe('Sheets');
  });

  test('a click shows the tab and remembers it; only the shown tab takes the Tab key', async () => {
    const storage = memoryStorage();
    await startPage(fakeCore(), { storage });
    await click($('#tab-editor'));
    expect(storage.data.get(TAB_KEY)).toBe('editor');
    expect(shownPanels()).toEqual(['panel-editor']);
    expect([...document.querySelectorAll('[role=tab]')].map((t) => [t.getAttribute('aria-selected'), t.tabIndex])).toEqual([
      ['false', -1],
      ['true', 0],
      ['false', -1],
      ['false', -1],
    ]);
  });

  test.each([
    ['general', 'ArrowRight', 'editor'],
    ['sheets', 'ArrowRight', 'general'],
    ['general', 'ArrowLeft', 'sheets'],
    ['calc', 'ArrowLeft', 'editor'],
    ['calc', 'Home', 'general'],
    ['editor', 'End', 'sheets'],
  ])('from %s, %s shows and focuses %s', async (from, key, to) => {
    await startPage(fakeCore(), { storage: memoryStorage({ [TAB_KEY]: from }) });
    $(`#tab-${from}`).focus();
    const event = keydown($(`#tab-${from}`), { key });
    expect(event.defaultPrevented).toBe(true);
    expect(shownPanels()).toEqual([`panel-${to}`]);
    expect(document.activeElement).toBe($(`#tab-${to}`));
  });
});

describe('controls', () => {
  test('a switch shows its new value at once and sends its key', async () => {
    const core = fakeCore();
    await startPage(core);
    const button = byName('Open Mirel at login');
    button.click();
    expect(checked('Open Mirel at login')).toBe(true);
    await tick();
    expect(core.api.updateSettings).toHaveBeenCalledWith({ openAtLogin: true });
    expect(core.settings.openAtLogin).toBe(true);
  });

  test('a refused switch turns back and shows the core’s message; the next change clears it', async () => {
    const core = fakeCore();
    await startPage(core);
    core.refuse = 'Couldn’t change Keep on Top: no window manager';
    const button = byName('Keep on top of other windows');
    button.click();
    expect(checked('Keep on top of other windows')).toBe(true);
    await tick();
    expect(checked('Keep on top of other windows')).toBe(false);
    expect(errorUnder(button).textContent).toBe('Couldn’t change Keep on Top: no window manager');
    expect(errorUnder(button).hidden).toBe(false);
    core.refuse = null;
    button.click();
    expect(errorUnder(button).hidden).toBe(true);
    await tick();
    expect(checked('Keep on top of other windows')).toBe(true);
  });

  test('clicking the pressed segment sends nothing; another segment sends its value with its type', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(segment('Up to 6'));
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    await click(segment('Up to 2'));
    expect(core.api.updateSettings).toHaveBeenCalledWith({ decimals: 2 });
    await click(segment('1,024 bytes'));
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ kbBytes: 1024 });
    expect([pressed('Up to 2'), pressed('Up to 6'), pressed('1,024 bytes')]).toEqual([true, false, true]);
  });

  test('selects send their value (the size as a number) and go back when refused', async () => {
    const core = fakeCore();
    await startPage(core);
    const size = byName('Size');
    size.value = '18';
    size.dispatchEvent(new Event('change'));
    await tick();
    expect(core.api.updateSettings).toHaveBeenCalledWith({ fontSize: 18 });
    const font = byName('Font');
    font.value = 'menlo';
    font.dispatchEvent(new Event('change'));
    await tick();
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ font: 'menlo' });
    core.refuse = 'Invalid value for font: unknown variant';
    font.value = 'system';
    font.dispatchEvent(new Event('change'));
    await tick();
    expect(font.value).toBe('menlo');
    expect(errorUnder(font).textContent).toBe('Invalid value for font: unknown variant');
  });

  test('every control follows a change made elsewhere', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('settings-changed', { ...core.settings, keepOnTop: true, showIn: 'dock', fontSize: 16, numberFormat: 'space' });
    expect(checked('Keep on top of other windows')).toBe(true);
    expect(pressed('Taskbar only')).toBe(true);
    expect(pressed('1 234,56')).toBe(true);
    expect(byName('Size').value).toBe('16');
  });

  test('the labels and notes of the tabs, in order', async () => {
    await startPage(fakeCore());
    const labels = [...document.querySelectorAll('.section-label')].map((l) => l.textContent).filter(Boolean);
    expect(labels).toEqual([
      'Startup',
      'Show Mirel in',
      'Keyboard shortcuts',
      'Window',
      'Updates',
      'Appearance',
      'Font',
      'Line spacing',
      'Editing',
      'Number format',
      'Decimal places',
      '1 KB equals',
      'Date format',
      'Clicking a result copies',
      'Sheets folder',
      'Global variables',
      'New sheets',
    ]);
    for (const name of [
      'Reopen the last sheet',
      'Hide when Mirel loses focus',
      'Check for updates automatically',
      'Syntax highlighting',
      'Show line numbers',
      'Highlight the current line',
      'Accept both separators when typing',
      'Include the unit when copying',
      'Start new sheets with today’s date as a header',
      'Record shortcut for show or hide window',
      'Record shortcut for quick calc panel',
    ]) {
      expect(byName(name), name).toBeTruthy();
    }
    expect(document.body.textContent).toContain(
      'Tray only keeps Mirel off the taskbar. With taskbar only, closing the window quits Mirel.',
    );
    expect($('.link').textContent).toBe('Restart to update');
    expect([...document.querySelectorAll('.link')].map((l) => l.textContent)).toContain('Show in file manager');
  });
});
