// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CALC_SAMPLE, EDITOR_SAMPLE } from './settings-previews.js';
import { SettingsPage, TAB_KEY } from './settings-page.js';
import { GLOBALS_DELAY, tildePath } from './settings-sheets.js';
import { fakeCore as sharedCore, memoryStorage, pageBody, valueResult as value } from './testing/fake-core.js';

const BODY = pageBody('settings.html');

// The shared core, checking a few values the way the real one does (`refuse` refuses any change)
// and answering evaluations as the previews need.
function fakeCore(settings = {}) {
  return sharedCore({
    settings,
    commands: {
      updateSettings: (core) => async (patch) => {
        const next = { ...core.settings, ...patch };
        if (![13, 14, 15, 16, 18].includes(next.fontSize)) throw `fontSize must be one of [13, 14, 15, 16, 18], not ${next.fontSize}`;
        for (const key of ['shortcutShow', 'shortcutQuick']) {
          const text = next[key];
          if (text && !/Control|Alt|Super/.test(text) && !/^(Shift\+)?F\d+$/.test(text))
            throw `“${text}” needs Ctrl, Alt or Super: without one it would block typing in other apps`;
        }
        if (core.refuse) throw core.refuse;
        core.settings = next;
        return next;
      },
      evaluate: (core) => async (src) =>
        src.split('\n').map((line) => {
          if (line === '4 GB in KB')
            return value(core.settings.numberFormat === 'ro' ? '4.000.000 KB' : '4,000,000 KB', {
              formatted: core.settings.numberFormat === 'ro' ? '4.000.000' : '4,000,000',
              plain: '4000000',
              unit: 'KB',
            });
          if (line === 'sum') return { kind: 'error', display: null, error: 'nothing to add up', copy: null };
          return value(`=${line}`);
        }),
    },
  });
}

let page;
let now;
async function startPage(core, { storage = memoryStorage(), platform = 'linux' } = {}) {
  page = new SettingsPage({ api: core.api, listen: core.listen, host: core.host, storage: () => storage, platform, now: () => now });
  await page.start();
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

const $ = (selector) => document.querySelector(selector);
const byName = (name) =>
  [...document.querySelectorAll('button, select, textarea, [role]')].find(
    (e) => e.getAttribute('aria-label') === name || (e.id && document.querySelector(`label[for="${e.id}"]`)?.textContent === name),
  );
const segment = (text) => [...document.querySelectorAll('.segment')].find((b) => b.textContent === text);
const pressed = (text) => segment(text).getAttribute('aria-pressed') === 'true';
const checked = (name) => byName(name).getAttribute('aria-checked') === 'true';
const errorUnder = (element) => element.closest('.control').querySelector('.error-line');
const click = async (element) => {
  element.click();
  await vi.advanceTimersByTimeAsync(0);
};
const keydown = (target, init) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};
const tick = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  now = Date.UTC(2026, 11, 17, 10, 0, 0);
  document.body.innerHTML = BODY;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  page?.stop();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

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

describe('shortcut recorder', () => {
  const recorder = () => byName('Record shortcut for show or hide window');
  const quickRecorder = () => byName('Record shortcut for quick calc panel');
  const press = async (target, code, mods = {}) => {
    const event = keydown(target, { code, key: code, ...mods });
    await tick();
    return event;
  };

  test('Control+Alt+K shows at once and sends the accelerator; the shortcuts are off while recording', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
    await click(recorder());
    expect(recorder().textContent).toBe('Press keys…');
    expect(recorder().getAttribute('aria-pressed')).toBe('true');
    expect(document.activeElement).toBe(recorder());
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true]]);
    await press(recorder(), 'ControlLeft', { ctrlKey: true });
    expect(recorder().textContent).toBe('Ctrl+…');
    await press(recorder(), 'AltLeft', { ctrlKey: true, altKey: true });
    expect(recorder().textContent).toBe('Ctrl+Alt+…');
    core.api.updateSettings.mockImplementationOnce(() => new Promise(() => {}));
    await press(recorder(), 'KeyK', { ctrlKey: true, altKey: true });
    expect(recorder().textContent).toBe('Ctrl+Alt+K');
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false]]);
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Control+Alt+KeyK' });
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
  });

  test('the release of the key that ended a recording does nothing to the button', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Space', { ctrlKey: true, altKey: true });
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
    const release = new KeyboardEvent('keyup', { code: 'Space', key: ' ', ctrlKey: true, altKey: true, bubbles: true, cancelable: true });
    recorder().dispatchEvent(release);
    expect(release.defaultPrevented).toBe(true);
    // A later Space press that the recording did not take is the button's as usual.
    const later = new KeyboardEvent('keyup', { code: 'Space', key: ' ', bubbles: true, cancelable: true });
    recorder().dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  test('a key release shows the modifiers still held', async () => {
    await startPage(fakeCore());
    await click(recorder());
    await press(recorder(), 'ControlLeft', { ctrlKey: true, altKey: true });
    recorder().dispatchEvent(new KeyboardEvent('keyup', { code: 'AltLeft', ctrlKey: true, bubbles: true }));
    expect(recorder().textContent).toBe('Ctrl+…');
  });

  test('Escape cancels the recording and leaves the window open', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    const event = await press(recorder(), 'Escape');
    expect(event.defaultPrevented).toBe(true);
    expect(core.host.closeWindow).not.toHaveBeenCalled();
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false]]);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
  });

  test('Backspace alone removes the shortcut; with Control it is recorded', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Backspace');
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ shortcutShow: '' });
    expect(recorder().textContent).toBe('None');
    await click(recorder());
    await press(recorder(), 'Backspace', { ctrlKey: true });
    expect(core.api.updateSettings).toHaveBeenLastCalledWith({ shortcutShow: 'Control+Backspace' });
    expect(recorder().textContent).toBe('Ctrl+⌫');
  });

  test('Shift alone waits, a letter alone asks for a modifier, F5 alone is recorded', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'ShiftLeft', { shiftKey: true });
    expect(recorder().textContent).toBe('Shift+…');
    await press(recorder(), 'KeyA');
    expect(recorder().textContent).toBe('Press keys…');
    expect(errorUnder(recorder()).textContent).toBe('Use at least one of Ctrl, Alt, Shift, Super, or an F-key.');
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    await press(recorder(), 'ControlLeft', { ctrlKey: true });
    expect(errorUnder(recorder()).hidden).toBe(true);
    await press(recorder(), 'F5');
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'F5' });
    expect(recorder().textContent).toBe('F5');
  });

  test('Shift+A passes the page and comes back with the core’s message', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'KeyA', { shiftKey: true });
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Shift+KeyA' });
    expect(errorUnder(recorder()).textContent).toBe(
      '“Shift+KeyA” needs Ctrl, Alt or Super: without one it would block typing in other apps',
    );
    expect(recorder().textContent).toBe('Ctrl+Alt+Space');
  });

  test('the other row’s shortcut is refused on the page; the same one again sends nothing', async () => {
    const core = fakeCore();
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'Space', { ctrlKey: true, altKey: true, shiftKey: true });
    expect(errorUnder(recorder()).textContent).toBe('Ctrl+Alt+Shift+Space is already used for “Quick calc panel”.');
    await click(quickRecorder());
    await press(quickRecorder(), 'Space', { ctrlKey: true, altKey: true, shiftKey: true });
    expect(core.api.updateSettings).not.toHaveBeenCalled();
    expect(errorUnder(quickRecorder()).hidden).toBe(true);
    expect(core.api.suspendShortcuts.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  test('Tab moves on and cancels; so do a click, another recorder, the window losing the focus and the page going away', async () => {
    const core = fakeCore();
    await startPage(core);
    const ends = () => core.api.suspendShortcuts.mock.calls.filter(([flag]) => !flag).length;

    await click(recorder());
    const tab = await press(recorder(), 'Tab');
    expect(tab.defaultPrevented).toBe(false);
    recorder().blur();
    await tick();
    expect([recorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 1]);

    await click(recorder());
    await click(recorder());
    expect([recorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 2]);

    await click(recorder());
    await click(quickRecorder());
    expect(recorder().getAttribute('aria-pressed')).toBe('false');
    expect(quickRecorder().getAttribute('aria-pressed')).toBe('true');
    expect(ends()).toBe(3);

    window.dispatchEvent(new Event('blur'));
    await tick();
    expect([quickRecorder().getAttribute('aria-pressed'), ends()]).toEqual(['false', 4]);

    await click(recorder());
    window.dispatchEvent(new Event('pagehide'));
    await tick();
    expect(ends()).toBe(5);
    expect(core.api.updateSettings).not.toHaveBeenCalled();
  });

  test('a failure to switch the shortcuts off or on is ignored', async () => {
    const core = fakeCore();
    core.api.suspendShortcuts.mockRejectedValue('Couldn’t register');
    await startPage(core);
    await click(recorder());
    await press(recorder(), 'KeyJ', { altKey: true });
    expect(core.api.updateSettings).toHaveBeenCalledWith({ shortcutShow: 'Alt+KeyJ' });
    expect(errorUnder(recorder()).hidden).toBe(true);
  });
});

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

describe('updates', () => {
  const status = (state, extra = {}) => ({ state, version: null, notes: null, error: null, checkedAt: null, ...extra });
  const checkNow = () => [...document.querySelectorAll('.button')].find((b) => b.textContent === 'Check now');
  const line = () => $('.update-status');
  // The status line's words, without the restart link when that is hidden.
  const lineText = () => (line().querySelector('.link').hidden ? line().querySelector('.status-text').textContent : line().textContent);

  test('idle hides the status line; the version line shows the version', async () => {
    await startPage(fakeCore());
    expect(line().hidden).toBe(true);
    expect(checkNow().disabled).toBe(false);
    expect($('.version').textContent).toBe('Mirel 0.2.0');
  });

  test('a failed version lookup leaves the version line hidden', async () => {
    const core = fakeCore();
    core.host.appVersion.mockRejectedValue('refused');
    await startPage(core);
    expect($('.version').hidden).toBe(true);
  });

  test('ready offers the restart; checking and downloading disable Check now', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('update-status', status('ready', { version: '0.3.0' }));
    expect(line().hidden).toBe(false);
    expect(lineText()).toBe('Mirel 0.3.0 is ready · Restart to update');
    expect($('.update-status .link').hidden).toBe(false);
    expect(checkNow().disabled).toBe(false);
    for (const state of ['checking', 'downloading']) {
      await core.deliver('update-status', status(state, { version: '0.3.0' }));
      expect(checkNow().disabled).toBe(true);
      expect($('.update-status .link').hidden).toBe(true);
    }
    expect(lineText()).toBe('Downloading Mirel 0.3.0…');
  });

  test('an event that arrives before the status reply wins', async () => {
    const core = fakeCore();
    let answer;
    core.api.updateStatus = () => new Promise((r) => (answer = r));
    const starting = startPage(core);
    await tick();
    await core.deliver('update-status', status('checking'));
    answer(status('idle'));
    await starting;
    expect(lineText()).toBe('Checking…');
  });

  test('the status reply’s failure shows under the row', async () => {
    const core = fakeCore();
    core.api.updateStatus.mockRejectedValue('');
    await startPage(core);
    expect(line().parentElement.nextElementSibling.textContent).toBe('Something went wrong.');
  });

  test('relative times are redrawn every 30 s', async () => {
    const core = fakeCore();
    core.api.updateStatus.mockResolvedValue(status('up-to-date', { checkedAt: now - 59_000 }));
    await startPage(core);
    expect(lineText()).toBe('Mirel is up to date · checked just now');
    now += 30_000;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(lineText()).toBe('Mirel is up to date · checked 1 minute ago');
  });

  test('Check now is disabled while the check runs and shows a failure', async () => {
    const core = fakeCore();
    await startPage(core);
    let answer;
    core.api.checkForUpdates.mockImplementationOnce(() => new Promise((_, reject) => (answer = reject)));
    checkNow().click();
    expect(checkNow().disabled).toBe(true);
    answer('the task was cancelled');
    await tick();
    expect(checkNow().disabled).toBe(false);
    expect(line().parentElement.nextElementSibling.textContent).toBe('the task was cancelled');
  });

  test('Restart to update installs and shows the install’s message', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('update-status', status('ready', { version: '0.3.0' }));
    core.api.installUpdate.mockRejectedValueOnce('There’s no downloaded update to install');
    const link = $('.update-status .link');
    link.click();
    expect(link.disabled).toBe(true);
    await tick();
    expect(core.api.installUpdate).toHaveBeenCalledTimes(1);
    expect(link.disabled).toBe(false);
    expect(line().parentElement.nextElementSibling.textContent).toBe('There’s no downloaded update to install');
  });
});

describe('previews', () => {
  const editorRows = () => [...document.querySelectorAll('.editor-preview .preview-row')];
  const calcResults = () => [...document.querySelectorAll('.calc-result')].map((r) => r.textContent);

  test('the editor preview evaluates its whole sample and shows lines 2 to 7', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(core.api.evaluate).toHaveBeenCalledWith(EDITOR_SAMPLE.join('\n'), null);
    expect(core.api.evaluate).toHaveBeenCalledWith(CALC_SAMPLE.join('\n'), null);
    const rows = editorRows();
    expect(rows.map((r) => r.querySelector('.code-text').textContent)).toEqual(EDITOR_SAMPLE.slice(1));
    expect(rows.map((r) => r.querySelector('.result-cell').textContent)).toEqual([
      '=# Budget',
      '=Drives: drives * 1.2k',
      '=Enclosure: 2.1k',
      '',
      '=prev - 10%   // Black Friday',
      '=arrives = today + 9 days',
    ]);
    expect(rows[3].querySelector('.result-cell').title).toBe('nothing to add up');
    expect(rows[4].classList.contains('current')).toBe(true);
  });

  test('the editor settings reach the preview', async () => {
    const core = fakeCore();
    await startPage(core);
    const body = $('.editor-preview-body');
    expect([body.style.fontSize, body.style.getPropertyValue('--row-h')]).toEqual(['14px', '30px']);
    expect(body.classList.contains('line-numbers')).toBe(false);
    expect(body.classList.contains('current-line')).toBe(true);
    await core.deliver('settings-changed', {
      ...core.settings,
      fontSize: 13,
      lineSpacing: 'compact',
      lineNumbers: true,
      highlightCurrentLine: false,
      syntaxHighlighting: false,
      font: 'menlo',
    });
    expect([body.style.fontSize, body.style.getPropertyValue('--row-h')]).toEqual(['13px', '20px']);
    expect(body.style.fontFamily).toContain('Menlo');
    expect(['line-numbers', 'current-line', 'plain'].map((c) => body.classList.contains(c))).toEqual([true, false, true]);
  });

  test('a change of number format redraws the calculation preview and its copy text', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(calcResults()[2]).toBe('4,000,000 KB');
    expect($('.calc-copied').textContent).toBe('4,000,000 KB');
    await click(segment('1.234,56'));
    expect(calcResults()[2]).toBe('4.000.000 KB');
    expect($('.calc-copied').textContent).toBe('4.000.000 KB');
    await click(segment('Plain number'));
    expect($('.calc-copied').textContent).toBe('4000000 KB');
    await click(byName('Include the unit when copying'));
    expect($('.calc-copied').textContent).toBe('4000000');
  });

  test('a stale evaluation is dropped and a failed one empties the results', async () => {
    const core = fakeCore();
    await startPage(core);
    const answers = [];
    core.api.evaluate.mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answers.push({ resolve, reject });
        }),
    );
    await core.deliver('settings-changed', { ...core.settings, decimals: 4 });
    await core.deliver('settings-changed', { ...core.settings, decimals: 2 });
    // Two refreshes of two previews: editor, calculation, editor, calculation.
    answers[3].resolve(CALC_SAMPLE.map((l) => value(`new ${l}`)));
    await tick();
    answers[1].resolve(CALC_SAMPLE.map((l) => value(`old ${l}`)));
    await tick();
    expect(calcResults()[0]).toBe('new 1.5k + 19%');
    answers[2].reject('engine stopped');
    await tick();
    expect(editorRows().map((r) => r.querySelector('.result-cell').textContent)).toEqual(['', '', '', '', '', '']);
    await core.deliver('settings-changed', { ...core.settings, decimals: 6 });
    answers[5].reject('engine stopped');
    await tick();
    expect(calcResults()).toEqual(['', '', '', '']);
    expect($('.calc-copied').textContent).toBe('—');
  });

  test('a line in error shows a dash with the error as tooltip', async () => {
    const core = fakeCore();
    core.api.evaluate.mockImplementation(async (src) =>
      src.split('\n').map((l, i) => (i === 1 ? { kind: 'error', display: null, error: 'division by zero', copy: null } : value(l))),
    );
    await startPage(core);
    const results = [...document.querySelectorAll('.calc-result')];
    expect([results[1].textContent, results[1].title]).toEqual(['—', 'division by zero']);
  });
});
