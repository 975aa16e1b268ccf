// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MainPage, replaceRenamed } from './main-page.js';
import { fakeCore as sharedCore, pageBody } from '../testing/fake-core.js';

const BODY = pageBody('index.html');

const info = (id, lines = 1) => ({ id, name: id, lines, modified: 0 });

/**
 * The shared core with sheet files in memory. `failSave` makes saves fail; `holdSaves` keeps saves
 * pending until `release`.
 */
function fakeCore({ files = { Scratch: '1 + 1' }, order = Object.keys(files), initial = order[0] } = {}) {
  const list = (core) => core.order.map((id) => info(id, core.files[id].split('\n').length));
  // Every save, by text or by the version the core keeps, goes through `core.saves` (id, text, and
  // the folder when the page gives one).
  const save = async (core, id, text) => {
    if (core.failSave) throw core.failSave;
    core.files[id] = text;
  };
  const store = (core, id, text, folder) => {
    core.saves(id, text, ...(folder === undefined ? [] : [folder]));
    if (!core.holdSaves) return save(core, id, text);
    return new Promise((resolve, reject) => core.held.push(() => save(core, id, text).then(resolve, reject)));
  };
  const core = sharedCore({
    settings: { sheetsFolder: '/home/u/sheets' },
    commands: {
      listSheets: (core) => async () => list(core),
      initialSheet: () => async () => info(initial),
      createSheet: (core) => async () => {
        const id = `Untitled ${core.nextNew++}`;
        core.files[id] = '';
        core.order.unshift(id);
        return info(id, 0);
      },
      renameSheet: (core) => async (id, name) => {
        core.files[name] = core.files[id];
        delete core.files[id];
        core.order = core.order.map((x) => (x === id ? name : x));
        return info(name);
      },
      deleteSheet: (core) => async (id) => {
        delete core.files[id];
        core.order = core.order.filter((x) => x !== id);
        return null;
      },
      openSheet: (core) => async (id) => {
        if (!(id in core.files)) throw `There's no sheet called “${id}”`;
        return core.files[id];
      },
      saveSheet: (core) => (id, text, folder) => store(core, id, text, folder),
      // The text the core keeps from its evaluation, saved by its version.
      saveKeptText: (core) => (id, version, folder) =>
        core.documents.version === version ? store(core, id, core.documents.text, folder) : Promise.resolve({ needsText: true }),
    },
  });
  Object.assign(core, { files: { ...files }, order: [...order], failSave: null, held: [], holdSaves: false, nextNew: 1, saves: vi.fn() });
  core.release = () => core.held.splice(0).forEach((run) => run());
  return core;
}

const $ = (id) => document.getElementById(id);
const status = () => [$('save-status').dataset.state, $('save-status').firstChild?.textContent ?? ''];
const text = (page) => page.view.state.doc.toString();
const type = (page, insert) => page.view.dispatch({ changes: { from: page.view.state.doc.length, insert }, userEvent: 'input.type' });
const key = (init) => document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
const rows = () => [...document.querySelectorAll('.sheet-item')].map((row) => row.dataset.id);

let page;
async function startPage(core) {
  page = new MainPage({ api: core.api, listen: core.listen, platform: 'linux' });
  await page.start();
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

// happy-dom fires selectionchange at once, inside the editor's own update, which the editor
// refuses; browsers fire it later. The tests drive the editor through transactions, so the
// editor need not hear of the DOM selection at all.
const dispatchEvent = document.dispatchEvent.bind(document);
document.dispatchEvent = (event) => event.type === 'selectionchange' || dispatchEvent(event);

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = BODY;
  document.title = 'Mirel';
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  page?.stop();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start', () => {
  test('shows the initial sheet with its results, name, save state and list', async () => {
    const core = fakeCore({ files: { Budget: '1 + 1\n2', Trip: '' }, initial: 'Trip' });
    await startPage(core);
    expect(core.api.openSheet).toHaveBeenCalledWith('Trip');
    expect($('sheet-name').textContent).toBe('Trip');
    expect(document.title).toBe('Trip – Mirel');
    expect(status()).toEqual(['saved', 'Saved']);
    expect($('line-count').textContent).toBe('1 line');
    expect(rows()).toEqual(['Budget', 'Trip']);
    expect(document.querySelector('[aria-current="page"]').dataset.id).toBe('Trip');
    expect(core.texts).toContainEqual(['', 'Trip']);
    expect(core.listen.mock.calls.map(([name]) => name).sort()).toEqual([
      'append-line',
      'new-sheet-requested',
      'settings-changed',
      'sheet-changed-on-disk',
      'sheets-changed',
      'shortcut-status',
      'text-kept',
      'update-status',
    ]);
    expect($('shortcut-kbd').textContent).toBe('Ctrl+Alt+Space');
  });

  test('the footer offers the show shortcut only while it is registered; an event wins over the start’s reply', async () => {
    const hint = () => ($('shortcut-hint').hidden ? null : $('shortcut-kbd').textContent);
    let answer;
    const core = fakeCore();
    core.api.shortcutStatus.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await startPage(core);
    expect(hint()).toBe('Ctrl+Alt+Space');
    await core.deliver('shortcut-status', { unavailable: ['shortcutQuick'] });
    expect(hint()).toBe('Ctrl+Alt+Space');
    await core.deliver('shortcut-status', { unavailable: ['shortcutShow', 'shortcutQuick'] });
    expect(hint()).toBeNull();
    // The reply to the start's question, older than the event, changes nothing.
    answer({ unavailable: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(hint()).toBeNull();
    // A new shortcut stays hidden until it is registered.
    await core.deliver('settings-changed', { ...core.settings, shortcutShow: 'Control+Alt+KeyK' });
    expect(hint()).toBeNull();
    await core.deliver('shortcut-status', { unavailable: [] });
    expect(hint()).toBe('Ctrl+Alt+K');

    // Without an event, the reply counts.
    page.stop();
    const failing = fakeCore();
    failing.api.shortcutStatus.mockResolvedValue({ unavailable: ['shortcutShow'] });
    await startPage(failing);
    expect(hint()).toBeNull();
  });

  test('the initial sheet goes first when the list lacks it', async () => {
    const core = fakeCore({ files: { A: '', B: '' } });
    core.api.listSheets.mockResolvedValueOnce([info('B')]);
    await startPage(core);
    expect(rows()).toEqual(['A', 'B']);
  });

  test('a first sheet that cannot be opened evaluates without an id and is not saved', async () => {
    const core = fakeCore();
    core.api.openSheet.mockRejectedValueOnce('Couldn\u2019t read “Scratch”: denied');
    await startPage(core);
    expect(status()).toEqual(['error', 'Not saved']);
    expect($('save-status').dataset.tip).toBe('Couldn’t open this sheet: Couldn\u2019t read “Scratch”: denied. Changes won’t be saved.');
    expect(core.texts.at(-1)).toEqual(['', null]);

    // Untouched, it becomes savable when its file changes on disk: the new text is taken.
    core.emit('sheet-changed-on-disk', { id: 'Scratch', text: '7' });
    expect(text(page)).toBe('7');
    expect(status()).toEqual(['saved', 'Saved']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.saves).not.toHaveBeenCalled();
    type(page, '0');
    await vi.advanceTimersByTimeAsync(500);
    expect(core.files.Scratch).toBe('70');
  });

  test('a failing start step shows "Failed to start" with the reason; a failing update status shows nothing', async () => {
    const core = fakeCore();
    core.api.updateStatus.mockRejectedValue('Command update_status not found');
    core.api.initialSheet.mockRejectedValue("Couldn't read the sheets folder /x: denied");
    await startPage(core);
    expect(status()).toEqual(['error', 'Failed to start']);
    expect($('save-status').title).toBe("Couldn't read the sheets folder /x: denied");
    expect($('update').hidden).toBe(true);
  });
});

describe('typing, evaluating and saving', () => {
  test('a sheet is saved as the text the core keeps from its evaluation, or sent whole when the core keeps none', async () => {
    const core = fakeCore({ files: { Notes: '1\n'.repeat(1000) } });
    await startPage(core);
    core.saves.mockClear();
    type(page, '2');
    await vi.advanceTimersByTimeAsync(600);
    expect(core.api.saveKeptText.mock.calls).toEqual([['Notes', core.documents.version]]);
    expect(core.api.saveSheet).not.toHaveBeenCalled();
    expect(core.saves.mock.calls).toEqual([['Notes', text(page)]]);
    expect(status()).toEqual(['saved', 'Saved']);
    // The core no longer keeps it: the text goes whole.
    type(page, '3');
    await vi.advanceTimersByTimeAsync(100);
    core.documents.forget();
    await vi.advanceTimersByTimeAsync(500);
    expect(core.api.saveKeptText).toHaveBeenCalledTimes(2);
    expect(core.api.saveSheet.mock.calls).toEqual([['Notes', text(page)]]);
    expect(core.files.Notes).toBe(text(page));
    expect(status()).toEqual(['saved', 'Saved']);
  });

  test('a burst of typing evaluates once after 30 ms and saves once after 500 ms', async () => {
    const core = fakeCore();
    await startPage(core);
    core.texts.length = 0;
    core.holdSaves = true;
    for (const ch of [' ', '+', ' ', '3']) {
      type(page, ch);
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(status()).toEqual(['saving', 'Saving…']);
    await vi.advanceTimersByTimeAsync(19);
    expect(core.texts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.texts).toEqual([['1 + 1 + 3', 'Scratch']]);
    expect(document.querySelector('.cm-mirel-result').textContent).toBe('=1 + 1 + 3');
    await vi.advanceTimersByTimeAsync(469);
    expect(core.saves).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(core.saves.mock.calls).toEqual([['Scratch', '1 + 1 + 3']]);
    expect(status()).toEqual(['saving', 'Saving…']);
    core.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toEqual(['saved', 'Saved']);
    expect(core.files.Scratch).toBe('1 + 1 + 3');
  });

  test('while saving fails the state reads "Not saved" and the save is retried every 5 s; nothing typed is lost', async () => {
    const core = fakeCore();
    await startPage(core);
    core.failSave = "Couldn't save “Scratch”: Operation not permitted (os error 1)";
    type(page, '0');
    await vi.advanceTimersByTimeAsync(500);
    expect(status()).toEqual(['error', 'Not saved']);
    expect($('save-status').dataset.tip).toBe(core.failSave);
    expect($('save-status').textContent).toBe(`Not saved: ${core.failSave}`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.saves).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.saves).toHaveBeenCalledTimes(3);
    // A new edit restarts the 500 ms delay with the new text.
    type(page, '9');
    expect(status()).toEqual(['saving', 'Saving…']);
    await vi.advanceTimersByTimeAsync(500);
    expect(core.saves).toHaveBeenCalledTimes(4);
    expect(core.saves).toHaveBeenLastCalledWith('Scratch', '1 + 109');
    core.failSave = null;
    await vi.advanceTimersByTimeAsync(5000);
    expect(core.files.Scratch).toBe('1 + 109');
    expect(status()).toEqual(['saved', 'Saved']);
  });

  test('a sheet left while its save fails is not retried: the core has its newest text', async () => {
    const core = fakeCore({ files: { Scratch: '1 + 1', Other: '2' } });
    await startPage(core);
    core.failSave = 'This sheet no longer exists: “Scratch” was renamed or deleted';
    type(page, '0');
    await vi.advanceTimersByTimeAsync(500);
    await page.open('Other');
    await vi.advanceTimersByTimeAsync(0);
    expect($('sheet-name').textContent).toBe('Other');
    const tried = core.saves.mock.calls.length;
    expect(core.saves).toHaveBeenLastCalledWith('Scratch', '1 + 10');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.saves).toHaveBeenCalledTimes(tried);
  });

  test('outside the editor a key writes only what it changed: the line counts, and the save state at its edges', async () => {
    const core = fakeCore({ files: { Scratch: '1 + 1', Other: '2' } });
    await startPage(core);
    core.holdSaves = true;
    // Each step's writes outside the editor, named by the nearest element with an id.
    let records = [];
    const observer = new MutationObserver((more) => records.push(...more));
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    const written = async () => {
      await vi.advanceTimersByTimeAsync(0);
      const ids = new Set();
      for (const record of records.splice(0)) {
        const element = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        if (!$('sheet').contains(element)) ids.add(element.closest('[id]')?.id);
      }
      return [...ids].sort();
    };
    const steps = [
      // [what is typed or done, what is written outside the editor]
      [() => type(page, '2'), ['save-status']],
      [() => type(page, '3'), []],
      [() => type(page, '4'), []],
      [() => vi.advanceTimersByTimeAsync(30), []],
      [() => type(page, '\n'), ['line-count', 'sheet-list']],
      [() => type(page, '5'), []],
      [() => vi.advanceTimersByTimeAsync(500), []],
      [() => type(page, '6'), []],
      [() => vi.advanceTimersByTimeAsync(500), []],
      [() => (core.release(), vi.advanceTimersByTimeAsync(0)), []],
      [() => (core.release(), vi.advanceTimersByTimeAsync(0)), ['save-status']],
    ];
    for (const [n, [step, ids]] of steps.entries()) {
      await step();
      expect(await written(), `step ${n}`).toEqual(ids);
    }
    observer.disconnect();
    expect(status()).toEqual(['saved', 'Saved']);
    expect($('line-count').textContent).toBe('2 lines');
    expect(document.querySelector('[aria-current="page"] .sheet-meta').textContent).toBe('2 lines');
    expect(core.files.Scratch).toBe('1 + 1234\n56');
  });

  test('a hidden page writes its pending edit at once', async () => {
    const core = fakeCore();
    await startPage(core);
    type(page, '2');
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete document.visibilityState;
    await vi.advanceTimersByTimeAsync(0);
    expect(core.files.Scratch).toBe('1 + 12');
  });

  test('switching sheets writes the pending edit first and drops the old sheet’s late results', async () => {
    const core = fakeCore({ files: { A: 'a', B: 'b' } });
    await startPage(core);
    type(page, '1');
    let answer;
    core.api.evaluateDocument.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await vi.advanceTimersByTimeAsync(30);
    await page.open('B');
    expect(core.files.A).toBe('a1');
    expect(text(page)).toBe('b');
    answer({ number: 99, from: 0, length: 1, results: [{ kind: 'value', display: 'stale', error: null, copy: null }], widest: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelector('.cm-mirel-result').textContent).toBe('=b');
  });
});

describe('sheet operations', () => {
  test('clicking the open sheet only focuses the editor; another opens it, a failure keeps the old one', async () => {
    const core = fakeCore({ files: { A: 'a', B: 'b' } });
    await startPage(core);
    core.api.openSheet.mockClear();
    document.querySelector('[data-id="A"] .sheet-open').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.openSheet).not.toHaveBeenCalled();
    core.api.openSheet.mockRejectedValueOnce('gone');
    document.querySelector('[data-id="B"] .sheet-open').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('notice').hidden).toBe(false);
    expect($('notice').textContent).toBe('Couldn’t open that sheet: gone');
    expect($('sheet-name').textContent).toBe('A');
    await vi.advanceTimersByTimeAsync(6000);
    expect($('notice').hidden).toBe(true);
  });

  test('command+N twice creates one sheet and shows it first in the list', async () => {
    const core = fakeCore();
    await startPage(core);
    key({ key: 'n', ctrlKey: true });
    key({ key: 'N', ctrlKey: true });
    key({ key: 'N', ctrlKey: true, shiftKey: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.createSheet).toHaveBeenCalledTimes(1);
    expect($('sheet-name').textContent).toBe('Untitled 1');
    expect(rows()).toEqual(['Untitled 1', 'Scratch']);
    core.emit('new-sheet-requested', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.createSheet).toHaveBeenCalledTimes(2);
  });

  test.each([
    ['the middle sheet shows the one below', ['A', 'B', 'C'], 'B', 'C'],
    ['the last sheet shows the one above', ['A', 'B', 'C'], 'C', 'B'],
    ['the only sheet makes a new one', ['A'], 'A', 'Untitled 1'],
  ])('deleting %s', async (_, order, deleted, shown) => {
    const files = Object.fromEntries(order.map((id) => [id, id]));
    const core = fakeCore({ files, initial: deleted });
    await startPage(core);
    type(page, '!');
    await page.remove(deleted);
    expect(core.saves).not.toHaveBeenCalled();
    expect(core.api.deleteSheet).toHaveBeenCalledWith(deleted);
    expect($('sheet-name').textContent).toBe(shown);
    expect(rows()).not.toContain(deleted);
    expect(rows()).toContain(shown);
  });

  test('a failed delete keeps the sheet open and saving resumes', async () => {
    const core = fakeCore({ files: { A: 'a', B: 'b' } });
    await startPage(core);
    type(page, '2');
    core.api.deleteSheet.mockRejectedValueOnce('busy');
    await expect(page.remove('A')).rejects.toBe('busy');
    await vi.advanceTimersByTimeAsync(500);
    expect(core.files.A).toBe('a2');
    expect($('sheet-name').textContent).toBe('A');
  });

  test('renaming the open sheet from the title bar: the name follows and saves go to the new id', async () => {
    const core = fakeCore({ files: { A: 'a', B: 'b' } });
    await startPage(core);
    $('sheet-name').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const input = document.querySelector('.title .rename-input');
    input.value = 'b';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(document.querySelector('.title .rename-error').textContent).toBe('There’s already a sheet called “B”.');
    input.value = 'Groceries';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.renameSheet).toHaveBeenCalledWith('A', 'Groceries');
    expect($('sheet-name').textContent).toBe('Groceries');
    expect(document.title).toBe('Groceries – Mirel');
    expect(rows()).toEqual(['Groceries', 'B']);
    type(page, '!');
    await vi.advanceTimersByTimeAsync(500);
    expect(core.files.Groceries).toBe('a!');
  });

  // The core sends its new list before it answers the rename; the renamed row keeps its place
  // whichever comes first (the file's modification time did not change).
  test.each([
    ['the new list before the reply', 'before'],
    ['the new list after the reply', 'after'],
    ['no new list', 'none'],
  ])('a rename from the list keeps the row in its place: %s', async (_, when) => {
    const core = fakeCore({ files: { A: 'a', B: 'b', C: 'c' } });
    const rename = core.api.renameSheet.getMockImplementation();
    core.api.renameSheet.mockImplementation(async (id, name) => {
      const result = await rename(id, name);
      const list = core.order.map((x) => info(x));
      if (when === 'before') core.emit('sheets-changed', list);
      if (when === 'after') setTimeout(() => core.emit('sheets-changed', list), 0);
      return result;
    });
    await startPage(core);
    await page.rename('B', 'Groceries');
    await vi.advanceTimersByTimeAsync(0);
    expect(rows()).toEqual(['A', 'Groceries', 'C']);
    expect(page.sheets.map((sheet) => sheet.id)).toEqual(['A', 'Groceries', 'C']);
  });

  test('a line from Quick Calc for a sheet not open opens it, appends the line and saves at once', async () => {
    const core = fakeCore({ files: { A: 'a', B: 'b\n' } });
    await startPage(core);
    await core.emit('append-line', { id: 'B', line: '12 * 3\n\n' });
    expect($('sheet-name').textContent).toBe('B');
    expect(text(page)).toBe('b\n12 * 3');
    expect(core.files.B).toBe('b\n12 * 3');
    await core.emit('append-line', { id: 'Gone', line: '1' });
    expect($('notice').textContent).toBe('Couldn’t add the line: the sheet isn’t open');
  });
});

describe('replaceRenamed', () => {
  const ids = (list) => list.map((sheet) => sheet.id);
  test.each([
    ['the old id in place', ['A', 'B', 'C'], 'B', 'X', ['A', 'X', 'C']],
    ['the new id already in place (the core listed first)', ['A', 'X', 'C'], 'B', 'X', ['A', 'X', 'C']],
    ['a change of case', ['A', 'b', 'C'], 'b', 'B', ['A', 'B', 'C']],
    ['both ids: the old place wins, the copy goes', ['X', 'A', 'B'], 'B', 'X', ['A', 'X']],
    ['neither id: first', ['A', 'C'], 'B', 'X', ['X', 'A', 'C']],
  ])('%s', (_, list, oldId, newId, expected) => {
    const next = replaceRenamed(
      list.map((id) => info(id)),
      oldId,
      { ...info(newId), lines: 9 },
    );
    expect(ids(next)).toEqual(expected);
    expect(next.find((sheet) => sheet.id === newId).lines).toBe(9);
  });
});

describe('core events', () => {
  test('outside changes: same text, replacement without a save, and the local version kept', async () => {
    const core = fakeCore({ files: { A: 'one\ntwo' } });
    await startPage(core);
    core.emit('sheet-changed-on-disk', { id: 'A', text: 'one\ntwo' });
    core.emit('sheet-changed-on-disk', { id: 'Other', text: 'x' });
    expect(text(page)).toBe('one\ntwo');
    core.emit('sheet-changed-on-disk', { id: 'A', text: 'one\n2\ntwo' });
    expect(text(page)).toBe('one\n2\ntwo');
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.saves).not.toHaveBeenCalled();
    expect(page.view.state.field).toBeDefined();

    type(page, '!');
    core.emit('sheet-changed-on-disk', { id: 'A', text: 'theirs' });
    expect($('notice').textContent).toBe('Changed on another Mac. Kept your version.');
    expect(text(page)).toBe('one\n2\ntwo!');
    await vi.advanceTimersByTimeAsync(500);
    expect(core.files.A).toBe('one\n2\ntwo!');
  });

  test('a new list renames the open sheet in the title bar', async () => {
    const core = fakeCore({ files: { A: 'a' } });
    await startPage(core);
    core.emit('sheets-changed', [{ ...info('A'), name: 'a' }, info('Z')]);
    expect($('sheet-name').textContent).toBe('a');
    expect(rows()).toEqual(['A', 'Z']);
  });

  test.each([
    ['/home/u/sheets/', true],
    ['/home/u/other', true],
    ['/home/u/sheets', false],
  ])('settings-changed with the folder %s reopens: %s', async (folder, reopens) => {
    const core = fakeCore();
    await startPage(core);
    core.api.initialSheet.mockClear();
    core.texts.length = 0;
    // A search for the old folder's sheets.
    $('search').value = 'zzz';
    $('search').dispatchEvent(new Event('input'));
    core.emit('settings-changed', { ...core.settings, sheetsFolder: folder, keepOnTop: true, shortcutShow: '' });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.initialSheet).toHaveBeenCalledTimes(reopens ? 1 : 0);
    expect([$('search').value, rows(), $('no-match').hidden]).toEqual(reopens ? ['', ['Scratch'], true] : ['zzz', [], false]);
    expect(core.texts.length).toBeGreaterThan(0);
    expect($('pin').getAttribute('aria-pressed')).toBe('true');
    expect($('pin').title).toBe('Keeping on top');
    expect($('shortcut-hint').hidden).toBe(true);
  });

  test('asked to hand over before a folder change, the page saves the text typed a moment ago', async () => {
    const core = fakeCore({ files: { Budget: '1 + 1' } });
    let handOver = null;
    page = new MainPage({
      api: core.api,
      listen: core.listen,
      platform: 'linux',
      onHandOver: async (handler) => {
        handOver = handler;
      },
    });
    await page.start();
    await vi.advanceTimersByTimeAsync(0);
    core.texts.length = 0;
    type(page, '\n2 + 2');
    // Within the evaluation delay: neither evaluated nor saved yet.
    expect(core.texts).toEqual([]);
    expect(core.saves).not.toHaveBeenCalled();
    await handOver();
    expect(core.texts).toEqual([['1 + 1\n2 + 2', 'Budget']]);
    expect(core.saves).toHaveBeenCalledWith('Budget', '1 + 1\n2 + 2');
    expect(core.api.evaluateDocument.mock.invocationCallOrder.at(-1)).toBeLessThan(core.saves.mock.invocationCallOrder[0]);
    expect(core.files.Budget).toBe('1 + 1\n2 + 2');
    // Nothing is pending any more: nothing to hand over.
    core.texts.length = 0;
    core.saves.mockClear();
    await handOver();
    expect(core.texts).toEqual([]);
    expect(core.saves).not.toHaveBeenCalled();
  });

  test('a folder change cuts the typing: keys before the new sheet shows go to the old folder, later ones to the new sheet', async () => {
    const core = fakeCore({ files: { Budget: '1', Trip: '' } });
    let handOver = null;
    page = new MainPage({ api: core.api, listen: core.listen, platform: 'linux', onHandOver: async (handler) => (handOver = handler) });
    await page.start();
    await vi.advanceTimersByTimeAsync(0);
    await handOver();
    // After the hand-over: saved into the folder it was typed in, by name, and evaluated as no
    // sheet's text (the new folder may hold a sheet of the same name).
    type(page, 'a');
    await vi.advanceTimersByTimeAsync(600);
    expect(core.texts.at(-1)).toEqual(['1a', null]);
    expect(core.saves).toHaveBeenLastCalledWith('Budget', '1a', '/home/u/sheets');
    // The new folder's sheet is being opened while a key comes.
    let opened;
    core.api.openSheet.mockImplementationOnce((id) => new Promise((resolve) => (opened = () => resolve(core.files[id]))));
    core.api.initialSheet.mockResolvedValueOnce(info('Trip'));
    await core.deliver('settings-changed', { ...page.settings, sheetsFolder: '/home/u/new' });
    type(page, 'b');
    opened();
    await vi.advanceTimersByTimeAsync(0);
    expect($('sheet-name').textContent).toBe('Trip');
    type(page, 'c');
    await vi.advanceTimersByTimeAsync(600);
    expect(core.saves.mock.calls.slice(-2)).toEqual([
      ['Budget', '1ab', '/home/u/sheets'],
      ['Trip', 'c'],
    ]);
  });

  test('the update notice shows only for "ready"; Restart installs, a failure gives a notice', async () => {
    const core = fakeCore();
    await startPage(core);
    expect($('update').hidden).toBe(true);
    core.emit('update-status', { state: 'ready', version: '0.3.0', notes: null, error: null, checkedAt: 1 });
    expect($('update').hidden).toBe(false);
    expect($('update-pill').title).toBe('Mirel 0.3.0 is ready to install');
    expect($('update-confirm-text').textContent).toBe('Restart now to update to 0.3.0? Your sheets are saved first.');
    $('update-pill').click();
    expect($('update-confirm').hidden).toBe(false);
    expect($('update-pill').getAttribute('aria-expanded')).toBe('true');
    core.api.installUpdate.mockRejectedValueOnce('no package');
    $('update-restart').click();
    expect($('update-restart').disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect($('notice').textContent).toBe('Couldn’t install the update: no package');
    expect($('update-restart').disabled).toBe(false);
    expect($('update-confirm').hidden).toBe(true);
    core.emit('update-status', { state: 'checking', version: null, notes: null, error: null, checkedAt: 1 });
    expect($('update').hidden).toBe(true);
    // Further statuses that keep the notice hidden leave the title bar as it is.
    const records = [];
    const observer = new MutationObserver((more) => records.push(...more));
    observer.observe($('update'), { subtree: true, childList: true, characterData: true, attributes: true });
    for (const state of ['up-to-date', 'checking', 'error', 'idle']) {
      core.emit('update-status', { state, version: null, notes: null, error: null, checkedAt: 2 });
    }
    await vi.advanceTimersByTimeAsync(0);
    observer.disconnect();
    expect(records).toEqual([]);
  });
});

describe('keys and buttons', () => {
  test('F1 opens the Cheatsheet, command+"," Settings; failures of the first give a notice', async () => {
    const core = fakeCore();
    await startPage(core);
    key({ key: 'F1' });
    key({ key: 'F1', repeat: true });
    key({ key: ',', ctrlKey: true });
    key({ key: ',', ctrlKey: true, altKey: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.openCheatsheet).toHaveBeenCalledTimes(1);
    expect(core.api.openSettings).toHaveBeenCalledTimes(1);
    core.api.openCheatsheet.mockRejectedValueOnce('no window');
    $('open-cheatsheet').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('notice').textContent).toBe('Couldn’t open the cheatsheet: no window');
  });

  test('the pin patches keepOnTop alone; a failure gives a notice and keeps the setting', async () => {
    const core = fakeCore();
    await startPage(core);
    $('pin').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.updateSettings).toHaveBeenCalledWith({ keepOnTop: true });
    expect($('pin').getAttribute('aria-pressed')).toBe('true');
    core.api.updateSettings.mockRejectedValueOnce('Command update_settings not found');
    $('pin').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('notice').textContent).toBe('Couldn’t change “Keep on top”: Command update_settings not found');
    expect($('pin').getAttribute('aria-pressed')).toBe('true');
  });

  test('a copied result goes to the clipboard in the settings’ form', async () => {
    const core = fakeCore();
    core.answer = () => [{ kind: 'value', display: '12.5%', error: null, copy: { formatted: '12.5', plain: '12.5', unit: '%' } }];
    await startPage(core);
    document.querySelector('.cm-mirel-result').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.writeClipboard).toHaveBeenCalledWith('12.5%');
  });
});

describe('kept texts', () => {
  test('a text kept while the program runs is named in a notice', async () => {
    const core = fakeCore();
    await startPage(core);
    await core.deliver('text-kept', { id: 'Trip', reason: 'its file was renamed or deleted', file: '/r/Trip 2026-12-18 07.31.05.txt' });
    expect($('notice').hidden).toBe(false);
    expect($('notice').textContent).toBe('Couldn’t save “Trip”: its file was renamed or deleted; kept in /r/Trip 2026-12-18 07.31.05.txt');
  });

  test('texts kept at the last quit are announced at start until dismissed, and Show folder opens their folder', async () => {
    const cases = [
      [['Trip 2026-12-18 07.31.05.txt'], 'A text that couldn’t be saved was kept as “Trip 2026-12-18 07.31.05.txt”'],
      [['A 2026-12-18 07.31.05.txt', 'B 2026-12-18 07.31.05.txt'], '2 texts that couldn’t be saved were kept'],
    ];
    for (const [files, said] of cases) {
      document.body.innerHTML = BODY;
      const core = fakeCore();
      core.api.keptTexts.mockResolvedValueOnce({ folder: '/r', files });
      await startPage(core);
      expect($('kept-notice').hidden).toBe(false);
      expect($('kept-text').textContent).toBe(said);
      // It outlasts the notices that come and go.
      await vi.advanceTimersByTimeAsync(60_000);
      expect($('kept-notice').hidden).toBe(false);
      $('kept-show').click();
      expect(core.api.revealKeptTexts).toHaveBeenCalledTimes(1);
      $('kept-dismiss').click();
      expect($('kept-notice').hidden).toBe(true);
      page.stop();
    }
  });

  test('nothing kept, or a folder that cannot be shown', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(core.api.keptTexts).toHaveBeenCalledTimes(1);
    expect($('kept-notice').hidden).toBe(true);
    page.stop();

    document.body.innerHTML = BODY;
    const failing = fakeCore();
    failing.api.keptTexts.mockResolvedValueOnce({ folder: '/r', files: ['A 2026-12-18 07.31.05.txt'] });
    failing.api.revealKeptTexts.mockRejectedValueOnce('Couldn\u2019t show the folder: no file manager');
    await startPage(failing);
    $('kept-show').click();
    await vi.advanceTimersByTimeAsync(0);
    expect($('kept-text').textContent).toBe('Couldn\u2019t show the folder: no file manager');
  });
});
