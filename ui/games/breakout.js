// "zen-breakout": a wall of 28 bricks that rebuilds itself once cleared; the
// bottom edge bounces the ball back with a red flash instead of costing a life.

import { edgeFlash, roundRectPath, setupCanvas, steppedGame } from './kit.js';

export const STEP_MS = 16;
export const COLS = 7;
export const ROWS = 4;
export const ROW_COLORS = ['#d19a9a', '#d9b18a', '#d9c98a', '#9fd1a0'];
const R = 4;

export function createBreakoutModel({ W, H, random }) {
  const P = Math.min(46, 0.3 * W);
  const bw = (W - 12) / COLS;
  const clampPaddle = (x) => Math.min(W - P / 2, Math.max(P / 2, x));
  const s = {
    W,
    H,
    P,
    bw,
    paddle: W / 2,
    target: W / 2,
    ball: null,
    bricks: [],
    flash: edgeFlash(W, H),
  };
  const brickRect = (b) => ({ x: 6 + b.c * bw, y: 18 + b.r * 12, w: bw, h: 12 });

  function build() {
    s.bricks = [];
    for (let r = 0; r < ROWS; r += 1) for (let c = 0; c < COLS; c += 1) s.bricks.push({ r, c, alive: true });
  }

  function launch() {
    s.ball = { x: W / 2, y: H - 30, vx: random() < 0.5 ? -1.7 : 1.7, vy: -2.4 };
  }

  function step() {
    const b = s.ball;
    s.paddle += (s.target - s.paddle) * 0.6;
    b.x += b.vx;
    b.y += b.vy;
    if (b.x < R) {
      b.x = R;
      b.vx = Math.abs(b.vx);
    } else if (b.x > W - R) {
      b.x = W - R;
      b.vx = -Math.abs(b.vx);
    }
    if (b.y < R) {
      b.y = R;
      b.vy = Math.abs(b.vy);
    }
    if (b.vy > 0 && b.y + R > H - 18 && b.y + R < H - 6 && Math.abs(b.x - s.paddle) < P / 2) {
      b.y = H - 22;
      b.vy = -Math.abs(b.vy);
      b.vx = Math.min(3, Math.max(-3, b.vx + ((b.x - s.paddle) / P) * 2));
    }
    if (b.y > H - R) {
      b.y = H - R;
      b.vy = -Math.abs(b.vy);
      s.flash.hit('bottom');
    }
    for (const brick of s.bricks) {
      if (!brick.alive) continue;
      const { x, y, w, h } = brickRect(brick);
      const hit = b.x + R > x + 2 && b.x - R < x + w - 2 && b.y + R > y + 2 && b.y - R < y + h - 2;
      if (!hit) continue;
      brick.alive = false;
      const dx = Math.min(Math.abs(b.x - x), Math.abs(b.x - (x + w)));
      const dy = Math.min(Math.abs(b.y - y), Math.abs(b.y - (y + h)));
      if (dx < dy) b.vx = -b.vx;
      else b.vy = -b.vy;
      break;
    }
    if (!s.bricks.some((brick) => brick.alive)) build();
  }

  function key(k) {
    if (k === 'ArrowLeft') s.target = clampPaddle(s.target - 26);
    else if (k === 'ArrowRight') s.target = clampPaddle(s.target + 26);
  }

  build();
  launch();
  return Object.assign(s, { build, launch, step, key, brickRect });
}

export const zenBreakout = {
  meta: { id: 'zen-breakout', name: 'Zen Breakout', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const model = createBreakoutModel({ W, H, random: env.random });
    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, W, H);
      for (const brick of model.bricks) {
        if (!brick.alive) continue;
        const { x, y, w, h } = model.brickRect(brick);
        ctx.fillStyle = ROW_COLORS[brick.r];
        roundRectPath(ctx, x + 2, y + 2, w - 4, h - 4, 3);
        ctx.fill();
      }
      ctx.fillStyle = '#7fb7c9';
      roundRectPath(ctx, model.paddle - model.P / 2, H - 18, model.P, 8, 4);
      ctx.fill();
      ctx.fillStyle = '#e7e3da';
      ctx.beginPath();
      ctx.arc(model.ball.x, model.ball.y, R, 0, Math.PI * 2);
      ctx.fill();
      model.flash.draw(ctx);
    }
    return steppedGame({ model, stepMs: STEP_MS, draw, env });
  },
};
