// Negotiating the panel's size with the back end. The page decides the size;
// the back end applies it and answers "qv-panel-bounds-applied". A view is
// resumed only once its room exists (or after a bounded wait), so it never
// lays itself out in the old, smaller window.

import {
  BOUNDS_WAIT_MS,
  COLLAPSED_WIDTH,
  DEFAULT_OFFSET,
  GAMES_CARD,
  HEADER_HEIGHT,
  LABELLED_WIDTH,
  RAIL_MIN_HEIGHT,
  RAIL_WIDTH,
  VIEW_GAP,
  VIEW_TERMINAL,
} from './constants.js';

function finiteOr(v, fallback) {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

/** The panel's wanted width and height for the shell's current state. */
export function panelSize({ expanded, view, termW, termH, railHeight, stripShown }) {
  const rail = Math.max(RAIL_MIN_HEIGHT, Math.ceil(finiteOr(railHeight, 0)));
  if (!expanded) return { w: stripShown ? LABELLED_WIDTH : COLLAPSED_WIDTH, h: rail };
  if (view === VIEW_TERMINAL) {
    return { w: termW + VIEW_GAP + RAIL_WIDTH, h: Math.max(rail, termH + HEADER_HEIGHT) };
  }
  return { w: GAMES_CARD + VIEW_GAP + RAIL_WIDTH, h: Math.max(rail, GAMES_CARD) };
}

/** The offset to send: the wanted one, pulled up so the panel fits the screen. */
export function sentOffset(offset, height, availHeight) {
  const off = Math.max(0, finiteOr(offset, DEFAULT_OFFSET));
  if (typeof availHeight !== 'number' || !Number.isFinite(availHeight) || availHeight <= 0) return off;
  return Math.min(off, Math.max(0, availHeight - height));
}

export function boundsKey(w, h, offset) {
  return `${w}x${h}@${offset}`;
}

/**
 * @param {object} o
 * @param {(name: string, payload: object) => void} o.send  emits a page event
 * @param {() => {w: number, h: number}} o.size            wanted panel size
 * @param {() => number} o.offset                           wanted offset
 * @param {() => number|null} o.availHeight                 screen available height
 * @param {object} o.timers  requestAnimationFrame, setTimeout, clearTimeout
 */
export function createBoundsNegotiator({ send, size, offset, availHeight, timers }) {
  let lastKey = '';
  let pending = [];
  let sentCount = 0;
  let effectiveOffset = clampedStart(offset());

  function clampedStart(v) {
    return Math.max(0, finiteOr(v, DEFAULT_OFFSET));
  }

  /** Sends "set-panel-bounds" when the wanted bounds changed; returns whether it did. */
  function request() {
    const s = size();
    const w = finiteOr(s.w, COLLAPSED_WIDTH);
    const h = finiteOr(s.h, RAIL_MIN_HEIGHT);
    const off = sentOffset(offset(), h, availHeight());
    effectiveOffset = off;
    const key = boundsKey(w, h, off);
    if (key === lastKey) return false;
    lastKey = key;
    sentCount += 1;
    send('set-panel-bounds', { w, h, offset: off });
    return true;
  }

  /** Runs `cb` on the frame after the bounds are applied, or after the wait runs out. */
  function afterApplied(sent, cb) {
    if (!sent) {
      timers.requestAnimationFrame(() => cb());
      return;
    }
    let done = false;
    let timer = null;
    const once = () => {
      if (done) return;
      done = true;
      if (timer !== null) timers.clearTimeout(timer);
      timers.requestAnimationFrame(() => cb());
    };
    pending.push(once);
    timer = timers.setTimeout(once, BOUNDS_WAIT_MS);
  }

  /** The back end's answer: every waiting resume goes ahead. */
  function applied() {
    const list = pending;
    pending = [];
    for (const fn of list) fn();
  }

  return {
    request,
    afterApplied,
    applied,
    get effectiveOffset() {
      return effectiveOffset;
    },
    get sentCount() {
      return sentCount;
    },
  };
}
