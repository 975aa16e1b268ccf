// @vitest-environment happy-dom
// The token marks of the lines drawn, as edits change the text.
import { EditorView } from '@codemirror/view';
import { expect, test } from 'vitest';
import { mount, useEditorView, view } from '../testing/editor-harness.js';
import { defaultSettings } from '../shared/settings-defaults.js';
import { createState } from './sheet-editor.js';
import { LONGEST_MARKED_LINE, tokenHighlighter } from './token-marks.js';

useEditorView();

test('a line too long to read as a calculation is shown unmarked and without ligatures, the lines around it marked', () => {
  const tokens = () => [...view.contentDOM.querySelectorAll('[class^="tok-"]')].map((e) => e.textContent);
  const long = () => [...view.contentDOM.querySelectorAll('.cm-line')].map((line) => line.classList.contains('cm-mirel-long-line'));
  // A line at the limit is marked, every token of it.
  const sum = '2 kg + '.repeat(Math.floor(LONGEST_MARKED_LINE / 7)).padEnd(LONGEST_MARKED_LINE, '1');
  mount(`${sum}\n3 + 4`);
  expect(view.state.doc.line(1).length).toBe(LONGEST_MARKED_LINE);
  expect(tokens().slice(0, 4)).toEqual(['2', 'kg', '+', '2']);
  expect(tokens().length).toBe(3 * Math.floor(LONGEST_MARKED_LINE / 7) + 1 + 3);
  expect(long()).toEqual([false, false]);
  view.destroy();
  document.body.innerHTML = '';
  // One over it is not, while the other lines are; cut short, it is marked again.
  mount(`2 kg\n3 m\n${'1 + '.repeat(LONGEST_MARKED_LINE / 4)}1`);
  expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
  expect(long()).toEqual([false, false, true]);
  view.dispatch({ changes: { from: view.state.doc.line(3).from, insert: '5 + ' } });
  expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
  expect(long()).toEqual([false, false, true]);
  view.dispatch({ changes: { from: view.state.doc.line(3).from + 5, to: view.state.doc.line(3).to } });
  expect(tokens()).toEqual(['2', 'kg', '3', 'm', '5', '+', '1']);
  expect(long()).toEqual([false, false, false]);
  // A long line split in two short ones, and two short ones joined into a long one.
  view.dispatch({ changes: { from: view.state.doc.line(3).to, insert: ` + ${'1 + '.repeat(LONGEST_MARKED_LINE / 4)}1` } });
  expect(long()).toEqual([false, false, true]);
  const middle = view.state.doc.line(3).from + 500;
  view.dispatch({ changes: { from: middle, insert: '\n' } });
  expect(long()).toEqual([false, false, false, false]);
  expect(tokens().length).toBeGreaterThan(500);
  view.dispatch({ changes: { from: middle, to: middle + 1 } });
  expect(long()).toEqual([false, false, true]);
  expect(tokens()).toEqual(['2', 'kg', '3', 'm']);
});

test('token marks follow every kind of edit as if the text were marked afresh', () => {
  const tokensOf = (v) =>
    [...v.contentDOM.querySelectorAll('.cm-line')].map((line) =>
      [...line.querySelectorAll('[class^="tok-"]')].map((e) => `${e.className}:${e.textContent}`).join(' '),
    );
  const edits = [
    // [what, the change on the text "a = 5 km\nb = 2 m // x\n\ntotal in cm"]
    ['a digit typed into a number', { from: 5, insert: '1' }],
    ['a line split in a word', { from: 6, insert: '\n' }],
    ['two lines joined', { from: 8, to: 9 }],
    ['a comment opened before a value', { from: 9, insert: '// ' }],
    ['several lines pasted', { from: 0, insert: '# Head\nx = 3 kg\n20% of x\n' }],
    ['a deletion across lines', { from: 2, to: 14 }],
    ['everything replaced', { from: 0, to: 32, insert: 'now + 2 days' }],
  ];
  const text = 'a = 5 km\nb = 2 m // x\n\ntotal in cm';
  mount(text);
  const other = document.createElement('div');
  document.body.append(other);
  for (const [what, change] of edits) {
    const to = Math.min(change.to ?? change.from, view.state.doc.length);
    view.dispatch({ changes: { ...change, to } });
    const fresh = new EditorView({
      parent: other,
      state: createState({ doc: view.state.doc.toString(), settings: defaultSettings, copy: () => Promise.resolve() }),
    });
    expect(tokensOf(view), what).toEqual(tokensOf(fresh));
    fresh.destroy();
  }
  expect(tokensOf(view).join('|')).toContain('tok-');
});

test('a text replaced by one of many lines has only the lines drawn marked', () => {
  mount(Array.from({ length: 100 }, (_, i) => `${i} + 1`).join('\n'));
  const many = Array.from({ length: 50000 }, (_, i) => `x${i} = ${i} km`).join('\n');
  for (const change of [
    { from: 0, to: view.state.doc.length, insert: many },
    { from: 0, to: view.state.doc.length, insert: `${many}\n1` },
    { from: 3, insert: many },
  ]) {
    view.dispatch({ changes: change });
    const drawn = view.visibleRanges;
    const marks = [];
    for (let it = view.plugin(tokenHighlighter).decorations.iter(); it.value; it.next()) marks.push(it.from);
    expect(marks.length).toBeGreaterThan(0);
    expect(marks.every((pos) => drawn.some((range) => range.from <= pos && pos <= range.to))).toBe(true);
  }
});
