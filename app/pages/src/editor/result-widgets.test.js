// @vitest-environment happy-dom
// The results column's cells: copying a value, and a cell kept while its result changes.
import { expect, test, vi } from 'vitest';
import { error, mount, useEditorView, value, view } from '../testing/editor-harness.js';
import { setResults } from './results-field.js';

useEditorView();

test('a click on a result copies it and shows the chip for 1.4 s after the last click', async () => {
  vi.useFakeTimers();
  const copied = [];
  mount('5 km', { copy: (result) => (copied.push(result.display), Promise.resolve()) });
  view.dispatch({ effects: setResults.of({ results: [value('5 km')], doc: view.state.doc, changes: null }) });
  const button = view.dom.querySelector('.cm-mirel-result');
  const cell = view.dom.querySelector('.cm-mirel-cell');
  expect(button.getAttribute('aria-label')).toBe('Copy 5 km');
  button.click();
  await vi.advanceTimersByTimeAsync(0);
  expect(copied).toEqual(['5 km']);
  expect(cell.dataset.copied).toBe('ok');
  expect(cell.querySelector('.cm-mirel-chip').textContent).toBe('Copied');
  await vi.advanceTimersByTimeAsync(1000);
  button.click();
  await vi.advanceTimersByTimeAsync(1000);
  expect(cell.dataset.copied).toBe('ok');
  await vi.advanceTimersByTimeAsync(400);
  expect(cell.dataset.copied).toBeUndefined();
});

test('a result keeps its cell: untouched while it stays, only its text changed when it changes', async () => {
  const copied = [];
  mount('1 + 2\n3 +', { copy: (result) => (copied.push(result.display), Promise.resolve()) });
  const reply = (results) => view.dispatch({ effects: setResults.of({ results, doc: view.state.doc, changes: null }) });
  reply([value('3'), error('incomplete expression')]);
  const [valueCell, errorCell] = view.dom.querySelectorAll('.cm-mirel-cell');
  const marker = errorCell.querySelector('.cm-mirel-error');
  const mutations = [];
  const observer = new MutationObserver((records) => mutations.push(...records));
  observer.observe(view.contentDOM, { subtree: true, childList: true, characterData: true, attributes: true });
  const changedNodes = () => {
    const records = [...mutations, ...observer.takeRecords()];
    mutations.length = 0;
    // The editor's own styles on its content element are no change to a line.
    return records.filter((record) => record.target !== view.contentDOM || record.type !== 'attributes').map((record) => record.target);
  };
  const cellsNow = () => [...view.dom.querySelectorAll('.cm-mirel-cell')];

  // A key in the line that leaves its result as it was, then the reply saying so.
  view.dispatch({ changes: { from: 1, insert: ' ' } });
  changedNodes();
  reply([value('3'), error('incomplete expression')]);
  expect(changedNodes()).toEqual([]);
  expect(cellsNow()).toEqual([valueCell, errorCell]);

  // A changed value: the same cell, its button's text and label changed, the chip of an
  // earlier copy gone, and a click copies the new value.
  valueCell.querySelector('.cm-mirel-result').click();
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(valueCell.dataset.copied).toBe('ok');
  changedNodes();
  reply([value('12'), error('incomplete expression')]);
  expect(cellsNow()).toEqual([valueCell, errorCell]);
  expect(changedNodes().every((node) => valueCell.contains(node))).toBe(true);
  const button = valueCell.querySelector('.cm-mirel-result');
  expect([button.textContent, button.getAttribute('aria-label')]).toEqual(['12', 'Copy 12']);
  expect(valueCell.dataset.copied).toBeUndefined();
  button.click();
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(copied).toEqual(['3', '12']);

  // A changed message: the same marker, its open tooltip following.
  marker.dispatchEvent(new PointerEvent('pointerenter'));
  reply([value('12'), error("unknown variable 'x'")]);
  expect(cellsNow()).toEqual([valueCell, errorCell]);
  expect(document.getElementById('error-tip').textContent).toBe("unknown variable 'x'");
  marker.dispatchEvent(new PointerEvent('pointerleave'));
  marker.dispatchEvent(new PointerEvent('pointerenter'));
  expect(document.getElementById('error-tip').textContent).toBe("unknown variable 'x'");

  // A value that becomes an error and back is drawn afresh.
  reply([error('division by zero'), value('5')]);
  expect(view.dom.querySelectorAll('.cm-mirel-cell')[0].querySelector('.cm-mirel-error')).not.toBeNull();
  expect(view.dom.querySelectorAll('.cm-mirel-cell')[1].querySelector('.cm-mirel-result').textContent).toBe('5');
  observer.disconnect();
});

test('a failed copy says so', async () => {
  vi.useFakeTimers();
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  mount('5', { copy: () => Promise.reject('refused') });
  view.dispatch({ effects: setResults.of({ results: [value('5')], doc: view.state.doc, changes: null }) });
  view.dom.querySelector('.cm-mirel-result').click();
  await vi.advanceTimersByTimeAsync(0);
  const cell = view.dom.querySelector('.cm-mirel-cell');
  expect(cell.dataset.copied).toBe('failed');
  expect(cell.textContent).toContain('Copy failed');
  expect(log).toHaveBeenCalledWith('copy failed', 'refused');
  log.mockRestore();
});
