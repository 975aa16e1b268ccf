// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from 'vitest';
import { coreApi, onCoreEvent } from './core-api.js';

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
    await coreApi.saveKeptText('a', 7);
    await coreApi.evaluate('1 + 1');
    await coreApi.evaluate('2', 'Budget');
    await coreApi.evaluateDocument({ version: 1, text: '4', want: { lines: null, since: null } }, 'Budget');
    await coreApi.evaluateDocument({ version: 2, text: { base: 1, changes: [[0, 1, '5']] }, want: { lines: [0, 9], since: 3 } });
    await coreApi.suspendShortcuts(true);
    await coreApi.shortcutStatus();
    await coreApi.quickAddToSheet('5 km');
    await coreApi.writeClipboard('42');
    await coreApi.saveSheet('a', 'text', '/old/sheets');
    await coreApi.saveKeptText('a', 7, '/old/sheets');
    await coreApi.keptTexts();
    await coreApi.revealKeptTexts();
    expect(calls).toEqual([
      ['get_settings', {}],
      ['update_settings', { patch: { theme: 'dark' } }],
      ['rename_sheet', { id: 'a', name: 'b' }],
      ['save_sheet', { id: 'a', text: 'text' }],
      ['save_sheet', { id: 'a', version: 7 }],
      ['evaluate', { src: '1 + 1', sheetId: null }],
      ['evaluate', { src: '2', sheetId: 'Budget' }],
      ['evaluate', { version: 1, text: '4', want: { lines: null, since: null }, sheetId: 'Budget' }],
      ['evaluate', { version: 2, text: { base: 1, changes: [[0, 1, '5']] }, want: { lines: [0, 9], since: 3 }, sheetId: null }],
      ['suspend_shortcuts', { suspended: true }],
      ['shortcut_status', {}],
      ['quick_add_to_sheet', { line: '5 km' }],
      ['clipboard', '42'],
      ['save_sheet', { id: 'a', text: 'text', folder: '/old/sheets' }],
      ['save_sheet', { id: 'a', version: 7, folder: '/old/sheets' }],
      ['kept_texts', {}],
      ['reveal_kept_texts', {}],
    ]);
    expect(Object.keys(coreApi)).toHaveLength(28);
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
    expect(calls).toEqual([
      ['listen', 'sheets-changed'],
      ['unlisten', 'sheets-changed'],
    ]);
  });
});
