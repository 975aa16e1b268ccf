// The settings a page uses before the core's arrive: every setting but the sheets folder. The
// values are the core's defaults (settings-defaults.json, which a test of the core holds to its
// table); only the shortcuts differ on a Mac.
import { platform } from './platform.js';
import coreDefaults from './settings-defaults.json';

/** The page-side settings for a platform (all keys but `sheetsFolder`). */
export function settingsDefaults(p = platform) {
  const defaults = { ...coreDefaults };
  if (p === 'mac') {
    defaults.shortcutShow = 'Alt+Space';
    defaults.shortcutQuick = 'Alt+Shift+Space';
  }
  return defaults;
}

/** The settings a page uses until the core's arrive. */
export const defaultSettings = Object.freeze(settingsDefaults());
