// The Quick Calc panel's script: starts the page with the core's commands and events.
import '../shared/base.css';
import './quick.css';
import { coreApi, onCoreEvent } from '../shared/core-api.js';
import { QuickPage } from './quick-page.js';

new QuickPage({ api: coreApi, listen: onCoreEvent }).start().catch((failure) => console.error('start failed', failure));
