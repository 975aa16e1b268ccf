import { describe, expect, test } from 'vitest';
import {
  classifyKey,
  keyLabel,
  modifierHint,
  modifiersAfterRelease,
  parseAccelerator,
  pendingLabel,
  shortcutLabel,
} from './shortcut-keys.js';

describe('parseAccelerator', () => {
  test.each([
    ['Control+Alt+KeyK', ['Control', 'Alt'], 'KeyK'],
    [' shift + ctrl + Space ', ['Control', 'Shift'], 'Space'],
    ['cmd+option+KeyA', ['Alt', 'Super'], 'KeyA'],
    ['CmdOrCtrl+meta+F5', ['Control', 'Super'], 'F5'],
    ['CommandOrCtrl+Shift+KeyN', ['Control', 'Shift'], 'KeyN'],
    ['Alt+alt+Enter', ['Alt'], 'Enter'],
    ['F5', [], 'F5'],
    ['Control++KeyA', ['Control'], 'KeyA'],
  ])('%s', (text, modifiers, key) => {
    expect(parseAccelerator(text)).toEqual({ modifiers, key });
  });

  test.each(['', '  ', '+', 'Control+Alt', 'Control+KeyA+KeyB'])('%j gives nothing', (text) => {
    expect(parseAccelerator(text)).toBeNull();
  });
});

describe('labels', () => {
  test.each([
    ['Control+Alt+Space', 'linux', 'Ctrl+Alt+Space'],
    ['Control+Alt+KeyK', 'linux', 'Ctrl+Alt+K'],
    ['Control+Alt+Shift+Space', 'linux', 'Ctrl+Alt+Shift+Space'],
    ['Super+Digit7', 'linux', 'Super+7'],
    ['Super+KeyK', 'windows', 'Win+K'],
    ['Alt+Shift+Space', 'mac', '⌥ ⇧ Space'],
    ['Control+Backspace', 'linux', 'Ctrl+⌫'],
    ['Shift+Numpad4', 'linux', 'Shift+Num 4'],
    ['CmdOrCtrl+Shift+KeyN', 'linux', 'Ctrl+Shift+N'],
    ['F5', 'linux', 'F5'],
    ['', 'linux', 'None'],
    ['KeyA+KeyB', 'linux', 'A+B'],
  ])('shortcutLabel(%j) on %s', (text, p, label) => {
    expect(shortcutLabel(text, p)).toBe(label);
  });

  test.each([
    ['Enter', '↩'],
    ['NumpadEnter', '⌤'],
    ['ArrowLeft', '←'],
    ['Backquote', '`'],
    ['Backslash', '\\'],
    ['KeyK', 'K'],
    ['Digit0', '0'],
    ['Numpad9', 'Num 9'],
    ['NumpadAdd', '+'],
    ['F12', 'F12'],
    ['Insert', 'Insert'],
  ])('keyLabel(%s)', (code, label) => {
    expect(keyLabel(code)).toBe(label);
  });

  test('pendingLabel and modifierHint by platform', () => {
    expect(pendingLabel([], 'linux')).toBe('Press keys…');
    expect(pendingLabel(['Control', 'Alt'], 'linux')).toBe('Ctrl+Alt+…');
    expect(pendingLabel(['Shift'], 'linux')).toBe('Shift+…');
    expect(pendingLabel(['Control', 'Super'], 'mac')).toBe('⌃ ⌘ …');
    expect(modifierHint('linux')).toBe('Use at least one of Ctrl, Alt, Shift, Super, or an F-key.');
    expect(modifierHint('windows')).toBe('Use at least one of Ctrl, Alt, Shift, Win, or an F-key.');
    expect(modifierHint('mac')).toBe('Use at least one of ⌘ ⌥ ⌃ ⇧, or an F-key.');
  });
});

describe('classifyKey', () => {
  const key = (code, mods = '') => ({
    code,
    ctrlKey: mods.includes('c'),
    altKey: mods.includes('a'),
    shiftKey: mods.includes('s'),
    metaKey: mods.includes('m'),
  });
  test.each([
    ['Escape', '', { kind: 'cancel' }],
    ['Escape', 'ca', { kind: 'cancel' }],
    ['Backspace', '', { kind: 'clear' }],
    ['Delete', '', { kind: 'clear' }],
    ['Backspace', 'c', { kind: 'set', accelerator: 'Control+Backspace' }],
    ['Delete', 's', { kind: 'set', accelerator: 'Shift+Delete' }],
    ['ShiftLeft', 's', { kind: 'pending', modifiers: ['Shift'] }],
    ['ControlRight', 'ca', { kind: 'pending', modifiers: ['Control', 'Alt'] }],
    ['CapsLock', '', { kind: 'pending', modifiers: [] }],
    ['MediaPlayPause', 'c', { kind: 'pending', modifiers: ['Control'] }],
    ['Escape', 'm', { kind: 'cancel' }],
    ['KeyA', '', { kind: 'needs-modifier' }],
    ['Space', '', { kind: 'needs-modifier' }],
    ['F5', '', { kind: 'set', accelerator: 'F5' }],
    ['F24', '', { kind: 'set', accelerator: 'F24' }],
    ['KeyK', 'ca', { kind: 'set', accelerator: 'Control+Alt+KeyK' }],
    ['KeyA', 's', { kind: 'set', accelerator: 'Shift+KeyA' }],
    ['Space', 'mcsa', { kind: 'set', accelerator: 'Control+Alt+Shift+Super+Space' }],
    ['NumpadEnter', 'm', { kind: 'set', accelerator: 'Super+NumpadEnter' }],
  ])('%s with %j', (code, mods, outcome) => {
    expect(classifyKey(key(code, mods))).toEqual(outcome);
  });
});

test.each([
  // The released key's own flag, still set in its release event, does not count.
  ['AltLeft', { ctrlKey: true, altKey: true }, ['Control']],
  ['ControlRight', { ctrlKey: true }, []],
  ['MetaLeft', { metaKey: true, shiftKey: true }, ['Shift']],
  ['KeyK', { ctrlKey: true, altKey: true }, ['Control', 'Alt']],
  ['ShiftLeft', { ctrlKey: true }, ['Control']],
])('modifiers still held after releasing %s', (code, flags, held) => {
  expect(modifiersAfterRelease({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...flags })).toEqual(held);
});
