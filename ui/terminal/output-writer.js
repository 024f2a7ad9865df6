// When terminal output is written into its terminal. The session on screen
// gets its bytes at once; a hidden session's bytes are kept and written when
// it is shown, or when the page has nothing else to do: never while the
// session on screen still has output waiting to be parsed. With many
// sessions printing at once, the one the user looks at (and types into)
// keeps the terminal emulator to itself.
//
// What a hidden session keeps is bounded like the back end's replay: past
// HIDDEN_KEEP_BYTES the oldest bytes go, and the terminal is reset before
// the rest is written, so it shows the latest output the way a restored
// session shows its replay. Within a session nothing is reordered.

/** As much as the back end keeps for a session's replay. */
export const HIDDEN_KEEP_BYTES = 204800;
/** Written into a hidden terminal per idle moment. */
export const IDLE_SLICE_BYTES = 64 * 1024;
/** How long no output may have come before the page counts as idle. */
export const IDLE_WAIT_MS = 50;
/** A write the terminal never confirmed stops holding the others back after this. */
const WRITE_STALE_MS = 1000;

/**
 * @param {object} o
 * @param {object} o.timers   setTimeout, clearTimeout
 * @param {Window} [o.win]   for requestIdleCallback, when the web view has it
 * @param {(s) => boolean} o.visible   whether the session is the one on screen
 * @param {(label: string, fn: Function) => any} o.safely
 * @param {() => number} [o.now]
 */
export function createOutputWriter({ timers, win = null, visible, safely, now = () => Date.now() }) {
  /** @type {Map<object, {chunks: (Uint8Array|string)[], bytes: number, reset: boolean}>} */
  const held = new Map();
  // Writes into the visible terminal not parsed yet, with when the oldest began.
  let visibleBusy = 0;
  let visibleSince = 0;
  let hiddenWriting = false;
  let hiddenSince = 0;
  let idle = null;
  let lastOutput = -Infinity; // when output last came for any session
  const hasIdleCallback = !!win && typeof win.requestIdleCallback === 'function';

  function termWrite(s, data, done) {
    // A terminal that does not call back (or throws) must not stall the rest.
    let called = false;
    const finish = () => {
      if (called) return;
      called = true;
      done?.();
    };
    const ok = safely('terminal: write output', () => {
      s.term.write(data, finish);
      return true;
    });
    if (ok !== true) finish();
  }

  function writeVisible(s, data) {
    if (visibleBusy === 0) visibleSince = now();
    visibleBusy += 1;
    termWrite(s, data, () => {
      visibleBusy = Math.max(0, visibleBusy - 1);
      if (visibleBusy === 0 && held.size > 0) scheduleIdle();
    });
  }

  function visibleQuiet() {
    if (visibleBusy > 0 && now() - visibleSince > WRITE_STALE_MS) visibleBusy = 0;
    return visibleBusy === 0;
  }

  function hold(s, data) {
    let h = held.get(s);
    if (!h) {
      h = { chunks: [], bytes: 0, reset: false };
      held.set(s, h);
    }
    h.chunks.push(data);
    h.bytes += data.length;
    while (h.bytes > HIDDEN_KEEP_BYTES && h.chunks.length > 1) {
      h.bytes -= h.chunks.shift().length;
      h.reset = true;
    }
    scheduleIdle();
  }

  /** Writes everything a session holds, now. */
  function release(s) {
    const h = held.get(s);
    if (!h) return;
    held.delete(s);
    if (h.reset) safely('terminal: reset', () => s.term.reset?.());
    for (const c of h.chunks) writeVisible(s, c);
  }

  function scheduleIdle() {
    if (hiddenWriting && now() - hiddenSince > WRITE_STALE_MS) hiddenWriting = false;
    if (idle || hiddenWriting || held.size === 0) return;
    if (hasIdleCallback) {
      const handle = win.requestIdleCallback(onIdle, { timeout: 2000 });
      idle = { cancel: () => win.cancelIdleCallback?.(handle) };
    } else {
      const handle = timers.setTimeout(onIdle, IDLE_WAIT_MS);
      idle = { cancel: () => timers.clearTimeout(handle) };
    }
  }

  function onIdle() {
    idle = null;
    if (hiddenWriting || held.size === 0) return;
    if (!visibleQuiet()) return; // the visible terminal's callback asks again
    // Output still streaming in (however idle the frame was): later.
    if (now() - lastOutput < IDLE_WAIT_MS) {
      scheduleIdle();
      return;
    }
    // One slice of the session that has waited longest (sessions take turns).
    const [s, h] = held.entries().next().value;
    held.delete(s);
    if (h.reset) {
      safely('terminal: reset', () => s.term.reset?.());
      h.reset = false;
    }
    const slice = [];
    let bytes = 0;
    while (h.chunks.length > 0 && (slice.length === 0 || bytes + h.chunks[0].length <= IDLE_SLICE_BYTES)) {
      const c = h.chunks.shift();
      bytes += c.length;
      slice.push(c);
    }
    h.bytes -= bytes;
    if (h.chunks.length > 0) held.set(s, h); // to the back of the line
    hiddenWriting = true;
    hiddenSince = now();
    let left = slice.length;
    for (const c of slice) {
      termWrite(s, c, () => {
        left -= 1;
        if (left > 0) return;
        hiddenWriting = false;
        scheduleIdle();
      });
    }
  }

  return {
    /** Output, a replay or a notice for a session's terminal, in the order they come. */
    write(s, data) {
      if (!data || data.length === 0) return;
      lastOutput = now();
      if (visible(s)) {
        // Bytes kept while it was hidden come first.
        release(s);
        writeVisible(s, data);
      } else {
        hold(s, data);
      }
    },
    /** The session came on screen: what it holds is written now. */
    shown(s) {
      release(s);
    },
    /** Drops what a session holds (it is closed, or starts again from a clear terminal). */
    forget(s) {
      held.delete(s);
      if (held.size === 0 && idle) {
        idle.cancel();
        idle = null;
      }
    },
    /** Bytes a session holds (for tests and benchmarks). */
    holding: (s) => held.get(s)?.bytes ?? 0,
    dispose() {
      held.clear();
      if (idle) idle.cancel();
      idle = null;
    },
  };
}

/**
 * When each session's output went quiet: one timer for every session. An
 * output event only notes its time (sessions that print all at once would
 * otherwise clear and arm a timer per event each); the timer, when it fires,
 * tells every session that has had no output for `quietMs` and waits for the
 * next one due.
 *
 * @param {object} o
 * @param {object} o.timers   setTimeout, clearTimeout
 * @param {number} o.quietMs
 * @param {(s) => void} o.onQuiet   `s` has had no output for quietMs since its last touch
 * @param {() => number} [o.now]
 */
export function createQuietWatch({ timers, quietMs, onQuiet, now = () => Date.now() }) {
  /** @type {Map<object, number>} session → when its output last came */
  const last = new Map();
  let timer = null;
  let due = Infinity;

  function arm(at) {
    if (timer !== null && due <= at) return;
    if (timer !== null) timers.clearTimeout(timer);
    due = at;
    timer = timers.setTimeout(fire, Math.max(0, at - now()));
  }

  function fire() {
    timer = null;
    due = Infinity;
    const t = now();
    let next = Infinity;
    const quiet = [];
    for (const [s, at] of last) {
      if (t - at >= quietMs) {
        last.delete(s);
        quiet.push(s);
      } else if (at + quietMs < next) {
        next = at + quietMs;
      }
    }
    if (next !== Infinity) arm(next);
    for (const s of quiet) onQuiet(s);
  }

  return {
    /** Output came for `s` now. */
    touch(s) {
      const t = now();
      last.set(s, t);
      // The armed timer is never later than this deadline's: an earlier
      // session's, which re-arms for the rest when it fires.
      if (timer === null) arm(t + quietMs);
    },
    /** `s` no longer waits to go quiet (it exited, is tracked or closed). */
    stop(s) {
      last.delete(s);
      if (last.size === 0 && timer !== null) {
        timers.clearTimeout(timer);
        timer = null;
        due = Infinity;
      }
    },
    /** Whether `s` waits to go quiet (for tests). */
    waiting: (s) => last.has(s),
    dispose() {
      last.clear();
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      due = Infinity;
    },
  };
}
