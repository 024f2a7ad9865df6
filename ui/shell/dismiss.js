// Light dismissal of the page's popups (menus, pickers, modals): a press
// outside the popup or Escape closes it.

/**
 * Calls `onDismiss` on a mouse press outside `box` or on Escape, both heard
 * in the capture phase. It is armed one tick later, so that the click that
 * opened the popup does not close it again. `escape` says what else Escape
 * does: 'pass' leaves the key event alone, 'prevent' prevents its default
 * action, 'stop' also keeps it from the page's own key handlers.
 * Returns the function that disarms it, before or after arming.
 */
export function dismissOnOutside(box, onDismiss, { doc = box.ownerDocument, win = doc.defaultView, escape = 'pass' } = {}) {
  const onDown = (e) => {
    if (!box.contains(e.target)) onDismiss();
  };
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    if (escape !== 'pass') e.preventDefault();
    if (escape === 'stop') e.stopPropagation();
    onDismiss();
  };
  let timer = win.setTimeout(() => {
    timer = null;
    doc.addEventListener('mousedown', onDown, true);
    doc.addEventListener('keydown', onKey, true);
  }, 0);
  return () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    doc.removeEventListener('mousedown', onDown, true);
    doc.removeEventListener('keydown', onKey, true);
  };
}
