// Shared page module: the platform and its labels, theme and fonts, the page-side default
// settings, the core's commands and events through the host, and the text a copied result puts
// on the clipboard. Every page imports it and loads its style sheet.
import './copy.css';

// ---- The host's page interface -------------------------------------------------------------
// The shell injects a frozen `window.mirelHost` into every page before the page's scripts run.
// Its calls answer with promises that reject with a message string.

const NO_HOST = 'The program’s page interface is missing';

function host() {
  const found = globalThis.window?.mirelHost;
  return found && typeof found.invoke === 'function' ? found : null;
}

function hostCall(name, ...args) {
  const h = host();
  if (!h || typeof h[name] !== 'function') return Promise.reject(NO_HOST);
  try {
    return Promise.resolve(h[name](...args));
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** Calls a core command by name; the promise rejects with the core's message string. */
export function invoke(command, args = {}) {
  return hostCall('invoke', command, args);
}

/** The application's version text. */
export const appVersion = () => hostCall('version');

/** The user's home folder. */
export const homeDir = () => hostCall('homeDir');

// ---- Platform --------------------------------------------------------------------------------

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

export const fileManagerName = (p = platform) =>
  p === 'mac' ? 'Finder' : p === 'windows' ? 'File Explorer' : 'file manager';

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

// ---- Theme and fonts -------------------------------------------------------------------------

/** "dark" or "light": "system" follows the desktop, "light" and "dark" stay as they are. */
export function resolveTheme(theme, systemIsDark) {
  if (theme === 'light' || theme === 'dark') return theme;
  return systemIsDark ? 'dark' : 'light';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
// The page's theme setting and whether it already follows the desktop's colour scheme.
const themeState = { setting: 'system', following: false };

/**
 * Applies a theme setting to the root element's `data-theme`. The first call attaches the one
 * listener that keeps a "system" page in step with the desktop for the rest of its life.
 */
export function applyTheme(theme) {
  themeState.setting = theme;
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  const root = document.documentElement;
  root.dataset.theme = resolveTheme(theme, query?.matches ?? false);
  if (query && !themeState.following) {
    themeState.following = true;
    query.addEventListener('change', (event) => {
      root.dataset.theme = resolveTheme(themeState.setting, event.matches);
    });
  }
}

const FONT_STACKS = {
  jetbrains: "'JetBrains Mono', ui-monospace, Menlo, monospace",
  sfmono: "ui-monospace, 'SF Mono', Menlo, monospace",
  menlo: 'Menlo, Monaco, monospace',
  system: "-apple-system, BlinkMacSystemFont, 'Helvetica Neue', system-ui, sans-serif",
};

/** The CSS font-family list of an editor font setting; undefined for an unknown value. */
export const fontStack = (font) => (Object.hasOwn(FONT_STACKS, font) ? FONT_STACKS[font] : undefined);

// ---- Settings --------------------------------------------------------------------------------

/** The page-side settings for a platform (all keys but `sheetsFolder`). */
export function settingsDefaults(p = platform) {
  const mac = p === 'mac';
  return {
    openAtLogin: false,
    reopenLastSheet: true,
    showIn: 'both',
    shortcutShow: mac ? 'Alt+Space' : 'Control+Alt+Space',
    shortcutQuick: mac ? 'Alt+Shift+Space' : 'Control+Alt+Shift+Space',
    keepOnTop: false,
    hideOnBlur: false,
    checkUpdates: true,
    theme: 'system',
    font: 'jetbrains',
    fontSize: 14,
    lineSpacing: 'comfortable',
    syntaxHighlighting: true,
    lineNumbers: false,
    highlightCurrentLine: true,
    numberFormat: 'en',
    acceptBothSeparators: true,
    decimals: 6,
    kbBytes: 1000,
    dateFormat: 'long',
    copyAs: 'formatted',
    copyIncludesUnit: true,
    globals: '',
    newSheetDateHeader: false,
  };
}

/** The settings a page uses until the core's arrive. */
export const defaultSettings = Object.freeze(settingsDefaults());

// ---- Core commands and events ----------------------------------------------------------------

/** One member per core command (and the clipboard write); each returns the reply's promise. */
export const coreApi = Object.freeze({
  getSettings: () => invoke('get_settings'),
  updateSettings: (patch) => invoke('update_settings', { patch }),
  listSheets: () => invoke('list_sheets'),
  initialSheet: () => invoke('initial_sheet'),
  currentSheet: () => invoke('current_sheet'),
  createSheet: () => invoke('create_sheet'),
  renameSheet: (id, name) => invoke('rename_sheet', { id, name }),
  deleteSheet: (id) => invoke('delete_sheet', { id }),
  openSheet: (id) => invoke('open_sheet', { id }),
  saveSheet: (id, text) => invoke('save_sheet', { id, text }),
  // The sheet id goes along also when null, so the core knows the text belongs to no sheet.
  evaluate: (src, sheetId = null) => invoke('evaluate', { src, sheetId }),
  chooseSheetsFolder: () => invoke('choose_sheets_folder'),
  revealSheetsFolder: () => invoke('reveal_sheets_folder'),
  openSettings: () => invoke('open_settings'),
  openCheatsheet: () => invoke('open_cheatsheet'),
  toggleMainWindow: () => invoke('toggle_main_window'),
  hideQuickPanel: () => invoke('hide_quick_panel'),
  quickAddToSheet: (line) => invoke('quick_add_to_sheet', { line }),
  suspendShortcuts: (suspended) => invoke('suspend_shortcuts', { suspended }),
  updateStatus: () => invoke('update_status'),
  checkForUpdates: () => invoke('check_for_updates'),
  installUpdate: () => invoke('install_update'),
  writeClipboard: (text) => hostCall('writeClipboardText', text),
});

/** Calls `handler` with the payload of every core event `name`; resolves to the unlisten call. */
export function onCoreEvent(name, handler) {
  return hostCall('listen', name, handler);
}

// ---- Copy texts ------------------------------------------------------------------------------

/** The text that copying a line result puts on the clipboard, or null when there is none. */
export function copyText(result, settings) {
  if (result?.display == null) return null;
  const parts = result.copy;
  if (!parts) return result.display;
  const text = settings.copyAs === 'plain' ? parts.plain : parts.formatted;
  if (!settings.copyIncludesUnit || parts.unit == null) return text;
  return parts.unit === '%' ? `${text}%` : `${text} ${parts.unit}`;
}
