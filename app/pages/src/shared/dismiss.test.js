// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { isPlainEscape } from './dismiss.js';

describe('isPlainEscape', () => {
  const key = (init) => new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, ...init });

  test.each([
    [{}, true],
    [{ key: 'Enter' }, false],
    [{ shiftKey: true }, false],
    [{ ctrlKey: true }, false],
    [{ altKey: true }, false],
    [{ metaKey: true }, false],
    [{ isComposing: true }, false],
  ])('%j gives %s', (init, expected) => {
    expect(isPlainEscape(key(init))).toBe(expected);
  });

  test('an Escape an earlier listener handled is not plain', () => {
    const event = key({});
    event.preventDefault();
    expect(isPlainEscape(event)).toBe(false);
  });
});
