// WebKit redraws the whole window when the text node that holds the caret leaves the document
// (and the caret is never really anywhere else: a place between elements is taken as the text
// next to it). An edit makes the editor redraw the edited lines' text, their token marks changing
// with it. So before the editor redraws, the caret waits in the text of a line next to the edited
// ones, which stays; after it, the editor has put the caret into the new text, or it goes back.
import { EditorView, ViewPlugin } from '@codemirror/view';

const parkedCarets = new WeakMap();

// The text at the start of the line `number` of `doc` as the editor draws it (called before the
// editor redraws for an edit, so `doc` is the text before the edit), or null when the line has
// none there or is not drawn.
function lineText(view, doc, number) {
  if (number < 1 || number > doc.lines) return null;
  let { node, offset } = view.domAtPos(doc.line(number).from);
  if (node.nodeType !== Node.TEXT_NODE) node = node.childNodes[offset];
  while (node?.nodeType === Node.ELEMENT_NODE && node.contentEditable !== 'false') node = node.firstChild;
  if (node?.nodeType !== Node.TEXT_NODE || !node.length || !node.parentElement?.closest('.cm-line')) return null;
  return node;
}

/** The caret's parking around each edit. */
export const caretParking = [
  ViewPlugin.define(() => ({
    update(update) {
      const { view, startState } = update;
      // Only the caret of the element with the focus (moving another could move the focus), and
      // not while an input method composes.
      if (!update.docChanged || view.root.activeElement !== view.contentDOM || view.compositionStarted) return;
      const selection = view.root.getSelection?.() ?? document.getSelection();
      if (!selection?.isCollapsed || !view.contentDOM.contains(selection.focusNode)) return;
      let from = Infinity;
      let to = -1;
      update.changes.iterChangedRanges((fromA, toA) => {
        from = Math.min(from, fromA);
        to = Math.max(to, toA);
      });
      const doc = startState.doc;
      const first = doc.lineAt(from).number;
      const last = doc.lineAt(to).number;
      const text = lineText(view, doc, last + 1) ?? lineText(view, doc, first - 1);
      if (!text) return;
      selection.collapse(text, 0);
      parkedCarets.set(view, text);
    },
  })),
  EditorView.updateListener.of(({ view }) => {
    const text = parkedCarets.get(view);
    if (!text) return;
    parkedCarets.delete(view);
    const selection = view.root.getSelection?.() ?? document.getSelection();
    if (selection.focusNode !== text || selection.focusOffset !== 0 || !selection.isCollapsed) return;
    const { node, offset } = view.domAtPos(view.state.selection.main.head);
    selection.collapse(node, offset);
  }),
];
