// The Cheatsheet window's script: starts the page with the core's commands and events.
import '../shared/base.css';
import '../shared/window-chrome.css';
import './cheatsheet.css';
import { CheatsheetPage } from './cheatsheet-page.js';
import { coreApi, onCoreEvent } from '../shared/core-api.js';
import { closeWindow, startDragging, toggleMaximize } from '../shared/host-calls.js';

new CheatsheetPage({
  api: coreApi,
  listen: onCoreEvent,
  closeWindow,
  windowCalls: { startDragging, toggleMaximize },
}).start();
