// The main window's script: starts the page with the core's commands and events.
import './base.css';
import './window-chrome.css';
import { coreApi, onCoreEvent } from './core-api.js';
import { onHandOver, startDragging, toggleMaximize } from './host.js';
import { MainPage } from './main-page.js';
import { markPointerAway } from './pointer-away.js';

markPointerAway();
new MainPage({ api: coreApi, listen: onCoreEvent, onHandOver, windowCalls: { startDragging, toggleMaximize } }).start();
