// Terminal throughput end to end in the real program, against the page's
// ceilings in the same web view, from one launch.
//
// A shell session of the panel prints N MiB (16 by default) of text; the time
// runs from the keystroke to the moment a marker printed after the bytes shows
// in the terminal's rows. The page records the size of every "pty-output"
// chunk it got. Then, in the same web view, a bare xterm.js of the same size
// takes the same bytes in chunks of those recorded sizes, twice: as the JSON
// arrays of numbers that "pty-output" carries (JSON.parse, then a
// Uint8Array: the ceiling of the wire format) and as raw Uint8Array chunks
// (the ceiling of xterm.js itself). Each pair is one end-to-end run and its
// two ceiling runs on the chunk sizes it recorded, alternating which comes
// first, so that a machine growing busier or quieter weighs on both alike;
// the ratios are taken within each pair, and the medians of at least five
// pairs are printed. Last, the peak resident memory of the web process
// (VmHWM).
//
//   node bench/terminal_throughput.mjs [MiB] [--runs=N (pairs, at least 5)] [--binary=PATH] [--devtools] [--env=NAME=VALUE] [--flood]
//
// --flood only measures end to end and the web process's memory (a 300 MiB
// flood: node bench/terminal_throughput.mjs 300 --runs=1 --flood).
//
// Needs build/quillvane (or --binary); starts its own Xvfb. The program runs
// with --automation, as the end-to-end tests do; --devtools adds WebKit's
// developer extras.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, ROOT, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { benchOptions } from './options.mjs';

const opts = benchOptions({ mib: 16, runs: 5, flood: false }, (a, o) => {
  if (a === '--flood') o.flood = true;
  else if (/^\d+(\.\d+)?$/.test(a)) o.mib = Number(a);
  else return false;
  return true;
});
if (!opts.flood) opts.runs = Math.max(5, opts.runs);
const TOTAL = Math.round(opts.mib * 1024 * 1024);
const LINE = 'quillvane throughput 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const MARK = '__QV_DONE__';

const mbps = (bytes, ms) => (bytes / 1e6) / (ms / 1000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? NaN);
    return { hwm: kib('VmHWM') / 1024, rss: kib('VmRSS') / 1024 };
  } catch {
    return null;
  }
}

const panel = await Panel.launch({ binary: opts.binary, env: opts.env, args: opts.devtools ? ['--devtools'] : [] });
try {
  await panel.scriptTimeout(1800000);
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'stty -echo\uE007');
  const id = await waitFor('the session', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );
  await sleep(500);
  const size = await panel.exec(
    `const h = document.querySelector('.term-host:not([hidden]) .xterm-screen').getBoundingClientRect();
     return { w: h.width, h: h.height };`,
  );
  const web = panel.webProcess();
  const xtermSource = readFileSync(join(ROOT, 'node_modules/@xterm/xterm/lib/xterm.js'), 'utf8');
  await panel.exec(`${xtermSource}\n;return typeof globalThis.Terminal;`);

  // The end mark of the run before is cleared away first, so that no run
  // can see it and stop at once.
  const clearScreen = () =>
    panel.execAsync(
      `const [id, mark, done] = arguments;
       const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');
       const shows = () => [...rows.children].some((r) => r.textContent.includes(mark));
       if (!shows()) { done(true); return; }
       window.__QUILLVANE__.emit('pty-input', { id, data: 'clear\\r' });
       const t0 = performance.now();
       const wait = () => (!shows() ? done(true) : performance.now() - t0 > 60000 ? done(false) : setTimeout(wait, 50));
       wait();`,
      [id, MARK],
    );

  const endToEnd = () =>
    panel.execAsync(
      `const [id, cmd, mark, done] = arguments;
       const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');
       const sizes = [];
       let unlisten = null;
       window.__QUILLVANE__.listen('pty-output', (e) => {
         if (e.payload.id === id) sizes.push(e.payload.data.length);
       }).then((u) => {
         unlisten = u;
         const t0 = performance.now();
         const seen = () => [...rows.children].some((r) => r.textContent.includes(mark));
         const obs = new MutationObserver(() => {
           if (seen()) { obs.disconnect(); unlisten(); done({ ms: performance.now() - t0, sizes }); }
         });
         obs.observe(rows, { childList: true, subtree: true, characterData: true });
         window.__QUILLVANE__.emit('pty-input', { id, data: cmd });
       });
       setTimeout(() => done({ timeout: true }), 1700000);`,
      [id, `clear; yes '${LINE}' | head -c ${TOTAL}; printf '\\n%s\\n' __QV_""DONE__\r`, MARK],
    );

  // The same bytes, in chunks of the recorded sizes, into a bare xterm.js.
  const ceiling = (sizes, asJson) =>
    panel.execAsync(
      `const [line, sizes, mark, size, asJson, done] = arguments;
       const unit = new TextEncoder().encode(line + '\\r\\n');
       const longest = Math.max(...sizes);
       const periodic = new Uint8Array(longest + unit.length);
       for (let i = 0; i < periodic.length; i++) periodic[i] = unit[i % unit.length];
       const chunkAt = (pos, n) => periodic.subarray(pos % unit.length, (pos % unit.length) + n);
       // The JSON texts are made before the clock starts: only the page's
       // share (parse, then Uint8Array) is timed.
       const json = new Map();
       if (asJson) {
         let pos = 0;
         for (const n of sizes) {
           const key = (pos % unit.length) + ':' + n;
           if (!json.has(key)) json.set(key, JSON.stringify(Array.from(chunkAt(pos, n))));
           pos += n;
         }
       }
       const host = document.createElement('div');
       host.style.cssText = 'position:fixed;left:0;top:0;z-index:-1;width:' + size.w + 'px;height:' + size.h + 'px';
       document.body.append(host);
       const term = new Terminal({ fontFamily: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace', fontSize: 13 });
       term.open(host);
       const rows = host.querySelector('.xterm-rows');
       const t0 = performance.now();
       let pos = 0, i = 0;
       const finish = () => {
         const obs = new MutationObserver(() => {
           if ([...rows.children].some((r) => r.textContent.includes(mark))) {
             obs.disconnect();
             const ms = performance.now() - t0;
             term.dispose(); host.remove();
             done({ ms });
           }
         });
         obs.observe(rows, { childList: true, subtree: true, characterData: true });
         term.write('\\r\\n' + mark + '\\r\\n');
       };
       const batch = () => {
         for (let k = 0; k < 64 && i < sizes.length; k++, i++) {
           const n = sizes[i];
           const data = asJson ? new Uint8Array(JSON.parse(json.get((pos % unit.length) + ':' + n))) : chunkAt(pos, n);
           pos += n;
           if (i === sizes.length - 1) term.write(data, finish);
           else if (k === 63) term.write(data, batch);
           else term.write(data);
         }
       };
       batch();`,
      [LINE, sizes, MARK, size, asJson],
    );

  const results = [];
  let memAfterE2e = null;
  // The chunk sizes of the first end-to-end run stand for the page's share
  // in the pairs that measure the ceilings first.
  let sizes = null;
  for (let r = 0; r < opts.runs; r++) {
    const ceilingsFirst = !opts.flood && sizes !== null && r % 2 === 1;
    let json = { ms: NaN };
    let raw = { ms: NaN };
    if (ceilingsFirst) {
      json = await ceiling(sizes, true);
      raw = await ceiling(sizes, false);
    }
    await clearScreen();
    await sleep(300);
    const e2e = await endToEnd();
    if (e2e.timeout) throw new Error('the session never printed its end mark');
    if (r === 0) memAfterE2e = memoryOf(web);
    const bytes = e2e.sizes.reduce((a, b) => a + b, 0);
    if (!ceilingsFirst && !opts.flood) {
      json = await ceiling(e2e.sizes, true);
      raw = await ceiling(e2e.sizes, false);
    }
    if (ceilingsFirst) {
      // The ceilings ran on the earlier run's sizes: scale to their bytes.
      const earlier = sizes.reduce((a, b) => a + b, 0);
      json.ms *= bytes / earlier;
      raw.ms *= bytes / earlier;
    }
    sizes = e2e.sizes;
    const row = {
      e2e: mbps(bytes, e2e.ms),
      json: mbps(bytes, json.ms),
      raw: mbps(bytes, raw.ms),
      chunks: e2e.sizes.length,
      bytes,
    };
    results.push(row);
    console.log(
      `pair ${r + 1}${ceilingsFirst ? ' (ceilings first)' : ''}: end to end ${row.e2e.toFixed(1)} MB/s; JSON-array ceiling ${row.json.toFixed(1)} MB/s; ` +
        `Uint8Array ceiling ${row.raw.toFixed(1)} MB/s; ${row.chunks} chunks, ${(row.bytes / row.chunks).toFixed(0)} bytes each`,
    );
  }
  const end = memoryOf(web);
  const m = (k) => median(results.map((r) => r[k]));
  const ratio = (k) => median(results.map((r) => r.e2e / r[k]));
  console.log(
    `\n${opts.mib} MiB per run, ${opts.runs} pair(s), ${opts.binary}${opts.devtools ? ' --devtools' : ''} (medians):`,
  );
  console.log(`  end to end through the panel:        ${m('e2e').toFixed(1)} MB/s`);
  console.log(`  bare xterm.js, JSON arrays per chunk: ${m('json').toFixed(1)} MB/s  (end to end / this: ${ratio('json').toFixed(2)})`);
  console.log(`  bare xterm.js, Uint8Array chunks:     ${m('raw').toFixed(1)} MB/s  (end to end / this: ${ratio('raw').toFixed(2)})`);
  const alive = panel.webProcess() === web;
  console.log(
    `  web process ${web}: peak RSS ${memAfterE2e ? memAfterE2e.hwm.toFixed(0) : '?'} MB after the first end-to-end run` +
      (end ? `, ${end.hwm.toFixed(0)} MB at the end (now ${end.rss.toFixed(0)} MB)` : '') +
      (alive ? '' : '; THE WEB PROCESS WAS REPLACED (it died during the run)'),
  );
} finally {
  await panel.close();
}
