// The Settings page's building blocks: elements, sections and the three kinds of control that
// save one settings key each (switch, segmented control, select). Every control shows the stored
// value after every change of the store, whatever its origin; a refused change puts it back and
// shows the core's message in the error line under it.
import { Feedback } from './settings-store.js';

const SVG = 'http://www.w3.org/2000/svg';
let lastId = 0;

/** A fresh element id for labels and descriptions. */
export const freshId = (prefix) => `${prefix}-${++lastId}`;

/** An element with attributes (`class`, `text`, `on*` handlers, others as attributes) and children. */
export function h(tag, attrs = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (value == null || value === false) continue;
    if (name === 'class') element.className = value;
    else if (name === 'text') element.textContent = value;
    else if (name.startsWith('on')) element.addEventListener(name.slice(2), value);
    else element.setAttribute(name, value === true ? '' : String(value));
  }
  element.append(...children.flat().filter((child) => child != null));
  return element;
}

/** An inline stroke drawing of `size` px on a 20 × 20 grid, from SVG element descriptions. */
export function drawing(size, shapes) {
  const svg = document.createElementNS(SVG, 'svg');
  const attrs = {
    width: size,
    height: size,
    viewBox: '0 0 20 20',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.5',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    'aria-hidden': 'true',
  };
  for (const [name, value] of Object.entries(attrs)) svg.setAttribute(name, String(value));
  for (const [tag, shape] of shapes) {
    const part = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(shape)) part.setAttribute(name, String(value));
    svg.append(part);
  }
  return svg;
}

/**
 * A section: the label column (text, or a `<label>` for the control `labelFor`) and the body.
 * Returns {element, labelId, body}.
 */
export function section(label, { labelFor } = {}) {
  const labelId = freshId('section');
  const head = label
    ? h(labelFor ? 'label' : 'div', { class: 'section-label', id: labelId, for: labelFor, text: label })
    : h('div', { class: 'section-label', 'aria-hidden': 'true' });
  const body = h('div', { class: 'section-body' });
  return { element: h('div', { class: 'section' }, head, body), labelId: label ? labelId : null, body };
}

/** A note under controls: small muted text. */
export const note = (text) => h('p', { class: 'note', text });

/** A panel's column of sections (with a dividing line where `null` stands). */
export const column = (...sections) => sections.map((s) => (s === null ? h('hr', { class: 'divider' }) : s.element));

/**
 * A switch for the boolean `key`: {element, button, feedback}. `ariaLabel` replaces the visible
 * label as the accessible name; `description` adds a line under the label.
 */
export function switchControl(store, key, label, { ariaLabel, description } = {}) {
  const id = freshId(`switch-${key}`);
  const descriptionId = description ? freshId('description') : null;
  const feedback = new Feedback();
  const button = h('button', {
    type: 'button',
    id,
    class: 'switch',
    role: 'switch',
    'aria-checked': 'false',
    'aria-label': ariaLabel,
    'aria-describedby': descriptionId,
  });
  button.append(h('span', { class: 'knob', 'aria-hidden': 'true' }));
  const show = (on) => button.setAttribute('aria-checked', on ? 'true' : 'false');
  show(store.current[key]);
  store.subscribe((settings) => show(settings[key]));
  button.addEventListener('click', async () => {
    const next = button.getAttribute('aria-checked') !== 'true';
    show(next);
    feedback.clear();
    const failure = await store.update({ [key]: next });
    if (failure) feedback.show(failure);
  });
  const text = h(
    'span',
    { class: 'switch-text' },
    h('label', { for: id, class: 'switch-label', text: label }),
    description ? h('span', { class: 'switch-description', id: descriptionId, text: description }) : null,
  );
  const element = h('div', { class: 'control' }, h('div', { class: 'switch-line' }, button, text), feedback.element);
  return { element, button, feedback };
}

/**
 * A segmented control for `key`: one button per option ([value, label]), the stored value
 * pressed. `labelledBy` names the group. Returns {element, buttons, feedback}.
 */
export function segmentedControl(store, key, options, { labelledBy, mono = false } = {}) {
  const feedback = new Feedback();
  const buttons = options.map(([value, label]) =>
    h('button', { type: 'button', class: 'segment', 'aria-pressed': 'false', 'data-value': String(value), text: label }),
  );
  const press = (value) => {
    buttons.forEach((button, i) => button.setAttribute('aria-pressed', options[i][0] === value ? 'true' : 'false'));
  };
  press(store.current[key]);
  store.subscribe((settings) => press(settings[key]));
  buttons.forEach((button, i) => {
    button.addEventListener('click', async () => {
      if (button.getAttribute('aria-pressed') === 'true') return;
      const value = options[i][0];
      press(value);
      feedback.clear();
      const failure = await store.update({ [key]: value });
      if (failure) feedback.show(failure);
    });
  });
  const group = h('div', { class: mono ? 'segmented mono' : 'segmented', role: 'group', 'aria-labelledby': labelledBy }, buttons);
  return { element: h('div', { class: 'control' }, group, feedback.element), group, buttons, feedback };
}

/**
 * A select for `key` with options ([value, label]); the chosen option's value is sent as it is
 * given here (numbers stay numbers). The caller places `select` and `feedback.element`.
 */
export function selectControl(store, key, options, { id = freshId(`select-${key}`), feedback = new Feedback() } = {}) {
  const select = h(
    'select',
    { id, class: 'select' },
    options.map(([value, label]) => h('option', { value: String(value), text: label })),
  );
  const show = (value) => {
    select.value = String(value);
  };
  show(store.current[key]);
  store.subscribe((settings) => show(settings[key]));
  select.addEventListener('change', async () => {
    const chosen = options.find(([value]) => String(value) === select.value);
    if (!chosen) return;
    feedback.clear();
    const failure = await store.update({ [key]: chosen[0] });
    if (failure) feedback.show(failure);
  });
  return { select, feedback };
}
