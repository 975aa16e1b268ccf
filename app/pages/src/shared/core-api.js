// The core's commands and events as the pages call them: one member per command (and the
// clipboard write), each returning the promise of the reply.
import { invoke, listen, writeClipboardText } from './host-calls.js';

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
  // `folder`, when given, is the sheets folder the sheet was opened from, for the saves of a sheet
  // whose folder is being left (the core then saves into that folder).
  saveSheet: (id, text, folder) => invoke('save_sheet', folder === undefined ? { id, text } : { id, text, folder }),
  // Saves the text the core keeps for the window under `version` (document-sync.js); the reply
  // {needsText: true} says it keeps none, and nothing was saved.
  saveKeptText: (id, version, folder) => invoke('save_sheet', folder === undefined ? { id, version } : { id, version, folder }),
  // Every line's result of `src`. The sheet id goes along also when null, so the core knows the
  // text belongs to no sheet.
  evaluate: (src, sheetId = null) => invoke('evaluate', { src, sheetId }),
  // A call of the document protocol (document-sync.js): `request` is {version, text, want}.
  evaluateDocument: (request, sheetId = null) => invoke('evaluate', { ...request, sheetId }),
  chooseSheetsFolder: () => invoke('choose_sheets_folder'),
  revealSheetsFolder: () => invoke('reveal_sheets_folder'),
  // The texts kept at earlier exits that no start announced yet, {folder, files} (each file is
  // given once), and the file manager showing their folder.
  keptTexts: () => invoke('kept_texts'),
  revealKeptTexts: () => invoke('reveal_kept_texts'),
  openSettings: () => invoke('open_settings'),
  openCheatsheet: () => invoke('open_cheatsheet'),
  toggleMainWindow: () => invoke('toggle_main_window'),
  hideQuickPanel: () => invoke('hide_quick_panel'),
  quickAddToSheet: (line) => invoke('quick_add_to_sheet', { line }),
  suspendShortcuts: (suspended) => invoke('suspend_shortcuts', { suspended }),
  // {unavailable: [setting keys]}: the configured shortcuts that could not be registered.
  shortcutStatus: () => invoke('shortcut_status'),
  updateStatus: () => invoke('update_status'),
  checkForUpdates: () => invoke('check_for_updates'),
  installUpdate: () => invoke('install_update'),
  writeClipboard: (text) => writeClipboardText(text),
});

/** Calls `handler` with the payload of every core event `name`; resolves to the unlisten call. */
export function onCoreEvent(name, handler) {
  return listen(name, handler);
}
