// The title bar's drag regions: pressing on one moves the window, a double click maximises or
// restores it. Presses on the buttons and names inside a region are theirs, not the region's.

/**
 * Connects every element marked `data-drag-region` under `root` to the window calls
 * `startDragging` and `toggleMaximize` (each returning a promise); `signal` ends the listeners.
 */
export function connectDragRegions({ startDragging, toggleMaximize }, { root = document, signal } = {}) {
  if (!startDragging || !toggleMaximize) return;
  for (const region of root.querySelectorAll('[data-drag-region]')) {
    region.addEventListener(
      'mousedown',
      (event) => {
        if (event.button !== 0 || event.target !== region) return;
        const call = event.detail === 2 ? toggleMaximize : startDragging;
        call().catch(() => {});
      },
      { signal },
    );
  }
}
