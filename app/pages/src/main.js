// The main window's script: starts the page with the core's commands and events.
import { coreApi, onCoreEvent } from './copy.js';
import { MainPage } from './main-page.js';

// The host's window calls for the title bar's drag region.
const windowCall = (name) => () => {
  const host = globalThis.window?.mirelHost;
  return typeof host?.[name] === 'function' ? Promise.resolve(host[name]()) : Promise.reject('no host');
};

new MainPage({
  api: coreApi,
  listen: onCoreEvent,
  windowCalls: { startDragging: windowCall('startDragging'), toggleMaximize: windowCall('toggleMaximize') },
}).start();
