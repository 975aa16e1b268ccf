// The host's page interface: the shell injects a frozen `window.mirelHost` into every page before
// the page's scripts run. Its calls answer with promises that reject with a message string.

const NO_HOST = 'The program’s page interface is missing';

function host() {
  const found = globalThis.window?.mirelHost;
  return found && typeof found.invoke === 'function' ? found : null;
}

/** Calls the host function `name`; a missing host or function rejects with a message. */
export function hostCall(name, ...args) {
  const h = host();
  if (!h || typeof h[name] !== 'function') return Promise.reject(NO_HOST);
  try {
    return Promise.resolve(h[name](...args));
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** Calls a core command by name; the promise rejects with the core's message string. */
export const invoke = (command, args = {}) => hostCall('invoke', command, args);

/** Subscribes to a core event; resolves to the call that stops listening. */
export const listen = (name, handler) => hostCall('listen', name, handler);

/** Puts text on the clipboard. */
export const writeClipboardText = (text) => hostCall('writeClipboardText', text);

/** The application's version text. */
export const appVersion = () => hostCall('version');

/** The user's home folder. */
export const homeDir = () => hostCall('homeDir');

/** Closes the page's own window (allowed for the Settings and Cheatsheet windows). */
export const closeWindow = () => hostCall('closeWindow');

/** Starts moving the window with the pointer, from a title bar's drag region. */
export const startDragging = () => hostCall('startDragging');

/** Maximises or restores the window, from a double click on a drag region. */
export const toggleMaximize = () => hostCall('toggleMaximize');

/**
 * Registers the page's hand-over: called before the program changes what the page's pending work
 * belongs to (the sheets folder); the program waits for the promise it returns.
 */
export const onHandOver = (handler) => hostCall('onHandOver', handler);
