// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { acceleratorLabel, commandKeyLabel, detectPlatform, fileManagerName, isModKey, platform, trashName } from './platform.js';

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
