// The games' seams to the outside world: clock, frames, timers, randomness,
// storage, pixel ratio and audio. The page uses the browser's; tests hand in
// a fake clock and a seeded random source.

function storageOf(win) {
  try {
    return win.localStorage ?? null;
  } catch {
    return null;
  }
}

export function browserEnv(win = window) {
  const doc = win.document;
  return {
    now: () => win.performance.now(),
    raf: (fn) => win.requestAnimationFrame(fn),
    caf: (h) => win.cancelAnimationFrame(h),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (h) => win.clearTimeout(h),
    setInterval: (fn, ms) => win.setInterval(fn, ms),
    clearInterval: (h) => win.clearInterval(h),
    random: () => Math.random(),
    storage: storageOf(win),
    dpr: () => win.devicePixelRatio || 1,
    /** The page is hidden or the window has no focus (audio then schedules further ahead). */
    backgrounded: () => doc.hidden === true || (typeof doc.hasFocus === 'function' && !doc.hasFocus()),
    AudioContext: win.AudioContext ?? win.webkitAudioContext ?? null,
  };
}

/** A uniform random source in [0, 1) from a 32-bit seed (mulberry32). */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Reads a storage key; a refused or failing storage reads as absent. */
export function readKey(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a storage key; a full or refused storage only loses the value. */
export function writeKey(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // nothing to do: the value just does not survive a reload
  }
}

/** Timers that can all be cancelled at once (pause, next puzzle, next game). */
export function timerSet(env) {
  const pending = new Set();
  return {
    after(ms, fn) {
      const h = env.setTimeout(() => {
        pending.delete(h);
        fn();
      }, ms);
      pending.add(h);
      return h;
    },
    clear() {
      for (const h of pending) env.clearTimeout(h);
      pending.clear();
    },
    get size() {
      return pending.size;
    },
  };
}
