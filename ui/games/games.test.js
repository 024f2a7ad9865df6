// Every game of the reel keeps the module contract: its id in reel order, a
// first frame at creation, and resume and pause that never stack loops or timers.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { GAMES } from './index.js';
import { resetChessPage } from './chess/trainer.js';
import { resetPageAudio } from './grid.js';
import { resetXoxoPage } from './xoxo.js';
import { fakeEnv, noCanvasContext } from './test-env.js';

beforeEach(() => {
  noCanvasContext(vi);
  resetChessPage();
  resetXoxoPage();
  resetPageAudio();
});

describe('the reel’s games', () => {
  it('come in reel order', () => {
    expect(GAMES.map((g) => g.meta.id)).toEqual([
      'flappy-bird',
      'zen-snake',
      'zen-runner',
      'zen-breakout',
      'zen-tetris',
      'zen-pong',
      'chess-tactics',
      'xoxo',
      'zen-grid',
    ]);
    expect(GAMES.every((g) => g.meta.author === 'you' && typeof g.meta.name === 'string')).toBe(true);
  });

  it.each(GAMES.map((g) => [g.meta.id, g]))('%s: resume twice runs one loop, pause stops everything', (_id, game) => {
    const env = fakeEnv({ seed: 7 });
    const canvas = document.createElement('canvas');
    const inst = game.create(canvas, { width: 234, height: 234 }, env);
    expect(canvas.style.width).toBe('234px');
    const idle = env.pending;
    inst.resume();
    const once = env.pending;
    inst.resume();
    expect(env.pending).toEqual(once);
    expect(once.frames + once.timers).toBeLessThanOrEqual(idle.frames + idle.timers + 2);
    for (let i = 0; i < 30; i += 1) env.frame(16);
    inst.pause();
    const after = env.pending;
    expect(after.frames).toBe(0);
    expect(after.timers).toBe(0);
    // Keys while paused change state but start nothing.
    inst.onKey?.({ key: ' ', preventDefault() {} });
    expect(env.pending).toEqual(after);
  });
});
