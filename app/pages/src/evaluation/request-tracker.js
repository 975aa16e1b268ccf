// The request tracker that decides which evaluation's results the editor may show, and the
// delayed call that starts evaluations.

/**
 * Tracks the evaluations of one editor. Each started evaluation keeps a value (the pages keep
 * the document it evaluated and the edits made since); a reply counts only when no
 * later-started evaluation was shown before it.
 */
export class Requests {
  lastStarted = 0;
  lastSettled = 0;
  pending = new Map();

  /** Starts an evaluation with its value; returns its id. */
  start(value) {
    this.lastStarted += 1;
    this.pending.set(this.lastStarted, value);
    return this.lastStarted;
  }

  /** Replaces every pending value by `fn(value)`. */
  update(fn) {
    for (const [id, value] of this.pending) this.pending.set(id, fn(value));
  }

  /** The value to show for the reply of `id`, or undefined when the reply is stale. */
  settle(id) {
    const known = this.pending.has(id);
    const value = this.pending.get(id);
    this.pending.delete(id);
    if (!known || id <= this.lastSettled) return undefined;
    this.lastSettled = id;
    for (const other of this.pending.keys()) if (other < id) this.pending.delete(other);
    return value;
  }

  /** Drops a failed evaluation. */
  fail(id) {
    this.pending.delete(id);
  }

  get size() {
    return this.pending.size;
  }
}

/**
 * A callable that (re)starts a timer of `delay` ms and then calls `fn` with the arguments of the
 * latest call. `since` (time, ...args) does the same for a call whose cause happened at `time`
 * (a `performance.now()` time): the delay counts from then. `flush` calls a waiting call at
 * once, `cancel` drops it, `pending` tells whether one waits.
 */
export function debounce(fn, delay) {
  let timer = null;
  let args = null;
  const run = () => {
    const latest = args;
    timer = null;
    args = null;
    fn(...latest);
  };
  const restart = (wait, callArgs) => {
    args = callArgs;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(run, wait);
  };
  const debounced = (...callArgs) => restart(delay, callArgs);
  debounced.since = (time, ...callArgs) => restart(Math.max(0, Math.min(delay, time + delay - performance.now())), callArgs);
  debounced.flush = () => {
    if (timer === null) return;
    clearTimeout(timer);
    run();
  };
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    args = null;
  };
  Object.defineProperty(debounced, 'pending', { get: () => timer !== null });
  return debounced;
}
