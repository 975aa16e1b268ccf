import { afterEach, describe, expect, test, vi } from 'vitest';
import { Requests, debounce } from './request-tracker.js';

describe('Requests', () => {
  test('ids count up and settling in order shows each reply', () => {
    const r = new Requests();
    expect(r.start('a')).toBe(1);
    expect(r.start('b')).toBe(2);
    expect(r.size).toBe(2);
    expect(r.settle(1)).toBe('a');
    expect(r.settle(2)).toBe('b');
    expect(r.size).toBe(0);
  });

  test('a reply older than one already shown is dropped', () => {
    const r = new Requests();
    r.start('a');
    r.start('b');
    expect(r.settle(2)).toBe('b');
    expect(r.settle(1)).toBeUndefined();
  });

  test('an older reply answering while a newer one runs is shown; the newer one still follows', () => {
    const r = new Requests();
    r.start('a');
    r.start('b');
    r.start('c');
    expect(r.settle(2)).toBe('b'); // 1 is now stale and dropped
    expect(r.size).toBe(1);
    expect(r.settle(1)).toBeUndefined();
    expect(r.settle(3)).toBe('c');
  });

  test('a failure drops its id and leaves the others', () => {
    const r = new Requests();
    r.start('a');
    r.start('b');
    r.fail(2);
    expect(r.settle(2)).toBeUndefined();
    expect(r.settle(1)).toBe('a');
    expect(r.settle(7)).toBeUndefined();
  });

  test('update replaces every pending value', () => {
    const r = new Requests();
    r.start(1);
    r.start(10);
    r.update((v) => v + 1);
    expect([r.settle(1), r.settle(2)]).toEqual([2, 11]);
  });
});

describe('debounce', () => {
  afterEach(() => vi.useRealTimers());

  test('calls once with the latest arguments after the quiet time; flush and cancel', () => {
    vi.useFakeTimers();
    const calls = [];
    const d = debounce((...args) => calls.push(args), 30);
    d(1);
    vi.advanceTimersByTime(20);
    d(2, 'b');
    expect(d.pending).toBe(true);
    vi.advanceTimersByTime(29);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([[2, 'b']]);
    expect(d.pending).toBe(false);

    d(3);
    d.flush();
    expect(calls).toEqual([[2, 'b'], [3]]);
    d.flush();
    expect(calls).toHaveLength(2);

    d(4);
    d.cancel();
    expect(d.pending).toBe(false);
    vi.advanceTimersByTime(100);
    expect(calls).toHaveLength(2);
  });

  test('since counts the quiet time from when its cause happened, never longer nor below 0', () => {
    vi.useFakeTimers();
    const calls = [];
    const d = debounce((...args) => calls.push(args), 30);
    const cases = [
      [12, 18],
      [0, 30],
      [30, 0],
      [45, 0],
      [-20, 30],
    ];
    for (const [ago, wait] of cases) {
      d.since(performance.now() - ago, ago);
      if (wait > 0) {
        vi.advanceTimersByTime(wait - 1);
        expect(calls, `${ago} ms ago`).toHaveLength(0);
      }
      vi.advanceTimersByTime(1);
      expect(calls, `${ago} ms ago`).toEqual([[ago]]);
      calls.length = 0;
    }
    // A plain call after it starts the whole delay again.
    d.since(performance.now() - 25, 'key');
    vi.advanceTimersByTime(4);
    d('edit');
    vi.advanceTimersByTime(29);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([['edit']]);
  });
});
