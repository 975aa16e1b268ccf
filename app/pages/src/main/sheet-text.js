// Text operations of the open sheet: the change that appends a line from Quick Calc, the one
// change that turns the editor's text into a text read from disk, and what to do when the
// open sheet changed on disk.

/**
 * The change that appends `line` at the end of `text`: the line loses its final line breaks
 * (a run of line feeds and one carriage return before it) and follows a line feed unless the
 * text is empty or already ends with one.
 */
export function appendLineChange(text, line) {
  const bare = line.replace(/\r?\n+$/, '');
  const gap = text !== '' && !text.endsWith('\n') ? '\n' : '';
  return { from: text.length, insert: gap + bare };
}

/**
 * One change from `from` to `to`: the longest common prefix and then the longest common suffix
 * of what remains stay (counted in UTF-16 code units), the middle is replaced.
 */
export function middleDiff(from, to) {
  const limit = Math.min(from.length, to.length);
  let prefix = 0;
  while (prefix < limit && from.charCodeAt(prefix) === to.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && from.charCodeAt(from.length - 1 - suffix) === to.charCodeAt(to.length - 1 - suffix)) {
    suffix += 1;
  }
  return { from: prefix, to: from.length - suffix, insert: to.slice(prefix, to.length - suffix) };
}

/**
 * What an outside change of the open sheet does: `same` when the disk holds the editor's text,
 * `replace` when nothing local waits to be saved, else `keep-local` (the local text is written
 * over the outside change).
 */
export function diskChangeAction({ editorText, saved, saving, diskText }) {
  if (diskText === editorText) return 'same';
  if (!saving && editorText === saved) return 'replace';
  return 'keep-local';
}
