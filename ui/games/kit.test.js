import { describe, expect, it, vi } from 'vitest';
import {
  bestScoreStore,
  canvasPointer,
  edgeFlash,
  fixedStepLoop,
  gridSize,
  MAX_CATCH_UP_MS,
  roundRectPath,
  steppedGame,
} from './kit.js';
import { fakeEnv, memoryStorage } from './test-env.js';

describe('best score store', () => {
  it.each([
    ['12', 12],
    ['0', 0],
    ['-3', 0],
    ['abc', 0],
    [null, 0],
  ])('reads %j under quillvane:best:<id> as %i', (stored, best) => {
    const storage = memoryStorage(stored === null ? {} : { 'quillvane:best:zen-runner': stored });
    expect(bestScoreStore('zen-runner', storage).value).toBe(best);
  });

  it('writes only a new best, as decimal text, and survives a refusing storage', () => {
    const storage = memoryStorage({ 'quillvane:best:flappy-bird': '5' });
    const best = bestScoreStore('flappy-bird', storage);
    expect(best.record(3)).toBe(5);
    expect(storage.getItem('quillvane:best:flappy-bird')).toBe('5');
    expect(best.record(9)).toBe(9);
    expect(storage.getItem('quillvane:best:flappy-bird')).toBe('9');
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    const b = bestScoreStore('zen-runner', refusing);
    expect(b.value).toBe(0);
    expect(b.record(4)).toBe(4);
  });
});

describe('fixed-step loop', () => {
  function run(stepMs) {
    const env = fakeEnv();
    const ticks = vi.fn();
    const draws = vi.fn();
    const loop = fixedStepLoop({ stepMs, onTick: ticks, onDraw: draws, env });
    return { env, ticks, draws, loop };
  }

  it('ticks once per whole step and keeps the remainder across stop and start', () => {
    const { env, ticks, draws, loop } = run(16);
    loop.start();
    loop.start(); // a second start adds no second frame chain
    expect(env.pending.frames).toBe(1);
    env.frame(10); // first frame after a start adds nothing
    expect(ticks).toHaveBeenCalledTimes(0);
    env.frame(40); // 40 ms: two steps, 8 ms left over
    expect(ticks).toHaveBeenCalledTimes(2);
    loop.stop();
    expect(env.pending.frames).toBe(0);
    loop.start();
    env.frame(1000); // the first frame after a restart adds nothing
    env.frame(8); // 8 + 8 left over = one step
    expect(ticks).toHaveBeenCalledTimes(3);
    expect(draws).toHaveBeenCalledTimes(4);
  });

  it('catches up at most a quarter second after a stall', () => {
    const { env, ticks, loop } = run(16);
    loop.start();
    env.frame(16);
    env.frame(60_000);
    expect(ticks).toHaveBeenCalledTimes(Math.floor(MAX_CATCH_UP_MS / 16));
  });
});

describe('stepped game handle', () => {
  it('draws at once, steps the model on frames only while resumed, and hands it every key', () => {
    const env = fakeEnv();
    const model = { step: vi.fn(), key: vi.fn() };
    const draw = vi.fn();
    const game = steppedGame({ model, stepMs: 16, draw, env });
    expect(game.model).toBe(model);
    expect(draw).toHaveBeenCalledTimes(1);
    expect(env.pending.frames).toBe(0);
    game.resume();
    game.resume();
    expect(env.pending.frames).toBe(1);
    env.frame(16); // the first frame after a resume only draws
    env.frame(32);
    expect(model.step).toHaveBeenCalledTimes(2);
    expect(draw).toHaveBeenCalledTimes(3);
    game.onKey({ key: 'ArrowLeft' });
    expect(model.key).toHaveBeenCalledWith('ArrowLeft');
    game.pause();
    expect(env.pending.frames).toBe(0);
    game.resume();
    game.destroy();
    expect(env.pending.frames).toBe(0);
  });
});

describe('canvas pointer', () => {
  it('hands presses over in canvas coordinates, to the newest listener only, until removed', () => {
    const canvas = document.createElement('canvas');
    canvas.getBoundingClientRect = () => ({ left: 30, top: 50 });
    const first = vi.fn();
    const second = vi.fn();
    canvasPointer(canvas, first);
    const remove = canvasPointer(canvas, second);
    const press = new MouseEvent('pointerdown', { clientX: 40, clientY: 75 });
    canvas.dispatchEvent(press);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(10, 25, press);
    remove();
    canvas.dispatchEvent(new MouseEvent('pointerdown', { clientX: 40, clientY: 75 }));
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe('drawing helpers', () => {
  it('fits a grid of nearly square cells with at least four rows', () => {
    expect(gridSize(10, 234, 234)).toMatchObject({ cols: 10, rows: 10, cw: 23.4, ch: 23.4 });
    expect(gridSize(14, 234, 234).rows).toBe(14);
    expect(gridSize(10, 234, 40).rows).toBe(4);
  });

  it('shrinks a corner radius that does not fit', () => {
    const calls = [];
    const ctx = new Proxy({}, { get: (_t, name) => (...a) => calls.push([name, ...a]) });
    roundRectPath(ctx, 0, 0, 10, 4, 9);
    expect(calls[1]).toEqual(['moveTo', 2, 0]);
    expect(calls.filter((c) => c[0] === 'arc').every((c) => c[3] === 2)).toBe(true);
  });

  it('flashes an edge that fades by 0.86 a frame and then stops drawing', () => {
    const fills = [];
    const ctx = {
      createLinearGradient: () => ({ addColorStop() {} }),
      fillRect: () => fills.push(1),
    };
    const flash = edgeFlash(234, 234);
    flash.hit('bottom');
    flash.draw(ctx);
    expect(flash.level.bottom).toBeCloseTo(0.86);
    for (let i = 0; i < 40; i += 1) flash.draw(ctx);
    expect(flash.level.bottom).toBe(0);
    expect(fills.length).toBeLessThan(41);
  });
});
