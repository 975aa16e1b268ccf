// Typed characters go into the text as the editor's own change, not as WebKit's edit of the page.
// WebKit keeps each edit it makes itself as a step of its own undo list, in the program and in the
// web process, for as long as the page lives: one step per typed character, since the editor
// redraws the line at once, and the program's memory grows with every key of a day's typing. The
// editor has its own history and never uses that list. Text an input method composes is left to
// WebKit.
import { EditorView } from '@codemirror/view';

export const typedText = EditorView.domEventHandlers({
  beforeinput(event, view) {
    if (event.inputType !== 'insertText' || event.isComposing || view.composing) return false;
    if (typeof event.data !== 'string' || event.data === '') return false;
    event.preventDefault();
    view.dispatch(view.state.replaceSelection(event.data), { userEvent: 'input.type', scrollIntoView: true });
    return true;
  },
});
