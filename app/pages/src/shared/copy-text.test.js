import { describe, expect, test } from 'vitest';
import { copyText } from './copy-text.js';

describe('copyText', () => {
  const value = (formatted, plain, unit) => ({ kind: 'value', display: formatted, error: null, copy: { formatted, plain, unit } });
  const settings = (copyAs, copyIncludesUnit) => ({ copyAs, copyIncludesUnit });

  test.each([
    [value('1,234.5', '1234.5', null), settings('formatted', true), '1,234.5'],
    [value('1,234.5', '1234.5', null), settings('plain', true), '1234.5'],
    [value('12.5', '12.5', '%'), settings('formatted', true), '12.5%'],
    [value('1.5', '1.5', 'GB'), settings('formatted', true), '1.5 GB'],
    [value('1,500', '1500', 'days'), settings('plain', true), '1500 days'],
    [value('1,500', '1500', 'days'), settings('plain', false), '1500'],
    [{ kind: 'value', display: 'Friday, 25 December 2026', error: null, copy: null }, settings('plain', true), 'Friday, 25 December 2026'],
    [{ kind: 'empty', display: null, error: null, copy: null }, settings('plain', true), null],
    [{ kind: 'header', display: null, error: null, copy: null }, settings('plain', true), null],
    [{ kind: 'error', display: null, error: 'incomplete expression', copy: null }, settings('plain', true), null],
  ])('%j with %j gives %j', (result, s, expected) => {
    expect(copyText(result, s)).toBe(expected);
  });
});
