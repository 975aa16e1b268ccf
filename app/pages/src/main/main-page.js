// The main window's page: the open sheet on the page side (open, evaluate while typing, save
// after a pause, retry while saving fails), one queue for the sheet operations the user starts,
// the title bar, sidebar, footer and notices, and the core's events.
import { Annotation } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { Autosave } from './autosave.js';
import { announceKeptTexts, keptNow } from './kept-texts.js';
import { copyText } from '../shared/copy-text.js';
import { connectDragRegions } from '../shared/drag-regions.js';
import { liveEvaluation } from '../evaluation/live-evaluation.js';
import { byId, errorMessage } from '../shared/page-helpers.js';
import { acceleratorLabel, applyPlatform, isModKey, platform as hostPlatform } from '../shared/platform.js';
import { Sidebar } from './sheet-list.js';
import { checkSheetName } from './sheet-names.js';
import { applySettings, createState } from '../editor/sheet-editor.js';
import { linesLabel } from './sheet-row.js';
import { appendLineChange, diskChangeAction, middleDiff } from './sheet-text.js';
import { applyTheme } from '../shared/theme.js';
import { TitleBar } from './title-bar.js';
import './tooltip.css';
import './main-page.css';

export const EVALUATION_DELAY = 30;
export const AUTOSAVE_DELAY = 500;
export const SAVE_RETRY_DELAY = 5000;
export const NOTICE_TIME = 6000;

/** Marks a change taken from disk: it is shown but not saved. */
const fromDisk = Annotation.define();

/** The page's record of the open sheet. */
class SheetSession {
  constructor(page, id, name, text, canSave) {
    this.id = id;
    this.name = name;
    this.saved = text;
    this.canSave = canSave;
    // The sheets folder the sheet was opened from. Once the core has said it leaves that folder
    // (its hand-over before a folder change), the text typed until the new folder's sheet shows
    // still belongs here: it is saved into this folder by name and no longer evaluated as a
    // sheet's text, as the core may know a sheet of the same name in the new folder.
    this.folder = page.settings?.sheetsFolder;
    this.leaving = false;
    // This sheet's evaluations: the text goes with the sheet id while edits may be saved. Its
    // replies reach the editor only while the editor holds this sheet's state.
    this.live = liveEvaluation({
      // A piece of a text on its way is no sheet's text yet, nor is a text typed into a sheet of
      // the folder being left.
      send: (request, { piece }) => page.api.evaluateDocument(request, this.canSave && !this.leaving && !piece ? this.id : null),
      delay: EVALUATION_DELAY,
    });
    this.autosave = new Autosave({
      // The autosave may hold the editor's document rather than its text: a long text is then
      // put together once per save, not on every key, and not at all when the core keeps it
      // from its evaluation.
      save: async (value) => {
        await this.live.sent();
        const version = this.live.keptVersion(value);
        const from = this.leaving ? [this.folder] : [];
        if (version === null || (await page.api.saveKeptText(this.id, version, ...from))?.needsText) {
          await page.api.saveSheet(this.id, String(value), ...from);
        }
        this.saved = value;
      },
      delay: AUTOSAVE_DELAY,
      retryDelay: SAVE_RETRY_DELAY,
      onResult: (failure) => {
        if (failure === undefined) {
          if (this.autosave.idle) page.showSaveState(this, 'saved');
        } else {
          console.error(`saving ${this.id} failed`, failure);
          page.showSaveState(this, 'error', failure);
        }
      },
    });
  }
}

/** The sheet list as at start: the core's list, with the initial sheet first when it lacks it. */
const startList = (initial, list) => (list.some((sheet) => sheet.id === initial.id) ? list : [initial, ...list]);

/**
 * The list after the sheet `oldId` was renamed to `info`: the summary takes the old entry's place.
 * The core sends its new list before it answers the rename, so the list may already hold the new
 * id (where the core lists it) and no longer the old one; then that entry is replaced in place.
 * Only a list that holds neither gets the summary first.
 */
export function replaceRenamed(sheets, oldId, info) {
  let at = sheets.findIndex((sheet) => sheet.id === oldId);
  if (at < 0) at = sheets.findIndex((sheet) => sheet.id === info.id);
  if (at < 0) return [info, ...sheets];
  return sheets.flatMap((sheet, i) => (i === at ? [info] : sheet.id === info.id ? [] : [sheet]));
}

export class MainPage {
  /**
   * `api` has the members of `coreApi`; `listen` (name, handler) subscribes to a core event and
   * resolves when the subscription is in place; `windowCalls` (`startDragging`,
   * `toggleMaximize`) reach the window from the title bar's drag regions; `onHandOver` (handler)
   * registers what the page does when the program asks for its pending work.
   */
  constructor({ api, listen, platform = hostPlatform, windowCalls = {}, onHandOver = async () => {} }) {
    this.api = api;
    this.listen = listen;
    this.onHandOver = onHandOver;
    this.platform = platform;
    this.windowCalls = windowCalls;
    this.settings = null;
    this.sheets = [];
    this.current = null;
    this.view = null;
    this.titleBar = null;
    this.sidebar = null;
    this.noticeTimer = null;
    this.tail = Promise.resolve();
    this.creating = null;
    // The setting keys of the global shortcuts that could not be registered: the footer offers
    // no key that does nothing. An event is newer than the reply to the start's question.
    this.unavailableShortcuts = [];
    this.shortcutEventSeen = false;
    // The save of the keys typed into the sheet left while the next one was being opened.
    this.leftSaving = null;
    // Ends the page's document and window listeners (the tests start many pages in one document).
    this.listeners = new AbortController();
  }

  stop() {
    this.listeners.abort();
    this.current?.live.cancel();
    clearTimeout(this.noticeTimer);
    this.view?.destroy();
  }

  // ---- start ---------------------------------------------------------------------------------

  async start() {
    try {
      applyPlatform(this.platform);
      const settings = await this.api.getSettings();
      applyTheme(settings.theme);
      this.settings = settings;
      const { signal } = this.listeners;
      this.titleBar = new TitleBar({
        validateName: (name) => (this.current ? checkSheetName(name, this.current.id, this.sheets) : null),
        rename: async (name) => {
          if (this.current) await this.rename(this.current.id, name);
        },
        togglePin: () => this.togglePin(),
        openSettings: () => this.openSettings(),
        openCheatsheet: () => this.openCheatsheet(),
        installUpdate: () => this.installUpdate(),
        signal,
      });
      this.sidebar = new Sidebar({
        open: (id) => this.open(id),
        create: () => this.create(),
        rename: (id, name) => this.rename(id, name),
        remove: (id) => this.remove(id),
      });
      this.view = new EditorView({ parent: byId('sheet'), state: this.editorState('') });
      this.applyPageSettings(settings);

      await Promise.all([
        this.listen('settings-changed', (next) => this.onSettingsChanged(next)),
        this.listen('sheets-changed', (list) => this.onSheetsChanged(list)),
        this.listen('sheet-changed-on-disk', (change) => this.onDiskChange(change)),
        this.listen('append-line', (line) => this.append(line)),
        this.listen('new-sheet-requested', () => this.create()),
        this.listen('update-status', (status) => this.titleBar.setUpdate(status)),
        this.listen('shortcut-status', (status) => {
          this.shortcutEventSeen = true;
          this.showShortcutStatus(status);
        }),
        this.listen('text-kept', (kept) => this.notice(keptNow(kept))),
      ]);

      this.api.shortcutStatus().then(
        (status) => this.shortcutEventSeen || this.showShortcutStatus(status),
        (failure) => console.error('shortcut status failed', failure),
      );

      this.api.updateStatus().then(
        (status) => this.titleBar.setUpdate(status),
        (failure) => console.error('update status failed', failure),
      );

      byId('open-cheatsheet').addEventListener('click', () => this.openCheatsheet());
      document.addEventListener('keydown', (event) => this.onKey(event), { signal });
      connectDragRegions(this.windowCalls, { signal });

      // Pending edits are written at once when the window is hidden or the page goes away.
      document.addEventListener(
        'visibilitychange',
        () => {
          if (document.visibilityState === 'hidden') this.current?.autosave.flush();
        },
        { signal },
      );
      window.addEventListener('pagehide', () => this.current?.autosave.flush(), { signal });
      // Before the sheets folder changes, the program asks for the newest text: a key typed a
      // moment ago is not evaluated yet, so only the page holds it. It goes to the core now, while
      // the sheet is still in the folder it was typed in.
      this.onHandOver(() => this.handOver()).catch((failure) => console.error('hand-over not registered', failure));

      const [initial, list] = await Promise.all([this.api.initialSheet(), this.api.listSheets()]);
      this.sheets = startList(initial, list);
      // The list shows at once, without waiting for the first sheet's text.
      this.sidebar.setSheets(this.sheets, initial.id);
      await this.runSerial(() => this.showSheet(initial.id, initial.name));
      announceKeptTexts(this.api, { signal }).catch((failure) => console.error('kept texts failed', failure));
    } catch (failure) {
      console.error('start failed', failure);
      const status = byId('save-status');
      status.dataset.state = 'error';
      status.textContent = 'Failed to start';
      status.title = errorMessage(failure);
    }
  }

  // ---- settings ------------------------------------------------------------------------------

  applyPageSettings(settings) {
    this.settings = settings;
    applyTheme(settings.theme);
    applySettings(this.view, settings);
    this.titleBar.setPinned(settings.keepOnTop);
    this.showShortcutHint();
  }

  showShortcutStatus(status) {
    this.unavailableShortcuts = status?.unavailable ?? [];
    this.showShortcutHint();
  }

  /** The footer's key of the show shortcut: none when it is empty or could not be registered. */
  showShortcutHint() {
    const shortcut = this.settings.shortcutShow;
    const usable = Boolean(shortcut) && !this.unavailableShortcuts.includes('shortcutShow');
    byId('shortcut-hint').hidden = !usable;
    if (usable) byId('shortcut-kbd').textContent = acceleratorLabel(shortcut, this.platform);
  }

  onSettingsChanged(next) {
    const folderChanged = String(next.sheetsFolder) !== String(this.settings?.sheetsFolder);
    this.applyPageSettings(next);
    if (folderChanged) this.reopenAfterFolderChange();
    else this.evaluate();
  }

  togglePin() {
    return this.api.updateSettings({ keepOnTop: !this.settings.keepOnTop }).then(
      (settings) => this.applyPageSettings(settings),
      (failure) => this.notice(`Couldn’t change “Keep on top”: ${errorMessage(failure)}`),
    );
  }

  // ---- the editor ----------------------------------------------------------------------------

  /** A new editor state for `text`; with a session, its evaluations follow the edits. */
  editorState(text, session = null) {
    return createState({
      doc: text,
      settings: this.settings,
      copy: (result) => {
        const text = copyText(result, this.settings);
        return text == null ? Promise.resolve() : this.api.writeClipboard(text);
      },
      extensions: [session ? session.live.extension : [], EditorView.updateListener.of((update) => this.onEditorUpdate(update))],
    });
  }

  onEditorUpdate(update) {
    const session = this.current;
    if (!update.docChanged || !session) return;
    this.showLineCount();
    if (update.transactions.some((tr) => tr.annotation(fromDisk))) return;
    if (session.canSave) {
      session.autosave.change(update.state.doc);
      this.showSaveState(session, 'saving');
    }
  }

  /**
   * Hands the open sheet's newest text to the core when it has not saved it yet: evaluated now,
   * so that the core knows what the editor holds (the evaluation is sent first), and saved. The
   * core asks before it leaves the sheets folder, so the sheet is leaving from then on.
   */
  async handOver() {
    await this.leftSaving;
    const session = this.current;
    if (!session) return;
    if (!session.autosave.idle) {
      session.live.run();
      await session.autosave.flush();
    }
    session.leaving = true;
  }

  /** Evaluates the open sheet now; its reply is shown while the sheet is still open. */
  evaluate() {
    this.current?.live.run();
  }

  // Called on every edit: each part is written only when its text changes, so a key that keeps
  // the line count redraws neither the footer nor the list.
  showLineCount() {
    const count = this.view.state.doc.lines;
    const label = linesLabel(count);
    const element = byId('line-count');
    if (element.textContent !== label) element.textContent = label;
    this.sidebar.setCurrentLines(count);
  }

  showSaveState(session, state, failure) {
    if (session === this.current) this.titleBar.setSaveState(state, failure);
  }

  // ---- the queue of sheet operations ---------------------------------------------------------

  /** Runs `operation` after every earlier one has settled; its failure reaches only its caller. */
  runSerial(operation) {
    const result = this.tail.then(() => operation());
    this.tail = result.catch(() => {});
    return result;
  }

  /** Shows a sheet (unqueued: callers run it through the queue). */
  async showSheet(id, name) {
    const previous = this.current;
    if (previous) {
      previous.live.cancel();
      await previous.autosave.flush();
    }
    let text = '';
    let failure;
    try {
      text = await this.api.openSheet(id);
    } catch (error) {
      if (previous) {
        this.notice(`Couldn’t open that sheet: ${errorMessage(error)}`);
        return;
      }
      failure = error;
    }
    const shownName = name ?? this.sheets.find((sheet) => sheet.id === id)?.name ?? id;
    const session = new SheetSession(this, id, shownName, text, failure === undefined);
    this.current = session;
    this.view.setState(this.editorState(text, session));
    this.view.dispatch({ selection: { anchor: text.length }, scrollIntoView: true });
    // Keys typed while the sheet was being opened went to the sheet left: saved now, not after
    // the autosave pause, so that they reach its folder before the sheets folder can change
    // again (a hand-over waits for them). A sheet left is not tried again after that: every save
    // hands its text to the core first, which writes it back when the sheet is opened again or at
    // exit (or keeps it in a recovery file when the file is gone), while a retry timer for each
    // sheet left whose file was renamed or deleted outside would wake the page every few seconds
    // for as long as it runs.
    if (previous) this.leftSaving = previous.autosave.flush().then(() => previous.autosave.discard());

    this.titleBar.setName(shownName);
    if (failure === undefined) this.titleBar.setSaveState('saved');
    else this.titleBar.setSaveState('error', `Couldn’t open this sheet: ${errorMessage(failure)}. Changes won’t be saved.`);
    this.showLineCount();
    this.sidebar.setSheets(this.sheets, id);
    this.evaluate();
    this.view.focus();
  }

  open(id) {
    if (this.current && this.current.id === id) {
      this.view.focus();
      return Promise.resolve();
    }
    return this.runSerial(() => this.showSheet(id)).catch((failure) => this.notice(`Couldn’t open that sheet: ${errorMessage(failure)}`));
  }

  /** Puts a summary first in the list (a copy already there, from the core's list, goes). */
  putFirst(info) {
    this.sheets = [info, ...this.sheets.filter((sheet) => sheet.id !== info.id)];
  }

  create() {
    if (this.creating) return this.creating;
    const creation = this.runSerial(async () => {
      const info = await this.api.createSheet();
      this.putFirst(info);
      await this.showSheet(info.id, info.name);
    })
      .catch((failure) => this.notice(`Couldn’t create a sheet: ${errorMessage(failure)}`))
      .finally(() => {
        if (this.creating === creation) this.creating = null;
      });
    this.creating = creation;
    return creation;
  }

  rename(id, name) {
    return this.runSerial(async () => {
      const session = this.current && this.current.id === id ? this.current : null;
      if (session) await session.autosave.flush();
      const info = await this.api.renameSheet(id, name);
      this.sheets = replaceRenamed(this.sheets, id, info);
      if (session) {
        session.id = info.id;
        session.name = info.name;
        if (session === this.current) this.titleBar.setName(info.name);
      }
      this.sidebar.setSheets(this.sheets, this.current?.id);
    });
  }

  remove(id) {
    return this.runSerial(async () => {
      const before = this.sheets;
      const session = this.current && this.current.id === id ? this.current : null;
      if (session) {
        session.canSave = false;
        session.autosave.discard();
        await session.autosave.flush();
      }
      try {
        await this.api.deleteSheet(id);
      } catch (failure) {
        if (session) {
          session.canSave = true;
          session.autosave.change(this.view.state.doc.toString());
        }
        throw failure;
      }
      this.sheets = this.sheets.filter((sheet) => sheet.id !== id);
      if (!session) {
        this.sidebar.setSheets(this.sheets, this.current?.id);
        return;
      }
      this.current = null;
      session.live.cancel();
      this.sidebar.setSheets(this.sheets, null);
      // The sheet below the deleted one, or the one above when it was last.
      const at = before.findIndex((sheet) => sheet.id === id);
      const next = at < 0 ? before[0] : (before[at + 1] ?? before[at - 1]);
      if (next) {
        await this.showSheet(next.id, next.name);
        return;
      }
      // The delete itself succeeded: a failure to make the next sheet is not a failed delete.
      try {
        const info = await this.api.createSheet();
        this.putFirst(info);
        await this.showSheet(info.id, info.name);
      } catch (failure) {
        this.notice(`Couldn’t create a sheet: ${errorMessage(failure)}`);
      }
    });
  }

  append({ id, line }) {
    return this.runSerial(async () => {
      if (!this.current || this.current.id !== id) await this.showSheet(id);
      const session = this.current;
      if (!session || session.id !== id) throw new Error('the sheet isn’t open');
      const change = appendLineChange(this.view.state.doc.toString(), line);
      const end = change.from + change.insert.length;
      this.view.dispatch({
        changes: change,
        userEvent: 'input.append',
        effects: EditorView.scrollIntoView(end, { y: 'nearest' }),
      });
      await session.autosave.flush();
    }).catch((failure) => this.notice(`Couldn’t add the line: ${errorMessage(failure)}`));
  }

  reopenAfterFolderChange() {
    return this.runSerial(async () => {
      // The core wrote the unsaved texts into the old folder. What is typed from then until the
      // new folder's sheet shows is saved into the old folder by the session left (leaving).
      if (this.current) this.current.leaving = true;
      // A search typed for the old folder's sheets would hide the new folder's.
      this.sidebar.clearSearch();
      const [initial, list] = await Promise.all([this.api.initialSheet(), this.api.listSheets()]);
      this.sheets = startList(initial, list);
      await this.showSheet(initial.id, initial.name);
    }).catch((failure) => this.notice(`Couldn’t open the new sheets folder: ${errorMessage(failure)}`));
  }

  // ---- events that are not queued -------------------------------------------------------------

  onDiskChange({ id, text }) {
    const session = this.current;
    if (!session || session.id !== id) return;
    const editorText = this.view.state.doc.toString();
    const action = diskChangeAction({
      editorText,
      saved: String(session.saved),
      saving: !session.autosave.idle,
      diskText: text,
    });
    session.saved = text;
    if (action === 'replace') {
      this.view.dispatch({ changes: middleDiff(editorText, text), annotations: fromDisk.of(true) });
      if (!session.canSave) {
        session.canSave = true;
        this.showSaveState(session, 'saved');
      }
    } else if (action === 'keep-local') {
      this.notice('Changed on another Mac. Kept your version.');
      if (session.canSave) session.autosave.change(editorText);
    }
  }

  onSheetsChanged(list) {
    this.sheets = list;
    const session = this.current;
    const entry = session && list.find((sheet) => sheet.id === session.id);
    if (entry && entry.name !== session.name) {
      session.name = entry.name;
      this.titleBar.setName(entry.name);
    }
    this.sidebar.setSheets(list, session?.id);
  }

  // ---- windows, updates, keys ----------------------------------------------------------------

  openSettings() {
    return this.api.openSettings().catch((failure) => console.error('open settings failed', failure));
  }

  openCheatsheet() {
    return this.api.openCheatsheet().catch((failure) => this.notice(`Couldn’t open the cheatsheet: ${errorMessage(failure)}`));
  }

  installUpdate() {
    return this.api.installUpdate().catch((failure) => this.notice(`Couldn’t install the update: ${errorMessage(failure)}`));
  }

  onKey(event) {
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    if (this.platform !== 'mac' && event.key === 'F1' && plain) {
      event.preventDefault();
      if (!event.repeat) this.openCheatsheet();
      return;
    }
    if (!isModKey(event, this.platform) || event.altKey || event.shiftKey) return;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (key === 'n') {
      event.preventDefault();
      if (!event.repeat) this.create();
    } else if (key === 'f') {
      event.preventDefault();
      this.sidebar.focusSearch();
    } else if (key === ',' && this.platform !== 'mac') {
      event.preventDefault();
      if (!event.repeat) this.openSettings();
    }
  }

  // ---- notices -------------------------------------------------------------------------------

  notice(text) {
    const element = byId('notice');
    element.textContent = text;
    element.hidden = false;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => {
      element.hidden = true;
    }, NOTICE_TIME);
  }
}
