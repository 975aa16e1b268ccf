// The tooltip of the results column's error markers: the message of a line in error, shown while
// the pointer or the focus is on its marker and pinned there by a click.

const TIP_WIDTH = 230;
const TIP_MARGIN = 8;

// One tooltip per page, made on first use, shared by every marker of every editor on it.
const tip = { element: null, holder: null, pinned: false };

function tipElement() {
  if (tip.element) {
    if (!tip.element.isConnected) document.body.append(tip.element);
    return tip.element;
  }
  const element = document.createElement('div');
  element.id = 'error-tip';
  element.className = 'error-tip';
  element.setAttribute('role', 'tooltip');
  element.hidden = true;
  document.body.append(element);
  tip.element = element;

  const hideOn = (target, type, options) => target.addEventListener(type, () => hideTip(), options);
  // Escape closes the tooltip and goes no further (so it does not also close the window).
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !tip.holder) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      hideTip();
    },
    true,
  );
  window.addEventListener(
    'pointerdown',
    (event) => {
      if (!tip.holder || tip.holder.contains(event.target) || element.contains(event.target)) return;
      hideTip();
    },
    true,
  );
  hideOn(window, 'scroll', true);
  hideOn(window, 'resize');
  hideOn(window, 'blur');
  return element;
}

function showTip(marker, message) {
  const element = tipElement();
  if (tip.holder && tip.holder !== marker) hideTip();
  element.textContent = message;
  element.hidden = false;
  element.style.width = `${TIP_WIDTH}px`;
  const box = marker.getBoundingClientRect();
  element.style.left = `${Math.max(TIP_MARGIN, Math.min(box.right - TIP_WIDTH, window.innerWidth - TIP_WIDTH - TIP_MARGIN))}px`;
  let top = box.bottom + 4;
  const height = element.getBoundingClientRect().height;
  if (top + height > window.innerHeight - TIP_MARGIN) top = Math.max(TIP_MARGIN, box.top - 4 - height);
  element.style.top = `${top}px`;
  tip.holder = marker;
  marker.setAttribute('aria-describedby', element.id);
}

function hideTip() {
  if (tip.holder) tip.holder.removeAttribute('aria-describedby');
  tip.holder = null;
  tip.pinned = false;
  if (tip.element) tip.element.hidden = true;
}

/**
 * Gives `marker` the tooltip with the text `message()`. Returns the call that shows a changed
 * message in a tooltip open on the marker.
 */
export function errorTipOn(marker, message) {
  marker.addEventListener('pointerenter', () => showTip(marker, message()));
  marker.addEventListener('focus', () => showTip(marker, message()));
  const leave = () => {
    if (tip.holder === marker && !tip.pinned) hideTip();
  };
  marker.addEventListener('pointerleave', leave);
  marker.addEventListener('blur', leave);
  marker.addEventListener('click', () => {
    if (tip.holder === marker && tip.pinned) {
      hideTip();
      return;
    }
    showTip(marker, message());
    tip.pinned = true;
  });
  return () => {
    if (tip.holder === marker) showTip(marker, message());
  };
}

/** Hides the tooltip when its marker is inside `element` (which is leaving the document). */
export function hideTipWithin(element) {
  if (tip.holder && element.contains(tip.holder)) hideTip();
}
