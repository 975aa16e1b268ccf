// Small helpers the pages share with the sheet editor: element lookup, buttons, failure texts, the
// live region, and the inline icons.

/** The element with this id; throws an error naming the id and the page when there is none. */
export function byId(id) {
  const element = document.getElementById(id);
  if (!element) {
    const page = location.pathname.split('/').pop() || 'index.html';
    throw new Error(`#${id} is missing from ${page}`);
  }
  return element;
}

/** A button of `className` (not a form's submit button), with `text` when given. */
export function button(className, text) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

/** The message of a failure: an error's message, a string unchanged, anything else as text. */
export function errorMessage(failure) {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return String(failure);
}

/**
 * Says `text` through the live region `announcer`. It is emptied first and filled on the next
 * frame, so the same text said twice is announced twice.
 */
export function announce(text) {
  const region = document.getElementById('announcer');
  if (!region) return;
  region.textContent = '';
  requestAnimationFrame(() => {
    region.textContent = text;
  });
}

const SVG = 'http://www.w3.org/2000/svg';

/** The drawings of the inline icons on a 24 × 24 grid, as lists of SVG elements. */
export const icons = Object.freeze({
  check: [['polyline', { points: '4.5 12.5 9.5 17.5 19.5 7' }]],
  error: [
    ['circle', { cx: '12', cy: '12', r: '9' }],
    ['line', { x1: '12', y1: '7.5', x2: '12', y2: '12.5' }],
    ['line', { x1: '12', y1: '16.2', x2: '12', y2: '16.3' }],
  ],
  trash: [
    ['path', { d: 'M4 6.5h16' }],
    ['path', { d: 'M9.5 6.5V4h5v2.5' }],
    ['path', { d: 'M6.5 6.5 7.5 20h9l1-13.5' }],
    ['path', { d: 'M10 10.5v6M14 10.5v6' }],
  ],
});

/** An inline SVG icon of `size` px drawing `drawing` in the current colour. */
export function icon(size, drawing, strokeWidth = 2) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    width: String(size),
    height: String(size),
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': String(strokeWidth),
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  };
  for (const [name, value] of Object.entries(attrs)) svg.setAttribute(name, value);
  for (const [tag, shape] of drawing) {
    const part = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(shape)) part.setAttribute(name, value);
    svg.append(part);
  }
  return svg;
}
