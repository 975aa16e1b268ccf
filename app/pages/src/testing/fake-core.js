// What the page tests share: a core with its commands as spies, the window host, local storage in
// memory and a page's own markup. Each test file starts from these and changes only what its page
// needs: `commands` replaces a command's behaviour, and the spies take the usual mocking calls.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { vi } from 'vitest';
import { coreApi } from '../core-api.js';
import { defaultSettings } from '../settings-defaults.js';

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
 * The core's side of texts that come as edits against the one it keeps (live-evaluation.js):
 * `take` ({src, version} or {edits: {base, changes}, version}) returns the text meant, or null
 * when the edits are against a version it doesn't keep; `forget` drops the kept text.
 */
export function keptText() {
  let kept = null;
  return {
    take({ src, edits, version }) {
      if (edits && kept?.version !== edits.base) {
        kept = null;
        return null;
      }
      let text = src;
      if (edits) {
        const pieces = [];
        let at = 0;
        for (const [from, to, inserted] of edits.changes) {
          pieces.push(kept.text.slice(at, from), inserted);
          at = to;
        }
        text = pieces.join('') + kept.text.slice(at);
      }
      kept = version === undefined ? null : { version, text };
      return text;
    },
    forget() {
      kept = null;
    },
    get text() {
      return kept?.text ?? null;
    },
    get version() {
      return kept?.version ?? null;
    },
  };
}

/**
 * A core for a page: `settings` over the defaults, kept by `getSettings` and `updateSettings`;
 * `evaluate` (and `evaluateText`) answering every line with "=<line>"; `updateStatus` idle, `checkForUpdates` up to
 * date and every other command of `coreApi` answering null. `commands` (name → (core) →
 * implementation) replaces any of them. `listen` keeps one handler per event, which `emit` calls
 * (returning what it returns) and `deliver` calls and then lets the page's promises and timers due
 * now run. `host` has the window and application calls the pages use.
 */
export function fakeCore({ settings = {}, commands = {} } = {}) {
  const core = { handlers: {}, settings: { ...defaultSettings, sheetsFolder: '/home/user/Sheets', ...settings } };
  const standard = {
    getSettings: () => async () => core.settings,
    updateSettings: () => async (patch) => (core.settings = { ...core.settings, ...patch }),
    evaluate: () => async (src) => src.split('\n').map((line) => valueResult(`=${line}`)),
    evaluateText: () => {
      const keeper = keptText();
      return async (text) => {
        const src = keeper.take(text);
        return src === null ? { needsText: true } : src.split('\n').map((line) => valueResult(`=${line}`));
      };
    },
    updateStatus: () => async () => updateStatus('idle'),
    checkForUpdates: () => async () => updateStatus('up-to-date'),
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
