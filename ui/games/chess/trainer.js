// "chess-tactics": a chess-puzzle trainer. The user plays the stored winning
// line by clicking squares and the trainer answers with the stored replies.
// It knows no chess rules beyond applying a given move.

import { readKey, timerSet, writeKey } from '../env.js';
import { canvasPointer, setupCanvas } from '../kit.js';
import { PUZZLES } from './puzzles.js';

export const PUZZLE_KEY = 'quillvane:chess-tactics:puzzle';
export const REPLY_MS = 420;
export const SOLVED_MS = 1500;
export const WRONG_MS = 320;
const SYMBOLS = { k: '♚', q: '♛', r: '♜', b: '♝', n: '♞', p: '♟' };
const PIECE_FONT = '"Arial Unicode MS", "Segoe UI Symbol", sans-serif';
const LABEL_FONT = '600 11px -apple-system, "Segoe UI", sans-serif';

/** Board cells, rank 1 first: board[rank][file], a piece letter or null. */
export function parsePlacement(fen) {
  const board = Array.from({ length: 8 }, () => new Array(8).fill(null));
  const ranks = String(fen).split(' ')[0].split('/');
  ranks.forEach((row, i) => {
    let file = 0;
    for (const ch of row) {
      if (/\d/.test(ch)) file += Number(ch);
      else if (file < 8 && i < 8) board[7 - i][file++] = ch;
    }
  });
  return board;
}

export const sq = (name) => ({ file: name.charCodeAt(0) - 97, rank: name.charCodeAt(1) - 49 });
export const sqName = (file, rank) => String.fromCharCode(97 + file) + String.fromCharCode(49 + rank);

/** Applies a move in long algebraic form; castling and en passant included. */
export function applyMove(board, uci) {
  const from = sq(uci.slice(0, 2));
  const to = sq(uci.slice(2, 4));
  const piece = board[from.rank][from.file];
  if (!piece) return;
  const white = piece === piece.toUpperCase();
  const kind = piece.toLowerCase();
  if (kind === 'k' && Math.abs(to.file - from.file) === 2) {
    const [rf, rt] = to.file > from.file ? [7, 5] : [0, 3];
    board[from.rank][rt] = board[from.rank][rf];
    board[from.rank][rf] = null;
  }
  if (kind === 'p' && to.file !== from.file && board[to.rank][to.file] === null) {
    board[from.rank][to.file] = null;
  }
  const promo = uci[4];
  board[to.rank][to.file] = promo ? (white ? promo.toUpperCase() : promo.toLowerCase()) : piece;
  board[from.rank][from.file] = null;
}

export const wrapIndex = (p) => ((p % PUZZLES.length) + PUZZLES.length) % PUZZLES.length;

// One puzzle position for the whole page, read once.
let pageIndex = null;
function currentIndex(storage) {
  if (pageIndex === null) {
    const n = Number.parseInt(readKey(storage, PUZZLE_KEY), 10);
    pageIndex = Number.isFinite(n) && n >= 0 ? n : 0;
  }
  return pageIndex;
}
/** Forgets the page-wide puzzle index (tests). */
export function resetChessPage() {
  pageIndex = null;
}

export const chessTactics = {
  meta: { id: 'chess-tactics', name: 'Chess Tactics', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const n = Math.min(W, H);
    const s8 = n / 8;
    const bx = (W - n) / 2;
    const by = (H - n) / 2;
    const timers = timerSet(env);
    const g = {
      index: 0,
      board: null,
      side: 'w',
      solution: [],
      step: 0,
      theme: '',
      selected: null,
      last: null,
      wrong: null,
      solved: false,
      active: false,
    };
    let wrongTimer = null;

    function load(p) {
      g.index = wrapIndex(p);
      pageIndex = g.index;
      writeKey(env.storage, PUZZLE_KEY, String(g.index));
      const rec = PUZZLES[g.index];
      g.board = parsePlacement(rec.fen);
      g.side = rec.fen.split(' ')[1] === 'b' ? 'b' : 'w';
      g.solution = rec.solution;
      g.theme = rec.theme;
      g.step = 0;
      g.selected = null;
      g.last = null;
      g.wrong = null;
      g.solved = false;
    }

    const mine = (piece) => !!piece && (piece === piece.toUpperCase()) === (g.side === 'w');
    const at = (name) => {
      const { file, rank } = sq(name);
      return g.board[rank][file];
    };

    function play(uci) {
      applyMove(g.board, uci);
      g.last = { from: uci.slice(0, 2), to: uci.slice(2, 4) };
      g.step += 1;
    }

    function reply() {
      if (g.solved || g.step % 2 !== 1 || g.step >= g.solution.length) return;
      play(g.solution[g.step]);
      draw();
    }

    function squareAt(x, y) {
      const cx = Math.floor((x - bx) / s8);
      const cy = Math.floor((y - by) / s8);
      if (x < bx || y < by || cx > 7 || cy > 7) return null;
      return g.side === 'w' ? sqName(cx, 7 - cy) : sqName(7 - cx, cy);
    }

    function squareBox(name) {
      const { file, rank } = sq(name);
      const cx = g.side === 'w' ? file : 7 - file;
      const cy = g.side === 'w' ? 7 - rank : rank;
      return { x: bx + cx * s8, y: by + cy * s8 };
    }

    function flashWrong(name) {
      g.wrong = name;
      if (wrongTimer !== null) env.clearTimeout(wrongTimer);
      wrongTimer = env.setTimeout(() => {
        wrongTimer = null;
        g.wrong = null;
        draw();
      }, WRONG_MS);
    }

    function click(x, y) {
      if (!g.active) return;
      if (g.solved) {
        timers.clear();
        load(g.index + 1);
        draw();
        return;
      }
      const target = squareAt(x, y);
      if (target === null) {
        g.selected = null;
      } else if (g.selected === null) {
        if (mine(at(target))) g.selected = target;
      } else {
        const attempt = g.selected + target;
        const expected = g.solution[g.step];
        // Only the user's turn is playable; a reply still to come blocks input.
        if (g.step % 2 === 0 && typeof expected === 'string' && expected.startsWith(attempt)) {
          g.selected = null;
          play(expected);
          if (g.step >= g.solution.length) {
            g.solved = true;
            timers.after(SOLVED_MS, () => {
              load(g.index + 1);
              draw();
            });
          } else {
            timers.after(REPLY_MS, reply);
          }
        } else if (mine(at(target))) {
          g.selected = target;
        } else {
          g.selected = null;
          flashWrong(target);
        }
      }
      draw();
    }

    function fillSquare(name, colour) {
      const { x, y } = squareBox(name);
      ctx.fillStyle = colour;
      ctx.fillRect(x - 0.5, y - 0.5, s8 + 1, s8 + 1);
    }

    function draw() {
      ctx.fillStyle = '#232733';
      ctx.fillRect(0, 0, W, H);
      for (let rank = 0; rank < 8; rank += 1) {
        for (let file = 0; file < 8; file += 1) {
          if ((file + rank) % 2 === 1) fillSquare(sqName(file, rank), 'rgba(231,227,218,0.14)');
        }
      }
      if (g.last) {
        fillSquare(g.last.from, 'rgba(217,201,138,0.26)');
        fillSquare(g.last.to, 'rgba(217,201,138,0.26)');
      }
      if (g.selected) fillSquare(g.selected, 'rgba(159,209,160,0.45)');
      if (g.wrong) fillSquare(g.wrong, 'rgba(209,154,154,0.5)');
      ctx.font = `${Math.round(0.74 * s8)}px ${PIECE_FONT}`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.lineWidth = Math.max(1, 0.03 * s8);
      ctx.lineJoin = 'round';
      for (let rank = 0; rank < 8; rank += 1) {
        for (let file = 0; file < 8; file += 1) {
          const piece = g.board[rank][file];
          if (!piece) continue;
          const white = piece === piece.toUpperCase();
          const { x, y } = squareBox(sqName(file, rank));
          const symbol = SYMBOLS[piece.toLowerCase()] ?? '?';
          const cx = x + s8 / 2;
          const cy = y + s8 / 2 + 0.02 * s8;
          ctx.strokeStyle = white ? '#4a463b' : '#b8bcc5';
          ctx.strokeText(symbol, cx, cy);
          ctx.fillStyle = white ? '#f0ece2' : '#5c606b';
          ctx.fillText(symbol, cx, cy);
        }
      }
      if (g.solved) {
        ctx.strokeStyle = '#9fd1a0';
        ctx.lineWidth = 3;
        ctx.strokeRect(bx + 1.5, by + 1.5, n - 3, n - 3);
      }
      ctx.font = LABEL_FONT;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillStyle = 'rgba(240,236,226,0.4)';
      ctx.fillText(label(), bx + 0.14 * s8, by + 0.1 * s8);
    }

    const label = () => `${g.theme}  ·  ${g.index + 1}/${PUZZLES.length}`;

    // Only the primary button moves a piece.
    const cleanup = canvasPointer(canvas, (x, y, e) => {
      if (e.button === undefined || e.button === 0) click(x, y);
    });

    load(currentIndex(env.storage));
    draw();
    return {
      state: g,
      click,
      label,
      /** The centre of a named square in canvas pixels (tests). */
      centre(name) {
        const { x, y } = squareBox(name);
        return { x: x + s8 / 2, y: y + s8 / 2 };
      },
      resume() {
        // Resuming twice must not queue the reply twice.
        if (g.active) return;
        g.active = true;
        g.wrong = null;
        draw();
        if (!g.solved && g.step % 2 === 1) timers.after(REPLY_MS, reply);
      },
      pause() {
        g.active = false;
        timers.clear();
        if (wrongTimer !== null) env.clearTimeout(wrongTimer);
        wrongTimer = null;
      },
      destroy() {
        g.active = false;
        timers.clear();
        cleanup();
      },
    };
  },
};
