// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { CALC_SAMPLE, EDITOR_SAMPLE } from './settings-previews.js';
import { $, editorRows, fakeCore, startPage, useSettingsPage } from '../testing/settings-harness.js';

useSettingsPage();

describe('the editor preview', () => {
  test('the editor preview evaluates its whole sample and shows lines 2 to 7', async () => {
    const core = fakeCore();
    await startPage(core);
    expect(core.api.evaluate).toHaveBeenCalledWith(EDITOR_SAMPLE.join('\n'), null);
    expect(core.api.evaluate).toHaveBeenCalledWith(CALC_SAMPLE.join('\n'), null);
    const rows = editorRows();
    expect(rows.map((r) => r.querySelector('.code-text').textContent)).toEqual(EDITOR_SAMPLE.slice(1));
    expect(rows.map((r) => r.querySelector('.result-cell').textContent)).toEqual([
      '=# Budget',
      '=Drives: drives * 1.2k',
      '=Enclosure: 2.1k',
      '',
      '=prev - 10%   // Black Friday',
      '=arrives = today + 9 days',
    ]);
    expect(rows[3].querySelector('.result-cell').title).toBe('nothing to add up');
    expect(rows[4].classList.contains('current')).toBe(true);
  });

  test('the editor settings reach the preview', async () => {
    const core = fakeCore();
    await startPage(core);
    const body = $('.editor-preview-body');
    expect([body.style.fontSize, body.style.getPropertyValue('--row-h')]).toEqual(['14px', '30px']);
    expect(body.classList.contains('line-numbers')).toBe(false);
    expect(body.classList.contains('current-line')).toBe(true);
    await core.deliver('settings-changed', {
      ...core.settings,
      fontSize: 13,
      lineSpacing: 'compact',
      lineNumbers: true,
      highlightCurrentLine: false,
      syntaxHighlighting: false,
      font: 'menlo',
    });
    expect([body.style.fontSize, body.style.getPropertyValue('--row-h')]).toEqual(['13px', '20px']);
    expect(body.style.fontFamily).toContain('Menlo');
    expect(['line-numbers', 'current-line', 'plain'].map((c) => body.classList.contains(c))).toEqual([true, false, true]);
  });
});
