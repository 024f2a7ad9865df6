// "flappy-bird": a bird flaps through the gaps between pipes. Touching a pipe
// or the ceiling resets the score; the bird flies on and the best is kept.

import { bestScoreStore, roundRectPath, setupCanvas, steppedGame } from './kit.js';
import { drawScore, wrap } from './score.js';

export const STEP_MS = 16;
export const BIRD_R = 9;
export const PIPE_W = 26;
export const FLAP = -4.4;
const SPEED = 1.8;

export function createBirdModel({ W, H, random, best }) {
  const B = Math.max(36, 0.28 * W);
  const gap = Math.min(92, Math.max(70, 0.36 * H));
  const s = {
    W,
    H,
    B,
    gap,
    bird: { y: 0.46 * H, vy: 0, tilt: 0, grounded: false },
    pipes: [],
    countdown: 18,
    score: 0,
    distance: 0,
    flash: 0,
    touching: false,
    best,
  };

  function addPipe(x = W + 12) {
    const raw = 0.5 * H + 0.13 * H * Math.sin(0.025 * s.distance) + (random() * 0.22 - 0.11) * H;
    const gapY = Math.min(H - 26 - gap / 2, Math.max(26 + gap / 2, raw));
    s.pipes.push({ x, gapY, passed: false, hit: false });
  }

  function flap() {
    s.bird.vy = FLAP;
    s.bird.grounded = false;
  }

  function step() {
    const b = s.bird;
    s.touching = false;
    s.distance += SPEED;
    b.vy = Math.min(5, b.vy + 0.25);
    b.y += b.vy;
    b.tilt += ((b.vy < 0 ? -0.35 : 0.45) - b.tilt) * 0.18;
    if (b.y < 15) {
      s.flash = 1;
      best.record(s.score);
      b.y = 0.46 * H;
      b.vy = 0.45 * FLAP;
      b.grounded = false;
      s.score = 0;
      if (s.pipes.length === 0) addPipe(W + 28);
      s.countdown = Math.max(s.countdown, 44);
    } else if (b.y > H - 17) {
      b.y = H - 17;
      b.vy = 0;
      if (!b.grounded) s.flash = 1;
      b.grounded = true;
    } else {
      b.grounded = false;
    }
    for (const p of s.pipes) p.x -= SPEED;
    s.pipes = s.pipes.filter((p) => p.x > -30);
    s.countdown -= 1;
    if (s.countdown <= 0) {
      addPipe();
      s.countdown = 82 + Math.floor(random() * 24);
    }
    for (const p of s.pipes) {
      if (!p.passed && p.x + PIPE_W < B - BIRD_R) {
        p.passed = true;
        s.score += 1;
        best.record(s.score);
      }
      const inColumns = B + BIRD_R > p.x && B - BIRD_R < p.x + PIPE_W;
      const outside = b.y - BIRD_R < p.gapY - gap / 2 || b.y + BIRD_R > p.gapY + gap / 2;
      if (inColumns && outside) {
        s.touching = true;
        if (!p.hit) {
          p.hit = true;
          best.record(s.score);
          s.score = 0;
        }
      }
    }
  }

  function key(k) {
    if (k === ' ' || k === 'ArrowUp') flap();
  }

  addPipe(W + 48);
  return Object.assign(s, { addPipe, flap, step, key });
}

function drawPipe(ctx, p, m) {
  const top = p.gapY - m.gap / 2;
  const bottom = p.gapY + m.gap / 2;
  const parts = [
    { y: -10, h: top + 10, capY: top - 8 },
    { y: bottom, h: m.H - bottom + 10, capY: bottom },
  ];
  for (const part of parts) {
    ctx.fillStyle = '#7fb7a1';
    roundRectPath(ctx, p.x, part.y, PIPE_W, part.h, 5);
    ctx.fill();
    ctx.fillStyle = 'rgba(35,39,51,0.14)';
    ctx.fillRect(p.x + PIPE_W - 7, part.y, 3, part.h);
    ctx.fillStyle = '#9fd1a0';
    roundRectPath(ctx, p.x - 4, part.capY, PIPE_W + 8, 8, 4);
    ctx.fill();
  }
}

function drawBird(ctx, m) {
  ctx.save();
  ctx.translate(m.B, m.bird.y);
  ctx.rotate(m.bird.tilt);
  ctx.fillStyle = '#e0b65f';
  ctx.beginPath();
  ctx.arc(0, 0, BIRD_R, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = '#f0d58f';
  ctx.beginPath();
  ctx.ellipse(1, 3.5, 5.5, 3.8, 0, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = '#c98e52';
  ctx.beginPath();
  ctx.ellipse(-3, 1 + 2 * Math.sin(0.28 * m.distance), 4.5, 2.8, -0.2, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = '#f0a45f';
  ctx.beginPath();
  ctx.moveTo(7, -2);
  ctx.lineTo(13, 0.5);
  ctx.lineTo(7, 3);
  ctx.closePath();
  ctx.fill();
  ctx.fillStyle = '#232733';
  ctx.beginPath();
  ctx.arc(3.5, -3, 1.7, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}

export const flappyBird = {
  meta: { id: 'flappy-bird', name: 'Flappy Bird', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const best = bestScoreStore('flappy-bird', env.storage);
    const m = createBirdModel({ W, H, random: env.random, best });
    function draw() {
      const sky = ctx.createLinearGradient(0, 0, 0, H);
      sky.addColorStop(0, '#263446');
      sky.addColorStop(1, '#232733');
      ctx.fillStyle = sky;
      ctx.fillRect(0, 0, W, H);
      if (m.touching) m.flash = Math.max(m.flash, 0.9);
      if (m.flash > 0.01) {
        ctx.fillStyle = `rgba(255,84,84,${0.18 * m.flash})`;
        ctx.fillRect(0, 0, W, H);
        if (!m.touching) m.flash *= 0.9;
      } else {
        m.flash = 0;
      }
      ctx.fillStyle = 'rgba(255,255,255,0.08)';
      for (let i = 0; i < 4; i += 1) {
        const cx = wrap(86 * i - 0.32 * m.distance, W + 80) - 40;
        const cy = 32 + 21 * i;
        const rad = i % 2 === 0 ? 8 : 11;
        for (const [dx, dy, k] of [[-rad, 2, 0.8], [0, 0, 1], [rad, 2, 0.8]]) {
          ctx.beginPath();
          ctx.arc(cx + dx, cy + dy, rad * k, 0, Math.PI * 2);
          ctx.fill();
        }
      }
      for (const p of m.pipes) drawPipe(ctx, p, m);
      ctx.fillStyle = 'rgba(255,255,255,0.07)';
      ctx.fillRect(0, H - 8, W, 1);
      drawBird(ctx, m);
      drawScore(ctx, m.score, best.value);
    }
    return steppedGame({ model: m, stepMs: STEP_MS, draw, env });
  },
};
