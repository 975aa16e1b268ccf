// While its window is hidden a web view hears nothing of the pointer, and when the window comes
// back it still takes the pointer to be where it was last: the element under it would keep its
// hover look until the pointer moves over the page again. From the moment the page is hidden
// until the pointer next moves or presses on it, the root element carries `data-pointer-away`;
// hover looks that could be left over are drawn only without it.

/** Marks the document's root while the pointer may have gone since the page was last hidden. */
export function markPointerAway(doc = document) {
  const root = doc.documentElement;
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden') root.dataset.pointerAway = '';
  });
  const back = () => {
    if (root.dataset.pointerAway !== undefined) delete root.dataset.pointerAway;
  };
  doc.addEventListener('pointermove', back, { capture: true, passive: true });
  doc.addEventListener('pointerdown', back, { capture: true, passive: true });
}
