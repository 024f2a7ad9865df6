// The game kit the reel's games share: best scores, canvas set-up, grids,
// rounded rectangles, the red edge flash, the fixed-step frame loop with the
// handle of a game that steps a model on it, and the canvas pointer.

import { readKey, writeKey } from './env.js';

export const BEST_PREFIX = 'quillvane:best:';

/** The best score of one game, kept under "quillvane:best:<id>". */
export function bestScoreStore(id, storage) {
  const key = BEST_PREFIX + id;
  const raw = readKey(storage, key);
  const parsed = typeof raw === 'string' ? Number.parseInt(raw, 10) : NaN;
  let best = Number.isFinite(parsed) && parsed >= 0 ? parsed : 0;
  return {
    get value() {
      return best;
    },
    record(n) {
      if (n > best) {
        best = n;
        writeKey(storage, key, String(best));
      }
      return best;
    },
  };
}

// Where a canvas has no 2D context (a test document), drawing goes nowhere.
const NULL_CTX = new Proxy(
  {},
  {
    get(_t, name) {
      if (name === 'createLinearGradient' || name === 'createRadialGradient') return () => ({ addColorStop() {} });
      if (name === 'measureText') return () => ({ width: 0 });
      return () => {};
    },
    set: () => true,
  },
);

export function setupCanvas(canvas, width, height, dpr = 1) {
  const r = typeof dpr === 'number' && dpr > 0 ? dpr : 1;
  canvas.width = Math.round(width * r);
  canvas.height = Math.round(height * r);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  let ctx = null;
  try {
    ctx = canvas.getContext('2d');
  } catch {
    ctx = null;
  }
  if (!ctx) return NULL_CTX;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.scale(r, r);
  return ctx;
}

export function gridSize(cols, width, height) {
  const cw = width / cols;
  const rows = Math.max(4, Math.round(height / cw));
  return { cols, rows, cw, ch: height / rows, width, height };
}

export function fitGrid(canvas, cols, size, dpr) {
  const ctx = setupCanvas(canvas, size.width, size.height, dpr);
  return { ctx, ...gridSize(cols, size.width, size.height) };
}

export function roundRectPath(ctx, x, y, w, h, r) {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.lineTo(x + w - rr, y);
  ctx.arc(x + w - rr, y + rr, rr, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - rr);
  ctx.arc(x + w - rr, y + h - rr, rr, 0, Math.PI / 2);
  ctx.lineTo(x + rr, y + h);
  ctx.arc(x + rr, y + h - rr, rr, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + rr);
  ctx.arc(x + rr, y + rr, rr, Math.PI, (3 * Math.PI) / 2);
  ctx.closePath();
}

export function edgeFlash(width, height) {
  const level = { left: 0, right: 0, top: 0, bottom: 0 };
  const reach = 0.45 * Math.min(width, height);
  const span = {
    left: [0, 0, reach, 0],
    right: [width, 0, width - reach, 0],
    top: [0, 0, 0, reach],
    bottom: [0, height, 0, height - reach],
  };
  return {
    level,
    hit(side) {
      if (side in level) level[side] = 1;
    },
    draw(ctx) {
      for (const side of Object.keys(level)) {
        if (level[side] <= 0.01) {
          level[side] = 0;
          continue;
        }
        const g = ctx.createLinearGradient(...span[side]);
        g.addColorStop(0, `rgba(255,96,96,${level[side] * 0.5})`);
        g.addColorStop(1, 'rgba(255,96,96,0)');
        ctx.fillStyle = g;
        ctx.fillRect(0, 0, width, height);
        level[side] *= 0.86;
      }
    },
  };
}

// After a stall (a hidden page, a busy machine) the loop catches up at most
// this much time, so a game never races through hundreds of steps in one frame.
export const MAX_CATCH_UP_MS = 250;

export function fixedStepLoop({ stepMs, onTick, onDraw, env }) {
  let handle = null;
  let last = null;
  let acc = 0;
  const frame = (ts) => {
    handle = env.raf(frame);
    const t = typeof ts === 'number' ? ts : env.now();
    if (last !== null) acc += Math.min(Math.max(0, t - last), MAX_CATCH_UP_MS);
    last = t;
    while (acc >= stepMs) {
      acc -= stepMs;
      onTick();
    }
    onDraw();
  };
  return {
    start() {
      if (handle !== null) return;
      last = null;
      handle = env.raf(frame);
    },
    stop() {
      if (handle !== null) env.caf(handle);
      handle = null;
    },
    get running() {
      return handle !== null;
    },
  };
}

/**
 * The handle of a game whose model steps on the fixed-step loop: the first
 * frame is drawn at once and every key press goes to the model.
 */
export function steppedGame({ model, stepMs, draw, env }) {
  const loop = fixedStepLoop({ stepMs, onTick: () => model.step(), onDraw: draw, env });
  draw();
  return {
    model,
    resume: () => loop.start(),
    pause: () => loop.stop(),
    onKey: (e) => model.key(e.key),
    destroy: () => loop.stop(),
  };
}

/**
 * Hands each pointer press on the canvas to `onPress(x, y, event)` in canvas
 * coordinates. A resize builds a new game on the same canvas, so only the
 * newest game's listener stays; the returned function removes it.
 */
export function canvasPointer(canvas, onPress) {
  canvas._gamePointerCleanup?.();
  const onDown = (e) => {
    const r = canvas.getBoundingClientRect();
    onPress(e.clientX - r.left, e.clientY - r.top, e);
  };
  canvas.addEventListener('pointerdown', onDown);
  const cleanup = () => canvas.removeEventListener('pointerdown', onDown);
  canvas._gamePointerCleanup = cleanup;
  return cleanup;
}

export const GAME_FONT = '-apple-system, BlinkMacSystemFont, sans-serif';
