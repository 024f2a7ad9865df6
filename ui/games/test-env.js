// A fake world for the games' tests: a clock that only moves when told,
// frames and timers driven by it, a seeded random source and a memory storage.

import { seededRandom } from './env.js';

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    map,
  };
}

export function fakeEnv({ seed = 1, storage = memoryStorage(), dpr = 1, AudioContext = null } = {}) {
  let t = 0;
  let nextId = 1;
  const timers = new Map();
  const frames = new Map();
  const env = {
    now: () => t,
    raf(fn) {
      const id = nextId++;
      frames.set(id, fn);
      return id;
    },
    caf: (id) => void frames.delete(id),
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: t + Math.max(0, ms), fn, every: null });
      return id;
    },
    clearTimeout: (id) => void timers.delete(id),
    setInterval(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: t + ms, fn, every: ms });
      return id;
    },
    clearInterval: (id) => void timers.delete(id),
    random: seededRandom(seed),
    storage,
    dpr: () => dpr,
    backgrounded: () => false,
    AudioContext,
    /** Pending timers and frames (resume twice must not add any). */
    get pending() {
      return { timers: timers.size, frames: frames.size };
    },
    /** Moves the clock, firing due timers in time order. */
    advance(ms) {
      const end = t + ms;
      for (;;) {
        let due = null;
        for (const [id, tm] of timers) if (tm.at <= end && (!due || tm.at < due[1].at)) due = [id, tm];
        if (!due) break;
        const [id, tm] = due;
        t = Math.max(t, tm.at);
        if (tm.every !== null) tm.at += tm.every;
        else timers.delete(id);
        tm.fn();
      }
      t = end;
    },
    /** Moves the clock by ms and runs the frames that were waiting, with the new time. */
    frame(ms = 16) {
      env.advance(ms);
      const due = [...frames.entries()];
      frames.clear();
      for (const [, fn] of due) fn(t);
    },
  };
  return env;
}

/** jsdom has no 2D canvas: hand the games none, without jsdom's complaint. */
export function noCanvasContext(vi) {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
}
