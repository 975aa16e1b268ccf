// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { TAB_KEY } from './settings-page.js';
import { GLOBALS_DELAY, tildePath } from './settings-sheets.js';
import { $, byName, click, fakeCore, keydown, memoryStorage, startPage, tick, useSettingsPage } from '../testing/settings-harness.js';

useSettingsPage();

describe('global variables', () => {
  const area = () => byName('Global variables');

  const type = (text) => {
    area().value = text;
    area().dispatchEvent(new Event('input'));
  };

  test('saved 400 ms after the last key', async () => {
    const core = fakeCore();
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    area().focus();
    type('rate = 1');
    await vi.advanceTimersByTimeAsync(GLOBALS_DELAY - 1);
    type('rate = 12');
    await vi.advanceTimersByTimeAsync(GLOBALS_DELAY - 1);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(core.api.updateSettings.mock.calls).toEqual([[{ globals: 'rate = 12' }]]);
  });

  test('Escape right after typing saves at once and closes the window', async () => {
    const core = fakeCore();
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    area().focus();
    type('vat = 19%');
    keydown(area(), { key: 'Escape', code: 'Escape' });
    await tick();
    expect(core.api.updateSettings.mock.calls).toEqual([[{ globals: 'vat = 19%' }]]);
    expect(core.host.closeWindow).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(GLOBALS_DELAY);
    expect(core.api.updateSettings).toHaveBeenCalledTimes(1);
  });

  test('a change from elsewhere does not replace what is being typed, but shows once the area is left', async () => {
    const core = fakeCore({ globals: 'a = 1' });
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    expect(area().value).toBe('a = 1');
    area().focus();
    await core.deliver('settings-changed', { ...core.settings, globals: 'b = 2' });
    expect(area().value).toBe('a = 1');
    area().blur();
    expect(area().value).toBe('b = 2');
    await core.deliver('settings-changed', { ...core.settings, globals: 'c = 3' });
    expect(area().value).toBe('c = 3');
  });

  test('a refused text shows the message and, once the area is left, the stored text', async () => {
    const core = fakeCore({ globals: 'a = 1' });
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    core.refuse = 'Couldn’t write settings.json: No space left on device (os error 28)';
    area().focus();
    type('a = 2');
    area().blur();
    await tick();
    expect(area().parentElement.querySelector('.error-line').textContent).toBe(
      'Couldn’t write settings.json: No space left on device (os error 28)',
    );
    expect(area().value).toBe('a = 1');
  });

  test.each([
    ['the page going away', () => window.dispatchEvent(new Event('pagehide'))],
    [
      'the window being hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      },
    ],
  ])('%s saves the typed text at once', async (_, hide) => {
    const core = fakeCore();
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    area().focus();
    type('tax = 8%');
    try {
      hide();
      await tick();
    } finally {
      delete document.visibilityState;
    }
    expect(core.api.updateSettings.mock.calls).toEqual([[{ globals: 'tax = 8%' }]]);
  });

  test('an unchanged text sends nothing', async () => {
    const core = fakeCore({ globals: 'a = 1' });
    await startPage(core, { storage: memoryStorage({ [TAB_KEY]: 'sheets' }) });
    area().focus();
    type('a = 1');
    area().blur();
    await vi.advanceTimersByTimeAsync(GLOBALS_DELAY);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
  });
});

describe('sheets folder', () => {
  test.each([
    ['/home/user/Sheets', '/home/user', '~/Sheets'],
    ['/home/user', '/home/user', '~'],
    ['/home/user/', '/home/user', '~'],
    ['/home/user2/x', '/home/user', '/home/user2/x'],
    ['/home/user/Sheets', '/home/user/', '~/Sheets'],
    ['/home/user/Sheets', null, '/home/user/Sheets'],
    ['/srv/x', '/', '/srv/x'],
    ['/srv/x', '//', '/srv/x'],
  ])('tildePath(%j, %j)', (path, home, shown) => {
    expect(tildePath(path, home)).toBe(shown);
  });

  test('the box shows the folder under the home folder, and the full path until the home folder is known', async () => {
    const core = fakeCore();
    let answer;
    core.host.homeDir = () => new Promise((r) => (answer = r));
    await startPage(core);
    expect($('.folder-path').textContent).toBe('/home/user/Sheets');
    answer('/home/user');
    await tick();
    expect($('.folder-path').textContent).toBe('~/Sheets');
    expect($('.folder-box').title).toBe('/home/user/Sheets');
    await core.deliver('settings-changed', { ...core.settings, sheetsFolder: '/media/usb/sheets' });
    expect($('.folder-path').textContent).toBe('/media/usb/sheets');
  });

  test('a cancelled choice fetches nothing; a chosen folder brings the settings', async () => {
    const core = fakeCore();
    await startPage(core);
    const change = [...document.querySelectorAll('.button')].find((b) => b.textContent === 'Change…');
    let answer;
    core.api.chooseSheetsFolder.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    change.click();
    expect(change.disabled).toBe(true);
    answer(null);
    await tick();
    expect(change.disabled).toBe(false);
    expect(core.api.getSettings).toHaveBeenCalledTimes(1);

    core.api.chooseSheetsFolder.mockImplementationOnce(async () => {
      core.settings = { ...core.settings, sheetsFolder: '/home/user/Dropbox/Sheets' };
      return '/home/user/Dropbox/Sheets';
    });
    await click(change);
    expect(core.api.getSettings).toHaveBeenCalledTimes(2);
    expect($('.folder-path').textContent).toBe('~/Dropbox/Sheets');

    core.api.chooseSheetsFolder.mockRejectedValueOnce('Couldn’t use /x as the sheets folder: Read-only file system (os error 30)');
    await click(change);
    expect($('.folder-row').nextElementSibling.textContent).toBe(
      'Couldn’t use /x as the sheets folder: Read-only file system (os error 30)',
    );
    expect(change.disabled).toBe(false);
  });

  test('“Show in file manager” asks the core and shows its failure', async () => {
    const core = fakeCore();
    await startPage(core);
    const link = [...document.querySelectorAll('.link')].find((b) => b.textContent === 'Show in file manager');
    await click(link);
    expect(core.api.revealSheetsFolder).toHaveBeenCalledTimes(1);
    core.api.revealSheetsFolder.mockRejectedValueOnce('Couldn’t show the sheets folder: no file manager');
    await click(link);
    expect($('.folder-row').nextElementSibling.textContent).toBe('Couldn’t show the sheets folder: no file manager');
  });
});
