// Clicks made for another size of the panel.
//
// WebKit hands mouse events to the page one at a time, in window coordinates,
// and a resize can overtake the ones still waiting. A press made on the
// collapsed rail, at the moment the panel opens, then reaches the open panel
// at the same window coordinates — where the compose bar's first button is —
// and picks it. The panel hugs the right edge of the screen, so every size of
// it has its own left edge; an event also carries where it happened on the
// screen, so the left edge the panel had when it was made is
// screenX - clientX. The back end tells, with every size it applies, where
// that size sits. A button event whose left edge is that of another size the
// panel had, and not that of the size laid out now, was aimed at something
// that is no longer there: it is dropped before anything on the page sees it.
//
// Moves that keep the size (the grip, the panel pushed up to fit on the
// screen) keep the left edge, and the drags work on pointer events, which
// pass untouched; so does anything made by a script (it has no position).

export const BUTTON_EVENTS = Object.freeze(['mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu']);

// Logical pixels: a frame may sit on half a pixel at scale 2.
const SLACK = 1;
// Sizes remembered: the rail, the panel, and the few a resize passes through.
const KEEP = 8;

const near = (a, b) => Math.abs(a - b) <= SLACK;

export function createAimedClicks() {
  /** The latest left edge of each size, most recent first: {x, w}. */
  const frames = [];

  /** The back end's "qv-panel-bounds-applied": where a size of the panel now sits. */
  function placed(payload) {
    const p = payload && typeof payload === 'object' ? payload : null;
    if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.w)) return;
    const same = frames.findIndex((f) => near(f.w, p.w));
    if (same >= 0) frames.splice(same, 1);
    frames.unshift({ x: p.x, w: p.w });
    frames.length = Math.min(frames.length, KEEP);
  }

  /** Whether a button event was made while the panel had another width than `width`. */
  function madeForAnotherSize(e, width) {
    if (e?.isTrusted !== true || ![e.screenX, e.clientX, width].every(Number.isFinite)) return false;
    const left = e.screenX - e.clientX;
    const current = frames.find((f) => near(f.w, width));
    if (current && near(current.x, left)) return false;
    return frames.some((f) => !near(f.w, width) && near(f.x, left));
  }

  /** Drops such events on `win` before any other listener (capture, on the window). */
  function attach(win, signal) {
    const drop = (e) => {
      if (!madeForAnotherSize(e, win.innerWidth)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    for (const type of BUTTON_EVENTS) win.addEventListener(type, drop, { capture: true, signal });
  }

  return { placed, madeForAnotherSize, attach };
}
