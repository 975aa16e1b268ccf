// What the page tests share: a core with its commands as spies, the window host, local storage in
// memory and a page's own markup. Each test file starts from these and changes only what its page
// needs: `commands` replaces a command's behaviour, and the spies take the usual mocking calls.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { vi } from 'vitest';
import { coreApi } from '../shared/core-api.js';
import { defaultSettings } from '../shared/settings-defaults.js';
import { documentCore } from './document-core.js';

/** The markup of one of the pages (`index.html`, …) without its script: the test starts the page itself. */
export const pageBody = (file) =>
  readFileSync(resolve(import.meta.dirname, '../..', file), 'utf8')
    .match(/<body>([\s\S]*)<\/body>/)[1]
    .replace(/<script[\s\S]*?<\/script>/g, '');

/** A line's result with a value, copied as `copy` says (by default as shown). */
export const valueResult = (display, copy = { formatted: display, plain: display, unit: null }) => ({
  kind: 'value',
  display,
  error: null,
  copy,
});

/** Every line's result of `src`: "=<line>". */
const everyLine = (src) => src.split('\n').map((line) => valueResult(`=${line}`));

/** An update status of `state` (the core's `update_status` reply). */
export const updateStatus = (state = 'idle', fields = {}) => ({
  state,
  version: null,
  notes: null,
  error: null,
  checkedAt: null,
  ...fields,
});

/** Local storage in memory, its items in `data`; like the real one it keeps what is set as text. */
export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => (data.has(key) ? data.get(key) : null),
    setItem: (key, value) => data.set(key, String(value)),
    removeItem: (key) => data.delete(key),
  };
}

/**
 * A core for a page: `settings` over the defaults, kept by `getSettings` and `updateSettings`;
 * `evaluate` answering every line with "=<line>", and `evaluateDocument` the same through the
 * document protocol (`core.answer` (text) gives the results, `core.texts` the texts evaluated); `updateStatus` idle, `checkForUpdates` up to
 * date and every other command of `coreApi` answering null. `commands` (name → (core) →
 * implementation) replaces any of them. `listen` keeps one handler per event, which `emit` calls
 * (returning what it returns) and `deliver` calls and then lets the page's promises and timers due
 * now run. `host` has the window and application calls the pages use.
 */
export function fakeCore({ settings = {}, commands = {} } = {}) {
  const core = { handlers: {}, settings: { ...defaultSettings, sheetsFolder: '/home/user/Sheets', ...settings }, texts: [] };
  // Every line's result of a text, as `evaluate` answers it (a test may replace it).
  core.answer = (src) => everyLine(src);
  core.documents = documentCore((src) => core.answer(src));
  const standard = {
    getSettings: () => async () => core.settings,
    updateSettings: () => async (patch) => (core.settings = { ...core.settings, ...patch }),
    evaluate: () => async (src) => everyLine(src),
    // The document protocol, on `core.documents`; each text evaluated goes into `core.texts` with
    // its sheet id, [text, sheetId].
    evaluateDocument: (core) => async (request, sheetId) => {
      const reply = core.documents.reply(request);
      if (!reply.needsText && !(request.want?.lines && request.want.lines[0] === request.want.lines[1])) {
        core.texts.push([core.documents.text, sheetId]);
      }
      return reply;
    },
    updateStatus: () => async () => updateStatus('idle'),
    checkForUpdates: () => async () => updateStatus('up-to-date'),
    keptTexts: () => async () => ({ folder: '/home/user/.local/share/app.mirel.Mirel/recovered', files: [] }),
  };
  core.api = {};
  for (const name of Object.keys(coreApi)) {
    const make = commands[name] ?? standard[name] ?? (() => async () => null);
    core.api[name] = vi.fn(make(core));
  }
  core.listen = vi.fn(async (name, handler) => {
    core.handlers[name] = handler;
    return () => {};
  });
  core.emit = (name, payload) => core.handlers[name](payload);
  core.deliver = async (name, payload) => {
    core.emit(name, payload);
    await vi.advanceTimersByTimeAsync(0);
  };
  core.host = {
    closeWindow: vi.fn(async () => null),
    startDragging: vi.fn(async () => null),
    appVersion: vi.fn(async () => '0.2.0'),
    homeDir: vi.fn(async () => '/home/user'),
  };
  return core;
}
