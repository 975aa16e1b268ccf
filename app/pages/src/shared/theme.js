// Theme handling: the theme setting resolved against the desktop's colour scheme and written to
// the root element, which the shared style sheet reads.

/** "dark" or "light": "system" follows the desktop, "light" and "dark" stay as they are. */
export function resolveTheme(theme, systemIsDark) {
  if (theme === 'light' || theme === 'dark') return theme;
  return systemIsDark ? 'dark' : 'light';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
// The page's theme setting and whether it already follows the desktop's colour scheme.
const themeState = { setting: 'system', following: false };

/**
 * Applies a theme setting to the root element's `data-theme`. The first call attaches the one
 * listener that keeps a "system" page in step with the desktop for the rest of its life.
 */
export function applyTheme(theme) {
  themeState.setting = theme;
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  const root = document.documentElement;
  root.dataset.theme = resolveTheme(theme, query?.matches ?? false);
  if (query && !themeState.following) {
    themeState.following = true;
    query.addEventListener('change', (event) => {
      root.dataset.theme = resolveTheme(themeState.setting, event.matches);
    });
  }
}
