// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { EXAMPLE } from './cheatsheet-example.js';
import { CheatsheetPage } from './cheatsheet-page.js';
import { fakeCore, pageBody, valueResult as value } from '../testing/fake-core.js';

const BODY = pageBody('cheatsheet.html');

// happy-dom fires selectionchange inside the editor's own update, which the editor refuses.
const dispatchEvent = document.dispatchEvent.bind(document);
document.dispatchEvent = (event) => event.type === 'selectionchange' || dispatchEvent(event);

const $ = (id) => document.getElementById(id);
const text = (page) => page.view.state.doc.toString();
const key = (init) => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init }));
const shownResults = () => [...document.querySelectorAll('.cm-mirel-result')].map((b) => b.textContent);

let page;
async function startPage(core) {
  page = new CheatsheetPage({ api: core.api, listen: core.listen, closeWindow: core.host.closeWindow, platform: 'linux' });
  await page.start();
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = BODY;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  page?.stop();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the example text', () => {
  test('is 105 lines, each ending with a line break, 1,963 characters in all', () => {
    expect(EXAMPLE.length).toBe(1963);
    expect(EXAMPLE.endsWith('\n')).toBe(true);
    const lines = EXAMPLE.slice(0, -1).split('\n');
    expect(lines).toHaveLength(105);
    const headers = lines.flatMap((line, i) => (line.startsWith('#') ? [[i + 1, line]] : []));
    expect(headers).toEqual([
      [1, '# Welcome to Mirel'],
      [6, '# Numbers'],
      [15, '# Big numbers'],
      [21, '# Functions'],
      [28, '# Variables'],
      [34, '# Percentages'],
      [44, '# Data sizes'],
      [54, '# Time'],
      [60, '# Length and mass'],
      [68, '# Dates'],
      [81, '# Labels and comments'],
      [85, '# Totals'],
      [95, '# Good to know'],
    ]);
    // A blank line before every header but the first.
    for (const [n] of headers.slice(1)) expect(lines[n - 2]).toBe('');
    expect(lines.slice(6, 13)).toEqual([
      '1250 + 380',
      '12 * 3.5',
      '2 ^ 10',
      '17 mod 5',
      '10 plus 5 times 2',
      '120 divided by 8',
      '(4 + 6) × 3 ÷ 2',
    ]);
    // prettier-ignore
    expect(lines.slice(69, 79)).toEqual([
      'today', 'tomorrow', 'today + 2 weeks', '3 months ago', 'now + 90 min', '2 hours from now',
      'dec 31 - today', '(dec 31 - today) in weeks', '2 weeks from 25.12.2026', '2027-01-31 + 1 month',
    ]);
    expect(lines[81]).toMatch(/^Coffee: 4\.5 \* 20 +\/\/ /);
    expect(lines[82]).toMatch(/^Lunch: 12 \* 20 +\/\/ /);
    expect(lines.slice(87, 93)).toEqual(['Rent: 1.2k', 'Food: 450', 'Fuel: 300', 'sum', 'Per week: prev / 4', 'avg']);
    expect(lines).toContain('2 hours to minutes');
    expect(lines).toContain('5 GB + 3 km');
  });
});

describe('the page', () => {
  test('starts on the example, evaluated without a sheet id, with Reset disabled', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(text(page)).toBe(EXAMPLE);
    expect(core.texts).toHaveLength(1);
    expect(core.texts).toEqual([[EXAMPLE, null]]);
    expect(shownResults()).toContain('=1250 + 380');
    expect($('reset').disabled).toBe(true);
    expect($('status').textContent).toBe('Try anything here · not saved');
    expect(document.documentElement.dataset.platform).toBe('linux');
    expect(core.listen.mock.calls.map(([name]) => name)).toEqual(['settings-changed']);
  });

  test('typing evaluates 30 ms after the last edit and enables Reset; typing the example back disables it', async () => {
    const core = fakeCore();
    await startPage(core);
    page.view.dispatch({ changes: { from: 0, insert: '7 * 6\n' }, userEvent: 'input.type' });
    page.view.dispatch({ changes: { from: 0, insert: 'x' }, userEvent: 'input.type' });
    expect($('reset').disabled).toBe(false);
    await vi.advanceTimersByTimeAsync(29);
    expect(core.texts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.texts).toHaveLength(2);
    expect(core.texts.at(-1)).toEqual([`x7 * 6\n${EXAMPLE}`, null]);
    expect(shownResults()[0]).toBe('=x7 * 6');

    page.view.dispatch({ changes: { from: 0, to: 7 } });
    expect(text(page)).toBe(EXAMPLE);
    expect($('reset').disabled).toBe(true);
    expect(core.api.saveSheet).not.toHaveBeenCalled();
  });

  test('Reset brings the example back, disabled, with results computed afresh', async () => {
    const core = fakeCore();
    await startPage(core);
    page.view.dispatch({ changes: { from: 0, to: EXAMPLE.length, insert: '1 + 1' } });
    await vi.advanceTimersByTimeAsync(30);
    expect(shownResults()).toEqual(['=1 + 1']);
    $('reset').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(text(page)).toBe(EXAMPLE);
    expect($('reset').disabled).toBe(true);
    expect(core.texts).toHaveLength(3);
    expect(core.texts.at(-1)).toEqual([EXAMPLE, null]);
    expect(shownResults()[0]).toBe('=# Welcome to Mirel');
    expect(core.api.saveSheet).not.toHaveBeenCalled();
  });

  test('an answer for the text before a reset is dropped', async () => {
    const core = fakeCore();
    let answerOld;
    await startPage(core);
    core.api.evaluateDocument.mockImplementationOnce(() => new Promise((resolve) => (answerOld = resolve)));
    page.view.dispatch({ changes: { from: 0, to: EXAMPLE.length, insert: 'a\nb' } });
    await vi.advanceTimersByTimeAsync(30);
    $('reset').click();
    await vi.advanceTimersByTimeAsync(0);
    answerOld({ number: 99, from: 0, length: 2, results: [value('old a'), value('old b')], widest: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(shownResults()).not.toContain('old a');
    expect(shownResults()[0]).toBe('=# Welcome to Mirel');
  });

  test('a copied result goes to the clipboard as the settings say', async () => {
    const core = fakeCore();
    core.answer = (src) =>
      src
        .split('\n')
        .map(() => ({ kind: 'value', display: '1,500 MB', error: null, copy: { formatted: '1,500', plain: '1500', unit: 'MB' } }));
    core.settings.copyAs = 'plain';
    await startPage(core);
    document.querySelector('.cm-mirel-result').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(core.api.writeClipboard).toHaveBeenCalledWith('1500 MB');
  });

  test('settings-changed applies the theme and the editor settings and evaluates again', async () => {
    const core = fakeCore();
    await startPage(core);
    core.handlers['settings-changed']({ ...core.settings, theme: 'dark', lineNumbers: true, numberFormat: 'ro' });
    await vi.advanceTimersByTimeAsync(0);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.querySelector('.cm-lineNumbers')).not.toBeNull();
    expect(core.texts).toHaveLength(2);
    expect(text(page)).toBe(EXAMPLE);
  });

  test('plain Escape closes the window; with Shift, while composing or already handled it does not', async () => {
    const core = fakeCore();
    await startPage(core);
    key({ shiftKey: true });
    key({ isComposing: true });
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    document.dispatchEvent(handled);
    expect(core.host.closeWindow).not.toHaveBeenCalled();
    key({});
    expect(core.host.closeWindow).toHaveBeenCalledTimes(1);

    core.host.closeWindow.mockRejectedValueOnce('refused');
    key({});
    await vi.advanceTimersByTimeAsync(0);
    expect(console.error).toHaveBeenCalledWith('close cheatsheet failed', 'refused');
  });

  test('a failed evaluation leaves the results; a failed start says so in the title', async () => {
    const core = fakeCore();
    await startPage(core);
    core.api.evaluateDocument.mockRejectedValueOnce('engine gone');
    page.view.dispatch({ changes: { from: 0, insert: '1' } });
    await vi.advanceTimersByTimeAsync(30);
    expect(console.error).toHaveBeenCalledWith('evaluate failed', 'engine gone');
    expect(shownResults()[0]).toBe('=# Welcome to Mirel');
    page.stop();

    document.body.innerHTML = BODY;
    const broken = fakeCore();
    broken.api.getSettings.mockRejectedValueOnce('no core');
    await startPage(broken);
    expect($('status').textContent).toBe('Failed to start');
  });
});
