// "zen-tetris": endless falling blocks. A full row clears; a stack that
// climbs into the upper half sinks instead of ending the game.

import { fitGrid, steppedGame } from './kit.js';

export const PIECES = [
  { name: 'I', m: ['0000', '1111', '0000', '0000'], color: '#7fb7c9' },
  { name: 'O', m: ['11', '11'], color: '#d9c98a' },
  { name: 'T', m: ['010', '111', '000'], color: '#b79ad1' },
  { name: 'S', m: ['011', '110', '000'], color: '#9fd1a0' },
  { name: 'Z', m: ['110', '011', '000'], color: '#d19a9a' },
  { name: 'J', m: ['100', '111', '000'], color: '#8a9fd9' },
  { name: 'L', m: ['001', '111', '000'], color: '#d9b18a' },
].map((p) => ({ ...p, m: p.m.map((r) => [...r].map(Number)) }));

export const STEP_MS = 650;
const KICKS = [0, -1, 1, -2, 2];

export function rotateCw(m) {
  const n = m.length;
  return m.map((row, r) => row.map((_, c) => m[n - 1 - c][r]));
}

export function createTetrisModel({ cols = 10, rows, random }) {
  const emptyRow = () => new Array(cols).fill(null);
  const board = Array.from({ length: rows }, emptyRow);
  const s = { board, piece: null, cols, rows };

  function collides(m, x, y) {
    for (let r = 0; r < m.length; r += 1) {
      for (let c = 0; c < m[r].length; c += 1) {
        if (!m[r][c]) continue;
        const bx = x + c;
        const by = y + r;
        if (bx < 0 || bx >= cols || by >= rows) return true;
        if (by >= 0 && board[by][bx] !== null) return true;
      }
    }
    return false;
  }

  function sinkOne() {
    board.pop();
    board.unshift(emptyRow());
  }

  function keepLowerHalf() {
    const half = Math.floor(rows / 2);
    for (let i = 0; i < rows; i += 1) {
      const top = board.findIndex((row) => row.some((cell) => cell !== null));
      if (top < 0 || top >= half) return;
      sinkOne();
    }
  }

  function spawn() {
    const p = PIECES[Math.floor(random() * PIECES.length) % PIECES.length];
    const m = p.m.map((r) => [...r]);
    s.piece = { m, color: p.color, x: Math.floor((cols - m[0].length) / 2), y: 0 };
    for (let i = 0; i < rows && collides(m, s.piece.x, s.piece.y); i += 1) sinkOne();
  }

  function lock() {
    const { m, x, y, color } = s.piece;
    m.forEach((row, r) =>
      row.forEach((v, c) => {
        if (v && y + r >= 0 && y + r < rows && x + c >= 0 && x + c < cols) board[y + r][x + c] = color;
      }),
    );
    for (let r = rows - 1; r >= 0; ) {
      if (board[r].every((cell) => cell !== null)) {
        board.splice(r, 1);
        board.unshift(emptyRow());
      } else {
        r -= 1;
      }
    }
    keepLowerHalf();
    spawn();
  }

  function step() {
    const p = s.piece;
    if (collides(p.m, p.x, p.y + 1)) lock();
    else p.y += 1;
  }

  function move(dx) {
    const p = s.piece;
    if (!collides(p.m, p.x + dx, p.y)) p.x += dx;
  }

  function rotate() {
    const p = s.piece;
    const m = rotateCw(p.m);
    for (const k of KICKS) {
      if (!collides(m, p.x + k, p.y)) {
        p.m = m;
        p.x += k;
        return true;
      }
    }
    return false;
  }

  function drop() {
    const p = s.piece;
    while (!collides(p.m, p.x, p.y + 1)) p.y += 1;
    lock();
  }

  function key(k) {
    if (k === 'ArrowLeft') move(-1);
    else if (k === 'ArrowRight') move(1);
    else if (k === 'ArrowUp') rotate();
    else if (k === 'ArrowDown') step();
    else if (k === ' ') drop();
  }

  spawn();
  return Object.assign(s, { collides, spawn, lock, step, move, rotate, drop, key, keepLowerHalf });
}

export const zenTetris = {
  meta: { id: 'zen-tetris', name: 'Zen Tetris', author: 'you' },
  create(canvas, size, env) {
    const g = fitGrid(canvas, 10, size, env.dpr());
    const { ctx, cw, ch, width, height } = g;
    const model = createTetrisModel({ cols: g.cols, rows: g.rows, random: env.random });
    const cell = (c, r, color) => {
      ctx.fillStyle = color;
      ctx.fillRect(c * cw + 1, r * ch + 1, cw - 2, ch - 2);
    };
    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, width, height);
      ctx.fillStyle = 'rgba(255,255,255,0.03)';
      for (let c = 1; c < g.cols; c += 1) ctx.fillRect(c * cw, 0, 1, height);
      model.board.forEach((row, r) => row.forEach((color, c) => color && cell(c, r, color)));
      const p = model.piece;
      p.m.forEach((row, r) => row.forEach((v, c) => v && cell(p.x + c, p.y + r, p.color)));
    }
    return steppedGame({ model, stepMs: STEP_MS, draw, env });
  },
};
