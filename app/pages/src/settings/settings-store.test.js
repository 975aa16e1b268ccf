// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { errorText, Feedback, SettingsStore } from './settings-store.js';

describe('errorText', () => {
  test.each([
    ['a text', 'Unknown setting “x”', 'Unknown setting “x”'],
    ['an error object', new Error('broken pipe'), 'broken pipe'],
    ['an object with a message', { message: 'no access' }, 'no access'],
    ['an empty text', '', 'Something went wrong.'],
    ['an error without message', new Error(''), 'Something went wrong.'],
    ['nothing', undefined, 'Something went wrong.'],
    ['a number', 42, 'Something went wrong.'],
  ])('%s', (_, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });
});

describe('SettingsStore', () => {
  const settings = { theme: 'system', fontSize: 14 };

  test('set replaces the settings and tells the listeners in order, only when they differ', () => {
    const store = new SettingsStore(settings, vi.fn());
    const calls = [];
    store.subscribe((s) => calls.push(['a', s.theme]));
    store.subscribe((s) => calls.push(['b', s.theme]));
    store.set({ ...settings });
    expect(calls).toEqual([]);
    store.set({ ...settings, theme: 'dark' });
    expect(calls).toEqual([
      ['a', 'dark'],
      ['b', 'dark'],
    ]);
    expect(store.current.theme).toBe('dark');
    expect(store.snapshot).toBe(JSON.stringify({ theme: 'dark', fontSize: 14 }));
  });

  test('update holds the reply and answers null', async () => {
    const send = vi.fn(async (patch) => ({ ...settings, ...patch }));
    const store = new SettingsStore(settings, send);
    const seen = vi.fn();
    store.subscribe(seen);
    expect(await store.update({ fontSize: 16 })).toBeNull();
    expect(send).toHaveBeenCalledWith({ fontSize: 16 });
    expect(store.current.fontSize).toBe(16);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  test('a refused update tells every listener again and answers the message', async () => {
    const store = new SettingsStore(settings, async () => {
      throw 'fontSize must be one of [13, 14, 15, 16, 18], not 17';
    });
    const seen = vi.fn();
    store.subscribe(seen);
    expect(await store.update({ fontSize: 17 })).toBe('fontSize must be one of [13, 14, 15, 16, 18], not 17');
    expect(seen).toHaveBeenCalledWith(settings);
    expect(store.current).toBe(settings);
  });

  test('a failure without text answers the fixed text', async () => {
    const store = new SettingsStore(settings, async () => Promise.reject(new Error('')));
    expect(await store.update({})).toBe('Something went wrong.');
  });
});

test('Feedback is an alert line hidden while empty', () => {
  const feedback = new Feedback();
  const line = feedback.element;
  expect(line.getAttribute('role')).toBe('alert');
  expect(line.hidden).toBe(true);
  feedback.show('Couldn’t change Keep on Top: no window');
  expect([line.hidden, line.textContent]).toEqual([false, 'Couldn’t change Keep on Top: no window']);
  feedback.clear();
  expect([line.hidden, line.textContent]).toEqual([true, '']);
});
