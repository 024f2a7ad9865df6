// The runner and the flapping bird: scoring, collisions and best scores.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { seededRandom } from './env.js';
import { bestScoreStore } from './kit.js';
import { createRunnerModel, zenRunner } from './runner.js';
import { createBirdModel, flappyBird } from './bird.js';
import { scoreText } from './score.js';
import { fakeEnv, memoryStorage, noCanvasContext } from './test-env.js';

beforeEach(() => noCanvasContext(vi));

function runner(storage = memoryStorage()) {
  const best = bestScoreStore('zen-runner', storage);
  return { m: createRunnerModel({ W: 234, H: 234, random: seededRandom(4), best }), storage, best };
}

describe('runner', () => {
  it('stops at a cactus, resets the score once, and scores it after a jump', () => {
    const { m, storage } = runner();
    m.score = 3;
    m.countdown = 1000;
    m.cacti = [{ x: 40, h: 20, variant: 0, passed: false, hit: false }];
    for (let i = 0; i < 10; i += 1) m.step();
    expect(m.blocked).toBe(true);
    expect(m.score).toBe(0);
    expect(storage.getItem('quillvane:best:zen-runner')).toBe('3');
    const stuckAt = m.cacti[0].x;
    const distance = m.distance;
    m.step();
    expect([m.cacti[0].x, m.distance, m.score]).toEqual([stuckAt, distance, 0]);
    m.jump();
    for (let i = 0; i < 40; i += 1) m.step();
    expect(m.cacti.length === 0 || m.cacti[0].passed).toBe(true);
    expect(m.score).toBe(1);
  });

  it('jumps only from the ground, never again in mid-air', () => {
    const { m } = runner();
    expect(m.jump()).toBe(true);
    m.step();
    expect(m.runner.vy).toBe(-7.5);
    expect(m.jump()).toBe(false);
    m.key(' ');
    m.key('ArrowUp');
    m.step();
    expect(m.runner.vy).toBe(-7);
    for (let i = 0; i < 40; i += 1) m.step();
    expect(m.runner.onGround).toBe(true);
    expect(m.jump()).toBe(true);
  });

  it('adds cacti at the right edge on its countdown, with heights 16 to 31', () => {
    const { m } = runner();
    const heights = new Set();
    for (let i = 0; i < 20000; i += 1) {
      m.runner.y = m.G - 100; // keep clear of every cactus
      m.runner.vy = 0;
      m.step();
      for (const c of m.cacti) heights.add(c.h);
    }
    expect(Math.min(...heights)).toBe(16);
    expect(Math.max(...heights)).toBe(31);
    expect(m.score).toBeGreaterThan(100);
  });
});

describe('flapping bird', () => {
  function bird(storage = memoryStorage()) {
    const best = bestScoreStore('flappy-bird', storage);
    return createBirdModel({ W: 234, H: 234, random: seededRandom(8), best });
  }

  it('goes back to 46 % of the height with a small upward speed at the ceiling and resets the score', () => {
    const storage = memoryStorage();
    const m = bird(storage);
    m.score = 4;
    m.bird.y = 16;
    m.bird.vy = -3;
    m.step();
    expect(m.bird.y).toBeCloseTo(0.46 * 234);
    expect(m.bird.vy).toBeCloseTo(-1.98);
    expect(m.score).toBe(0);
    expect(m.flash).toBe(1);
    expect(storage.getItem('quillvane:best:flappy-bird')).toBe('4');
  });

  it('rests on the floor without losing the score', () => {
    const m = bird();
    m.score = 2;
    m.pipes = [];
    m.countdown = 1e9;
    for (let i = 0; i < 200; i += 1) m.step();
    expect(m.bird.y).toBe(234 - 17);
    expect(m.bird.grounded).toBe(true);
    expect(m.score).toBe(2);
  });

  it('flies through a pipe wall, resetting the score once for that pipe', () => {
    const m = bird();
    m.score = 5;
    m.countdown = 1e9;
    m.pipes = [{ x: m.B + 5, gapY: 60, passed: false, hit: false }];
    m.bird.y = 180;
    let touching = 0;
    for (let i = 0; i < 30; i += 1) {
      m.bird.vy = 0;
      m.bird.y = 180;
      m.step();
      if (m.touching) touching += 1;
      if (i === 0) m.score = 7; // scored meanwhile: a second reset must not come
    }
    expect(touching).toBeGreaterThan(5);
    expect(m.pipes[0].hit).toBe(true);
    expect(m.score).toBe(8); // reset once, then 7, then passing the pipe
  });

  it('keeps the gap inside the canvas', () => {
    const m = bird();
    for (let i = 0; i < 500; i += 1) m.addPipe();
    for (const p of m.pipes) {
      expect(p.gapY - m.gap / 2).toBeGreaterThanOrEqual(26);
      expect(p.gapY + m.gap / 2).toBeLessThanOrEqual(234 - 26);
    }
  });
});

describe('score display and best scores across reloads', () => {
  it('shows the best after the score only when there is one', () => {
    expect(scoreText(0, 0)).toEqual(['0', '']);
    expect(scoreText(7, 7)).toEqual(['7', ' • HI 7']);
  });

  it.each([
    [zenRunner, 'quillvane:best:zen-runner'],
    [flappyBird, 'quillvane:best:flappy-bird'],
  ])('%# keeps its best under its own key and starts a fresh game with it', (game, key) => {
    const storage = memoryStorage({ [key]: '7' });
    const env = fakeEnv({ storage });
    const inst = game.create(document.createElement('canvas'), { width: 234, height: 234 }, env);
    expect(inst.model.best.value).toBe(7);
    expect(inst.model.score).toBe(0);
    inst.resume();
    inst.resume();
    expect(env.pending.frames).toBe(1);
    inst.pause();
    expect(env.pending.frames).toBe(0);
  });
});
