// Main window page (interim, until the full main page lands): the shared module, the settings
// from the core, and the sheet editor on a scratch text that the core evaluates as the user
// types; a click on a result copies it.
import { applyPlatform, applyTheme, copyText, coreApi, defaultSettings, onCoreEvent } from './copy.js';
import { EditorView, applySettings, createState, errorMessage, liveEvaluation } from './requests.js';

const SAMPLE = ['# Trip', 'distance = 120 km', 'distance in mi', 'fuel: 6.5 * distance / 100', '20% of 250', '5 +'].join('\n');

applyPlatform();
let settings = defaultSettings;
applyTheme(settings.theme);

const outcome = document.getElementById('outcome');
const host = document.createElement('div');
host.id = 'sheet';
host.style.height = '60vh';
host.style.border = '1px solid var(--border)';
(outcome?.parentElement ?? document.body).append(host);

const live = liveEvaluation({ evaluate: (src) => coreApi.evaluate(src, null) });
const view = new EditorView({
  parent: host,
  state: createState({
    doc: SAMPLE,
    settings,
    copy: (result) => coreApi.writeClipboard(copyText(result, settings) ?? ''),
    extensions: live.extension,
  }),
});
live.run();

const useSettings = (next) => {
  settings = { ...defaultSettings, ...next };
  applyTheme(settings.theme);
  applySettings(view, settings);
  live.run();
};

coreApi.getSettings().then(
  (next) => {
    if (outcome) outcome.textContent = `Settings: ${JSON.stringify(next)}`;
    useSettings(next);
  },
  (failure) => {
    if (outcome) outcome.textContent = `Error: ${errorMessage(failure)}`;
  },
);
onCoreEvent('settings-changed', useSettings).catch(() => {});
