// The Settings page's copy of the settings, the error line under a control, and the text of a
// failure.

/** The text of a failure: a non-empty text itself, else an error's message, else a fixed text. */
export function errorText(failure) {
  if (typeof failure === 'string' && failure !== '') return failure;
  const message = failure?.message;
  if (typeof message === 'string' && message !== '') return message;
  return 'Something went wrong.';
}

/**
 * The page's copy of the settings as the core last gave them. Every control subscribes; a change
 * from any source (a reply, an event, a fetch after a folder choice) reaches all of them.
 */
export class SettingsStore {
  /** `updateSettings` (patch) sends a patch to the core and resolves to the new settings. */
  constructor(settings, updateSettings) {
    this.current = settings;
    this.snapshot = JSON.stringify(settings);
    this.updateSettings = updateSettings;
    this.listeners = [];
  }

  subscribe(listener) {
    this.listeners.push(listener);
  }

  /** Takes the settings when they differ from the ones held, and tells every listener. */
  set(settings) {
    const text = JSON.stringify(settings);
    if (text === this.snapshot) return;
    this.current = settings;
    this.snapshot = text;
    this.notify();
  }

  notify() {
    for (const listener of this.listeners) listener(this.current);
  }

  /**
   * Sends a patch. Resolves to null once the core's settings are held, or to the failure's text;
   * after a failure every control is told again, so it shows the stored value.
   */
  async update(patch) {
    try {
      this.set(await this.updateSettings(patch));
      return null;
    } catch (failure) {
      this.notify();
      return errorText(failure);
    }
  }
}

/** An error line under a control: a paragraph with the role "alert", hidden while empty. */
export class Feedback {
  constructor(doc = document) {
    this.element = doc.createElement('p');
    this.element.className = 'error-line';
    this.element.setAttribute('role', 'alert');
    this.element.hidden = true;
  }

  show(text) {
    this.element.textContent = text;
    this.element.hidden = false;
  }

  clear() {
    this.element.textContent = '';
    this.element.hidden = true;
  }
}
