// Twenty terminal sessions in the real program: the echo of a keystroke in
// the session on screen while the 19 others print as fast as they can, and
// the output that reaches the page meanwhile.
//
// Each pair runs, in the same launch:
//   all idle      keystrokes into the session on screen (an idle shell) with
//                 every other session idle: from the "pty-input" to its echo
//                 drawn in the terminal's rows (and, apart, to its arrival
//                 in the page), per keystroke;
//   one prints    one hidden session prints (`yes`) and nothing else runs:
//                 the bytes of "pty-output" that reach the page per second;
//   19 print      the 19 hidden sessions print at once: the same keystrokes
//                 into the session on screen, and the bytes per second of
//                 all "pty-output" reaching the page.
// Printing lasts --seconds (8 by default); the measures take the middle of
// it. Medians over the pairs, and the ratios within each pair. Each printing
// phase also says, on stderr, how the output came (events and deliveries per
// second) and what share of the time the page's listeners took.
//
//   node bench/sessions_fair.mjs [--pairs=5] [--seconds=8] [--binary=PATH] [--env=NAME=VALUE]
//
// Needs build/quillvane (or --binary); starts its own Xvfb.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { benchOptions } from './options.mjs';

const opts = benchOptions({ pairs: 5, seconds: 8, sessions: 20, keys: 12 });
// Echoes not seen within 30 s come back as null: left out, and counted.
const median = (xs) => {
  const seen = xs.filter((x) => typeof x === 'number' && !Number.isNaN(x)).sort((a, b) => a - b);
  return seen.length ? seen[Math.floor(seen.length / 2)] : NaN;
};
const LINE = 'quillvane fairness 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const IDLE = 'panel-1';
const printers = Array.from({ length: opts.sessions - 1 }, (_, i) => `panel-${i + 2}`);

// In the page: counts the bytes of "pty-output" as they arrive, the events
// and the deliveries they came in (the bridge hands a batch over in one
// task: its events reach the listeners back to back), and the time from a
// delivery's first event to the end of its listeners (the page's own work
// per event, the quiet watch and the held output included; the web view's
// parsing of the batch is not in it).
const COUNT = `
  const done = arguments[0];
  window.__qvBench = { bytes: 0, last: performance.now(), events: 0, batches: 0, handlerMs: 0 };
  let batchStart = null;
  window.__QUILLVANE__.listen('pty-output', (e) => {
    const b = window.__qvBench;
    b.bytes += e.payload.data.length;
    b.events += 1;
    b.last = performance.now();
    if (batchStart === null) {
      batchStart = b.last;
      b.batches += 1;
      queueMicrotask(() => { b.handlerMs += performance.now() - batchStart; batchStart = null; });
    }
  }).then(() => done(true));
`;

// In the page: `n` keystrokes into the session on screen, `gap` ms apart,
// each timed from its "pty-input" until its echo is drawn: the row of the
// session's terminal that holds the prompt ("$ ") shows one more "x", in
// xterm's rows as the user sees them. The time its output reached the
// page's listeners is taken too (the bridge's share).
const ECHO = `
  const [id, n, gap, done] = arguments;
  const host = [...document.querySelectorAll('.term-host')].find((h) => !h.hidden);
  const rows = host?.querySelector('.xterm-rows');
  if (!rows) { done({ error: 'no terminal rows on screen' }); return; }
  const drawnTimes = [];
  const arrivedTimes = [];
  let arrived = null;
  const drawn = (k) => {
    const want = '$ ' + 'x'.repeat(k);
    for (const r of rows.children) if (r.textContent.replace(/\\s+$/, '').replace(/\\s/g, ' ') === want) return true;
    return false;
  };
  const one = (k) => new Promise((resolve) => {
    let finished = false;
    const t0 = performance.now();
    arrived = () => { arrivedTimes.push(performance.now() - t0); arrived = null; };
    const finish = (v) => {
      if (finished) return;
      finished = true;
      clearTimeout(t);
      mo.disconnect();
      if (arrived) arrivedTimes.push(null);
      arrived = null;
      resolve(v);
    };
    const t = setTimeout(() => finish(null), 30000);
    const mo = new MutationObserver(() => { if (drawn(k)) finish(performance.now() - t0); });
    mo.observe(rows, { childList: true, subtree: true, characterData: true });
    window.__QUILLVANE__.emit('pty-input', { id, data: 'x' });
  });
  window.__QUILLVANE__.listen('pty-output', (e) => {
    if (e.payload.id === id && arrived) arrived();
  }).then(async (unlisten) => {
    for (let i = 1; i <= n; i += 1) {
      drawnTimes.push(await one(i));
      await new Promise((r) => setTimeout(r, gap));
    }
    window.__QUILLVANE__.emit('pty-input', { id, data: '\\x15' });
    unlisten();
    done({ drawn: drawnTimes, arrived: arrivedTimes });
  });
`;

const bytesNow = (panel) => panel.exec(`return window.__qvBench.bytes;`);
const statsNow = (panel) => panel.exec(`return { ...window.__qvBench };`);
const quiet = (panel, ms) =>
  waitFor('the sessions to fall quiet', () => panel.exec(`return performance.now() - window.__qvBench.last > ${ms};`), 120000, 250);

/** Opens the panel on the idle session if it is not open on it. */
async function onScreen() {
  const open = async () =>
    (await panel.geometry()).width > 300 &&
    (await panel.exec(`return document.querySelector('#rail-dots .rail-term-active')?.dataset.termId === '${IDLE}' &&
       !!document.querySelector('.term-host:not([hidden]) .xterm-rows');`));
  if (await open()) return;
  const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34, 20000);
  const row = await panel.exec(
    `const r = document.querySelector('#rail-dots .rail-term-session[data-term-id="${IDLE}"]').getBoundingClientRect();
     return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
  );
  await panel.xdotool('mousemove', String(Math.round(rail.x + row.x)), String(Math.round(rail.y + row.y)));
  await panel.waitForGeometry('the open panel', (g) => g.width > 300);
  await panel.xdotool('click', '1');
  await waitFor(`${IDLE} on screen`, open, 20000, 250);
}

/** Starts `ids` printing for the given seconds; resolves at once. */
async function print(panel, ids) {
  for (const id of ids) {
    await panel.emit('pty-input', { id, data: `timeout ${opts.seconds} yes '${LINE}'; printf '\\033[2J'\r` });
  }
}

const panel = await Panel.launch({ binary: opts.binary, env: { SHELL: '/bin/sh', ...opts.env } });
try {
  await panel.scriptTimeout(600000);
  writeFileSync(join(panel.home, '.profile'), "PS1='$ '\n");
  await waitFor('the page', () => panel.exec(`return !!window.__QUILLVANE__;`));
  for (let i = 1; i <= opts.sessions; i += 1) {
    await panel.emit('pty-spawn', { id: `panel-${i}`, cols: 100, rows: 30, label: `S${i}` });
  }
  console.error('sessions started');
  // The page takes the running sessions over as after a reload.
  await panel.exec(`setTimeout(() => location.reload(), 0); return true;`);
  await sleep(1000);
  await waitFor('the restored sessions', () =>
    panel.exec(`return document.querySelectorAll('#rail-dots .rail-term-session').length === ${opts.sessions};`),
  60000, 250);
  console.error('sessions restored');
  // As a person does (and the e2e tests): the pointer on the session's rail
  // row opens the panel, a click there shows the session, and the pointer
  // stays on the panel, so the hover watch keeps it open while the echo is
  // drawn.
  await onScreen();
  console.error('on screen');
  await panel.execAsync(COUNT);
  await sleep(1500);
  await quiet(panel, 1000);

  const windowMs = Math.max(1000, (opts.seconds - 3) * 1000);
  const gap = Math.max(50, Math.floor(windowMs / opts.keys) - 30);
  const echo = async (gap) => {
    const r = await panel.execAsync(ECHO, [IDLE, opts.keys, gap]);
    if (Array.isArray(r?.drawn)) return r;
    console.error(`echo not timed: ${JSON.stringify(r)}`);
    return { drawn: Array(opts.keys).fill(null), arrived: [] };
  };
  const measure = async (ids, withEcho) => {
    if (withEcho) await onScreen();
    await print(panel, ids);
    await sleep(1500);
    const s0 = await statsNow(panel);
    const b0 = s0.bytes;
    const t0 = Date.now();
    const echoes = withEcho ? await echo(gap) : (await sleep(windowMs), null);
    const s1 = await statsNow(panel);
    const b1 = s1.bytes;
    const secs = (Date.now() - t0) / 1000;
    const rate = (b1 - b0) / 1e6 / secs;
    const d = (k) => s1[k] - s0[k];
    console.error(
      `  ${ids.length} printing: ${(d('events') / secs).toFixed(0)} events/s in ${(d('batches') / secs).toFixed(0)} deliveries/s, ` +
        `${(d('bytes') / Math.max(1, d('events'))).toFixed(0)} bytes an event; the page's listeners took ${(d('handlerMs') / secs / 10).toFixed(1)}% of the time`,
    );
    await quiet(panel, 1500);
    return { rate, echoes };
  };
  const lostOf = (e) => e.drawn.filter((x) => typeof x !== 'number').length;

  const rows = [];
  for (let p = 0; p < opts.pairs; p += 1) {
    await onScreen();
    const idle = await echo(150);
    await sleep(300);
    const alone = await measure([printers[0]], false);
    const busy = await measure(printers, true);
    const row = {
      idle: median(idle.drawn),
      idleArrived: median(idle.arrived),
      alone: alone.rate,
      busyRate: busy.rate,
      busyEcho: median(busy.echoes.drawn),
      busyArrived: median(busy.echoes.arrived),
      lost: lostOf(idle) + lostOf(busy.echoes),
    };
    rows.push(row);
    console.log(
      `pair ${p + 1}: echo drawn all idle ${row.idle.toFixed(0)} ms, with 19 printing ${row.busyEcho.toFixed(0)} ms` +
        ` (arrived ${row.idleArrived.toFixed(0)} / ${row.busyArrived.toFixed(0)} ms)` +
        (row.lost ? ` (${row.lost} echoes not drawn within 30 s)` : '') +
        `; output one session ${row.alone.toFixed(2)} MB/s, 19 sessions ${row.busyRate.toFixed(2)} MB/s`,
    );
  }
  const m = (k) => median(rows.map((r) => r[k]));
  const ratio = (a, b) => median(rows.map((r) => r[a] / r[b]));
  console.log(`\n${opts.sessions} sessions, ${opts.pairs} pairs, ${opts.binary} (medians):`);
  console.log(`  echo drawn, all idle:            ${m('idle').toFixed(0)} ms`);
  console.log(`  echo drawn, 19 printing:         ${m('busyEcho').toFixed(0)} ms   (/ all idle ${ratio('busyEcho', 'idle').toFixed(1)})`);
  console.log(`  echo arrived, all idle / 19:     ${m('idleArrived').toFixed(0)} ms / ${m('busyArrived').toFixed(0)} ms   (ratio ${ratio('busyArrived', 'idleArrived').toFixed(1)})`);
  console.log(`  output reaching the page, 1:     ${m('alone').toFixed(2)} MB/s`);
  console.log(`  output reaching the page, 19:    ${m('busyRate').toFixed(2)} MB/s   (/ one ${ratio('busyRate', 'alone').toFixed(2)})`);
} finally {
  await panel.close();
}
