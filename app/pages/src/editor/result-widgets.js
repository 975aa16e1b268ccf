// The cells of the results column: a line's value as a button that copies it, with a chip that
// says it was copied, or the marker of a line in error with its message in a tooltip.
import { WidgetType } from '@codemirror/view';
import { announce, icon, icons } from '../shared/page-helpers.js';
import { errorTipOn, hideTipWithin } from './error-tooltip.js';
import { resultWidth, resultsEqual } from './line-results.js';

const COPIED_MS = 1400;

// Buttons in the results column must not take the focus or the selection from the text.
const keepFocus = (event) => event.preventDefault();

// What a shown cell holds: its result and copy function, which an update may replace while the
// cell's elements stay, and the elements an update changes.
const cells = new WeakMap();

function errorMarker(shown) {
  const marker = document.createElement('button');
  marker.type = 'button';
  marker.className = 'cm-mirel-error';
  marker.setAttribute('aria-label', 'Why this line has no result');
  marker.append(icon(16, icons.error));
  marker.addEventListener('mousedown', keepFocus);
  const followMessage = errorTipOn(marker, () => shown.result.error ?? 'This line has no result.');
  shown.update = (previous) => {
    // A tooltip open on the marker follows its message.
    if (shown.result.error !== previous.error) followMessage();
  };
  return marker;
}

function valueButton(cell, shown) {
  const chip = document.createElement('span');
  chip.className = 'cm-mirel-chip';
  chip.setAttribute('aria-hidden', 'true');
  const chipText = document.createElement('span');
  chip.append(icon(11, icons.check, 3), chipText);

  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'cm-mirel-result';
  // No title: a native tooltip would repeat the value over the results below the "Copied" chip.
  button.addEventListener('mousedown', keepFocus);
  const showDisplay = () => {
    button.textContent = shown.result.display;
    button.setAttribute('aria-label', `Copy ${shown.result.display}`);
  };
  showDisplay();

  let timer = null;
  const feedback = (state) => {
    cell.dataset.copied = state;
    chipText.textContent = state === 'ok' ? 'Copied' : 'Copy failed';
    clearTimeout(timer);
    timer = setTimeout(() => {
      delete cell.dataset.copied;
    }, COPIED_MS);
  };
  button.addEventListener('click', () => {
    const { result, copy } = shown;
    Promise.resolve()
      .then(() => copy(result))
      .then(
        () => {
          feedback('ok');
          announce(`Copied ${result.display}`);
        },
        (failure) => {
          feedback('failed');
          announce('Copy failed');
          console.error('copy failed', failure);
        },
      );
  });
  shown.update = (previous) => {
    if (shown.result.display === previous.display) return;
    // The chip told of the value that was copied, which is no longer shown.
    clearTimeout(timer);
    delete cell.dataset.copied;
    showDisplay();
  };
  return [chip, button];
}

/** A line's result in the results column, drawn at the end of its line. */
export class ResultWidget extends WidgetType {
  constructor(result, copy) {
    super();
    this.result = result;
    this.copy = copy;
    this.width = resultWidth(result);
  }

  eq(other) {
    return resultsEqual(this.result, other.result);
  }

  toDOM() {
    const anchor = document.createElement('span');
    anchor.className = 'cm-mirel-anchor';
    const cell = document.createElement('span');
    cell.className = 'cm-mirel-cell';
    const shown = { result: this.result, copy: this.copy, update: null };
    if (this.result.kind === 'error') cell.append(errorMarker(shown));
    else cell.append(...valueButton(cell, shown));
    anchor.append(cell);
    cells.set(anchor, shown);
    return anchor;
  }

  // A changed result of the same kind keeps the cell's elements and changes only what differs,
  // so that a new result does not make the browser lay out its line again.
  updateDOM(dom) {
    const shown = cells.get(dom);
    if (!shown || (shown.result.kind === 'error') !== (this.result.kind === 'error')) return false;
    const previous = shown.result;
    shown.result = this.result;
    shown.copy = this.copy;
    shown.update(previous);
    return true;
  }

  ignoreEvent() {
    return true;
  }

  destroy(dom) {
    hideTipWithin(dom);
  }
}
