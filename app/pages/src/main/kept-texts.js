// Texts that couldn't be saved are kept in files of their own (in the recovery folder); the main
// window tells the user where. A text kept while the program runs gets a notice naming its file.
// Texts kept when the program last quit are announced once at the next start, by a notice that
// stays until dismissed and opens their folder in the file manager.
import { byId, errorMessage } from '../shared/page-helpers.js';

/** The notice for a text kept while the program runs (the core's `text-kept` event). */
export const keptNow = ({ id, reason, file }) => `Couldn’t save “${id}”: ${reason}; kept in ${file}`;

/** The start notice's text for the names of the files kept at the last quit. */
export function keptAtQuit(files) {
  if (files.length === 1) return `A text that couldn’t be saved was kept as “${files[0]}”`;
  return `${files.length} texts that couldn’t be saved were kept`;
}

/**
 * Asks the core for the texts kept at the last quit and, when there are some, shows the start
 * notice: Show folder opens their folder (a failure shows in the notice), Dismiss hides it.
 */
export async function announceKeptTexts(api, { signal } = {}) {
  const { files } = await api.keptTexts();
  if (!files.length) return;
  const notice = byId('kept-notice');
  const text = byId('kept-text');
  text.textContent = keptAtQuit(files);
  byId('kept-show').addEventListener(
    'click',
    () =>
      api.revealKeptTexts().catch((failure) => {
        text.textContent = errorMessage(failure);
      }),
    { signal },
  );
  byId('kept-dismiss').addEventListener('click', () => (notice.hidden = true), { signal });
  notice.hidden = false;
}
