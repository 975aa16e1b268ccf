// @vitest-environment happy-dom
// Typed characters as the editor's own changes: WebKit's edit is prevented, the text changes all
// the same and the editor's history undoes it; other input is left to WebKit.
import { undo } from '@codemirror/commands';
import { EditorSelection } from '@codemirror/state';
import { expect, test } from 'vitest';
import { mount, useEditorView, view } from '../testing/editor-harness.js';

useEditorView();

const beforeInput = (init) => {
  const event = new InputEvent('beforeinput', { bubbles: true, cancelable: true, ...init });
  view.contentDOM.dispatchEvent(event);
  return event;
};

test.each([
  ['at the caret', EditorSelection.single(2), '12 km', 'x', '12x km', 3],
  ['over a selection', EditorSelection.single(0, 2), '12 km', '7', '7 km', 1],
  ['at the end of the last line', EditorSelection.single(3), '1\n2', '%', '1\n2%', 4],
])('typing %s goes into the text as an undoable change', (_, selection, doc, data, after, head) => {
  mount(doc);
  view.dispatch({ selection });
  const event = beforeInput({ inputType: 'insertText', data });
  expect(event.defaultPrevented).toBe(true);
  expect(view.state.doc.toString()).toBe(after);
  expect(view.state.selection.main.head).toBe(head);
  undo(view);
  expect(view.state.doc.toString()).toBe(doc);
});

test.each([
  ['composed text', { inputType: 'insertCompositionText', data: 'é', isComposing: true }],
  ['text while composing', { inputType: 'insertText', data: 'é', isComposing: true }],
  ['a paste', { inputType: 'insertFromPaste', data: 'x' }],
  ['no text', { inputType: 'insertText', data: null }],
])('leaves %s to WebKit', (_, init) => {
  mount('12');
  const event = beforeInput(init);
  expect(event.defaultPrevented).toBe(false);
  expect(view.state.doc.toString()).toBe('12');
});
