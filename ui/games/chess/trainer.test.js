// The chess-puzzle trainer: clicks, replies, timers and the stored position.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeEnv, memoryStorage, noCanvasContext } from '../test-env.js';
import { applyMove, chessTactics, parsePlacement, resetChessPage } from './trainer.js';
import { PUZZLES } from './puzzles.js';

beforeEach(() => {
  noCanvasContext(vi);
  resetChessPage();
});

function open(stored) {
  const storage = memoryStorage(stored === undefined ? {} : { 'quillvane:chess-tactics:puzzle': stored });
  const env = fakeEnv({ storage });
  const canvas = document.createElement('canvas');
  const inst = chessTactics.create(canvas, { width: 234, height: 234 }, env);
  const click = (sq) => {
    const { x, y } = inst.centre(sq);
    inst.click(x, y);
  };
  return { env, inst, storage, click, canvas, g: inst.state };
}

const piece = (g, sq) => g.board[sq.charCodeAt(1) - 49][sq.charCodeAt(0) - 97];

describe('chess trainer', () => {
  it('solves puzzle 1 with the rook, frames it and shows puzzle 2 after 1.5 s', () => {
    const { env, inst, storage, click, g } = open();
    inst.resume();
    expect(inst.label()).toBe('Mate in 1  ·  1/400');
    click('b1');
    expect(g.selected).toBe('b1');
    click('h1');
    expect([g.solved, piece(g, 'h1'), piece(g, 'b1')]).toEqual([true, 'R', null]);
    env.advance(1499);
    expect(g.index).toBe(0);
    env.advance(1);
    expect(g.index).toBe(1);
    expect(inst.label()).toBe(`${PUZZLES[1].theme}  ·  2/400`);
    expect(storage.getItem('quillvane:chess-tactics:puzzle')).toBe('1');
  });

  it('plays the reply 420 ms after a right move, also when a pause falls in between', () => {
    const { env, inst, click, g } = open('1');
    inst.resume();
    click('e6');
    click('e8');
    expect(g.step).toBe(1);
    inst.pause();
    env.advance(2000);
    expect(g.step).toBe(1);
    inst.resume();
    inst.resume(); // a second resume must not queue the reply twice
    env.advance(419);
    expect(g.step).toBe(1);
    env.advance(1);
    expect([g.step, piece(g, 'e8'), piece(g, 'h8')]).toEqual([2, 'r', null]);
    env.advance(2000);
    expect(g.step).toBe(2);
    click('e1');
    click('e8');
    expect(g.solved).toBe(true);
  });

  it('ignores the other side, flashes a wrong square for 320 ms and keeps the step', () => {
    const { env, inst, click, g } = open();
    inst.resume();
    click('b8'); // a black rook
    expect([g.selected, g.wrong]).toEqual([null, null]);
    click('b1');
    click('b5');
    expect([g.selected, g.wrong, g.step]).toEqual([null, 'b5', 0]);
    env.advance(320);
    expect(g.wrong).toBe(null);
    click('b1');
    click('d4'); // another white piece: it becomes the selection
    expect(g.selected).toBe('d4');
  });

  it('promotes to a queen without asking in puzzle 104', () => {
    const { env, inst, click, g } = open('103');
    inst.resume();
    click('c8');
    click('d8');
    env.advance(420);
    click('c7');
    click('c8');
    expect([piece(g, 'c8'), g.solved]).toEqual(['Q', true]);
  });

  it.each([
    ['400', 0],
    ['-1', 0],
    ['abc', 0],
    ['57', 57],
  ])('loads stored index %s as puzzle %i + 1', (stored, index) => {
    const { g } = open(stored);
    expect(g.index).toBe(index);
  });

  it('hears only the primary button of a pointer press on the canvas', () => {
    const { inst, canvas, g } = open();
    inst.resume();
    const { x, y } = inst.centre('b1');
    const press = (button) => canvas.dispatchEvent(new MouseEvent('pointerdown', { clientX: x, clientY: y, button }));
    press(2);
    expect(g.selected).toBe(null);
    press(0);
    expect(g.selected).toBe('b1');
  });

  it('a click on a solved board loads the next puzzle at once, and only that one', () => {
    const { env, inst, click, g } = open();
    inst.resume();
    click('b1');
    click('h1');
    inst.click(5, 5);
    expect(g.index).toBe(1);
    env.advance(5000);
    expect(g.index).toBe(1);
  });

  it('wraps after the last puzzle and ignores clicks while paused', () => {
    const { inst, click, g } = open('399');
    click(PUZZLES[399].solution[0].slice(0, 2));
    expect(g.selected).toBe(null);
    inst.resume();
    const [first] = PUZZLES[399].solution;
    click(first.slice(0, 2));
    click(first.slice(2, 4));
    if (PUZZLES[399].solution.length === 1) {
      inst.click(5, 5);
      expect(g.index).toBe(0);
    }
  });
});

describe('move rules', () => {
  it.each([
    ['castling towards h', '4k3/8/8/8/8/8/8/4K2R', 'e1g1', { g1: 'K', f1: 'R', h1: null, e1: null }],
    ['castling towards a', 'r3k3/8/8/8/8/8/8/4K3', 'e8c8', { c8: 'k', d8: 'r', a8: null }],
    ['en passant', '4k3/8/8/3pP3/8/8/8/4K3', 'e5d6', { d6: 'P', d5: null, e5: null }],
    ['promotion in the mover’s case', '4k3/8/8/8/8/8/p7/4K3', 'a2a1q', { a1: 'q', a2: null }],
  ])('%s', (_l, placement, uci, want) => {
    const board = parsePlacement(`${placement} w - - 0 1`);
    applyMove(board, uci);
    for (const [sq, p] of Object.entries(want)) expect(board[sq.charCodeAt(1) - 49][sq.charCodeAt(0) - 97]).toBe(p);
  });
});
