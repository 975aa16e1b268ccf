// `latestOnly`: a guard that lets only the newest of a series of calls report back.

/**
 * Returns a guard. The guard takes a promise and resolves with its value only when no newer
 * promise was passed to the same guard meanwhile; otherwise it resolves with nothing. A failure
 * is passed on only for the newest call, so a superseded call never reports one.
 */
export function latestOnly() {
  let counter = 0;
  return async (promise) => {
    const own = ++counter;
    try {
      const value = await promise;
      return own === counter ? value : undefined;
    } catch (error) {
      if (own === counter) throw error;
      return undefined;
    }
  };
}
