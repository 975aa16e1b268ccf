// What typing costs without the program: the typing benchmark's two floors, served only to test
// automation. "#contenteditable" is a bare editable element; "#codemirror" the editor component
// with its own history and key bindings and none of the sheet editor's extensions. Both fill the
// window in the sheet editor's font, and take their text from `window.floorText`.
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { EditorView, keymap } from '@codemirror/view';
import '../shared/base.css';

const host = document.getElementById('floor');
host.style.cssText = 'position: fixed; inset: 0; overflow: auto; font: 14px/21px "JetBrains Mono", monospace';

/** Builds the floor named by the page's fragment around `text`; returns its editable element. */
window.startFloor = (text) => {
  host.replaceChildren();
  if (location.hash === '#codemirror') {
    const view = new EditorView({
      doc: text,
      parent: host,
      extensions: [history(), keymap.of([...defaultKeymap, ...historyKeymap]), EditorView.lineWrapping],
    });
    view.dom.style.height = '100%';
    return view.contentDOM;
  }
  const editable = document.createElement('div');
  editable.contentEditable = 'true';
  editable.spellcheck = false;
  editable.style.cssText = 'white-space: pre-wrap; padding: 18px 24px; outline: none; min-height: 100%';
  // One element a line, as editors keep their text.
  for (const line of text.split('\n')) {
    const element = document.createElement('div');
    if (line) element.textContent = line;
    else element.append(document.createElement('br'));
    editable.append(element);
  }
  host.append(editable);
  return editable;
};
