// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  acceleratorLabel,
  applyTheme,
  commandKeyLabel,
  copyText,
  coreApi,
  defaultSettings,
  detectPlatform,
  fileManagerName,
  fontStack,
  isModKey,
  onCoreEvent,
  platform,
  resolveTheme,
  settingsDefaults,
  trashName,
} from './copy.js';
import { latestOnly } from './latest.js';
import { isPlainEscape } from './dismiss.js';

describe('platform', () => {
  test('the pages under test run on Linux', () => {
    expect(platform).toBe('linux');
  });

  test.each([
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', platform: 'Linux x86_64' }, 'linux'],
    [{ userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', platform: 'Win32' }, 'windows'],
    [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', platform: 'MacIntel' }, 'mac'],
    [{ userAgent: 'Mozilla/5.0 (X11; FreeBSD amd64)', platform: 'FreeBSD' }, 'mac'],
    [{}, 'mac'],
  ])('%j is %s', (nav, expected) => {
    expect(detectPlatform(nav)).toBe(expected);
  });

  test('labels by platform', () => {
    expect([commandKeyLabel('linux'), commandKeyLabel('windows'), commandKeyLabel('mac')]).toEqual(['Ctrl', 'Ctrl', '⌘']);
    expect([trashName('linux'), trashName('windows'), trashName('mac')]).toEqual(['Trash', 'Recycle Bin', 'Trash']);
    expect([fileManagerName('linux'), fileManagerName('windows'), fileManagerName('mac')]).toEqual([
      'file manager',
      'File Explorer',
      'Finder',
    ]);
    expect(trashName()).toBe('Trash');
  });

  test.each([
    ['linux', { ctrlKey: true, metaKey: false }, true],
    ['linux', { ctrlKey: true, metaKey: true }, false],
    ['linux', { ctrlKey: false, metaKey: true }, false],
    ['mac', { ctrlKey: false, metaKey: true }, true],
    ['mac', { ctrlKey: true, metaKey: true }, false],
    ['windows', { ctrlKey: true, metaKey: false }, true],
  ])('isModKey on %s with %j is %s', (p, event, expected) => {
    expect(isModKey(event, p)).toBe(expected);
  });

  test.each([
    ['Control+Alt+Space', 'linux', 'Ctrl+Alt+Space'],
    ['Super+KeyK', 'linux', 'Super+K'],
    ['CmdOrCtrl+Shift+F5', 'linux', 'Ctrl+Shift+F5'],
    ['Alt+Shift+Space', 'mac', '⌥ ⇧ Space'],
    ['Control+Command+KeyK', 'mac', '⌃ ⌘ K'],
    ['Super+KeyK', 'windows', 'Win+K'],
    ['Option+Cmd+Digit1', 'windows', 'Alt+Win+Digit1'],
    ['', 'linux', 'None'],
    [undefined, 'mac', 'None'],
  ])('acceleratorLabel(%j, %s) is %j', (text, p, expected) => {
    expect(acceleratorLabel(text, p)).toBe(expected);
  });
});

describe('theme and fonts', () => {
  test('resolveTheme', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
    expect(resolveTheme('dark', false)).toBe('dark');
  });

  test('applyTheme follows the desktop on "system" only, with one listener', () => {
    const listeners = [];
    const query = { matches: false, addEventListener: (type, fn) => listeners.push([type, fn]) };
    const spy = vi.spyOn(window, 'matchMedia').mockImplementation(() => query);
    const root = document.documentElement;
    const desktop = (dark) => {
      query.matches = dark;
      for (const [, fn] of listeners) fn({ matches: dark });
    };

    applyTheme('system');
    expect(root.dataset.theme).toBe('light');
    desktop(true);
    expect(root.dataset.theme).toBe('dark');

    desktop(false);
    applyTheme('dark');
    expect(root.dataset.theme).toBe('dark');
    desktop(false);
    expect(root.dataset.theme).toBe('dark');

    applyTheme('system');
    expect(root.dataset.theme).toBe('light');
    expect(listeners).toHaveLength(1);
    expect(spy).toHaveBeenCalledWith('(prefers-color-scheme: dark)');
    spy.mockRestore();
  });

  test('fontStack', () => {
    expect(fontStack('jetbrains')).toBe("'JetBrains Mono', ui-monospace, Menlo, monospace");
    expect(fontStack('sfmono')).toBe("ui-monospace, 'SF Mono', Menlo, monospace");
    expect(fontStack('menlo')).toBe('Menlo, Monaco, monospace');
    expect(fontStack('system')).toBe("-apple-system, BlinkMacSystemFont, 'Helvetica Neue', system-ui, sans-serif");
    expect(fontStack('comic')).toBeUndefined();
    expect(fontStack('toString')).toBeUndefined();
  });
});

describe('defaultSettings', () => {
  test('has every setting but sheetsFolder, with the core defaults on Linux', () => {
    expect(Object.keys(defaultSettings)).toEqual([
      'openAtLogin', 'reopenLastSheet', 'showIn', 'shortcutShow', 'shortcutQuick', 'keepOnTop',
      'hideOnBlur', 'checkUpdates', 'theme', 'font', 'fontSize', 'lineSpacing',
      'syntaxHighlighting', 'lineNumbers', 'highlightCurrentLine', 'numberFormat',
      'acceptBothSeparators', 'decimals', 'kbBytes', 'dateFormat', 'copyAs', 'copyIncludesUnit',
      'globals', 'newSheetDateHeader',
    ]);
    expect(defaultSettings.shortcutShow).toBe('Control+Alt+Space');
    expect(defaultSettings.shortcutQuick).toBe('Control+Alt+Shift+Space');
    expect(Object.isFrozen(defaultSettings)).toBe(true);
  });

  test('mac shortcuts', () => {
    expect(settingsDefaults('mac').shortcutShow).toBe('Alt+Space');
    expect(settingsDefaults('mac').shortcutQuick).toBe('Alt+Shift+Space');
  });
});

describe('copyText', () => {
  const value = (formatted, plain, unit) => ({ kind: 'value', display: formatted, error: null, copy: { formatted, plain, unit } });
  const settings = (copyAs, copyIncludesUnit) => ({ copyAs, copyIncludesUnit });

  test.each([
    [value('1,234.5', '1234.5', null), settings('formatted', true), '1,234.5'],
    [value('1,234.5', '1234.5', null), settings('plain', true), '1234.5'],
    [value('12.5', '12.5', '%'), settings('formatted', true), '12.5%'],
    [value('1.5', '1.5', 'GB'), settings('formatted', true), '1.5 GB'],
    [value('1,500', '1500', 'days'), settings('plain', true), '1500 days'],
    [value('1,500', '1500', 'days'), settings('plain', false), '1500'],
    [{ kind: 'value', display: 'Friday, 25 December 2026', error: null, copy: null }, settings('plain', true), 'Friday, 25 December 2026'],
    [{ kind: 'empty', display: null, error: null, copy: null }, settings('plain', true), null],
    [{ kind: 'header', display: null, error: null, copy: null }, settings('plain', true), null],
    [{ kind: 'error', display: null, error: 'incomplete expression', copy: null }, settings('plain', true), null],
  ])('%j with %j gives %j', (result, s, expected) => {
    expect(copyText(result, s)).toBe(expected);
  });
});

describe('coreApi and onCoreEvent through the host', () => {
  afterEach(() => {
    delete window.mirelHost;
  });

  const fakeHost = (reply) => {
    const calls = [];
    window.mirelHost = {
      invoke: (command, args) => {
        calls.push([command, args]);
        return reply(command, args);
      },
      listen: (event, handler) => {
        calls.push(['listen', event]);
        handler({ hello: event });
        return Promise.resolve(() => calls.push(['unlisten', event]));
      },
      writeClipboardText: (text) => {
        calls.push(['clipboard', text]);
        return Promise.resolve(null);
      },
    };
    return calls;
  };

  test('each member sends its command with its arguments', async () => {
    const calls = fakeHost(() => Promise.resolve('ok'));
    await coreApi.getSettings();
    await coreApi.updateSettings({ theme: 'dark' });
    await coreApi.renameSheet('a', 'b');
    await coreApi.saveSheet('a', 'text');
    await coreApi.evaluate('1 + 1');
    await coreApi.evaluate('2', 'Budget');
    await coreApi.suspendShortcuts(true);
    await coreApi.quickAddToSheet('5 km');
    await coreApi.writeClipboard('42');
    expect(calls).toEqual([
      ['get_settings', {}],
      ['update_settings', { patch: { theme: 'dark' } }],
      ['rename_sheet', { id: 'a', name: 'b' }],
      ['save_sheet', { id: 'a', text: 'text' }],
      ['evaluate', { src: '1 + 1', sheetId: null }],
      ['evaluate', { src: '2', sheetId: 'Budget' }],
      ['suspend_shortcuts', { suspended: true }],
      ['quick_add_to_sheet', { line: '5 km' }],
      ['clipboard', '42'],
    ]);
    expect(Object.keys(coreApi)).toHaveLength(23);
  });

  test('the reply resolves the promise and the core message rejects it', async () => {
    fakeHost((command) => (command === 'open_sheet' ? Promise.reject('Couldn’t open “x”: gone') : Promise.resolve([1])));
    await expect(coreApi.listSheets()).resolves.toEqual([1]);
    await expect(coreApi.openSheet('x')).rejects.toBe('Couldn’t open “x”: gone');
  });

  test('without the host every call rejects with a message', async () => {
    await expect(coreApi.getSettings()).rejects.toMatch(/page interface/);
    await expect(onCoreEvent('settings-changed', () => {})).rejects.toMatch(/page interface/);
  });

  test('onCoreEvent passes payloads and resolves with the unlisten function', async () => {
    const calls = fakeHost(() => Promise.resolve(null));
    const seen = [];
    const stop = await onCoreEvent('sheets-changed', (payload) => seen.push(payload));
    stop();
    expect(seen).toEqual([{ hello: 'sheets-changed' }]);
    expect(calls).toEqual([['listen', 'sheets-changed'], ['unlisten', 'sheets-changed']]);
  });
});

describe('latestOnly', () => {
  const deferred = () => {
    let resolve, reject;
    const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
    return { promise, resolve, reject };
  };

  test('a call that settles after a newer one started gives nothing', async () => {
    const guard = latestOnly();
    const first = deferred();
    const second = deferred();
    const a = guard(first.promise);
    const b = guard(second.promise);
    second.resolve('second');
    first.resolve('first');
    await expect(b).resolves.toBe('second');
    await expect(a).resolves.toBeUndefined();
  });

  test('only the newest call passes on its failure', async () => {
    const guard = latestOnly();
    const first = deferred();
    const second = deferred();
    const a = guard(first.promise);
    const b = guard(second.promise);
    first.reject('stale');
    second.reject('fresh');
    await expect(a).resolves.toBeUndefined();
    await expect(b).rejects.toBe('fresh');
  });

  test('calls in turn each get their value; guards are independent', async () => {
    const guard = latestOnly();
    const other = latestOnly();
    await expect(guard(Promise.resolve(1))).resolves.toBe(1);
    const pending = guard(Promise.resolve(2));
    await expect(other(Promise.resolve(3))).resolves.toBe(3);
    await expect(pending).resolves.toBe(2);
  });
});

describe('isPlainEscape', () => {
  const key = (init) => new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, ...init });

  test.each([
    [{}, true],
    [{ key: 'Enter' }, false],
    [{ shiftKey: true }, false],
    [{ ctrlKey: true }, false],
    [{ altKey: true }, false],
    [{ metaKey: true }, false],
    [{ isComposing: true }, false],
  ])('%j gives %s', (init, expected) => {
    expect(isPlainEscape(key(init))).toBe(expected);
  });

  test('an Escape an earlier listener handled is not plain', () => {
    const event = key({});
    event.preventDefault();
    expect(isPlainEscape(event)).toBe(false);
  });
});
