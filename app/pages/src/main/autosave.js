// The debounced save of one open sheet: the text is saved a while after the last edit, a failed
// save is tried again later, and a flush writes a pending text at once.

/**
 * A save controller. `save` (text → promise) writes a text; `delay` is the quiet time after
 * the last change, `retryDelay` the wait after a failed save; `onResult` is called with nothing
 * after a successful save and with the failure after a failed one.
 */
export class Autosave {
  #save;
  #delay;
  #retryDelay;
  #onResult;
  #hasPending = false;
  #pending = '';
  #timer = null;
  #inFlight = null;

  constructor({ save, delay = 500, retryDelay = 5000, onResult = () => {} }) {
    this.#save = save;
    this.#delay = delay;
    this.#retryDelay = retryDelay;
    this.#onResult = onResult;
  }

  /** True when nothing is pending and no save is running. */
  get idle() {
    return !this.#hasPending && this.#inFlight === null;
  }

  /** A newer text to save: it replaces any pending one and restarts the quiet time. */
  change(text) {
    this.#pending = text;
    this.#hasPending = true;
    this.#restart(this.#delay);
  }

  /** Drops the pending text (a save already running goes on). */
  discard() {
    this.#hasPending = false;
    this.#pending = '';
    this.#stopTimer();
  }

  /**
   * Saves the pending text now, after any save already running. Resolves when that save has
   * finished; never rejects (a failure goes to `onResult` and the text stays pending).
   */
  async flush() {
    while (this.#inFlight) await this.#inFlight;
    if (!this.#hasPending) return;
    this.#stopTimer();
    const text = this.#pending;
    this.#hasPending = false;
    this.#pending = '';
    // The save is started from a settled promise so that even a save that throws at once
    // settles after `#inFlight` is set.
    const run = Promise.resolve()
      .then(() => this.#save(text))
      .then(
        () => {
          this.#inFlight = null;
          this.#report(undefined);
        },
        (failure) => {
          this.#inFlight = null;
          if (!this.#hasPending) {
            this.#pending = text;
            this.#hasPending = true;
          }
          this.#report(failure);
          // Also replaces a shorter delay started by a newer text during the failed save.
          this.#restart(this.#retryDelay);
        },
      );
    this.#inFlight = run;
    await run;
  }

  #report(failure) {
    try {
      if (failure === undefined) this.#onResult();
      else this.#onResult(failure);
    } catch (error) {
      console.error('autosave result handler failed', error);
    }
  }

  #restart(delay) {
    this.#stopTimer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.flush();
    }, delay);
  }

  #stopTimer() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
