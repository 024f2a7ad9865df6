// Small text helpers shared across the page.

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/** Escapes &, <, > and " for HTML text and attribute values; nothing else changes. */
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (c) => HTML_ESCAPES[c]);
}

/** "59s", "1m15s": seconds rounded to whole seconds, minutes from 60 on. */
export function durationText(seconds) {
  const d = Number(seconds);
  if (seconds === null || seconds === '' || !Number.isFinite(d)) return '';
  const n = Math.round(d) || 0;
  if (n >= 60) return `${Math.floor(n / 60)}m${n % 60}s`;
  return `${n}s`;
}

/** The last non-empty "/"-separated segment of a path, or the whole text when there is none. */
export function lastSegment(path) {
  const text = String(path ?? '');
  const parts = text.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : text;
}
