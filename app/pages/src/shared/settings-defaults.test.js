// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { defaultSettings, settingsDefaults } from './settings-defaults.js';

describe('defaultSettings', () => {
  test('the Linux shortcuts, frozen, every call a copy of its own', () => {
    expect(defaultSettings.shortcutShow).toBe('Control+Alt+Space');
    expect(defaultSettings.shortcutQuick).toBe('Control+Alt+Shift+Space');
    expect(Object.isFrozen(defaultSettings)).toBe(true);
    settingsDefaults().fontSize = 20;
    expect(settingsDefaults()).toEqual(defaultSettings);
  });

  test('mac shortcuts, nothing else changed', () => {
    const mac = settingsDefaults('mac');
    expect(mac.shortcutShow).toBe('Alt+Space');
    expect(mac.shortcutQuick).toBe('Alt+Shift+Space');
    expect({ ...mac, shortcutShow: 'Control+Alt+Space', shortcutQuick: 'Control+Alt+Shift+Space' }).toEqual(defaultSettings);
  });
});
