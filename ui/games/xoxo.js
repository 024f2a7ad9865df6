// "xoxo": noughts and crosses against the house, with a running tally that
// survives reloads. The user is always ✕, the house ○; they take turns to start.

import { readKey, timerSet, writeKey } from './env.js';
import { canvasPointer, setupCanvas } from './kit.js';

export const TALLY_KEY = 'quillvane:xoxo:tally';
export const LINES = [
  [0, 1, 2],
  [3, 4, 5],
  [6, 7, 8],
  [0, 3, 6],
  [1, 4, 7],
  [2, 5, 8],
  [0, 4, 8],
  [2, 4, 6],
];
export const REPLY_MS = 420;
export const NEXT_GAME_MS = 1600;
export const RESUME_NEXT_MS = 1200;
const LABEL_FONT = '600 11px -apple-system, "Segoe UI", sans-serif';

const count = (v) => Number.isInteger(v) && v >= 0;

export function readTally(storage) {
  try {
    const t = JSON.parse(readKey(storage, TALLY_KEY));
    if (t && count(t.w) && count(t.l) && count(t.d)) return { w: t.w, l: t.l, d: t.d };
  } catch {
    // unreadable: a fresh tally
  }
  return { w: 0, l: 0, d: 0 };
}

/** The line `mark` completes by playing `cell`, or null. */
export function lineThrough(cells, cell, mark) {
  return LINES.find((line) => line.includes(cell) && line.every((i) => (i === cell ? true : cells[i] === mark))) ?? null;
}

/** The house's choice: win, else block, else the centre, else a corner, else any cell. */
export function houseMove(cells, random) {
  for (const mark of ['o', 'x']) {
    for (let i = 0; i < 9; i += 1) if (cells[i] === null && lineThrough(cells, i, mark)) return i;
  }
  if (cells[4] === null) return 4;
  const pick = (list) => (list.length ? list[Math.floor(random() * list.length) % list.length] : null);
  const corner = pick([0, 2, 6, 8].filter((i) => cells[i] === null));
  if (corner !== null) return corner;
  return pick([...cells.keys()].filter((i) => cells[i] === null));
}

// One tally and one starter for the whole page, however many boards there are.
let shared = null;
function page(storage) {
  if (!shared) shared = { tally: readTally(storage), userStarts: true };
  return shared;
}
/** Forgets the page-wide tally and starter (tests). */
export function resetXoxoPage() {
  shared = null;
}

export const xoxo = {
  meta: { id: 'xoxo', name: 'XOXO', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const pg = page(env.storage);
    const timers = timerSet(env);
    const n = Math.min(W, H);
    const bx = (W - n) / 2;
    const by = (H - n) / 2;
    const cell = n / 3;
    const g = { cells: [], turn: 'x', last: null, result: null, line: null, active: false };

    function newGame() {
      g.cells = new Array(9).fill(null);
      g.turn = pg.userStarts ? 'x' : 'o';
      g.last = null;
      g.result = null;
      g.line = null;
    }

    function end(result, line) {
      g.result = result;
      g.line = line;
      pg.tally[{ win: 'w', loss: 'l', draw: 'd' }[result]] += 1;
      writeKey(env.storage, TALLY_KEY, JSON.stringify(pg.tally));
      pg.userStarts = !pg.userStarts;
      draw();
      timers.after(NEXT_GAME_MS, nextGame);
    }

    function play(i, mark) {
      g.cells[i] = mark;
      g.last = i;
      const line = lineThrough(g.cells, i, mark);
      if (line) return end(mark === 'x' ? 'win' : 'loss', line);
      if (g.cells.every((c) => c !== null)) return end('draw', null);
      g.turn = mark === 'x' ? 'o' : 'x';
      return undefined;
    }

    function houseTurn() {
      if (g.result || g.turn !== 'o') return;
      const i = houseMove(g.cells, env.random);
      if (i !== null) play(i, 'o');
      draw();
    }

    function nextGame() {
      timers.clear();
      newGame();
      if (g.turn === 'o') timers.after(REPLY_MS, houseTurn);
      draw();
    }

    function cellAt(x, y) {
      const c = Math.floor((x - bx) / cell);
      const r = Math.floor((y - by) / cell);
      if (x < bx || y < by || c > 2 || r > 2) return null;
      return r * 3 + c;
    }

    function click(x, y) {
      if (!g.active) return;
      if (g.result) {
        nextGame();
        return;
      }
      if (g.turn !== 'x') return;
      const i = cellAt(x, y);
      if (i === null || g.cells[i] !== null) return;
      play(i, 'x');
      if (!g.result) timers.after(REPLY_MS, houseTurn);
      draw();
    }

    const centre = (i) => [bx + (i % 3) * cell + cell / 2, by + Math.floor(i / 3) * cell + cell / 2];

    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, W, H);
      if (!g.result && g.last !== null) {
        ctx.fillStyle = 'rgba(217,201,138,0.18)';
        ctx.fillRect(bx + (g.last % 3) * cell, by + Math.floor(g.last / 3) * cell, cell, cell);
      }
      ctx.strokeStyle = 'rgba(231,227,218,0.22)';
      ctx.lineWidth = 2;
      ctx.lineCap = 'round';
      const inset = 0.08 * cell;
      ctx.beginPath();
      for (let k = 1; k < 3; k += 1) {
        ctx.moveTo(bx + k * cell, by + inset);
        ctx.lineTo(bx + k * cell, by + n - inset);
        ctx.moveTo(bx + inset, by + k * cell);
        ctx.lineTo(bx + n - inset, by + k * cell);
      }
      ctx.stroke();
      ctx.lineWidth = Math.max(3, 0.09 * cell);
      const m = 0.28 * cell;
      g.cells.forEach((mark, i) => {
        if (!mark) return;
        const x0 = bx + (i % 3) * cell;
        const y0 = by + Math.floor(i / 3) * cell;
        ctx.beginPath();
        if (mark === 'x') {
          ctx.strokeStyle = '#f0ece2';
          ctx.moveTo(x0 + m, y0 + m);
          ctx.lineTo(x0 + cell - m, y0 + cell - m);
          ctx.moveTo(x0 + cell - m, y0 + m);
          ctx.lineTo(x0 + m, y0 + cell - m);
        } else {
          ctx.strokeStyle = '#9fd1a0';
          ctx.arc(x0 + cell / 2, y0 + cell / 2, cell / 2 - m, 0, Math.PI * 2);
        }
        ctx.stroke();
      });
      if (g.line) {
        const [x1, y1] = centre(g.line[0]);
        const [x2, y2] = centre(g.line[2]);
        ctx.strokeStyle = g.result === 'win' ? '#9fd1a0' : '#d19a9a';
        ctx.lineWidth = Math.max(3, 0.06 * cell);
        ctx.beginPath();
        ctx.moveTo(x1, y1);
        ctx.lineTo(x2, y2);
        ctx.stroke();
      }
      ctx.font = LABEL_FONT;
      ctx.textBaseline = 'top';
      ctx.textAlign = 'left';
      ctx.fillStyle = 'rgba(240,236,226,0.4)';
      ctx.fillText(statusText(), bx + 0.14 * cell, by + 0.1 * cell);
    }

    function statusText() {
      if (g.result === 'win') return 'you win';
      if (g.result === 'loss') return 'house wins';
      if (g.result === 'draw') return 'a draw';
      const t = pg.tally;
      return `you are ✕ · ${t.w}–${t.l}–${t.d}`;
    }

    const cleanup = canvasPointer(canvas, click);

    newGame();
    draw();
    return {
      state: g,
      click,
      statusText,
      resume() {
        if (g.active) return;
        g.active = true;
        if (g.result) timers.after(RESUME_NEXT_MS, nextGame);
        else if (g.turn === 'o') timers.after(REPLY_MS, houseTurn);
        draw();
      },
      pause() {
        g.active = false;
        timers.clear();
      },
      destroy() {
        g.active = false;
        timers.clear();
        cleanup();
      },
    };
  },
};
