// Line tokenizer: splits one sheet line into spans for syntax highlighting. It never evaluates
// and never fails; the engine decides what a line means, this only colours it with the engine's
// words. Offsets are UTF-16 code units, `to` exclusive.
import words from './language-words.json';

// The calculation language's words, as the engine has them (a C++ test holds the two together).
const KEYWORDS = new Set(words.keywords);
const CONVERSIONS = new Set(words.conversionKeywords);
const BUILTINS = new Set(words.builtins);
const FUNCTIONS = new Set(words.functions);
// Scale suffixes match in exactly this case; scale words in any case.
const SCALE_SUFFIXES = new Set(words.scaleSuffixes);
const SCALE_WORDS = new Set(words.scaleWords);
const MONTHS = new Set(words.months);
// Unit symbols match in exactly this case; unit words in any case.
const UNIT_SYMBOLS = new Set(words.unitSymbols);
const UNIT_WORDS = new Set(words.unitWords);
const OPERATORS = new Set(words.operators);

// Character classes as the engine has them: letters are the Unicode Alphabetic characters,
// word characters add the numeric categories (Nd, Nl, No), but number and date literals are made
// of ASCII digits only.
const SPACE = /\p{White_Space}/u;
const WORD = /[\p{Alphabetic}_][\p{Alphabetic}\p{N}_]*/uy;
// A written date may not run on into a word or a number: not followed by a word character, nor
// by a separator and a digit (the engine then reads the digits as a number literal).
const DATE = /(?:[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}|[0-9]{1,2}\.[0-9]{1,2}\.[0-9]{4})(?![\p{Alphabetic}\p{N}_])(?![.,][0-9])/uy;
const NUMBER = /[0-9]+(?:\.[0-9]+)?|\.[0-9]+/y;
const LABEL = /^\p{Alphabetic}[\p{Alphabetic}\p{N}_ ]*$/u;
const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

const isUnit = (word) => UNIT_SYMBOLS.has(word) || UNIT_WORDS.has(word.toLowerCase());
const isScale = (word) => SCALE_SUFFIXES.has(word) || SCALE_WORDS.has(word.toLowerCase());
// The engine refuses its scale words as variables in any case (k, K and M exactly).
const isReservedScale = (word) => isScale(word) || word.toLowerCase() === 'bn';

function matchAt(pattern, text, at) {
  pattern.lastIndex = at;
  const found = pattern.exec(text);
  return found ? found[0].length : 0;
}

function firstNonSpace(text) {
  for (let i = 0; i < text.length; i++) {
    if (!SPACE.test(text[i])) return i;
  }
  return -1;
}

// Splits text[start, end) into number, word and operator tokens.
function scan(text, start, end) {
  const part = text.slice(0, end);
  const tokens = [];
  let at = start;
  while (at < end) {
    const cp = part.codePointAt(at);
    const ch = String.fromCodePoint(cp);
    if (SPACE.test(ch)) {
      at += ch.length;
      continue;
    }
    let length = matchAt(DATE, part, at);
    if (!length && (ch === '.' || (ch >= '0' && ch <= '9'))) length = matchAt(NUMBER, part, at);
    if (length) {
      tokens.push({ kind: 'number', from: at, to: at + length });
      at += length;
      continue;
    }
    length = matchAt(WORD, part, at);
    if (length) {
      tokens.push({ kind: 'word', from: at, to: at + length, text: part.slice(at, at + length) });
      at += length;
      continue;
    }
    if (OPERATORS.has(ch)) tokens.push({ kind: 'operator', from: at, to: at + ch.length, text: ch });
    at += ch.length;
  }
  return tokens;
}

// The class the previous token leaves behind decides units, scales and month names.
function classify(tokens, markVariables, spans) {
  let previous = 'none';
  tokens.forEach((token, index) => {
    const span = (type) => spans.push({ from: token.from, to: token.to, type });
    if (token.kind === 'number') {
      span('number');
      previous = 'number';
      return;
    }
    if (token.kind === 'operator') {
      span('operator');
      previous = token.text === ')' ? 'rparen' : 'other';
      return;
    }
    const word = token.text;
    const lower = word.toLowerCase();
    const next = tokens[index + 1];
    if (previous === 'number' && isScale(word)) {
      span('number');
      previous = 'number';
    } else if (KEYWORDS.has(lower)) {
      span('keyword');
      previous = CONVERSIONS.has(lower) ? 'conversion' : 'other';
    } else if (BUILTINS.has(lower)) {
      span('builtin');
      previous = 'other';
    } else if (FUNCTIONS.has(lower)) {
      span('function');
      previous = 'other';
    } else if (MONTHS.has(lower) && (previous === 'number' || next?.kind === 'number')) {
      span('number');
      previous = 'number';
    } else if (isUnit(word) && (previous === 'number' || previous === 'unit' || previous === 'rparen' || previous === 'conversion')) {
      span('unit');
      previous = 'unit';
    } else {
      // A scale word out of place is still no variable to the engine: it stays unmarked.
      if (markVariables && !isReservedScale(word)) span('variable');
      previous = 'other';
    }
  });
}

/**
 * The highlight spans of one line: the label span (if any), the token spans from left to right,
 * then the comment span (if any). With `markVariables` off, words that would be variables get no
 * span.
 */
export function tokenize(line, markVariables = true) {
  const start = firstNonSpace(line);
  if (start >= 0 && line[start] === '#') return [{ from: start, to: line.length, type: 'header' }];

  const spans = [];
  const slashes = line.indexOf('//');
  const end = slashes >= 0 ? slashes : line.length;

  let scanFrom = 0;
  const colon = line.indexOf(':');
  if (colon >= 0 && colon < end) {
    const label = line.slice(0, colon).replace(EDGE_SPACE, '');
    if (LABEL.test(label)) {
      spans.push({ from: start, to: colon + 1, type: 'label' });
      scanFrom = colon + 1;
    }
  }

  classify(scan(line, scanFrom, end), markVariables, spans);
  if (slashes >= 0) spans.push({ from: slashes, to: line.length, type: 'comment' });
  return spans;
}

/** The editor's form: words that would be variables are marked. */
export const tokenizeMarked = (line) => tokenize(line, true);

/** The previews' form: variables stay unmarked. */
export const tokenizePlain = (line) => tokenize(line, false);
