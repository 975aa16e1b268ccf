// Global shortcut texts as the Settings page records and shows them: reading an accelerator,
// the labels of shortcuts and keys, and what a key press means to a recording. Keys are taken by
// their physical code ("KeyK"), never by the character they type.
import { acceleratorLabel, acceleratorSeparator, platform } from '../shared/platform.js';
import keys from './shortcut-keys.json';

// Modifiers in the order the accelerators name them.
const MODIFIERS = ['Control', 'Alt', 'Shift', 'Super'];
const MODIFIER_WORDS = {
  control: 'Control',
  ctrl: 'Control',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  super: 'Super',
  command: 'Super',
  cmd: 'Super',
  meta: 'Super',
  // On Linux these mean Control, as the core grabs them; a label saying Super would name
  // another key than the one that works.
  commandorcontrol: 'Control',
  cmdorctrl: 'Control',
  cmdorcontrol: 'Control',
  commandorctrl: 'Control',
};

// Every key a shortcut can name, by its code, as the core's table has them (a core test holds
// the two to each other), and those a press cannot record: Escape cancels the recording, and the
// lock, system and media keys are left to settings.json.
const NOT_RECORDED = new Set(keys.notRecorded);
const FUNCTION_KEYS = new Set(keys.keys.filter((code) => /^F[0-9]+$/.test(code)));

/** The key codes a shortcut may end in. */
export const RECORDABLE = new Set(keys.keys.filter((code) => !NOT_RECORDED.has(code)));

// Keys that only change others: pressing one alone leaves the recording waiting.
const MODIFIER_CODES = new Set([
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'ShiftLeft',
  'ShiftRight',
  'MetaLeft',
  'MetaRight',
  'OSLeft',
  'OSRight',
  'CapsLock',
  'Fn',
  'FnLock',
]);

/**
 * Reads an accelerator text such as "Control+Alt+KeyK": {modifiers (in the order Control, Alt,
 * Shift, Super), key}, or null when it names no key or more than one.
 */
export function parseAccelerator(text) {
  const parts = String(text ?? '')
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  if (parts.length === 0) return null;
  const held = new Set();
  let key = null;
  for (const part of parts) {
    const modifier = MODIFIER_WORDS[part.toLowerCase()];
    if (modifier) {
      held.add(modifier);
    } else if (key === null) {
      key = part;
    } else {
      return null;
    }
  }
  if (key === null) return null;
  return { modifiers: MODIFIERS.filter((m) => held.has(m)), key };
}

const KEY_LABELS = {
  Space: 'Space',
  Enter: '↩',
  NumpadEnter: '⌤',
  Tab: '⇥',
  Backspace: '⌫',
  Delete: '⌦',
  Home: '↖',
  End: '↘',
  PageUp: '⇞',
  PageDown: '⇟',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  NumpadAdd: '+',
  NumpadSubtract: '-',
  NumpadMultiply: '*',
  NumpadDivide: '/',
  NumpadDecimal: '.',
  NumpadEqual: '=',
};

/** The label of a key code, the same on every platform ("KeyK" is "K", "Numpad7" "Num 7"). */
export function keyLabel(code) {
  if (Object.hasOwn(KEY_LABELS, code)) return KEY_LABELS[code];
  const short = /^(?:Key|Digit)(.)$/u.exec(code);
  if (short) return short[1];
  const numpad = /^Numpad([0-9])$/.exec(code);
  if (numpad) return `Num ${numpad[1]}`;
  return code;
}

/** What a recorder button shows for a stored shortcut text ("None" for an empty one). */
export function shortcutLabel(text, p = platform) {
  const parsed = parseAccelerator(text);
  if (!parsed) return acceleratorLabel(text, p);
  return [...parsed.modifiers.map((m) => acceleratorLabel(m, p)), keyLabel(parsed.key)].join(acceleratorSeparator(p));
}

/** What a recorder shows while modifiers are held: "Ctrl+Alt+…", or "Press keys…" for none. */
export function pendingLabel(modifiers, p = platform) {
  if (modifiers.length === 0) return 'Press keys…';
  return `${acceleratorLabel(modifiers.join('+'), p)}${acceleratorSeparator(p)}…`;
}

/** The hint under a recorder when a key was pressed without a modifier. */
export function modifierHint(p = platform) {
  const keys = p === 'mac' ? '⌘ ⌥ ⌃ ⇧' : `Ctrl, Alt, Shift, ${p === 'windows' ? 'Win' : 'Super'}`;
  return `Use at least one of ${keys}, or an F-key.`;
}

/** The modifiers a key event holds, in accelerator order. */
export function heldModifiers(event) {
  const flags = [event.ctrlKey, event.altKey, event.shiftKey, event.metaKey];
  return MODIFIERS.filter((_, i) => flags[i]);
}

// The modifier each modifier key is.
const MODIFIER_OF_CODE = {
  ControlLeft: 'Control',
  ControlRight: 'Control',
  AltLeft: 'Alt',
  AltRight: 'Alt',
  ShiftLeft: 'Shift',
  ShiftRight: 'Shift',
  MetaLeft: 'Super',
  MetaRight: 'Super',
  OSLeft: 'Super',
  OSRight: 'Super',
};

/**
 * The modifiers still held after a key release. Some engines report the released modifier key
 * as still held in its own release event, so that one is left out.
 */
export function modifiersAfterRelease(event) {
  const released = MODIFIER_OF_CODE[event.code];
  return heldModifiers(event).filter((m) => m !== released);
}

/**
 * What a key press means to a recording: {kind: "cancel"}, {kind: "clear"}, {kind: "pending",
 * modifiers}, {kind: "needs-modifier"} or {kind: "set", accelerator}.
 */
export function classifyKey(event) {
  const code = event.code;
  const modifiers = heldModifiers(event);
  if (code === 'Escape') return { kind: 'cancel' };
  if ((code === 'Backspace' || code === 'Delete') && modifiers.length === 0) return { kind: 'clear' };
  if (MODIFIER_CODES.has(code) || !RECORDABLE.has(code)) return { kind: 'pending', modifiers };
  if (modifiers.length === 0 && !FUNCTION_KEYS.has(code)) return { kind: 'needs-modifier' };
  return { kind: 'set', accelerator: [...modifiers, code].join('+') };
}
