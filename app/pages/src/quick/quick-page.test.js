// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ADD_FAILED, COPY_FAILED, lastLineResult, QuickPage } from './quick-page.js';
import { RECENT_KEY } from './quick-recent.js';
import { fakeCore as sharedCore, memoryStorage, pageBody } from '../testing/fake-core.js';

const BODY = pageBody('quick.html');

const value = (display, copy = { formatted: display, plain: display.replace(/,/g, ''), unit: null }) => ({
  kind: 'value',
  display,
  error: null,
  copy,
});
const ERROR = { kind: 'error', display: null, error: "can't add a length to a data size", copy: null };
const HEADER = { kind: 'header', display: null, error: null, copy: null };

// The engine as far as these tests need it: a few known lines, anything else shown as "=<text>".
const KNOWN = {
  '2+2': [value('4')],
  '1+2': [value('3')],
  '12 * 3': [value('36')],
  '5 GB + 3 km': [ERROR],
  '# Totals': [HEADER],
  '1234.5': [value('1,234.5')],
  '10 GB': [value('10 GB', { formatted: '10', plain: '10', unit: 'GB' })],
};

// The shared core with a sheet open (`sheet`), the engine of KNOWN and the panel's local storage
// (its items in `store`).
function fakeCore() {
  const core = sharedCore({
    commands: {
      currentSheet: (core) => async () => core.sheet,
      evaluate: () => async (src) => KNOWN[src.trim()] ?? [value(`=${src.trim()}`)],
    },
  });
  core.sheet = { id: 'Budget', name: 'Budget', lines: 3, modified: 1 };
  core.storage = memoryStorage();
  core.store = core.storage.data;
  return core;
}

const $ = (id) => document.getElementById(id);
const settle = () => vi.advanceTimersByTimeAsync(0);

function type(text) {
  $('input').value = text;
  $('input').dispatchEvent(new Event('input', { bubbles: true }));
}

function key(name, init = {}) {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
  $('input').dispatchEvent(event);
  return event;
}

const recentShown = () =>
  [...document.querySelectorAll('.recent-item')].map((item) => [
    item.querySelector('.recent-expr').textContent,
    item.querySelector('.recent-result').textContent,
  ]);
const stored = (core) => JSON.parse(core.store.get(RECENT_KEY));

let page;
async function startPage(core, platform = 'linux') {
  page = new QuickPage({ api: core.api, listen: core.listen, storage: () => core.storage, platform });
  await page.start();
  await settle();
  return page;
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = BODY;
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  page?.stop();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('lastLineResult', () => {
  test.each([
    ['a value with a display', [HEADER, value('4')], 'value'],
    ['no line at all', [], 'none'],
    ['a line in error', [ERROR], 'none'],
    ['a header line', [HEADER], 'none'],
    ['a value without display', [{ ...value('x'), display: null }], 'none'],
    ['a value with an empty display', [value('')], 'none'],
    ['no array', null, 'none'],
  ])('%s gives %s', (_, results, kind) => {
    expect(lastLineResult(results).kind).toBe(kind);
  });
});

describe('start and showing', () => {
  test('the page starts with the command key label, the target sheet, the theme and the focus', async () => {
    const core = fakeCore();
    core.settings.theme = 'dark';
    await startPage(core);
    expect($('command-key').textContent).toBe('Ctrl');
    expect(document.documentElement.dataset.platform).toBe('linux');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect($('target').hidden).toBe(false);
    expect($('target').textContent).toBe('Adds to Budget');
    expect(document.activeElement).toBe($('input'));
    expect($('recent').hidden).toBe(true);
    expect($('input').getAttribute('aria-expanded')).toBe('false');
    expect($('status').hidden).toBe(true);
    expect(Object.keys(core.handlers).sort()).toEqual(['quick-panel-shown', 'settings-changed']);
  });

  test.each([
    ['no sheet is open', (core) => (core.sheet = null)],
    ['the call fails', (core) => core.api.currentSheet.mockRejectedValue('boom')],
  ])('the target is hidden when %s', async (_, arrange) => {
    const core = fakeCore();
    arrange(core);
    await startPage(core);
    expect($('target').hidden).toBe(true);
  });

  test('showing again re-reads recents, clears the status, selects the text and re-evaluates', async () => {
    const core = fakeCore();
    await startPage(core);
    type('2+2');
    await vi.advanceTimersByTimeAsync(30);
    core.api.quickAddToSheet.mockRejectedValue("There's no open sheet to add to");
    key('Enter', { ctrlKey: true });
    await settle();
    expect($('status').textContent).toBe("There's no open sheet to add to");

    core.store.set(RECENT_KEY, JSON.stringify([{ expr: '9*9', result: '81' }]));
    core.settings = { ...core.settings, theme: 'dark' };
    core.api.evaluate.mockClear();
    $('input').blur();
    await core.handlers['quick-panel-shown'](null);
    expect($('status').hidden).toBe(true);
    expect(recentShown()).toEqual([['9*9', '81']]);
    expect(document.activeElement).toBe($('input'));
    expect([$('input').selectionStart, $('input').selectionEnd]).toEqual([0, 3]);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(core.api.evaluate).toHaveBeenCalledWith('2+2', null);
    expect($('result').textContent).toBe('4');
  });

  test('settings that cannot be read keep the ones held', async () => {
    const core = fakeCore();
    await startPage(core);
    core.api.getSettings.mockRejectedValue('broken');
    await core.handlers['quick-panel-shown'](null);
    expect(page.settings).toBe(core.settings);
  });
});

describe('evaluation', () => {
  test('typing evaluates once, 30 ms after the last input, and shows the result with its tooltip', async () => {
    const core = fakeCore();
    await startPage(core);
    core.api.evaluate.mockClear();
    type('1+');
    await vi.advanceTimersByTimeAsync(20);
    type('1+2');
    await vi.advanceTimersByTimeAsync(29);
    expect(core.api.evaluate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(core.api.evaluate.mock.calls).toEqual([['1+2', null]]);
    expect($('result').textContent).toBe('3');
    expect($('result').title).toBe('3');
  });

  test('a line in error, a header or a blank line shows nothing', async () => {
    const core = fakeCore();
    await startPage(core);
    for (const text of ['5 GB + 3 km', '# Totals', '   ']) {
      type('2+2');
      await vi.advanceTimersByTimeAsync(30);
      type(text);
      await vi.advanceTimersByTimeAsync(30);
      expect($('result').textContent).toBe('');
      expect($('result').hasAttribute('title')).toBe(false);
    }
  });

  test('a slow answer for an earlier text is dropped', async () => {
    const core = fakeCore();
    await startPage(core);
    let answerSlow;
    core.api.evaluate.mockImplementationOnce(() => new Promise((r) => (answerSlow = r)));
    type('1+');
    await vi.advanceTimersByTimeAsync(30);
    type('1+2');
    await vi.advanceTimersByTimeAsync(30);
    expect($('result').textContent).toBe('3');
    answerSlow([value('=1+')]);
    await settle();
    expect($('result').textContent).toBe('3');
  });

  test('emptying the input while an answer is pending drops it', async () => {
    const core = fakeCore();
    await startPage(core);
    let answer;
    core.api.evaluate.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    type('1+2');
    await vi.advanceTimersByTimeAsync(30);
    type('');
    await vi.advanceTimersByTimeAsync(30);
    answer([value('3')]);
    await settle();
    expect($('result').textContent).toBe('');
  });

  test('a failed evaluation shows no result', async () => {
    const core = fakeCore();
    await startPage(core);
    type('2+2');
    await vi.advanceTimersByTimeAsync(30);
    core.api.evaluate.mockRejectedValueOnce('engine gone');
    type('1+2');
    await vi.advanceTimersByTimeAsync(30);
    expect($('result').textContent).toBe('');
  });

  test('new settings are applied and the line evaluated again', async () => {
    const core = fakeCore();
    await startPage(core);
    type('1234.5');
    await vi.advanceTimersByTimeAsync(30);
    core.api.evaluate.mockClear();
    await core.handlers['settings-changed']({ ...core.settings, theme: 'dark', copyAs: 'plain' });
    expect(core.api.evaluate).toHaveBeenCalledWith('1234.5', null);
    expect(document.documentElement.dataset.theme).toBe('dark');
    key('Enter');
    await settle();
    expect(core.api.writeClipboard).toHaveBeenCalledWith('1234.5');
  });
});

describe('Enter copies', () => {
  test('typing 2+2 and Enter at once copies 4, remembers it and hides the panel', async () => {
    const core = fakeCore();
    await startPage(core);
    type('2+2');
    key('Enter');
    await settle();
    expect(core.api.writeClipboard).toHaveBeenCalledWith('4');
    expect(core.api.hideQuickPanel).toHaveBeenCalledTimes(1);
    expect(stored(core)).toEqual([{ expr: '2+2', result: '4' }]);
  });

  test('the copy follows the copy settings, with the unit', async () => {
    const core = fakeCore();
    await startPage(core);
    type('10 GB');
    key('Enter');
    await settle();
    expect(core.api.writeClipboard).toHaveBeenCalledWith('10 GB');
  });

  test.each(['5 GB + 3 km', '# Totals', ''])('nothing happens for %j', async (text) => {
    const core = fakeCore();
    await startPage(core);
    type(text);
    key('Enter');
    key('Enter', { ctrlKey: true });
    await settle();
    expect(core.api.writeClipboard).not.toHaveBeenCalled();
    expect(core.api.quickAddToSheet).not.toHaveBeenCalled();
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
  });

  test('a clipboard failure shows its message, keeps the panel, and the next input clears it', async () => {
    const core = fakeCore();
    await startPage(core);
    core.api.writeClipboard.mockRejectedValue('no clipboard');
    type('2+2');
    key('Enter');
    await settle();
    expect($('status').textContent).toBe(COPY_FAILED);
    expect($('status').hidden).toBe(false);
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
    expect(core.store.has(RECENT_KEY)).toBe(false);
    type('2+3');
    expect($('status').hidden).toBe(true);
  });

  test('copying an expression already listed moves it first', async () => {
    const core = fakeCore();
    core.store.set(
      RECENT_KEY,
      JSON.stringify([
        { expr: '1+2', result: '3' },
        { expr: '2+2', result: '4' },
      ]),
    );
    await startPage(core);
    type(' 2+2');
    key('Enter');
    await settle();
    expect(stored(core)).toEqual([
      { expr: '2+2', result: '4' },
      { expr: '1+2', result: '3' },
    ]);
  });

  test('with storage unavailable the copy still works', async () => {
    const core = fakeCore();
    page = new QuickPage({
      api: core.api,
      listen: core.listen,
      platform: 'linux',
      storage: () => {
        throw new Error('SecurityError');
      },
    });
    await page.start();
    type('2+2');
    key('Enter');
    await settle();
    expect(core.api.writeClipboard).toHaveBeenCalledWith('4');
    expect(core.api.hideQuickPanel).toHaveBeenCalled();
  });
});

describe('the command key with Enter adds to the sheet', () => {
  test('the trimmed line goes to the core and into the recent list', async () => {
    const core = fakeCore();
    await startPage(core);
    type(' 12 * 3 ');
    key('Enter', { ctrlKey: true });
    await settle();
    expect(core.api.quickAddToSheet.mock.calls).toEqual([['12 * 3']]);
    expect(core.api.writeClipboard).not.toHaveBeenCalled();
    expect(core.api.hideQuickPanel).toHaveBeenCalledTimes(1);
    expect(stored(core)).toEqual([{ expr: '12 * 3', result: '36' }]);
  });

  test.each([
    ["There's no open sheet to add to", "There's no open sheet to add to"],
    ['', ADD_FAILED],
    [new Error('odd'), ADD_FAILED],
  ])('a failure %j shows %j and keeps the panel', async (failure, shown) => {
    const core = fakeCore();
    await startPage(core);
    core.api.quickAddToSheet.mockRejectedValue(failure);
    type('2+2');
    key('Enter', { ctrlKey: true });
    await settle();
    expect($('status').textContent).toBe(shown);
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
  });

  test('on a Mac the command key is Meta, and Control with Enter copies', async () => {
    const core = fakeCore();
    await startPage(core, 'mac');
    expect($('command-key').textContent).toBe('⌘');
    type('2+2');
    key('Enter', { metaKey: true });
    await settle();
    expect(core.api.quickAddToSheet).toHaveBeenCalledWith('2+2');
    type('1+2');
    key('Enter', { ctrlKey: true });
    await settle();
    expect(core.api.writeClipboard).toHaveBeenCalledWith('3');
  });
});

describe('the recent list', () => {
  async function withRecents() {
    const core = fakeCore();
    core.store.set(
      RECENT_KEY,
      JSON.stringify([
        { expr: '12 * 3', result: '36' },
        { expr: '1+2', result: '3' },
        { expr: '2+2', result: '4' },
      ]),
    );
    await startPage(core);
    return core;
  }

  test('is shown newest first with its roles, and marks the entry equal to the input', async () => {
    await withRecents();
    expect($('recent').hidden).toBe(false);
    expect($('input').getAttribute('aria-expanded')).toBe('true');
    expect(recentShown()).toEqual([
      ['12 * 3', '36'],
      ['1+2', '3'],
      ['2+2', '4'],
    ]);
    const items = document.querySelectorAll('.recent-item');
    expect([...items].map((item) => [item.id, item.getAttribute('role')])).toEqual([
      ['recent-0', 'option'],
      ['recent-1', 'option'],
      ['recent-2', 'option'],
    ]);
    type(' 1+2 ');
    expect(document.querySelector('.is-current').id).toBe('recent-1');
  });

  test('arrows move the selection between the input and the last entry; Enter picks without copying', async () => {
    const core = await withRecents();
    expect(key('ArrowUp').defaultPrevented).toBe(true);
    expect(page.selected).toBe(-1);
    key('ArrowDown');
    expect(document.querySelector('[aria-selected="true"]').id).toBe('recent-0');
    expect($('input').getAttribute('aria-activedescendant')).toBe('recent-0');
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowDown');
    expect(page.selected).toBe(2);
    key('ArrowUp');
    expect(page.selected).toBe(1);

    core.api.evaluate.mockClear();
    key('Enter');
    await settle();
    expect($('input').value).toBe('1+2');
    expect(core.api.evaluate).toHaveBeenCalledWith('1+2', null);
    expect($('result').textContent).toBe('3');
    expect(page.selected).toBe(-1);
    expect($('input').hasAttribute('aria-activedescendant')).toBe(false);
    expect([$('input').selectionStart, $('input').selectionEnd]).toEqual([3, 3]);
    expect(core.api.writeClipboard).not.toHaveBeenCalled();
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
  });

  test('typing clears the selection', async () => {
    await withRecents();
    key('ArrowDown');
    type('7');
    expect(page.selected).toBe(-1);
    expect(document.querySelector('[aria-selected="true"]')).toBeNull();
  });

  test('without entries the arrows keep their default', async () => {
    await startPage(fakeCore());
    expect(key('ArrowDown').defaultPrevented).toBe(false);
    expect(key('ArrowUp').defaultPrevented).toBe(false);
  });

  test('a press on an entry keeps the focus and a click picks it', async () => {
    const core = await withRecents();
    const item = $('recent-2');
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    item.querySelector('.recent-result').dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    item.querySelector('.recent-expr').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
    expect($('input').value).toBe('2+2');
    expect($('result').textContent).toBe('4');
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
  });
});

describe('hiding', () => {
  test('Escape hides the panel; keys while composing are ignored', async () => {
    const core = fakeCore();
    await startPage(core);
    type('2+2');
    key('Enter', { isComposing: true });
    key('Escape', { isComposing: true });
    await settle();
    expect(core.api.writeClipboard).not.toHaveBeenCalled();
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
    expect(key('Escape').defaultPrevented).toBe(true);
    expect(core.api.hideQuickPanel).toHaveBeenCalledTimes(1);
  });

  test('a press outside the panel hides it, one inside does not, and a failed hide is ignored', async () => {
    const core = fakeCore();
    await startPage(core);
    core.api.hideQuickPanel.mockRejectedValue('gone');
    document.querySelector('.footer').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(core.api.hideQuickPanel).not.toHaveBeenCalled();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await settle();
    expect(core.api.hideQuickPanel).toHaveBeenCalledTimes(1);
  });

  test('the window getting the focus gives it to the input', async () => {
    await startPage(fakeCore());
    $('input').blur();
    window.dispatchEvent(new Event('focus'));
    expect(document.activeElement).toBe($('input'));
  });
});
