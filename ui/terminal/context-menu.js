// A terminal's right-click menu: Copy, Paste and Select All, as terminals on
// Linux have. Without it the web view offers the menu of the text field that
// xterm.js keeps under the pointer (Cut, Delete, Insert Unicode Control
// Character...), which means nothing in a terminal. The native side owns the
// clipboard: "copy-text" offers a text, "paste-clipboard" asks for the
// clipboard's text, which comes back as "clipboard-text".

import { emitQuietly, listen } from '../shell/bridge.js';
import { createPasteReceiver, mouseIsTheProgramsOwn } from './selection.js';

const ITEMS = Object.freeze([
  { action: 'copy', label: 'Copy', keys: 'Ctrl+Shift+C' },
  { action: 'paste', label: 'Paste', keys: '' },
  { action: 'select-all', label: 'Select All', keys: '' },
]);

// Paste's answer, heard once for the page.
const clipboard = createPasteReceiver('clipboard-text');

/**
 * Gives the terminal `term` (drawn in `host`) its menu; returns the undo.
 * A right click opens it at the pointer, inside the card the terminal is in;
 * a program that follows the mouse keeps its right clicks, and Shift with the
 * click opens the menu all the same.
 */
export function attachContextMenu(term, { host, doc = host?.ownerDocument ?? document, send = emitQuietly, hear = listen } = {}) {
  if (!host) return () => {};
  const win = doc.defaultView ?? window;
  let menu = null;
  let undoOutside = null;

  function close({ refocus = false } = {}) {
    if (!menu) return;
    menu.remove();
    menu = null;
    undoOutside?.();
    undoOutside = null;
    if (refocus) term.focus?.();
  }

  function run(action) {
    close({ refocus: true });
    if (action === 'copy') {
      if (term.hasSelection()) send('copy-text', { text: term.getSelection(), target: 'clipboard' });
    } else if (action === 'paste') {
      clipboard.ask(term, hear);
      send('paste-clipboard', {});
    } else if (action === 'select-all') {
      term.selectAll();
    }
  }

  function place(x, y) {
    const card = host.closest('.term-card') ?? host;
    const room = card.getBoundingClientRect();
    const w = menu.offsetWidth;
    const h = menu.offsetHeight;
    const left = Math.max(room.left + 4, Math.min(x, room.right - w - 4));
    const top = Math.max(room.top + 4, Math.min(y, room.bottom - h - 4));
    menu.style.left = `${Math.round(left)}px`;
    menu.style.top = `${Math.round(top)}px`;
  }

  function open(x, y) {
    close();
    menu = doc.createElement('div');
    menu.className = 'term-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'Terminal');
    const canCopy = term.hasSelection();
    for (const item of ITEMS) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'term-menu-item';
      b.setAttribute('role', 'menuitem');
      b.dataset.action = item.action;
      const label = doc.createElement('span');
      label.className = 'term-menu-label';
      label.textContent = item.label;
      b.append(label);
      if (item.keys) {
        const keys = doc.createElement('span');
        keys.className = 'term-menu-keys';
        keys.textContent = item.keys;
        b.append(keys);
      }
      if (item.action === 'copy' && !canCopy) b.disabled = true;
      // The terminal keeps its selection: the press does not take the focus.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => run(item.action));
      menu.append(b);
    }
    menu.addEventListener('keydown', onMenuKey);
    menu.addEventListener('contextmenu', (e) => e.preventDefault());
    doc.body.append(menu);
    place(x, y);
    const outside = (e) => {
      if (menu && !menu.contains(e.target)) close();
    };
    const gone = () => close();
    doc.addEventListener('pointerdown', outside, true);
    doc.addEventListener('wheel', gone, true);
    win.addEventListener('blur', gone);
    win.addEventListener('resize', gone);
    undoOutside = () => {
      doc.removeEventListener('pointerdown', outside, true);
      doc.removeEventListener('wheel', gone, true);
      win.removeEventListener('blur', gone);
      win.removeEventListener('resize', gone);
    };
    items()[0]?.focus({ preventScroll: true });
  }

  const items = () => [...(menu?.querySelectorAll('.term-menu-item:not(:disabled)') ?? [])];

  function onMenuKey(e) {
    const list = items();
    const at = list.indexOf(doc.activeElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close({ refocus: true });
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      if (list.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      list[(at + step + list.length) % list.length].focus({ preventScroll: true });
    } else if (e.key === 'Tab') {
      e.preventDefault();
      close({ refocus: true });
    }
  }

  const onContextMenu = (e) => {
    // The compose bar of a draft, or anything else in the host that is not
    // the terminal, keeps the menu it has.
    if (!term.element || !term.element.contains(e.target)) return;
    if (host.classList.contains('term-host-compose')) return;
    e.preventDefault();
    if (mouseIsTheProgramsOwn(term) && !e.shiftKey) return;
    e.stopPropagation();
    open(e.clientX, e.clientY);
  };
  host.addEventListener('contextmenu', onContextMenu, true);

  return () => {
    close();
    host.removeEventListener('contextmenu', onContextMenu, true);
    clipboard.forget(term);
  };
}
