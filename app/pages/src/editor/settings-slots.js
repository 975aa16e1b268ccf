// The settings the sheet editor follows, each in a slot of its own that a live editor reconfigures:
// font and row size, line numbers, the current line's highlight and plain text.
import { Compartment } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, lineNumbers } from '@codemirror/view';
import { fontStack } from '../shared/font-stacks.js';
import { rowMetrics } from './row-metrics.js';

function fontExtension(settings) {
  const m = rowMetrics(settings.fontSize, settings.lineSpacing);
  const family = fontStack(settings.font) ?? fontStack('jetbrains');
  return EditorView.editorAttributes.of({
    style:
      `font-family: ${family}; font-size: ${settings.fontSize}px; --text-size: ${settings.fontSize}px; ` +
      `--row-h: ${m.rowHeight}px; ` +
      `--text-lh: ${m.lineHeight}px; --row-pad-top: ${m.padTop}px; --row-pad-bottom: ${m.padBottom}px`,
  });
}

const gutterExtension = (settings) =>
  settings.lineNumbers ? [lineNumbers(), settings.highlightCurrentLine ? highlightActiveLineGutter() : []] : [];

const activeLineExtension = (settings) => (settings.highlightCurrentLine ? highlightActiveLine() : []);

const plainExtension = (settings) => (settings.syntaxHighlighting ? [] : EditorView.editorAttributes.of({ class: 'mirel-plain' }));

// Each slot with the extension it holds for given settings.
const slots = [fontExtension, gutterExtension, activeLineExtension, plainExtension].map((extension) => ({
  slot: new Compartment(),
  extension,
}));

/** The settings' slots, filled for `settings`. */
export const settingsSlots = (settings) => slots.map(({ slot, extension }) => slot.of(extension(settings)));

/** The effects that fill the slots anew for `settings`. */
export const reconfigureSlots = (settings) => slots.map(({ slot, extension }) => slot.reconfigure(extension(settings)));
