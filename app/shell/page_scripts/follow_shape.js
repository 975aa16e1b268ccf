// The body of the function the shell calls in the page of a window that, where the screen does
// not composite, covers only one element of its page: `selector` finds the element. Its box
// (x, y, width, height and the corners' radius, in CSS pixels) goes to the script message
// handler `mirelShape` as JSON text, and again whenever it changes. Answers whether the element
// was found.
const element = document.querySelector(selector);
if (!element) return false;
let last = '';
const report = () => {
  const box = element.getBoundingClientRect();
  const radius = parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0;
  const text = JSON.stringify({
    x: box.x,
    y: box.y,
    width: box.width,
    height: box.height,
    radius,
  });
  if (text === last) return;
  last = text;
  window.webkit.messageHandlers.mirelShape.postMessage(text);
};
new ResizeObserver(report).observe(element);
window.addEventListener('resize', report);
report();
return true;
