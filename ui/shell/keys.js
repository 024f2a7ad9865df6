// Which key presses the games reel may have. The reel takes arrows and space
// for its games, so a key aimed at something the user types into or presses
// (a field, an editable element, a button) or at the terminal card must never
// reach it.

const EDITABLE_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function elementOf(node) {
  if (!node) return null;
  return node.nodeType === 1 ? node : node.parentElement ?? null;
}

export function keyGoesToGames(target) {
  const el = elementOf(target);
  if (!el) return true;
  if (EDITABLE_TAGS.has(el.tagName) || el.isContentEditable) return false;
  // Some engines leave isContentEditable unset on detached or odd nodes.
  if (el.closest('[contenteditable]:not([contenteditable="false"])')) return false;
  if (el.closest('button, [role="button"], .term-card')) return false;
  return true;
}

/** The element a key event is aimed at: its target, else the focused element. */
export function keyTarget(event, doc) {
  const t = event?.target;
  if (t && t.nodeType === 1 && t !== doc.body && t !== doc.documentElement) return t;
  return doc.activeElement ?? t ?? null;
}

/**
 * The modifier named in key hints: "⌘" on a Mac, where Cmd is held, and
 * "Ctrl+" elsewhere (Linux has no Cmd key; the same shortcuts take Ctrl).
 */
export function modifierLabel(nav = globalThis.navigator) {
  const platform = String(nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '');
  return /Mac|iPhone|iPad|iPod/i.test(platform) ? '⌘' : 'Ctrl+';
}
