import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HIDDEN_KEEP_BYTES, IDLE_WAIT_MS, createOutputWriter, createQuietWatch } from './output-writer.js';

/** A terminal that parses a write only when the test says so (as xterm.js does, later). */
function fakeTerm(name, log) {
  const t = {
    waiting: [],
    resets: 0,
    write(data, cb) {
      t.waiting.push({ data, cb });
    },
    reset() {
      t.resets += 1;
      log.push(`${name}:reset`);
    },
    /** Parses everything written so far. */
    parse() {
      for (const w of t.waiting.splice(0)) {
        log.push(`${name}:${typeof w.data === 'string' ? w.data : new TextDecoder().decode(w.data)}`);
        w.cb?.();
      }
    },
  };
  return t;
}

const bytes = (text) => new TextEncoder().encode(text);

describe('output writer', () => {
  let log;
  let a;
  let b;
  let c;
  let onScreen;
  let writer;

  beforeEach(() => {
    vi.useFakeTimers();
    log = [];
    a = { id: 'a', term: fakeTerm('a', log) };
    b = { id: 'b', term: fakeTerm('b', log) };
    c = { id: 'c', term: fakeTerm('c', log) };
    onScreen = a;
    writer = createOutputWriter({ timers: globalThis, visible: (s) => s === onScreen, safely: (_, fn) => fn() });
  });

  afterEach(() => {
    writer.dispose();
    vi.useRealTimers();
  });

  const parseAll = () => {
    for (const s of [a, b, c]) s.term.parse();
  };

  it('writes the visible session at once and keeps a hidden one until it is shown, in order', () => {
    writer.write(a, bytes('a1'));
    writer.write(b, bytes('b1'));
    writer.write(b, '\r\n[exit]');
    expect(a.term.waiting).toHaveLength(1);
    expect(b.term.waiting).toHaveLength(0);
    expect(writer.holding(b)).toBe(2 + 8);
    onScreen = b;
    writer.write(b, bytes('b2')); // what it held comes first
    parseAll();
    expect(log).toEqual(['a:a1', 'b:b1', 'b:\r\n[exit]', 'b:b2']);
    writer.shown(b);
    expect(writer.holding(b)).toBe(0);
  });

  it('writes hidden sessions when the page is idle, never while the visible one has output to parse', () => {
    writer.write(a, bytes('a1'));
    writer.write(b, bytes('b1'));
    writer.write(c, bytes('c1'));
    vi.advanceTimersByTime(IDLE_WAIT_MS * 4);
    expect(b.term.waiting).toHaveLength(0);
    expect(c.term.waiting).toHaveLength(0);
    a.term.parse(); // the visible terminal is done: the hidden ones may go
    vi.advanceTimersByTime(IDLE_WAIT_MS);
    expect(b.term.waiting).toHaveLength(1);
    // One hidden write at a time: the next waits for this one to be parsed.
    vi.advanceTimersByTime(IDLE_WAIT_MS * 4);
    expect(c.term.waiting).toHaveLength(0);
    b.term.parse();
    writer.write(a, bytes('a2')); // new visible output holds the rest back again
    vi.advanceTimersByTime(IDLE_WAIT_MS * 4);
    expect(c.term.waiting).toHaveLength(0);
    a.term.parse();
    vi.advanceTimersByTime(IDLE_WAIT_MS);
    c.term.parse();
    expect(log).toEqual(['a:a1', 'b:b1', 'a:a2', 'c:c1']);
    expect(writer.holding(b) + writer.holding(c)).toBe(0);
  });

  it('counts the page idle only once output has stopped coming, for any session', () => {
    writer.write(b, bytes('b1'));
    for (let i = 0; i < 20; i += 1) {
      vi.advanceTimersByTime(IDLE_WAIT_MS / 2);
      writer.write(c, bytes(`c${i}`));
    }
    expect(b.term.waiting).toHaveLength(0);
    vi.advanceTimersByTime(IDLE_WAIT_MS * 2);
    expect(b.term.waiting.map((w) => new TextDecoder().decode(w.data))).toEqual(['b1']);
  });

  it("keeps at most a replay's worth for a hidden session, and then shows the latest after a reset", () => {
    const chunk = 8192;
    const n = Math.ceil((HIDDEN_KEEP_BYTES * 1.5) / chunk);
    for (let i = 0; i < n; i += 1) writer.write(b, new Uint8Array(chunk).fill(48 + (i % 10)));
    expect(writer.holding(b)).toBeLessThanOrEqual(HIDDEN_KEEP_BYTES);
    expect(writer.holding(b)).toBeGreaterThan(HIDDEN_KEEP_BYTES - chunk);
    onScreen = b;
    writer.shown(b);
    expect(b.term.resets).toBe(1);
    const written = b.term.waiting.map((w) => w.data);
    expect(written.reduce((k, d) => k + d.length, 0)).toBeLessThanOrEqual(HIDDEN_KEEP_BYTES);
    expect(written.at(-1)[0]).toBe(48 + ((n - 1) % 10)); // ends with the newest chunk
    expect(written[0][0]).toBe(48 + ((n - written.length) % 10)); // and the kept ones are the newest, in order
    expect(log[0]).toBe('b:reset');
  });

  it('forgets what a closed session held', () => {
    writer.write(b, bytes('b1'));
    writer.forget(b);
    a.term.parse();
    vi.advanceTimersByTime(IDLE_WAIT_MS * 4);
    expect(b.term.waiting).toHaveLength(0);
  });
});

describe('quiet watch', () => {
  const QUIET = 1000;
  let quietLog;
  let armed;
  let watch;

  beforeEach(() => {
    vi.useFakeTimers();
    quietLog = [];
    armed = 0;
    const timers = {
      setTimeout: (fn, ms) => {
        armed += 1;
        return setTimeout(fn, ms);
      },
      clearTimeout: (t) => clearTimeout(t),
    };
    watch = createQuietWatch({ timers, quietMs: QUIET, onQuiet: (s) => quietLog.push(`${s.id}@${Date.now() - start}`) });
  });

  afterEach(() => {
    watch.dispose();
    vi.useRealTimers();
  });

  let start = 0;
  const sessions = ['a', 'b', 'c'].map((id) => ({ id }));
  const [sa, sb, sc] = sessions;

  it.each([
    ['one session, one event', [[0, sa]], ['a@1000']],
    ['one session, output again before it went quiet', [[0, sa], [700, sa]], ['a@1700']],
    ['two sessions, each after its own last output', [[0, sa], [300, sb], [900, sa]], ['b@1300', 'a@1900']],
    ['a session that went quiet and prints again', [[0, sa], [1500, sa]], ['a@1000', 'a@2500']],
    ['three sessions touched at once', [[0, sc], [0, sa], [0, sb]], ['c@1000', 'a@1000', 'b@1000']],
  ])('%s', (_label, touches, want) => {
    start = Date.now();
    for (const [at, s] of touches) {
      vi.advanceTimersByTime(at - (Date.now() - start));
      watch.touch(s);
    }
    vi.advanceTimersByTime(5000);
    expect(quietLog).toEqual(want);
  });

  it('is not told one millisecond early', () => {
    start = Date.now();
    watch.touch(sa);
    vi.advanceTimersByTime(QUIET - 1);
    expect(quietLog).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(quietLog).toEqual(['a@1000']);
  });

  it('arms one timer for a flood of events from many sessions', () => {
    start = Date.now();
    const many = Array.from({ length: 19 }, (_, i) => ({ id: `p${i}` }));
    for (let ms = 0; ms < 3000; ms += 10) {
      for (const s of many) watch.touch(s);
      vi.advanceTimersByTime(10);
    }
    // One timer, re-armed when it fires (every QUIET ms at most): not one per event.
    expect(armed).toBeLessThanOrEqual(4);
    expect(quietLog).toEqual([]);
    vi.advanceTimersByTime(QUIET);
    expect(quietLog).toHaveLength(19);
  });

  it('a stopped session is never told; the others still are', () => {
    start = Date.now();
    watch.touch(sa);
    watch.touch(sb);
    watch.stop(sa);
    expect([watch.waiting(sa), watch.waiting(sb)]).toEqual([false, true]);
    vi.advanceTimersByTime(5000);
    expect(quietLog).toEqual(['b@1000']);
    watch.touch(sc);
    watch.dispose();
    vi.advanceTimersByTime(5000);
    expect(quietLog).toEqual(['b@1000']);
  });
});
