// @vitest-environment happy-dom
// The sheet editor put together: its attributes, and its settings changed on a live editor.
import { expect, test } from 'vitest';
import { defaultSettings } from '../shared/settings-defaults.js';
import { mount, useEditorView, value, view } from '../testing/editor-harness.js';
import { ResultsField, setResults } from './results-field.js';
import { applySettings } from './sheet-editor.js';

useEditorView();

test('highlights tokens and sizes rows from the settings', () => {
  mount('Rent: 5 km in m // note');
  const classes = [...view.contentDOM.querySelectorAll('[class^="tok-"]')].map((e) => [e.textContent, e.className]);
  expect(classes).toEqual([
    ['Rent:', 'tok-label'],
    ['5', 'tok-number'],
    ['km', 'tok-unit'],
    ['in', 'tok-keyword'],
    ['m', 'tok-unit'],
    ['// note', 'tok-comment'],
  ]);
  const style = view.dom.getAttribute('style');
  expect(style).toContain('--row-h: 30px');
  expect(style).toContain('--text-lh: 21px');
  expect(style).toContain('--mirel-results-width: min(max(200px, calc(8ch + 52px)), 40vw)');
  expect(view.contentDOM.getAttribute('aria-label')).toBe('Sheet');
  expect(view.contentDOM.getAttribute('spellcheck')).toBe('false');
});

test('applySettings reconfigures without touching text, history or results', () => {
  mount('1\n2');
  view.dispatch({ changes: { from: 3, insert: '0' } });
  view.dispatch({ effects: setResults.of({ results: [value('1'), value('20')], doc: view.state.doc, changes: null }) });
  const field = view.state.field(ResultsField);
  applySettings(view, { ...defaultSettings, lineNumbers: true, syntaxHighlighting: false, fontSize: 20, lineSpacing: 'compact' });
  expect(view.state.doc.toString()).toBe('1\n20');
  expect(view.state.field(ResultsField)).toBe(field);
  expect(view.dom.classList.contains('mirel-plain')).toBe(true);
  expect(view.dom.querySelector('.cm-lineNumbers')).not.toBeNull();
  expect(view.dom.getAttribute('style')).toContain('font-size: 20px');
  expect(view.dom.getAttribute('style')).toContain('--row-h: 31px');
  applySettings(view, defaultSettings);
  expect(view.dom.classList.contains('mirel-plain')).toBe(false);
  expect(view.dom.querySelector('.cm-lineNumbers')).toBeNull();
});
