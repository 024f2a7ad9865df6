// Pointer drags of the shell: the rail's grip moves the panel up and down, the
// terminal view's corner resizes the view. Both redraw at most once a frame.

import { DRAG_DEAD_ZONE } from './constants.js';
import { safely } from './safely.js';

// Capture is a comfort; the drag works without it while the pointer stays inside.
function capture(el, pointerId) {
  safely('drag: capture the pointer', () => el.setPointerCapture(pointerId));
}

function release(el, pointerId) {
  safely('drag: release the pointer', () => {
    if (el.hasPointerCapture?.(pointerId)) el.releasePointerCapture(pointerId);
  });
}

function frameOnce(timers) {
  let frame = null;
  let job = null;
  return {
    schedule(fn) {
      job = fn;
      if (frame !== null) return;
      frame = timers.requestAnimationFrame(() => {
        frame = null;
        const j = job;
        job = null;
        j?.();
      });
    },
    flush() {
      if (frame === null) return;
      timers.cancelAnimationFrame(frame);
      frame = null;
      const j = job;
      job = null;
      j?.();
    },
  };
}

/**
 * Grip drag. `getOffset`/`setOffset` hold the wanted offset; `requestBounds`
 * sends it; `commit` stores the offset the back end was last asked for.
 */
export function attachGripDrag(grip, { timers, getOffset, setOffset, requestBounds, send, commit }) {
  let drag = null;
  const frame = frameOnce(timers);

  grip.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    drag = { id: e.pointerId, startY: e.screenY, startOffset: getOffset(), moved: false };
    grip.classList.add('rail-grip-drag');
    capture(grip, e.pointerId);
    send('rail-drag-start', {});
  });

  grip.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dy = e.screenY - drag.startY;
    if (!Number.isFinite(dy)) return;
    if (!drag.moved && Math.abs(dy) < DRAG_DEAD_ZONE) return;
    drag.moved = true;
    setOffset(Math.max(0, drag.startOffset + dy));
    frame.schedule(requestBounds);
  });

  const end = (e) => {
    if (!drag) return;
    const { moved, id } = drag;
    drag = null;
    grip.classList.remove('rail-grip-drag');
    release(grip, e.pointerId ?? id);
    frame.flush();
    send('rail-drag-end', {});
    if (moved) commit();
  };
  grip.addEventListener('pointerup', end);
  grip.addEventListener('pointercancel', end);

  return { dragging: () => drag !== null };
}

/**
 * Terminal resize corner at the view's bottom-left: dragging left widens,
 * dragging down makes it taller. `clamp` keeps the size inside the limits.
 */
export function attachResizeCorner(corner, { timers, getSize, clamp, apply, store }) {
  let drag = null;
  const frame = frameOnce(timers);

  corner.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const { w, h } = getSize();
    drag = { id: e.pointerId, x: e.screenX, y: e.screenY, w, h, size: { w, h } };
    corner.classList.add('term-resize-drag');
    capture(corner, e.pointerId);
  });

  corner.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.screenX - drag.x;
    const dy = e.screenY - drag.y;
    if (!Number.isFinite(dx) || !Number.isFinite(dy)) return;
    const size = clamp(drag.w - dx, drag.h + dy);
    drag.size = size;
    frame.schedule(() => apply(size));
  });

  const end = (e) => {
    if (!drag) return;
    const { id } = drag;
    drag = null;
    corner.classList.remove('term-resize-drag');
    release(corner, e.pointerId ?? id);
    frame.flush();
    store(getSize());
  };
  corner.addEventListener('pointerup', end);
  corner.addEventListener('pointercancel', end);
}
