// The Settings page as its tests start it: the shared fake core with the checks the real one makes
// on a few values, the page on its own markup, a clock, and the lookups the tests use. A test file
// calls `useSettingsPage()` once at its top.
import { afterEach, beforeEach, vi } from 'vitest';
import { SettingsPage } from '../settings/settings-page.js';
import { fakeCore as sharedCore, memoryStorage, pageBody, valueResult as value } from './fake-core.js';

export { memoryStorage, value };

const BODY = pageBody('settings.html');

/** The time the page reads: `clock.now`, set afresh for every test. */
export const clock = { now: 0 };

/**
 * The shared core, checking a few values the way the real one does (`refuse` refuses any change)
 * and answering evaluations as the previews need.
 */
export function fakeCore(settings = {}) {
  return sharedCore({
    settings,
    commands: {
      updateSettings: (core) => async (patch) => {
        const next = { ...core.settings, ...patch };
        if (![13, 14, 15, 16, 18].includes(next.fontSize)) throw `fontSize must be one of [13, 14, 15, 16, 18], not ${next.fontSize}`;
        for (const key of ['shortcutShow', 'shortcutQuick']) {
          const text = next[key];
          if (text && !/Control|Alt|Super/.test(text) && !/^(Shift\+)?F\d+$/.test(text))
            throw `“${text}” needs Ctrl, Alt or Super: without one it would block typing in other apps`;
        }
        if (core.refuse) throw core.refuse;
        core.settings = next;
        return next;
      },
      evaluate: (core) => async (src) =>
        src.split('\n').map((line) => {
          if (line === '4 GB in KB')
            return value(core.settings.numberFormat === 'ro' ? '4.000.000 KB' : '4,000,000 KB', {
              formatted: core.settings.numberFormat === 'ro' ? '4.000.000' : '4,000,000',
              plain: '4000000',
              unit: 'KB',
            });
          if (line === 'sum') return { kind: 'error', display: null, error: 'nothing to add up', copy: null };
          return value(`=${line}`);
        }),
    },
  });
}

let page;

/** Starts the Settings page on `core` with `storage` as its local storage. */
export async function startPage(core, { storage = memoryStorage(), platform = 'linux' } = {}) {
  page = new SettingsPage({ api: core.api, listen: core.listen, host: core.host, storage: () => storage, platform, now: () => clock.now });
  await page.start();
  await vi.advanceTimersByTimeAsync(0);
  return page;
}

/** Fake timers, the page's markup and a quiet console before each test; the page stopped after it. */
export function useSettingsPage() {
  beforeEach(() => {
    vi.useFakeTimers();
    clock.now = Date.UTC(2026, 11, 17, 10, 0, 0);
    document.body.innerHTML = BODY;
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  afterEach(() => {
    page?.stop();
    page = null;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

// Lookups: by selector; a control by its accessible name (its aria-label or its label's text); a
// segment by its text, and whether it is pressed; whether a switch is on; the error line under a
// control; the preview's rows and results. A click and a tick let the page's promises run.
export const $ = (selector) => document.querySelector(selector);
export const byName = (name) =>
  [...document.querySelectorAll('button, select, textarea, [role]')].find(
    (e) => e.getAttribute('aria-label') === name || (e.id && document.querySelector(`label[for="${e.id}"]`)?.textContent === name),
  );
export const segment = (text) => [...document.querySelectorAll('.segment')].find((b) => b.textContent === text);
export const pressed = (text) => segment(text).getAttribute('aria-pressed') === 'true';
export const checked = (name) => byName(name).getAttribute('aria-checked') === 'true';
export const errorUnder = (element) => element.closest('.control').querySelector('.error-line');
export const click = async (element) => {
  element.click();
  await vi.advanceTimersByTimeAsync(0);
};
export const keydown = (target, init) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};
export const tick = () => vi.advanceTimersByTimeAsync(0);
export const editorRows = () => [...document.querySelectorAll('.editor-preview .preview-row')];
export const calcResults = () => [...document.querySelectorAll('.calc-result')].map((r) => r.textContent);
