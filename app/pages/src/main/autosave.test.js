import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Autosave } from './autosave.js';

// A save whose calls settle when the test says so.
function controlledSave() {
  const calls = [];
  const save = vi.fn(
    (text) =>
      new Promise((resolve, reject) => {
        calls.push({ text, resolve, reject });
      }),
  );
  return { save, calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('Autosave', () => {
  test('saves the latest text once, the delay after the last change', async () => {
    const save = vi.fn(async () => {});
    const onResult = vi.fn();
    const autosave = new Autosave({ save, delay: 500, retryDelay: 5000, onResult });
    autosave.change('a');
    await vi.advanceTimersByTimeAsync(300);
    autosave.change('ab');
    await vi.advanceTimersByTimeAsync(499);
    expect(save).not.toHaveBeenCalled();
    expect(autosave.idle).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(save.mock.calls).toEqual([['ab']]);
    expect(onResult).toHaveBeenCalledWith();
    expect(autosave.idle).toBe(true);
  });

  test('a failed text is retried after the retry delay; a newer text given meanwhile wins', async () => {
    const { save, calls } = controlledSave();
    const onResult = vi.fn();
    const autosave = new Autosave({ save, delay: 500, retryDelay: 5000, onResult });
    autosave.change('one');
    await vi.advanceTimersByTimeAsync(500);
    calls[0].reject('disk full');
    await vi.advanceTimersByTimeAsync(0);
    expect(onResult).toHaveBeenLastCalledWith('disk full');
    expect(autosave.idle).toBe(false);
    await vi.advanceTimersByTimeAsync(4999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.text)).toEqual(['one', 'one']);

    // A newer text arrives during the second (failing) save: the retry carries it, after the
    // retry delay rather than the shorter one the change started.
    autosave.change('two');
    calls[1].reject('disk full');
    await vi.advanceTimersByTimeAsync(600);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(4400);
    expect(calls.map((c) => c.text)).toEqual(['one', 'one', 'two']);
    calls[2].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(onResult).toHaveBeenLastCalledWith();
    expect(autosave.idle).toBe(true);
    await vi.advanceTimersByTimeAsync(20000);
    expect(calls).toHaveLength(3);
  });

  test('flush waits for the save in flight, then writes the newer text at once', async () => {
    const { save, calls } = controlledSave();
    const autosave = new Autosave({ save });
    autosave.change('a');
    const first = autosave.flush();
    autosave.change('ab');
    let done = false;
    const second = autosave.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.text)).toEqual(['a']);
    calls[0].resolve();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.text)).toEqual(['a', 'ab']);
    expect(done).toBe(false);
    calls[1].resolve();
    await second;
    expect(autosave.idle).toBe(true);
  });

  test('flush never fails, also when the save throws at once; discard drops the pending text', async () => {
    const onResult = vi.fn();
    const autosave = new Autosave({
      save: () => {
        throw new Error('boom');
      },
      onResult,
    });
    autosave.change('x');
    await expect(autosave.flush()).resolves.toBeUndefined();
    expect(onResult.mock.calls[0][0]).toBeInstanceOf(Error);
    expect(autosave.idle).toBe(false);
    autosave.discard();
    expect(autosave.idle).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(onResult).toHaveBeenCalledTimes(1);
  });
});
