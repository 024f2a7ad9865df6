// "zen-pong": the player's paddle at the bottom against a computer paddle
// that never misses. A missed ball only flashes the edge; there is no score.

import { edgeFlash, roundRectPath, setupCanvas, steppedGame } from './kit.js';

export const STEP_MS = 16;
const SPEED = 2.4;
const R = 5;

export function createPongModel({ W, H, random }) {
  const P = Math.min(54, 0.34 * W);
  const clampPaddle = (x) => Math.min(W - P / 2, Math.max(P / 2, x));
  const s = { W, H, P, cpu: W / 2, player: W / 2, ball: { x: 0, y: 0, vx: 0, vy: 0 }, flash: edgeFlash(W, H) };

  function serve() {
    const angle = random() * 0.8 - 0.4;
    const up = random() < 0.5;
    s.ball = { x: W / 2, y: H / 2, vx: Math.sin(angle) * SPEED, vy: (up ? -1 : 1) * Math.cos(angle) * SPEED };
  }

  function step() {
    const b = s.ball;
    b.x += b.vx;
    b.y += b.vy;
    if (b.x < R) {
      b.x = R;
      b.vx = Math.abs(b.vx);
    } else if (b.x > W - R) {
      b.x = W - R;
      b.vx = -Math.abs(b.vx);
    }
    if (b.vy < 0 && b.y - R < 22 && b.y - R > 10 && Math.abs(b.x - s.cpu) < P / 2) {
      b.y = 27;
      b.vy = Math.abs(b.vy);
      b.vx += ((b.x - s.cpu) / P) * 1.6;
    }
    if (b.vy > 0 && b.y + R > H - 22 && b.y + R < H - 10 && Math.abs(b.x - s.player) < P / 2) {
      b.y = H - 27;
      b.vy = -Math.abs(b.vy);
      b.vx += ((b.x - s.player) / P) * 1.6;
    }
    if (b.y < R) {
      b.y = R;
      b.vy = Math.abs(b.vy);
      s.flash.hit('top');
    } else if (b.y > H - R) {
      b.y = H - R;
      b.vy = -Math.abs(b.vy);
      s.flash.hit('bottom');
    }
    b.vx = Math.min(3, Math.max(-3, b.vx));
    const pull = Math.min(1.8, Math.max(-1.8, (b.x - s.cpu) * 0.12));
    s.cpu = clampPaddle(s.cpu + pull);
    if (b.vy < 0 && b.y < H / 2) {
      s.cpu = clampPaddle(Math.min(b.x + (P / 2 - 5), Math.max(b.x - (P / 2 - 5), s.cpu)));
    }
  }

  function key(k) {
    if (k === 'ArrowLeft') s.player = clampPaddle(s.player - 16);
    else if (k === 'ArrowRight') s.player = clampPaddle(s.player + 16);
  }

  serve();
  return Object.assign(s, { serve, step, key });
}

export const zenPong = {
  meta: { id: 'zen-pong', name: 'Zen Pong', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const model = createPongModel({ W, H, random: env.random });
    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, W, H);
      ctx.strokeStyle = 'rgba(255,255,255,0.06)';
      ctx.lineWidth = 1;
      ctx.setLineDash([4, 6]);
      ctx.beginPath();
      ctx.moveTo(0, H / 2);
      ctx.lineTo(W, H / 2);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = '#b79ad1';
      roundRectPath(ctx, model.cpu - model.P / 2, 14, model.P, 8, 4);
      ctx.fill();
      ctx.fillStyle = '#7fb7c9';
      roundRectPath(ctx, model.player - model.P / 2, H - 22, model.P, 8, 4);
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
