// The system the pages run on and what depends on it: the command key, key and accelerator
// labels, and the names of the trash and the file manager.

/** The system the pages run on: `windows`, `linux`, or `mac` for any other system. */
export function detectPlatform(nav = globalThis.navigator) {
  const text = `${nav?.userAgentData?.platform ?? ''} ${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`;
  if (/\bWin(dows|32|64)\b/.test(text)) return 'windows';
  if (/\bLinux\b/.test(text)) return 'linux';
  return 'mac';
}

export const platform = detectPlatform();

/** Writes the platform to the root element's `data-platform` (the title bars' inset uses it). */
export function applyPlatform(p = platform) {
  document.documentElement.dataset.platform = p;
}

/** Whether the command key is held: Meta without Control on `mac`, else Control without Meta. */
export function isModKey(event, p = platform) {
  return p === 'mac' ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

export const commandKeyLabel = (p = platform) => (p === 'mac' ? '⌘' : 'Ctrl');

export const trashName = (p = platform) => (p === 'windows' ? 'Recycle Bin' : 'Trash');

export const fileManagerName = (p = platform) => (p === 'mac' ? 'Finder' : p === 'windows' ? 'File Explorer' : 'file manager');

export const acceleratorSeparator = (p = platform) => (p === 'mac' ? ' ' : '+');

const KEY_LABELS = {
  mac: { alt: '⌥', shift: '⇧', control: '⌃', command: '⌘', commandOrControl: '⌘' },
  windows: { alt: 'Alt', shift: 'Shift', control: 'Ctrl', command: 'Win', commandOrControl: 'Ctrl' },
  linux: { alt: 'Alt', shift: 'Shift', control: 'Ctrl', command: 'Super', commandOrControl: 'Ctrl' },
};
const KEY_ROLES = {
  Alt: 'alt',
  Option: 'alt',
  Shift: 'shift',
  Control: 'control',
  Ctrl: 'control',
  Command: 'command',
  Cmd: 'command',
  Super: 'command',
  CommandOrControl: 'commandOrControl',
  CmdOrCtrl: 'commandOrControl',
};

/** The display text of an accelerator such as "Control+Alt+Space"; "None" when empty. */
export function acceleratorLabel(text, p = platform) {
  if (!text) return 'None';
  const labels = KEY_LABELS[p] ?? KEY_LABELS.mac;
  return text
    .split('+')
    .map((part) => {
      const role = Object.hasOwn(KEY_ROLES, part) ? KEY_ROLES[part] : null;
      if (role) return labels[role];
      return part.startsWith('Key') ? part.slice(3) : part;
    })
    .join(acceleratorSeparator(p));
}
