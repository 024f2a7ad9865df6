// Rules of the four endless arcade games, driven step by step.
import { describe, expect, it } from 'vitest';
import { seededRandom } from './env.js';
import { createTetrisModel, PIECES } from './tetris.js';
import { createSnakeModel } from './snake.js';
import { createPongModel } from './pong.js';
import { createBreakoutModel } from './breakout.js';

const pieceOf = (name) => PIECES.findIndex((p) => p.name === name);
/** A random source that first returns the given values, then a seeded sequence. */
function scripted(values, seed = 3) {
  const rest = seededRandom(seed);
  const queue = [...values];
  return () => (queue.length ? queue.shift() : rest());
}
const forPiece = (name) => (pieceOf(name) + 0.5) / PIECES.length;

describe('falling blocks', () => {
  function board(rows, fill) {
    const m = createTetrisModel({ cols: 10, rows, random: scripted([forPiece('T'), forPiece('O')]) });
    fill?.(m.board);
    return m;
  }

  it('clears a full row when a piece completes it', () => {
    const m = board(10);
    // Row 9 full but for columns 4..6, where a flat T (010/111) lands.
    for (let c = 0; c < 10; c += 1) if (c < 4 || c > 6) m.board[9][c] = '#fff';
    expect(m.piece.m).toEqual(PIECES[pieceOf('T')].m);
    m.piece.x = 4;
    m.key(' ');
    expect(m.board[9].filter(Boolean)).toHaveLength(1); // the T's top cell dropped into the last row
    expect(m.board[9][5]).toBe('#b79ad1');
    expect(m.board[8].every((c) => c === null)).toBe(true);
  });

  it.each([
    ['left wall', 'I', (m) => {
      m.rotate(); // vertical I
      m.piece.x = -2; // its cells in column 0
      m.piece.y = 2;
    }, [1, 2]],
    ['right wall', 'I', (m) => {
      m.rotate();
      m.piece.x = 7; // cells in column 9
      m.piece.y = 2;
    }, [-1, -2]],
  ])('rotates next to the %s by kicking the piece', (_l, name, place, kicks) => {
    const m = createTetrisModel({ cols: 10, rows: 10, random: scripted([forPiece(name)]) });
    place(m);
    const before = m.piece.x;
    expect(m.rotate()).toBe(true);
    expect(kicks).toContain(m.piece.x - before);
    expect(m.collides(m.piece.m, m.piece.x, m.piece.y)).toBe(false);
  });

  it('keeps the stack in the lower half, and a blocked spawn sinks the stack', () => {
    const m = board(10);
    // Rows 3..9 filled with a hole each, so nothing clears.
    for (let r = 3; r < 10; r += 1) for (let c = 1; c < 10; c += 1) m.board[r][c] = '#aaa';
    m.keepLowerHalf();
    const top = m.board.findIndex((row) => row.some(Boolean));
    expect(top).toBe(5);
    // A full-height stack: the new piece cannot appear until rows sink.
    for (let r = 0; r < 10; r += 1) for (let c = 1; c < 10; c += 1) m.board[r][c] = '#aaa';
    m.spawn();
    expect(m.collides(m.piece.m, m.piece.x, m.piece.y)).toBe(false);
  });
});

describe('snake', () => {
  it('wraps at the right edge onto the same row and grows on food', () => {
    const m = createSnakeModel({ cols: 14, rows: 14, random: seededRandom(5) });
    m.food = { x: 0, y: 7 };
    for (let i = 0; i < 8; i += 1) m.step(); // head 5 → 13
    expect(m.snake[0]).toEqual({ x: 13, y: 7 });
    m.step();
    expect(m.snake[0]).toEqual({ x: 0, y: 7 });
    expect(m.snake).toHaveLength(5);
    expect(m.snake.some((c) => c.x === m.food.x && c.y === m.food.y)).toBe(false);
  });

  it('refuses the reverse of the last step, even after a queued turn', () => {
    const m = createSnakeModel({ cols: 14, rows: 14, random: seededRandom(5) });
    m.key('ArrowLeft');
    expect(m.queued).toEqual({ x: 1, y: 0 });
    m.key('ArrowUp');
    m.key('ArrowLeft'); // reverse of the last step (right): ignored
    m.step();
    expect(m.dir).toEqual({ x: 0, y: -1 });
    expect(m.snake[0]).toEqual({ x: 5, y: 6 });
  });

  it('puts the food in the top-left cell when 200 tries all hit the snake', () => {
    const m = createSnakeModel({ cols: 14, rows: 14, random: () => 5 / 14 + 0.01 });
    m.placeFood(); // every try lands on (5, 5)... which is free: move the snake there
    m.snake = [{ x: 5, y: 5 }];
    m.placeFood();
    expect(m.food).toEqual({ x: 0, y: 0 });
  });
});

describe('paddle', () => {
  it('bounces a missed ball off the bottom with a flash, and the computer always meets it', () => {
    const m = createPongModel({ W: 234, H: 234, random: seededRandom(9) });
    m.player = 234 - m.P / 2; // out of the way
    m.ball = { x: 30, y: 200, vx: 0.5, vy: 2.4 };
    let bottomFlash = false;
    let cpuReturns = 0;
    for (let i = 0; i < 3000; i += 1) {
      const vyBefore = m.ball.vy;
      m.step();
      if (m.flash.level.bottom === 1) bottomFlash = true;
      expect(m.flash.level.top).toBe(0); // never gets past the computer
      if (vyBefore < 0 && m.ball.vy > 0) cpuReturns += 1;
      m.flash.level.bottom = 0;
      expect(Math.abs(m.ball.vy)).toBeCloseTo(2.4);
      expect(Math.abs(m.ball.vx)).toBeLessThanOrEqual(3);
    }
    expect(bottomFlash).toBe(true);
    expect(cpuReturns).toBeGreaterThan(5);
  });

  it('moves the player by 16 pixels within the edges', () => {
    const m = createPongModel({ W: 234, H: 234, random: seededRandom(1) });
    m.key('ArrowLeft');
    expect(m.player).toBe(117 - 16);
    for (let i = 0; i < 20; i += 1) m.key('ArrowLeft');
    expect(m.player).toBe(m.P / 2);
  });
});

describe('bricks', () => {
  it('knocks out one brick per step and rebuilds the wall after the last', () => {
    const m = createBreakoutModel({ W: 234, H: 234, random: seededRandom(2) });
    for (const b of m.bricks) b.alive = false;
    const last = m.bricks[3];
    last.alive = true;
    const r = m.brickRect(last);
    m.ball = { x: r.x + r.w / 2, y: r.y + r.h + 3, vx: 0, vy: -2.4 };
    m.step();
    expect(m.bricks.filter((b) => b.alive)).toHaveLength(28);
    expect(m.ball.vy).toBeGreaterThan(0);
  });

  it('glides the paddle towards its target and flashes a missed ball', () => {
    const m = createBreakoutModel({ W: 234, H: 234, random: seededRandom(2) });
    m.key('ArrowRight');
    expect(m.target).toBe(117 + 26);
    m.step();
    expect(m.paddle).toBeCloseTo(117 + 26 * 0.6);
    m.ball = { x: 10, y: 229, vx: 0, vy: 2.4 };
    m.step();
    expect(m.ball.y).toBe(230);
    expect(m.ball.vy).toBeLessThan(0);
    expect(m.flash.level.bottom).toBe(1);
  });
});
