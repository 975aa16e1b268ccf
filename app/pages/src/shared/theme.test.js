// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { fontStack } from './font-stacks.js';
import { applyTheme, resolveTheme } from './theme.js';

describe('theme and fonts', () => {
  test('resolveTheme', () => {
    expect(resolveTheme('system', true)).toBe('dark');
    expect(resolveTheme('system', false)).toBe('light');
    expect(resolveTheme('light', true)).toBe('light');
    expect(resolveTheme('dark', false)).toBe('dark');
  });

  test('applyTheme follows the desktop on "system" only, with one listener', () => {
    const listeners = [];
    const query = { matches: false, addEventListener: (type, fn) => listeners.push([type, fn]) };
    const spy = vi.spyOn(window, 'matchMedia').mockImplementation(() => query);
    const root = document.documentElement;
    const desktop = (dark) => {
      query.matches = dark;
      for (const [, fn] of listeners) fn({ matches: dark });
    };

    applyTheme('system');
    expect(root.dataset.theme).toBe('light');
    desktop(true);
    expect(root.dataset.theme).toBe('dark');

    desktop(false);
    applyTheme('dark');
    expect(root.dataset.theme).toBe('dark');
    desktop(false);
    expect(root.dataset.theme).toBe('dark');

    applyTheme('system');
    expect(root.dataset.theme).toBe('light');
    expect(listeners).toHaveLength(1);
    expect(spy).toHaveBeenCalledWith('(prefers-color-scheme: dark)');
    spy.mockRestore();
  });

  test('fontStack', () => {
    expect(fontStack('jetbrains')).toBe("'JetBrains Mono', ui-monospace, Menlo, monospace");
    expect(fontStack('sfmono')).toBe("ui-monospace, 'SF Mono', Menlo, monospace");
    expect(fontStack('menlo')).toBe('Menlo, Monaco, monospace');
    expect(fontStack('system')).toBe("-apple-system, BlinkMacSystemFont, 'Helvetica Neue', system-ui, sans-serif");
    expect(fontStack('comic')).toBeUndefined();
    expect(fontStack('toString')).toBeUndefined();
  });
});
