// The Cheatsheet window's script: starts the page with the core's commands and events.
import './base.css';
import './window-chrome.css';
import './cheatsheet.css';
import { CheatsheetPage } from './cheatsheet-page.js';
import { coreApi, onCoreEvent } from './core-api.js';
import { closeWindow, startDragging, toggleMaximize } from './host.js';

new CheatsheetPage({
  api: coreApi,
  listen: onCoreEvent,
  closeWindow,
  windowCalls: { startDragging, toggleMaximize },
}).start();
