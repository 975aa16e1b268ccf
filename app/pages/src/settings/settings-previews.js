// The Settings page's two previews, evaluated by the core's engine: the editor preview shows a
// small sheet under the editor settings, the calculation preview four calculations and what
// clicking one of them copies under the calculation settings. Each drops results that arrive
// after a newer request; a failed evaluation empties its results.
import { copyText } from '../shared/copy-text.js';
import { fontStack } from '../shared/font-stacks.js';
import { latestOnly } from '../shared/latest.js';
import { tokenize } from '../shared/tokens.js';
import { h } from './settings-controls.js';

/** The editor preview's sheet: a hidden first line, then the six lines shown. */
export const EDITOR_SAMPLE = [
  'drives = 4',
  '# Budget',
  'Drives: drives * 1.2k',
  'Enclosure: 2.1k',
  'sum',
  'prev - 10%   // Black Friday',
  'arrives = today + 9 days',
];
// The shown line that stands for the editor's current line.
const CURRENT_LINE = 4;

/** The calculation preview's four calculations, evaluated as one text. */
export const CALC_SAMPLE = ['1.5k + 19%', '1234567.891 / 3', '4 GB in KB', 'today + 2 weeks'];
// The calculation whose copy text the footer shows.
const COPIED = 2;

const TOKEN_CLASSES = {
  header: 'tok-header',
  label: 'tok-label',
  number: 'tok-number',
  unit: 'tok-unit',
  operator: 'tok-operator',
  keyword: 'tok-keyword',
  builtin: 'tok-builtin',
  function: 'tok-builtin',
  comment: 'tok-comment',
};
const WORD = /[\p{Alphabetic}_][\p{Alphabetic}\p{N}_]*/gu;

/**
 * A line's pieces for the preview, [text, class or null] from left to right: the tokenizer's
 * spans (variables not marked) with their classes, and in the text between them every word
 * marked as a variable.
 */
export function highlightPieces(line) {
  const pieces = [];
  const plain = (from, to) => {
    const text = line.slice(from, to);
    let at = 0;
    for (const word of text.matchAll(WORD)) {
      if (word.index > at) pieces.push([text.slice(at, word.index), null]);
      pieces.push([word[0], 'tok-variable']);
      at = word.index + word[0].length;
    }
    if (at < text.length) pieces.push([text.slice(at), null]);
  };
  let at = 0;
  for (const span of tokenize(line, false)) {
    if (span.from < at) continue;
    plain(at, span.from);
    pieces.push([line.slice(span.from, span.to), TOKEN_CLASSES[span.type] ?? null]);
    at = span.to;
  }
  plain(at, line.length);
  return pieces;
}

/** The editor preview's row height in pixels for a font size and line spacing. */
export const rowHeight = (fontSize, lineSpacing) => Math.round(fontSize * (lineSpacing === 'compact' ? 1.55 : 2.15));

/** A preview box: the head "Preview" above the body, named for screen readers. */
function previewBox(name, className, body, ...after) {
  return h(
    'section',
    { class: `preview ${className}`, 'aria-label': name },
    h('div', { class: 'preview-head', 'aria-hidden': 'true', text: 'Preview' }),
    body,
    ...after,
  );
}

export class EditorPreview {
  /** `evaluate` (src) resolves to the line results of a text evaluated without a sheet. */
  constructor(evaluate) {
    this.evaluate = evaluate;
    this.guard = latestOnly();
    this.rows = EDITOR_SAMPLE.slice(1).map((line, i) => {
      const number = h('span', { class: 'line-number', text: String(i + 1) });
      const code = h(
        'div',
        { class: 'code-cell' },
        number,
        h(
          'span',
          { class: 'code-text' },
          highlightPieces(line).map(([text, cls]) => (cls ? h('span', { class: cls, text }) : text)),
        ),
      );
      const result = h('div', { class: 'result-cell' });
      const row = h('div', { class: i === CURRENT_LINE ? 'preview-row current' : 'preview-row' }, code, result);
      return { row, number, result };
    });
    this.body = h(
      'div',
      { class: 'editor-preview-body' },
      this.rows.map((r) => r.row),
    );
    this.element = previewBox('Editor preview', 'editor-preview', this.body);
  }

  /** Shows the editor settings: font, size, row height, line numbers, current line, highlighting. */
  apply(settings) {
    const style = this.body.style;
    style.fontFamily = fontStack(settings.font) ?? '';
    style.fontSize = `${settings.fontSize}px`;
    style.setProperty('--row-h', `${rowHeight(settings.fontSize, settings.lineSpacing)}px`);
    this.body.classList.toggle('line-numbers', Boolean(settings.lineNumbers));
    this.body.classList.toggle('current-line', Boolean(settings.highlightCurrentLine));
    this.body.classList.toggle('plain', !settings.syntaxHighlighting);
  }

  show(results) {
    this.rows.forEach(({ result }, i) => {
      const line = results?.[i + 1];
      result.textContent = line?.display ?? '';
      if (line?.error) result.title = line.error;
      else result.removeAttribute('title');
    });
  }

  /** Evaluates the sample again; a newer refresh wins, a failure empties the results. */
  async refresh() {
    try {
      const results = await this.guard(this.evaluate(EDITOR_SAMPLE.join('\n')));
      if (results !== undefined) this.show(results);
    } catch {
      this.show(null);
    }
  }
}

export class CalcPreview {
  /** `evaluate` as for the editor preview; `settings` () the settings to copy with. */
  constructor(evaluate, settings) {
    this.evaluate = evaluate;
    this.settings = settings;
    this.guard = latestOnly();
    this.results = null;
    this.rows = CALC_SAMPLE.map((line) => {
      const result = h('span', { class: 'calc-result' });
      const row = h('div', { class: 'calc-row' }, h('span', { class: 'calc-expr', text: line }), result);
      return { row, result };
    });
    this.copied = h('span', { class: 'calc-copied', text: '—' });
    const footer = h('div', { class: 'calc-footer' }, h('span', { text: 'Clicking the 4 GB result copies' }), this.copied);
    this.element = previewBox(
      'Calculation preview',
      'calc-preview',
      h(
        'div',
        { class: 'calc-body' },
        this.rows.map((r) => r.row),
      ),
      footer,
    );
  }

  show(results) {
    this.results = results;
    this.rows.forEach(({ result }, i) => {
      const line = results?.[i];
      if (line?.kind === 'error' || (line && line.display == null && line.error)) {
        result.textContent = '—';
        result.title = line.error ?? '';
      } else {
        result.textContent = line?.display ?? '';
        result.removeAttribute('title');
      }
    });
    this.drawFooter();
  }

  /** The copy text of the 4 GB result under the current settings, or "—" when there is none. */
  drawFooter() {
    const line = this.results?.[COPIED];
    this.copied.textContent = (line && copyText(line, this.settings())) ?? '—';
  }

  async refresh() {
    try {
      const results = await this.guard(this.evaluate(CALC_SAMPLE.join('\n')));
      if (results !== undefined) this.show(results);
    } catch {
      this.show(null);
    }
  }
}
