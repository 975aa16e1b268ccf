// The host's window calls and the Escape test of the windows that close on it.

function windowCall(name) {
  const host = globalThis.window?.mirelHost;
  if (!host || typeof host[name] !== 'function') {
    return Promise.reject('The program’s page interface is missing');
  }
  return Promise.resolve(host[name]());
}

/** Closes the page's own window (allowed for the Settings and Cheatsheet windows). */
export const closeWindow = () => windowCall('closeWindow');

/** Starts moving the window with the pointer, from a title bar's drag region. */
export const startDragging = () => windowCall('startDragging');

/** Maximises or restores the window, from a double click on a drag region. */
export const toggleMaximize = () => windowCall('toggleMaximize');

/**
 * True for an Escape press that is not part of a composition, that no earlier listener handled,
 * and that has none of Meta, Control, Alt and Shift held.
 */
export function isPlainEscape(event) {
  return (
    event.key === 'Escape' &&
    !event.isComposing &&
    !event.defaultPrevented &&
    !event.metaKey &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.shiftKey
  );
}
