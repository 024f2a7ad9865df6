// "zen-runner": a small runner jumps over cacti. Running into one stops the
// scrolling and resets the score; the best score is kept.

import { bestScoreStore, edgeFlash, roundRectPath, setupCanvas, steppedGame } from './kit.js';
import { drawScore, wrap } from './score.js';

export const STEP_MS = 16;
export const RUN_X = 22;
export const SPEED = 2.6;
export const CACTUS_W = 8;

export function createRunnerModel({ W, H, random, best }) {
  const G = H - 30;
  const s = {
    W,
    H,
    G,
    runner: { y: G, vy: 0, onGround: true },
    cacti: [],
    distance: 0,
    countdown: 40,
    score: 0,
    blocked: false,
    flash: edgeFlash(W, H),
    best,
  };

  // Only from the ground: there is no second jump in mid-air.
  function jump() {
    if (!s.runner.onGround) return false;
    s.runner.vy = -8;
    s.runner.onGround = false;
    return true;
  }

  function step() {
    const r = s.runner;
    s.blocked = false;
    r.vy += 0.5;
    r.y += r.vy;
    if (r.y >= G) {
      r.y = G;
      r.vy = 0;
      r.onGround = true;
    } else {
      r.onGround = false;
    }
    for (const c of s.cacti) {
      const nx = c.x - SPEED;
      const overlaps = nx < 40 && nx + CACTUS_W > RUN_X;
      const clears = r.y <= G - c.h;
      if (overlaps && !clears) {
        s.flash.hit('bottom');
        s.blocked = true;
        if (!c.hit) {
          c.hit = true;
          best.record(s.score);
          s.score = 0;
        }
        return;
      }
    }
    s.distance += SPEED;
    for (const c of s.cacti) c.x -= SPEED;
    for (const c of s.cacti) {
      if (!c.passed && c.x + CACTUS_W < RUN_X) {
        c.passed = true;
        s.score += 1;
        best.record(s.score);
      }
    }
    s.cacti = s.cacti.filter((c) => c.x > -20);
    s.countdown -= 1;
    if (s.countdown <= 0) {
      s.cacti.push({
        x: W + 10,
        h: 16 + Math.floor(random() * 16),
        variant: Math.floor(random() * 3),
        passed: false,
        hit: false,
      });
      s.countdown = 55 + Math.floor(random() * 70);
    }
  }

  function key(k) {
    if (k === ' ' || k === 'ArrowUp') jump();
  }

  return Object.assign(s, { jump, step, key });
}

function drawCactus(ctx, c, G) {
  const top = G - c.h;
  ctx.fillStyle = '#7fb7a1';
  roundRectPath(ctx, c.x, top, CACTUS_W, c.h, 4);
  ctx.fill();
  if (c.variant !== 1) {
    roundRectPath(ctx, c.x + 6, top + c.h * 0.35, 6, 3, 1.5);
    ctx.fill();
    roundRectPath(ctx, c.x + 9, top + c.h * 0.35 - 6, 3, 8, 1.5);
    ctx.fill();
  }
  if (c.variant !== 0 && c.h > 22) {
    roundRectPath(ctx, c.x - 4, top + c.h * 0.5, 6, 3, 1.5);
    ctx.fill();
    roundRectPath(ctx, c.x - 4, top + c.h * 0.5 - 6, 3, 8, 1.5);
    ctx.fill();
  }
  ctx.fillStyle = '#9fd1a0';
  ctx.fillRect(c.x + 2, top + 3, 2, c.h - 6);
  ctx.fillStyle = 'rgba(35,39,51,0.16)';
  ctx.fillRect(c.x + 5.5, top + 3, 1.5, c.h - 4);
}

function drawRunner(ctx, m) {
  const r = m.runner;
  const x = RUN_X;
  const feet = r.y;
  // Shadow on the ground, wider while standing on it.
  ctx.fillStyle = 'rgba(0,0,0,0.22)';
  ctx.beginPath();
  ctx.ellipse(x + 9, m.G + 1.5, r.onGround ? 10 : 6, 2, 0, 0, Math.PI * 2);
  ctx.fill();
  // Tail: swings with the run on the ground, held up in the air.
  const swing = r.onGround ? Math.sin(m.distance * 0.25) * 3 : -4;
  ctx.strokeStyle = '#d9b18a';
  ctx.lineWidth = 3;
  ctx.lineCap = 'round';
  ctx.beginPath();
  ctx.moveTo(x + 1, feet - 8);
  ctx.quadraticCurveTo(x - 5, feet - 10 + swing, x - 4, feet - 16 + swing);
  ctx.stroke();
  // Body and belly.
  ctx.fillStyle = '#d9b18a';
  roundRectPath(ctx, x, feet - 13, 18, 11, 5);
  ctx.fill();
  ctx.fillStyle = '#f0d58f';
  roundRectPath(ctx, x + 4, feet - 7, 10, 5, 2.5);
  ctx.fill();
  // Legs.
  ctx.fillStyle = '#d9b18a';
  const step = r.onGround ? Math.sin(m.distance * 0.5) * 1.5 : 0;
  ctx.fillRect(x + 3 + step, feet - 3, 3, 3);
  ctx.fillRect(x + 12 - step, feet - 3, 3, 3);
  // Head with two pointed ears.
  ctx.beginPath();
  ctx.arc(x + 14, feet - 15, 6, 0, Math.PI * 2);
  ctx.fill();
  ctx.beginPath();
  ctx.moveTo(x + 9, feet - 18);
  ctx.lineTo(x + 10, feet - 24);
  ctx.lineTo(x + 13, feet - 20);
  ctx.moveTo(x + 15, feet - 20);
  ctx.lineTo(x + 18.5, feet - 24);
  ctx.lineTo(x + 19.5, feet - 17.5);
  ctx.fill();
  // Eyes, glints, nose, mouth, cheek.
  ctx.fillStyle = m.blocked ? '#512b2f' : '#232733';
  ctx.fillRect(x + 13, feet - 17, 1.6, 2);
  ctx.fillRect(x + 16.4, feet - 17, 1.6, 2);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(x + 13.6, feet - 17, 0.6, 0.6);
  ctx.fillRect(x + 17, feet - 17, 0.6, 0.6);
  ctx.fillStyle = '#232733';
  ctx.fillRect(x + 15.4, feet - 14.6, 1.2, 0.9);
  ctx.strokeStyle = '#232733';
  ctx.lineWidth = 0.6;
  ctx.beginPath();
  ctx.moveTo(x + 14.6, feet - 13.2);
  ctx.lineTo(x + 16, feet - 12.6);
  ctx.lineTo(x + 17.4, feet - 13.2);
  ctx.stroke();
  ctx.fillStyle = m.blocked ? '#ffb0a9' : '#f0a45f';
  ctx.beginPath();
  ctx.arc(x + 18.2, feet - 13.8, 1.2, 0, Math.PI * 2);
  ctx.fill();
}

export const zenRunner = {
  meta: { id: 'zen-runner', name: 'Zen Runner', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const best = bestScoreStore('zen-runner', env.storage);
    const m = createRunnerModel({ W, H, random: env.random, best });
    function draw() {
      const sky = ctx.createLinearGradient(0, 0, 0, H);
      sky.addColorStop(0, '#29384a');
      sky.addColorStop(0.58, '#232733');
      sky.addColorStop(1, '#20232c');
      ctx.fillStyle = sky;
      ctx.fillRect(0, 0, W, H);
      for (let i = 0; i < 4; i += 1) {
        const cx = wrap(78 * i - 0.22 * m.distance, W + 80) - 36;
        const cy = 28 + 19 * i;
        const rad = i % 2 === 0 ? 7 : 10;
        ctx.fillStyle = `rgba(255,255,255,${0.055 + 0.006 * i})`;
        for (const [dx, dy, k] of [[-rad, 2, 0.8], [0, 0, 1], [rad, 2, 0.8]]) {
          ctx.beginPath();
          ctx.arc(cx + dx, cy + dy, rad * k, 0, Math.PI * 2);
          ctx.fill();
        }
      }
      ctx.fillStyle = 'rgba(159,209,160,0.1)';
      ctx.beginPath();
      ctx.moveTo(0, H);
      for (let x = 0; x <= W + 20; x += 20) ctx.lineTo(x, H - 58 + 8 * Math.sin((x + 0.35 * m.distance) * 0.055));
      ctx.lineTo(W + 20, H);
      ctx.closePath();
      ctx.fill();
      ctx.fillStyle = 'rgba(255,255,255,0.12)';
      ctx.fillRect(0, m.G + 2, W, 1);
      ctx.fillStyle = 'rgba(255,255,255,0.06)';
      for (let x = -wrap(m.distance, 18); x < W; x += 18) ctx.fillRect(x, m.G + 9, 8, 1);
      ctx.fillStyle = 'rgba(255,255,255,0.05)';
      for (let x = -wrap(0.65 * m.distance, 28); x < W + 28; x += 28) {
        ctx.beginPath();
        ctx.ellipse(x, m.G + 16, 2.3, 1.2, 0, 0, Math.PI * 2);
        ctx.fill();
      }
      for (const c of m.cacti) drawCactus(ctx, c, m.G);
      drawRunner(ctx, m);
      drawScore(ctx, m.score, best.value);
      m.flash.draw(ctx);
    }
    return steppedGame({ model: m, stepMs: STEP_MS, draw, env });
  },
};
