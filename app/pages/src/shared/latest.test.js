import { describe, expect, test } from 'vitest';
import { latestOnly } from './latest.js';

describe('latestOnly', () => {
  const deferred = () => {
    let resolve, reject;
    const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
    return { promise, resolve, reject };
  };

  test('a call that settles after a newer one started gives nothing', async () => {
    const guard = latestOnly();
    const first = deferred();
    const second = deferred();
    const a = guard(first.promise);
    const b = guard(second.promise);
    second.resolve('second');
    first.resolve('first');
    await expect(b).resolves.toBe('second');
    await expect(a).resolves.toBeUndefined();
  });

  test('only the newest call passes on its failure', async () => {
    const guard = latestOnly();
    const first = deferred();
    const second = deferred();
    const a = guard(first.promise);
    const b = guard(second.promise);
    first.reject('stale');
    second.reject('fresh');
    await expect(a).resolves.toBeUndefined();
    await expect(b).rejects.toBe('fresh');
  });

  test('calls in turn each get their value; guards are independent', async () => {
    const guard = latestOnly();
    const other = latestOnly();
    await expect(guard(Promise.resolve(1))).resolves.toBe(1);
    const pending = guard(Promise.resolve(2));
    await expect(other(Promise.resolve(3))).resolves.toBe(3);
    await expect(pending).resolves.toBe(2);
  });
});
