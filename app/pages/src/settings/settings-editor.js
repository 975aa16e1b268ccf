// The Settings window's Editor tab: theme, font and size, line spacing, the editing aids, and a
// preview of a sheet drawn with the settings as they are.
import { column, freshId, h, section, segmentedControl, selectControl, switchControl } from './settings-controls.js';
import { EditorPreview } from './settings-previews.js';

export const editorTab = {
  id: 'editor',
  label: 'Editor',
  icon: [
    ['path', { d: 'M2.5 16 7 4h.5L12 16M4.2 11.5h6.1' }],
    ['path', { d: 'M15.5 4v12M13.5 4h4M13.5 16h4' }],
  ],
  create: (page) => new EditorTab(page),
};

class EditorTab {
  constructor({ api, store }) {
    const appearance = section('Appearance');
    appearance.body.append(
      segmentedControl(
        store,
        'theme',
        [
          ['system', 'Match system'],
          ['light', 'Light'],
          ['dark', 'Dark'],
        ],
        { labelledBy: appearance.labelId },
      ).element,
    );

    const fontId = freshId('font');
    const sizeId = freshId('font-size');
    const font = section('Font', { labelFor: fontId });
    const fontSelect = selectControl(
      store,
      'font',
      [
        ['jetbrains', 'JetBrains Mono'],
        ['sfmono', 'SF Mono'],
        ['menlo', 'Menlo'],
        ['system', 'System font (proportional)'],
      ],
      { id: fontId },
    );
    const sizeSelect = selectControl(
      store,
      'fontSize',
      [13, 14, 15, 16, 18].map((n) => [n, String(n)]),
      { id: sizeId },
    );
    font.body.append(
      h(
        'div',
        { class: 'control' },
        h(
          'div',
          { class: 'font-line' },
          fontSelect.select,
          h('label', { class: 'size-label', for: sizeId, text: 'Size' }),
          sizeSelect.select,
        ),
        fontSelect.feedback.element,
        sizeSelect.feedback.element,
      ),
    );

    const spacing = section('Line spacing');
    spacing.body.append(
      segmentedControl(
        store,
        'lineSpacing',
        [
          ['compact', 'Compact'],
          ['comfortable', 'Comfortable'],
        ],
        { labelledBy: spacing.labelId },
      ).element,
    );

    const editing = section('Editing');
    editing.body.append(
      switchControl(store, 'syntaxHighlighting', 'Syntax highlighting').element,
      switchControl(store, 'lineNumbers', 'Show line numbers').element,
      switchControl(store, 'highlightCurrentLine', 'Highlight the current line').element,
    );

    this.editorPreview = new EditorPreview((src) => api.evaluate(src, null));
    const preview = section(null);
    preview.body.append(this.editorPreview.element);
    this.nodes = column(appearance, font, spacing, editing, preview);
  }

  refresh(settings) {
    this.editorPreview.apply(settings);
    this.editorPreview.refresh();
  }
}
