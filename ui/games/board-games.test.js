// Noughts and crosses and the tone grid: played with the pointer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { houseMove, readTally, resetXoxoPage, xoxo } from './xoxo.js';
import { createSequencer, resetPageAudio, STEP_S, zenGrid } from './grid.js';
import { fakeEnv, memoryStorage, noCanvasContext } from './test-env.js';

beforeEach(() => {
  noCanvasContext(vi);
  resetXoxoPage();
  resetPageAudio();
});

const cells = (s) => [...s].map((c) => (c === '.' ? null : c));
const SIZE = { width: 234, height: 234 };
const centre = (i) => [(i % 3) * 78 + 39, Math.floor(i / 3) * 78 + 39];

describe('noughts and crosses', () => {
  it.each([
    ['wins rather than blocking', 'oo.xx....', 2],
    ['blocks the user', 'xx..o....', 2],
    ['takes the centre of an empty board', '.........', 4],
    ['else a corner', '....x....', null],
  ])('the house %s', (_l, board, want) => {
    const i = houseMove(cells(board), () => 0);
    if (want === null) expect([0, 2, 6, 8]).toContain(i);
    else expect(i).toBe(want);
  });

  it.each([
    ['{"w":1,"l":-1,"d":0}'],
    ['{"w":1.5,"l":0,"d":0}'],
    ['not json'],
    ['[1,2,3]'],
  ])('reads the stored tally %s as 0–0–0', (raw) => {
    expect(readTally(memoryStorage({ 'quillvane:xoxo:tally': raw }))).toEqual({ w: 0, l: 0, d: 0 });
  });

  function game(storage = memoryStorage()) {
    const env = fakeEnv({ storage, seed: 2 });
    const canvas = document.createElement('canvas');
    const inst = xoxo.create(canvas, SIZE, env);
    return { env, inst, storage, canvas };
  }
  const click = (inst, i) => inst.click(...centre(i));

  it('counts a win, swaps the starter, and a click on the result starts the next game at once', () => {
    const { env, inst, storage } = game();
    inst.resume();
    // ✕ centre; the house answers in a corner; the user forces a win.
    click(inst, 4);
    env.advance(420);
    const o1 = inst.state.cells.indexOf('o');
    expect([0, 2, 6, 8]).toContain(o1);
    const opposite = 8 - o1;
    click(inst, opposite === 8 ? 2 : opposite === 0 ? 6 : opposite === 2 ? 0 : 8);
    env.advance(420);
    // Play until the game ends, always taking the first free cell that wins or else the first free cell.
    for (let k = 0; k < 6 && !inst.state.result; k += 1) {
      const free = inst.state.cells.map((c, i) => (c ? null : i)).filter((i) => i !== null);
      const win = free.find((i) => {
        const t = [...inst.state.cells];
        t[i] = 'x';
        return [[0, 1, 2], [3, 4, 5], [6, 7, 8], [0, 3, 6], [1, 4, 7], [2, 5, 8], [0, 4, 8], [2, 4, 6]].some((l) => l.every((j) => t[j] === 'x'));
      });
      click(inst, win ?? free[0]);
      env.advance(420);
    }
    const result = inst.state.result;
    expect(['win', 'loss', 'draw']).toContain(result);
    const tally = JSON.parse(storage.getItem('quillvane:xoxo:tally'));
    expect(tally[{ win: 'w', loss: 'l', draw: 'd' }[result]]).toBe(1);
    expect(inst.statusText()).toBe({ win: 'you win', loss: 'house wins', draw: 'a draw' }[result]);
    // The click on the result starts the next game now; the house starts it.
    inst.click(1, 1);
    expect(inst.state.result).toBe(null);
    expect(inst.state.turn).toBe('o');
    env.advance(420);
    expect(inst.state.cells.filter(Boolean)).toEqual(['o']);
    expect(inst.state.cells[4]).toBe('o');
    // The 1.6 s timer of the finished game was cancelled: nothing else happens.
    env.advance(5000);
    expect(inst.state.cells.filter(Boolean)).toHaveLength(1);
    expect(inst.statusText()).toMatch(/^you are ✕ · \d–\d–\d$/);
  });

  it('ignores clicks while paused or outside the board, and resuming twice answers once', () => {
    const { env, inst } = game();
    click(inst, 4);
    expect(inst.state.cells[4]).toBe(null);
    inst.resume();
    inst.click(-5, 100);
    click(inst, 0);
    inst.pause();
    env.advance(1000);
    expect(inst.state.cells.filter(Boolean)).toEqual(['x']);
    inst.resume();
    inst.resume();
    env.advance(420);
    expect(inst.state.cells.filter(Boolean)).toHaveLength(2);
    expect(env.pending.timers).toBe(0);
  });

  it('lets only the newest board on a canvas hear the pointer', () => {
    const env = fakeEnv();
    const canvas = document.createElement('canvas');
    const first = xoxo.create(canvas, SIZE, env);
    const second = xoxo.create(canvas, SIZE, env);
    first.resume();
    second.resume();
    canvas.dispatchEvent(new MouseEvent('pointerdown', { clientX: 117, clientY: 117 }));
    expect(first.state.cells[4]).toBe(null);
    expect(second.state.cells[4]).toBe('x');
  });
});

describe('tone grid sequencer', () => {
  function seq(now) {
    const played = [];
    const s = createSequencer({ cols: 10, now: () => now.t, sound: (rows, t, gain) => played.push({ rows, t, gain }) });
    return { s, played };
  }

  it('starts with a rising staircase and plays each on column at its time', () => {
    const now = { t: 0 };
    const { s, played } = seq(now);
    expect(s.cells.map((col) => col.indexOf(true))).toEqual([0, -1, 1, -1, 2, -1, 3, -1, 4, -1]);
    s.clock = 0.06;
    s.schedule();
    expect(s.queue.map((q) => q.column)).toEqual([0]);
    expect(played).toEqual([{ rows: [0], t: 0.06, gain: 0.16 }]);
  });

  it('leaves a column with every cell off silent and divides the gain between rows', () => {
    const now = { t: 0 };
    const { s, played } = seq(now);
    s.toggle(0, 0);
    s.toggle(2, 5);
    s.toggle(2, 7);
    s.clock = 0.06;
    for (let k = 0; k < 3; k += 1) {
      s.schedule();
      now.t += STEP_S;
    }
    expect(played.map((p) => p.rows)).toEqual([[1, 5, 7]]);
    expect(played[0].gain).toBeCloseTo(0.16 / Math.sqrt(3));
  });

  it('skips the columns it missed after a stall instead of playing them at once', () => {
    const now = { t: 0 };
    const { s, played } = seq(now);
    s.schedule();
    now.t = 10; // ten seconds without a scheduler tick
    s.schedule();
    const late = played.filter((p) => p.t >= 1);
    expect(late.length).toBeLessThanOrEqual(1);
    expect(late.every((p) => p.t >= 10)).toBe(true);
    expect(s.queue.every((q) => q.start >= 10 - STEP_S)).toBe(true);
  });

  it('stops and restarts with space, and pausing keeps what was scheduled', () => {
    const now = { t: 0 };
    const { s } = seq(now);
    s.togglePlaying();
    s.schedule();
    expect(s.queue).toHaveLength(0);
    now.t = 1;
    s.togglePlaying();
    expect(s.clock).toBeCloseTo(1.06);
  });
});

describe('tone grid game', () => {
  afterEach(() => resetPageAudio());

  it('draws and plays without any audio, and survives an audio graph that throws', () => {
    const env = fakeEnv();
    const grid = zenGrid.create(document.createElement('canvas'), SIZE, env);
    grid.resume();
    env.advance(1000);
    env.frame(16);
    expect(grid.highlighted).not.toBe(null);
    grid.pause();

    resetPageAudio();
    class Broken {
      constructor() {
        this.currentTime = 0;
        this.state = 'running';
      }
      createGain() {
        throw new Error('no audio device');
      }
      createOscillator() {
        throw new Error('no audio device');
      }
    }
    const env2 = fakeEnv({ AudioContext: Broken });
    const g2 = zenGrid.create(document.createElement('canvas'), SIZE, env2);
    expect(() => {
      g2.resume();
      g2.press(5, 230); // bottom-left cell: turns on and sounds
      env2.advance(500);
    }).not.toThrow();
    expect(g2.seq.cells[0][0]).toBe(false); // it was on in the staircase
  });

  // An audio context that counts what is asked of it; its clock is the
  // fake page clock.
  function audioWorld() {
    let env = null;
    const made = [];
    class Context {
      constructor() {
        this.state = 'suspended';
        this.calls = [];
        this.destination = {};
        made.push(this);
      }
      get currentTime() {
        return env.now() / 1000;
      }
      resume() {
        this.calls.push('resume');
        this.state = 'running';
        return Promise.resolve();
      }
      suspend() {
        this.calls.push('suspend');
        this.state = 'suspended';
        return Promise.resolve();
      }
      createGain() {
        const param = { value: 1, setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} };
        return { gain: param, connect() {} };
      }
      createOscillator() {
        return { type: '', frequency: { value: 0 }, detune: { value: 0 }, connect() {}, start() {}, stop() {} };
      }
    }
    env = fakeEnv({ AudioContext: Context });
    return { env, made };
  }

  it('makes its audio context only to play, and suspends it once the notes it queued have sounded', () => {
    const { env, made } = audioWorld();
    const grid = zenGrid.create(document.createElement('canvas'), SIZE, env);
    env.frame(16);
    expect(made).toHaveLength(0);

    grid.resume();
    expect(made).toHaveLength(1);
    const ac = made[0];
    expect(ac.state).toBe('running');
    env.advance(2000);
    grid.pause();
    // The last note queued (at most a lookahead ahead, at most two steps
    // back: odd columns are silent) still sounds for a while.
    env.advance(400);
    expect(ac.state).toBe('running');
    env.advance(600);
    expect(ac.state).toBe('suspended');
    expect(ac.calls).toEqual(['resume', 'suspend']);

    grid.resume();
    expect(ac.state).toBe('running');
    expect(made).toHaveLength(1);
    grid.pause();
  });

  it('keeps the context running for a game that plays again before the last notes end, or for another game', () => {
    const { env, made } = audioWorld();
    const grid = zenGrid.create(document.createElement('canvas'), SIZE, env);
    grid.resume();
    env.advance(2000);
    grid.pause();
    env.advance(200);
    grid.resume();
    env.advance(2000);
    expect(made[0].calls).not.toContain('suspend');

    // The same card started over at a new size: the old one pauses, the new
    // one plays on the same context.
    const again = zenGrid.create(document.createElement('canvas'), SIZE, env);
    grid.pause();
    again.resume();
    env.advance(3000);
    expect(made).toHaveLength(1);
    expect(made[0].state).toBe('running');
    again.pause();
    env.advance(1000);
    expect(made[0].state).toBe('suspended');
  });

  it('sounds a cell turned on while it is paused, then suspends the context', () => {
    const { env, made } = audioWorld();
    const grid = zenGrid.create(document.createElement('canvas'), SIZE, env);
    grid.press(35, 230); // second column, bottom row: off in the staircase
    expect(grid.seq.cells[1][0]).toBe(true);
    expect(made).toHaveLength(1);
    expect(made[0].state).toBe('running');
    env.advance(700);
    expect(made[0].state).toBe('running');
    env.advance(100);
    expect(made[0].state).toBe('suspended');
  });

  it('resuming twice keeps one scheduler and one frame loop', () => {
    const env = fakeEnv();
    const grid = zenGrid.create(document.createElement('canvas'), SIZE, env);
    grid.resume();
    grid.resume();
    expect(env.pending).toEqual({ timers: 1, frames: 1 });
    grid.pause();
    expect(env.pending).toEqual({ timers: 0, frames: 0 });
  });
});
