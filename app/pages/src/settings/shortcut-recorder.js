// The shortcut recorder: a button that records a global shortcut from the keys pressed on it.
// While it records, the global shortcuts are switched off, so pressing the current ones does not
// fire them; every way a recording ends (a key, a click, the focus leaving, the page going away)
// switches them on again.
import { Feedback } from './settings-store.js';
import { h, freshId } from './settings-controls.js';
import { classifyKey, modifierHint, modifiersAfterRelease, pendingLabel, shortcutLabel } from './shortcut-keys.js';
import { platform as hostPlatform } from '../shared/platform.js';

export const RECORDER_HINT = 'Press the new shortcut. Escape cancels, Delete removes the shortcut.';

/** The page's one recording: at most one recorder records at a time. */
export class ActiveRecording {
  constructor() {
    this.cancel = null;
  }

  /** Cancels the recording under way, if any. */
  stop() {
    const cancel = this.cancel;
    this.cancel = null;
    cancel?.();
  }
}

export class ShortcutRecorder {
  /**
   * Records the shortcut `key` of the `store`. `rows` names both shortcut rows ({key: label}) so a
   * recording can refuse the other row's shortcut; `suspendShortcuts` (flag) is the core call;
   * `active` the page's `ActiveRecording`.
   */
  constructor({ store, key, label, ariaLabel, rows, suspendShortcuts, active, platform = hostPlatform }) {
    this.store = store;
    this.key = key;
    this.rows = rows;
    this.suspendShortcuts = suspendShortcuts;
    this.active = active;
    this.platform = platform;
    this.recording = false;
    // Keys pressed during the recording and not yet released.
    this.taken = new Set();
    this.feedback = new Feedback();
    const hintId = freshId('recorder-hint');
    this.button = h('button', {
      type: 'button',
      class: 'recorder',
      'aria-label': ariaLabel,
      'aria-describedby': hintId,
      'aria-pressed': 'false',
    });
    this.showStored();
    store.subscribe(() => {
      if (!this.recording) this.showStored();
    });
    this.button.addEventListener('click', () => (this.recording ? this.end({ kind: 'cancel' }) : this.start()));
    this.button.addEventListener('keydown', (event) => this.onKeyDown(event));
    this.button.addEventListener('keyup', (event) => {
      // The release of a key the recording took (Space above all, which clicks a button on its
      // release) must not act on the button once the recording has ended.
      if (this.taken.delete(event.code)) event.preventDefault();
      if (this.recording) this.button.textContent = pendingLabel(modifiersAfterRelease(event), this.platform);
    });
    this.button.addEventListener('blur', () => this.end({ kind: 'cancel' }));
    this.element = h(
      'div',
      { class: 'control recorder-row' },
      h('div', { class: 'recorder-line' }, h('span', { class: 'recorder-label', text: label }), this.button),
      h('span', { class: 'sr-only', id: hintId, text: RECORDER_HINT }),
      this.feedback.element,
    );
  }

  showStored() {
    this.button.textContent = shortcutLabel(this.store.current[this.key], this.platform);
  }

  start() {
    this.active.stop();
    this.feedback.clear();
    this.recording = true;
    this.active.cancel = () => this.end({ kind: 'cancel' });
    this.button.setAttribute('aria-pressed', 'true');
    this.button.classList.add('recording');
    this.button.textContent = 'Press keys…';
    // The keys go to the button: make sure it holds the focus, also where a click gives none.
    this.button.focus();
    this.suspendShortcuts(true).catch(() => {});
  }

  onKeyDown(event) {
    if (!this.recording) return;
    // Tab moves the focus on, which ends the recording.
    if (event.code === 'Tab' && !event.metaKey && !event.ctrlKey && !event.altKey) return;
    event.preventDefault();
    event.stopPropagation();
    this.taken.add(event.code);
    const outcome = classifyKey(event);
    if (outcome.kind === 'pending') {
      this.feedback.clear();
      this.button.textContent = pendingLabel(outcome.modifiers, this.platform);
    } else if (outcome.kind === 'needs-modifier') {
      this.button.textContent = 'Press keys…';
      this.feedback.show(modifierHint(this.platform));
    } else {
      this.end(outcome);
    }
  }

  /** Ends the recording with a cancel, a clear or a recorded accelerator. */
  async end(outcome) {
    if (!this.recording) return;
    this.recording = false;
    if (this.active.cancel) this.active.cancel = null;
    this.button.setAttribute('aria-pressed', 'false');
    this.button.classList.remove('recording');
    this.showStored();
    try {
      await this.suspendShortcuts(false);
    } catch {
      // The shortcuts stay as the core left them; nothing to show.
    }
    if (outcome.kind === 'cancel') return;
    const result = outcome.kind === 'clear' ? '' : outcome.accelerator;
    const settings = this.store.current;
    if (result === settings[this.key]) return;
    const [otherKey, otherLabel] = Object.entries(this.rows).find(([key]) => key !== this.key) ?? [];
    if (result !== '' && otherKey && result === settings[otherKey]) {
      this.feedback.show(`${shortcutLabel(result, this.platform)} is already used for “${otherLabel}”.`);
      return;
    }
    this.button.textContent = shortcutLabel(result, this.platform);
    const failure = await this.store.update({ [this.key]: result });
    if (failure) this.feedback.show(failure);
  }

  /** The page is going away: a recording under way switches the shortcuts on again. */
  onPageHide() {
    if (this.recording) {
      this.recording = false;
      this.suspendShortcuts(false).catch(() => {});
    }
  }
}
