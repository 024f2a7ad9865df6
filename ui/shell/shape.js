// What the page draws, as rectangles with rounded corners: the rail's
// backdrop, the terminal card, the games card and the hover strip. The window is transparent
// everywhere else. On a screen without a compositor nothing can show through
// a transparent window (its transparent parts come out black), so the back
// end cuts the window to these rectangles there; with a compositor it keeps
// them only as a report.

import { emitQuietly } from './bridge.js';

// Where the rail's backdrop starts below the rail's top, and its left radius.
const BACKDROP_TOP = 40;
const BACKDROP_RADIUS = 8;
const CARD_RADIUS = 8;
const GAMES_RADIUS = 8;
const STRIP_RADIUS = 6;

function shown(el, win) {
  if (!el || el.hidden) return false;
  const style = win.getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden';
}

function box(r, { top = 0, rl = 0, rr = 0 } = {}) {
  const x = Math.floor(r.left);
  const y = Math.floor(r.top + top);
  const w = Math.ceil(r.right) - x;
  const h = Math.ceil(r.bottom) - y;
  return w > 0 && h > 0 ? { x, y, w, h, rl, rr } : null;
}

/** The drawn rectangles in page pixels: `{x, y, w, h, rl, rr}` (left and right corner radii). */
export function drawnRects(doc, win = doc.defaultView) {
  const rects = [];
  const rail = doc.getElementById('rail');
  if (shown(rail, win)) rects.push(box(rail.getBoundingClientRect(), { top: BACKDROP_TOP, rl: BACKDROP_RADIUS }));
  const card = doc.getElementById('term-panel');
  if (shown(card, win)) rects.push(box(card.getBoundingClientRect(), { rl: CARD_RADIUS, rr: CARD_RADIUS }));
  const games = doc.getElementById('reel-wrap');
  if (shown(games, win)) rects.push(box(games.getBoundingClientRect(), { rl: GAMES_RADIUS, rr: GAMES_RADIUS }));
  const strip = doc.getElementById('rail-strip');
  if (shown(strip, win)) rects.push(box(strip.getBoundingClientRect(), { rl: STRIP_RADIUS, rr: STRIP_RADIUS }));
  return rects.filter(Boolean);
}

/**
 * Reports the drawn rectangles as "panel-shape" whenever they may have
 * changed (a resize, a class or visibility change), at most once a frame and
 * only when they differ from the last report.
 */
export function watchShape({ doc = document, win = window, send = emitQuietly } = {}) {
  let last = '';
  let frame = null;
  const report = () => {
    frame = null;
    const rects = drawnRects(doc, win);
    const key = JSON.stringify(rects);
    if (key === last) return;
    last = key;
    send('panel-shape', { rects });
  };
  const schedule = () => {
    if (frame === null) frame = win.requestAnimationFrame(report);
  };
  win.addEventListener('resize', schedule);
  const resized = typeof win.ResizeObserver === 'function' ? new win.ResizeObserver(schedule) : null;
  const changed = new win.MutationObserver(schedule);
  const watch = () => {
    for (const id of ['rail', 'term-panel', 'reel-wrap', 'rail-strip']) {
      const el = doc.getElementById(id);
      if (!el) continue;
      resized?.observe(el);
      changed.observe(el, { attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
    }
  };
  changed.observe(doc.body, { attributes: true, attributeFilter: ['class'] });
  watch();
  schedule();
  return {
    /** Elements mounted later (the strip, the card) are watched from now on. */
    refresh() {
      watch();
      schedule();
    },
    stop() {
      win.removeEventListener('resize', schedule);
      resized?.disconnect();
      changed.disconnect();
      if (frame !== null) win.cancelAnimationFrame(frame);
    },
  };
}
