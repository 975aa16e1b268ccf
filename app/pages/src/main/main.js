// The main window's script: starts the page with the core's commands and events.
import '../shared/base.css';
import '../shared/window-chrome.css';
import { coreApi, onCoreEvent } from '../shared/core-api.js';
import { onHandOver, startDragging, toggleMaximize } from '../shared/host-calls.js';
import { MainPage } from './main-page.js';
import { markPointerAway } from './pointer-away.js';

markPointerAway();
new MainPage({ api: coreApi, listen: onCoreEvent, onHandOver, windowCalls: { startDragging, toggleMaximize } }).start();
