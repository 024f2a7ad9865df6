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
