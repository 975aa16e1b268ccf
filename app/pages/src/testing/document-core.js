// The core's side of the document protocol of `evaluate` (document-sync.js), as the page tests'
// fake core answers it: the text each window sent last, kept under its version, and replies for
// the lines asked for. The real one is the core's window_documents.
/**
 * `answer` (text) gives every line's result of a text. `take` (request) returns the text the
 * request means, or null when its edits are against a version not kept (nothing is kept then);
 * `reply` (request) answers the request as the core does (every reply whole, never "changed").
 */
export function documentCore(answer) {
  let kept = null;
  let number = 0;
  const take = ({ version, text }) => {
    if (typeof text === 'string') {
      kept = { version, text };
      return text;
    }
    if (kept?.version !== text.base) {
      kept = null;
      return null;
    }
    const pieces = [];
    let at = 0;
    for (const [from, to, inserted] of text.changes) {
      pieces.push(kept.text.slice(at, from), inserted);
      at = to;
    }
    kept = { version, text: pieces.join('') + kept.text.slice(at) };
    return kept.text;
  };
  return {
    take,
    reply(request) {
      const text = take(request);
      if (text === null) return { needsText: true };
      const lines = request.want?.lines ?? null;
      const all = answer(text);
      const [first, end] = lines ? [Math.min(lines[0], all.length), Math.min(lines[1], all.length)] : [0, all.length];
      const results = all.slice(first, end);
      return { number: ++number, from: first, length: results.length, results, widest: 0 };
    },
    forget() {
      kept = null;
    },
    get text() {
      return kept?.text ?? null;
    },
    get version() {
      return kept?.version ?? null;
    },
  };
}
