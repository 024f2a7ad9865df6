// "zen-snake": a snake that wraps around every edge and may cross itself;
// eating grows it by one. Nothing ends the game.

import { fitGrid, roundRectPath, steppedGame } from './kit.js';

export const STEP_MS = 140;
const DIRS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

export function createSnakeModel({ cols = 14, rows, random }) {
  const mid = Math.floor(rows / 2);
  const s = {
    cols,
    rows,
    snake: [5, 4, 3, 2].map((x) => ({ x, y: mid })),
    dir: { x: 1, y: 0 },
    queued: { x: 1, y: 0 },
    food: null,
  };
  const onSnake = (x, y) => s.snake.some((c) => c.x === x && c.y === y);

  function placeFood() {
    for (let i = 0; i < 200; i += 1) {
      const x = Math.floor(random() * cols) % cols;
      const y = Math.floor(random() * rows) % rows;
      if (!onSnake(x, y)) {
        s.food = { x, y };
        return;
      }
    }
    s.food = { x: 0, y: 0 };
  }

  function step() {
    s.dir = s.queued;
    const h = s.snake[0];
    const head = { x: (h.x + s.dir.x + cols) % cols, y: (h.y + s.dir.y + rows) % rows };
    s.snake.unshift(head);
    if (head.x === s.food.x && head.y === s.food.y) placeFood();
    else s.snake.pop();
  }

  function key(k) {
    const d = DIRS[k];
    if (!d) return;
    // Only the exact reverse of the last step's direction is refused.
    if (d[0] === -s.dir.x && d[1] === -s.dir.y) return;
    s.queued = { x: d[0], y: d[1] };
  }

  placeFood();
  return Object.assign(s, { step, key, placeFood });
}

export const zenSnake = {
  meta: { id: 'zen-snake', name: 'Zen Snake', author: 'you' },
  create(canvas, size, env) {
    const g = fitGrid(canvas, 14, size, env.dpr());
    const { ctx, cw, ch, width, height } = g;
    const model = createSnakeModel({ cols: g.cols, rows: g.rows, random: env.random });
    const small = Math.min(cw, ch);
    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, width, height);
      const f = model.food;
      ctx.fillStyle = '#d9a06b';
      ctx.beginPath();
      ctx.arc((f.x + 0.5) * cw, (f.y + 0.5) * ch, Math.max(0.5, small / 2 - 3), 0, Math.PI * 2);
      ctx.fill();
      const n = model.snake.length;
      for (let i = n - 1; i >= 0; i -= 1) {
        const c = model.snake[i];
        ctx.fillStyle = i === 0 ? '#a8d9a0' : `rgba(127, 183, 150, ${0.4 + 0.5 * (1 - i / n)})`;
        roundRectPath(ctx, c.x * cw + 2, c.y * ch + 2, cw - 4, ch - 4, 0.28 * small);
        ctx.fill();
      }
    }
    return steppedGame({ model, stepMs: STEP_MS, draw, env });
  },
};
