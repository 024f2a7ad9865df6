// The small popup that picks a harness for a seat or for the compose bar's
// "Ask". One such popup is open at a time; it closes on a press outside it and
// on Escape.

import { dismissOnOutside } from '../shell/dismiss.js';
import { el } from '../shell/dom.js';
import { harnessById, logoElement } from './harness.js';

let open = null;

/** Closes the open popup, if any. */
export function closeHarnessMenu() {
  const current = open;
  open = null;
  current?.close();
}

/**
 * @param {object} o
 * @param {HTMLElement} o.anchor   the badge the popup hangs from
 * @param {string[]} o.choices   harness ids, in order
 * @param {string} o.current   the id shown as chosen
 * @param {(id: string) => void} o.onChoose
 * @param {(menu: HTMLElement, close: () => void) => void} [o.extend]   adds further entries
 */
export function openHarnessMenu({ anchor, choices, current, onChoose, extend, doc = document, win = window }) {
  closeHarnessMenu();
  const menu = el('div', 'term-seat-harness-menu', '', doc);
  menu.setAttribute('role', 'menu');
  const rect = anchor.getBoundingClientRect();
  menu.style.position = 'fixed';
  menu.style.left = `${Math.round(rect.left)}px`;
  menu.style.top = `${Math.round(rect.bottom + 4)}px`;

  let disarm = () => {};
  const handle = {
    close() {
      disarm();
      menu.remove();
    },
  };
  function close() {
    if (open === handle) open = null;
    handle.close();
  }

  for (const id of choices) {
    const h = harnessById(id);
    if (!h) continue;
    const opt = el('button', 'term-seat-harness-option', '', doc);
    opt.type = 'button';
    opt.setAttribute('role', 'menuitemradio');
    opt.setAttribute('aria-checked', String(id === current));
    if (id === current) opt.classList.add('is-active');
    opt.append(logoElement(h, doc), el('span', '', h.label, doc));
    opt.addEventListener('click', (e) => {
      e.stopPropagation();
      close();
      onChoose(id);
    });
    menu.append(opt);
  }
  extend?.(menu, close);
  doc.body.append(menu);
  disarm = dismissOnOutside(menu, close, { doc, win, escape: 'prevent' });
  open = handle;
  return { el: menu, close };
}
