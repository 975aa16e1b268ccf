// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { defaultSettings, settingsDefaults } from './settings-defaults.js';

describe('defaultSettings', () => {
  test('has every setting but sheetsFolder, with the core defaults on Linux', () => {
    // prettier-ignore
    expect(Object.keys(defaultSettings)).toEqual([
      'openAtLogin', 'reopenLastSheet', 'showIn', 'shortcutShow', 'shortcutQuick', 'keepOnTop',
      'hideOnBlur', 'checkUpdates', 'theme', 'font', 'fontSize', 'lineSpacing',
      'syntaxHighlighting', 'lineNumbers', 'highlightCurrentLine', 'numberFormat',
      'acceptBothSeparators', 'decimals', 'kbBytes', 'dateFormat', 'copyAs', 'copyIncludesUnit',
      'globals', 'newSheetDateHeader',
    ]);
    expect(defaultSettings.shortcutShow).toBe('Control+Alt+Space');
    expect(defaultSettings.shortcutQuick).toBe('Control+Alt+Shift+Space');
    expect(Object.isFrozen(defaultSettings)).toBe(true);
  });

  test('mac shortcuts', () => {
    expect(settingsDefaults('mac').shortcutShow).toBe('Alt+Space');
    expect(settingsDefaults('mac').shortcutQuick).toBe('Alt+Shift+Space');
  });
});
