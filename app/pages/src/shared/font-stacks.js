// The CSS font-family lists of the editor font setting.

const FONT_STACKS = {
  jetbrains: "'JetBrains Mono', ui-monospace, Menlo, monospace",
  sfmono: "ui-monospace, 'SF Mono', Menlo, monospace",
  menlo: 'Menlo, Monaco, monospace',
  system: "-apple-system, BlinkMacSystemFont, 'Helvetica Neue', system-ui, sans-serif",
};

/** The CSS font-family list of an editor font setting; undefined for an unknown value. */
export const fontStack = (font) => (Object.hasOwn(FONT_STACKS, font) ? FONT_STACKS[font] : undefined);
