// "zen-grid": a ten-row step sequencer on a pentatonic scale, played through
// Web Audio. Cells toggle under the pointer; space stops and starts the playhead.

import { canvasPointer, roundRectPath, setupCanvas } from './kit.js';

export const FREQS = [261.63, 293.66, 329.63, 392, 440, 523.25, 587.33, 659.25, 783.99, 880];
export const ROWS = 10;
export const STEP_S = 0.23;
export const LOOKAHEAD_S = 0.12;
export const BACKGROUND_LOOKAHEAD_S = 1.6;
export const SCHEDULE_MS = 25;
export const START_DELAY_S = 0.06;
const NOTE_GAIN = 0.16;
// How long a note sounds after its start (its oscillators stop then).
export const NOTE_S = 0.75;

export function columnsFor(W, H) {
  const rowH = H / ROWS;
  return Math.min(20, Math.max(8, Math.round(W / rowH)));
}

/** The rising staircase: in every even column c, row (c / 2) mod 10 is on. */
export function startPattern(cols) {
  return Array.from({ length: cols }, (_, c) => Array.from({ length: ROWS }, (_r, row) => c % 2 === 0 && row === (c / 2) % ROWS));
}

// One audio context for the whole page, made when a game first sounds; none
// where the browser has none or refuses to make one. It runs only while a
// game plays through it: a running context, even a silent one, keeps
// WebKit's audio thread waking hundreds of times a second.
let audio;
let players = 0; // games playing through it now
let quiet = null; // the suspension waiting for the last notes: { env, id }
export function pageAudio(env) {
  if (audio === undefined) {
    audio = null;
    try {
      if (typeof env.AudioContext === 'function') audio = new env.AudioContext();
    } catch {
      audio = null;
    }
  }
  return audio;
}
/** Forgets the page's audio context (tests). */
export function resetPageAudio() {
  audio = undefined;
  players = 0;
  quiet = null;
}

function cancelQuiet() {
  if (quiet === null) return;
  quiet.env.clearTimeout(quiet.id);
  quiet = null;
}

function suspend(ac) {
  try {
    if (ac.state === 'running') Promise.resolve(ac.suspend()).catch(() => {});
  } catch {
    // a context that cannot suspend just keeps running
  }
}

/** Once the audio clock reaches `untilS` (what was queued has sounded), a context nothing plays through is suspended. */
function quietAfter(env, untilS) {
  const ac = audio ?? null;
  if (!ac || players > 0) return;
  cancelQuiet();
  const waitMs = Math.max(0, (untilS - ac.currentTime) * 1000);
  const id = env.setTimeout(() => {
    quiet = null;
    if (players === 0) suspend(ac);
  }, waitMs);
  quiet = { env, id };
}

/** A game starts playing: the page's context is made, or woken. */
function holdAudio(env) {
  players += 1;
  cancelQuiet();
  const ac = pageAudio(env);
  wake(ac);
  return ac;
}

/** A game stopped playing; its notes up to `untilS` (audio time) still sound. */
function releaseAudio(env, untilS) {
  players = Math.max(0, players - 1);
  quietAfter(env, untilS);
}

function wake(ac) {
  try {
    if (ac && ac.state === 'suspended') Promise.resolve(ac.resume()).catch(() => {});
  } catch {
    // a context that cannot resume just stays silent
  }
}

/** One plucked note; a failing audio graph costs the note, never the game. */
export function playNote(ac, f, g, t) {
  if (!ac) return false;
  try {
    const envelope = ac.createGain();
    envelope.gain.setValueAtTime(0.0001, t);
    envelope.gain.linearRampToValueAtTime(g, t + 0.012);
    envelope.gain.exponentialRampToValueAtTime(0.0006, t + 0.7);
    envelope.connect(ac.destination);
    const tri = ac.createOscillator();
    tri.type = 'triangle';
    tri.frequency.value = f;
    tri.connect(envelope);
    const sine = ac.createOscillator();
    sine.type = 'sine';
    sine.frequency.value = 2 * f;
    sine.detune.value = 5;
    const soft = ac.createGain();
    soft.gain.value = 0.35;
    sine.connect(soft);
    soft.connect(envelope);
    for (const o of [tri, sine]) {
      o.start(t);
      o.stop(t + NOTE_S);
    }
    return true;
  } catch {
    return false;
  }
}

/**
 * The sequencer without drawing: cells, the scheduling clock and the queue.
 * `now()` is the audio time in seconds; `sound(rowsOn, t)` plays a column.
 */
export function createSequencer({ cols, now, sound, backgrounded = () => false }) {
  const s = {
    cols,
    cells: startPattern(cols),
    playing: true,
    clock: 0,
    lastColumn: null,
    queue: [],
  };

  function playColumn(c, t) {
    const on = [];
    for (let row = 0; row < ROWS; row += 1) if (s.cells[c][row]) on.push(row);
    if (on.length) sound(on, t, NOTE_GAIN / Math.sqrt(on.length));
  }

  function schedule() {
    const t = now();
    s.queue = s.queue.filter((q) => q.start + STEP_S > t);
    if (!s.playing) return;
    // Columns whose time has passed unplayed (a stalled page, a throttled
    // timer) are skipped, not played all at once.
    if (s.clock < t) {
      const missed = Math.ceil((t - s.clock) / STEP_S - 1e-9);
      s.lastColumn = ((s.lastColumn ?? -1) + missed) % cols;
      s.clock += missed * STEP_S;
    }
    const horizon = t + (backgrounded() ? BACKGROUND_LOOKAHEAD_S : LOOKAHEAD_S);
    while (s.clock < horizon) {
      const c = s.lastColumn === null ? 0 : (s.lastColumn + 1) % cols;
      playColumn(c, s.clock);
      s.queue.push({ column: c, start: s.clock });
      s.lastColumn = c;
      s.clock += STEP_S;
    }
  }

  function toggle(c, row) {
    s.cells[c][row] = !s.cells[c][row];
    return s.cells[c][row];
  }

  function togglePlaying() {
    s.playing = !s.playing;
    if (s.playing) s.clock = now() + START_DELAY_S;
  }

  /** The queue entry sounding now, if any. */
  function current() {
    const t = now();
    return s.queue.find((q) => q.start <= t && t < q.start + STEP_S) ?? null;
  }

  return Object.assign(s, { schedule, toggle, togglePlaying, current, playColumn });
}

export const zenGrid = {
  meta: { id: 'zen-grid', name: 'Zen Grid', author: 'you' },
  create(canvas, size, env) {
    const W = size.width;
    const H = size.height;
    const ctx = setupCanvas(canvas, W, H, env.dpr());
    const cols = columnsFor(W, H);
    const rowH = H / ROWS;
    const colW = W / cols;
    // Never makes the context: drawing is not playing.
    const ac = () => audio ?? null;
    // Without audio the playhead still runs, on the page's clock.
    const now = () => {
      const a = ac();
      return a ? a.currentTime : env.now() / 1000;
    };
    const seq = createSequencer({
      cols,
      now,
      backgrounded: () => !!env.backgrounded?.(),
      sound: (rows, t, gain) => {
        soundUntil = Math.max(soundUntil, t + NOTE_S);
        for (const row of rows) playNote(ac(), FREQS[row], gain, t);
      },
    });
    const glow = Array.from({ length: cols }, () => new Array(ROWS).fill(0));
    let highlighted = null;
    let progress = 0;
    let interval = null;
    let frame = null;
    let holding = false; // playing through the page's audio context
    let soundUntil = 0; // when the last note it queued stops (audio time)

    function draw() {
      if (seq.playing) {
        const q = seq.current();
        if (q) {
          if (q.column !== highlighted) {
            highlighted = q.column;
            for (let row = 0; row < ROWS; row += 1) if (seq.cells[q.column][row]) glow[q.column][row] = 1;
          }
          progress = Math.min(1, Math.max(0, (now() - q.start) / STEP_S));
        }
      }
      ctx.fillStyle = '#1f232d';
      ctx.fillRect(0, 0, W, H);
      if (seq.playing && highlighted !== null) {
        ctx.fillStyle = 'rgba(255,255,255,0.05)';
        ctx.fillRect(highlighted * colW, 0, colW, H);
      }
      const small = Math.min(colW, rowH);
      const inset = 0.12 * small;
      for (let c = 0; c < cols; c += 1) {
        for (let row = 0; row < ROWS; row += 1) {
          const hue = 28 + (168 * (9 - row)) / 9;
          const x = c * colW + inset;
          const y = H - (row + 1) * rowH + inset;
          const w = colW - 2 * inset;
          const h = rowH - 2 * inset;
          if (seq.cells[c][row]) {
            const l = 52 + 26 * glow[c][row] + (seq.playing && c === highlighted ? 8 : 0);
            ctx.fillStyle = `hsl(${hue}, 42%, ${l}%)`;
          } else {
            ctx.fillStyle = `hsla(${hue}, 30%, 60%, 0.07)`;
          }
          roundRectPath(ctx, x, y, w, h, 0.22 * Math.min(w, h));
          ctx.fill();
          glow[c][row] = glow[c][row] * 0.86 <= 0.01 ? 0 : glow[c][row] * 0.86;
        }
      }
      if (seq.playing && highlighted !== null) {
        ctx.fillStyle = 'rgba(231,227,218,0.5)';
        ctx.fillRect(((highlighted + progress) % cols) * colW, 0, 1, H);
      }
    }

    function loop() {
      frame = env.raf(loop);
      draw();
    }

    function press(x, y) {
      const c = Math.floor(x / colW);
      const row = Math.floor((H - y) / rowH);
      if (x < 0 || y < 0 || c >= cols || row < 0 || row >= ROWS) return;
      if (seq.toggle(c, row)) {
        glow[c][row] = 1;
        const a = pageAudio(env);
        wake(a);
        if (a) {
          playNote(a, FREQS[row], NOTE_GAIN, a.currentTime);
          quietAfter(env, a.currentTime + NOTE_S);
        }
      }
      if (frame === null) draw();
    }

    const cleanup = canvasPointer(canvas, press);

    const tick = () => {
      wake(ac());
      seq.schedule();
    };
    function stop() {
      if (interval !== null) env.clearInterval(interval);
      interval = null;
      if (frame !== null) env.caf(frame);
      frame = null;
      if (holding) {
        holding = false;
        releaseAudio(env, soundUntil);
      }
    }

    draw();
    return {
      seq,
      press,
      get highlighted() {
        return highlighted;
      },
      resume() {
        if (!holding) {
          holding = true;
          holdAudio(env);
        } else {
          wake(ac());
        }
        seq.clock = Math.max(seq.clock, now() + START_DELAY_S);
        if (interval === null) interval = env.setInterval(tick, SCHEDULE_MS);
        tick();
        if (frame === null) frame = env.raf(loop);
      },
      pause: stop,
      onKey(e) {
        if (e.key !== ' ') return;
        seq.togglePlaying();
        if (frame === null) draw();
      },
      destroy() {
        stop();
        cleanup();
      },
    };
  },
};
