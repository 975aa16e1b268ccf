// The settings a page uses before the core's arrive: every setting but the sheets folder.
import { platform } from './platform.js';

/** The page-side settings for a platform (all keys but `sheetsFolder`). */
export function settingsDefaults(p = platform) {
  const mac = p === 'mac';
  return {
    openAtLogin: false,
    reopenLastSheet: true,
    showIn: 'both',
    shortcutShow: mac ? 'Alt+Space' : 'Control+Alt+Space',
    shortcutQuick: mac ? 'Alt+Shift+Space' : 'Control+Alt+Shift+Space',
    keepOnTop: false,
    hideOnBlur: false,
    checkUpdates: true,
    theme: 'system',
    font: 'jetbrains',
    fontSize: 14,
    lineSpacing: 'comfortable',
    syntaxHighlighting: true,
    lineNumbers: false,
    highlightCurrentLine: true,
    numberFormat: 'en',
    acceptBothSeparators: true,
    decimals: 6,
    kbBytes: 1000,
    dateFormat: 'long',
    copyAs: 'formatted',
    copyIncludesUnit: true,
    globals: '',
    newSheetDateHeader: false,
  };
}

/** The settings a page uses until the core's arrive. */
export const defaultSettings = Object.freeze(settingsDefaults());
