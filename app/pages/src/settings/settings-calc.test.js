// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { CALC_SAMPLE } from './settings-previews.js';
import {
  $,
  byName,
  calcResults,
  click,
  editorRows,
  fakeCore,
  segment,
  startPage,
  tick,
  useSettingsPage,
  value,
} from '../testing/settings-harness.js';

useSettingsPage();

describe('the calculation preview', () => {
  test('a change of number format redraws the calculation preview and its copy text', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(calcResults()[2]).toBe('4,000,000 KB');
    expect($('.calc-copied').textContent).toBe('4,000,000 KB');
    await click(segment('1.234,56'));
    expect(calcResults()[2]).toBe('4.000.000 KB');
    expect($('.calc-copied').textContent).toBe('4.000.000 KB');
    await click(segment('Plain number'));
    expect($('.calc-copied').textContent).toBe('4000000 KB');
    await click(byName('Include the unit when copying'));
    expect($('.calc-copied').textContent).toBe('4000000');
  });

  test('a stale evaluation is dropped and a failed one empties the results', async () => {
    const core = fakeCore();
    await startPage(core);
    const answers = [];
    core.api.evaluate.mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          answers.push({ resolve, reject });
        }),
    );
    await core.deliver('settings-changed', { ...core.settings, decimals: 4 });
    await core.deliver('settings-changed', { ...core.settings, decimals: 2 });
    // Two refreshes of two previews: editor, calculation, editor, calculation.
    answers[3].resolve(CALC_SAMPLE.map((l) => value(`new ${l}`)));
    await tick();
    answers[1].resolve(CALC_SAMPLE.map((l) => value(`old ${l}`)));
    await tick();
    expect(calcResults()[0]).toBe('new 1.5k + 19%');
    answers[2].reject('engine stopped');
    await tick();
    expect(editorRows().map((r) => r.querySelector('.result-cell').textContent)).toEqual(['', '', '', '', '', '']);
    await core.deliver('settings-changed', { ...core.settings, decimals: 6 });
    answers[5].reject('engine stopped');
    await tick();
    expect(calcResults()).toEqual(['', '', '', '']);
    expect($('.calc-copied').textContent).toBe('—');
  });

  test('a line in error shows a dash with the error as tooltip', async () => {
    const core = fakeCore();
    core.api.evaluate.mockImplementation(async (src) =>
      src.split('\n').map((l, i) => (i === 1 ? { kind: 'error', display: null, error: 'division by zero', copy: null } : value(l))),
    );
    await startPage(core);
    const results = [...document.querySelectorAll('.calc-result')];
    expect([results[1].textContent, results[1].title]).toEqual(['—', 'division by zero']);
  });
});
