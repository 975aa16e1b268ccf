// The Settings window's script: starts the page with the core's commands and events.
import '../shared/base.css';
import './settings.css';
import { coreApi, onCoreEvent } from '../shared/core-api.js';
import { appVersion, closeWindow, homeDir, startDragging } from '../shared/host-calls.js';
import { SettingsPage } from './settings-page.js';

new SettingsPage({
  api: coreApi,
  listen: onCoreEvent,
  host: { closeWindow, startDragging, appVersion, homeDir },
})
  .start()
  .catch((failure) => console.error('start failed', failure));
