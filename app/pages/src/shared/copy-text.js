// The text that copying a line result puts on the clipboard, under the copy settings.

/** The text that copying a line result puts on the clipboard, or null when there is none. */
export function copyText(result, settings) {
  if (result?.display == null) return null;
  const parts = result.copy;
  if (!parts) return result.display;
  const text = settings.copyAs === 'plain' ? parts.plain : parts.formatted;
  if (!settings.copyIncludesUnit || parts.unit == null) return text;
  return parts.unit === '%' ? `${text}%` : `${text} ${parts.unit}`;
}
