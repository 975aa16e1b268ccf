// The Escape test of the windows that close on it.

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
