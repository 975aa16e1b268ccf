// @vitest-environment happy-dom
import { expect, test } from 'vitest';
import { error, mount, useEditorView, view } from '../testing/editor-harness.js';
import { setResults } from './results-field.js';

useEditorView();

test('an error marker shows its message as a tooltip, pinned by a click, hidden by Escape', () => {
  mount('5 +');
  view.dispatch({ effects: setResults.of({ results: [error('incomplete expression')], doc: view.state.doc, changes: null }) });
  const marker = view.dom.querySelector('.cm-mirel-error');
  expect(marker.getAttribute('aria-label')).toBe('Why this line has no result');
  marker.dispatchEvent(new PointerEvent('pointerenter'));
  const tip = document.getElementById('error-tip');
  expect(tip.hidden).toBe(false);
  expect(tip.textContent).toBe('incomplete expression');
  expect(marker.getAttribute('aria-describedby')).toBe('error-tip');
  marker.dispatchEvent(new PointerEvent('pointerleave'));
  expect(tip.hidden).toBe(true);

  marker.click();
  marker.dispatchEvent(new PointerEvent('pointerleave'));
  expect(tip.hidden).toBe(false);
  const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
  document.body.dispatchEvent(escape);
  expect(tip.hidden).toBe(true);
  expect(escape.defaultPrevented).toBe(true);
  expect(marker.hasAttribute('aria-describedby')).toBe(false);
});

test('the tooltip stays inside the window: above a marker at the bottom, 8 px in from the right', () => {
  mount('5 +');
  view.dispatch({ effects: setResults.of({ results: [error('incomplete expression')], doc: view.state.doc, changes: null }) });
  const marker = view.dom.querySelector('.cm-mirel-error');
  const place = (box) => {
    marker.getBoundingClientRect = () => box;
    marker.dispatchEvent(new PointerEvent('pointerleave'));
    marker.dispatchEvent(new PointerEvent('pointerenter'));
    const tip = document.getElementById('error-tip');
    tip.getBoundingClientRect = () => ({ height: 40 });
    marker.dispatchEvent(new PointerEvent('pointerleave'));
    marker.dispatchEvent(new PointerEvent('pointerenter'));
    return [tip.style.left, tip.style.top];
  };
  const { innerWidth: w, innerHeight: h } = window;
  expect(place({ left: 300, right: 326, top: 100, bottom: 126 })).toEqual(['96px', '130px']);
  expect(place({ left: w - 10, right: w + 16, top: 100, bottom: 126 })).toEqual([`${w - 238}px`, '130px']);
  expect(place({ left: 300, right: 326, top: h - 30, bottom: h - 4 })).toEqual(['96px', `${h - 74}px`]);
  expect(place({ left: 2, right: 28, top: 20, bottom: h })).toEqual(['8px', '8px']);
});
