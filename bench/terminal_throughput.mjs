// Terminal throughput end to end in the real program: a shell session of the
// panel prints N MiB (64 by default) and the page's xterm.js shows it; the time
// runs from the keystroke to the moment a marker printed after the bytes shows
// in the terminal's rows. In the same web view and the same run, a bare
// xterm.js of the same size takes the same bytes directly (8 KiB Uint8Array
// chunks), and once more as the JSON arrays of numbers "pty-output" carries,
// with the same end mark.
//
//   node bench/terminal_throughput.mjs [MiB]     (needs build/quillvane; starts its own Xvfb)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, ROOT, sleep, waitFor } from '../tests/e2e/harness.mjs';

const MIB = Number(process.argv[2] ?? 64);
const TOTAL = Math.round(MIB * 1024 * 1024);
const LINE = 'quillvane throughput 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ';
// The terminal turns each line feed into CR LF on its way out.
const LINES = Math.floor(TOTAL / (LINE.length + 1));
const SEEN_BYTES = TOTAL + LINES;
const MARK = '__QV_DONE__';

const rate = (bytes, ms) => `${((bytes / 1e6) / (ms / 1000)).toFixed(1)} MB/s`;

const panel = await Panel.launch();
try {
  // A shell session through the compose bar, as a person starts one.
  // The pointer rests on the panel, so the hover watch keeps it open.
  const rail = await panel.waitForGeometry('the rail', (g) => g.width === 34);
  await waitFor('the rail', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
  await panel.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
  await sleep(200);
  await panel.xdotool('click', '1');
  const open = await panel.waitForGeometry('the open panel', (g) => g.width > 300);
  await panel.xdotool('mousemove', String(open.x + 200), String(open.y + 300));
  await waitFor('the compose bar', () => panel.exec(`return !!document.querySelector('.term-agent-shell');`));
  await panel.exec(`document.querySelector('.term-agent-shell').click();
                    document.querySelector('.term-compose').requestSubmit();`);
  const id = await waitFor('the session', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );
  await waitFor('the shell prompt', () =>
    panel.exec(`return [...document.querySelectorAll('.term-host:not([hidden]) .xterm-rows > div')].some((r) => r.textContent.trim() !== '');`),
  );
  await sleep(500);
  const size = await panel.exec(
    `const h = document.querySelector('.term-host:not([hidden]) .xterm-screen').getBoundingClientRect();
     return { w: h.width, h: h.height };`,
  );

  const cmd = `yes '${LINE}' | head -c ${TOTAL}; printf '\\n%s\\n' __QV_""DONE__\r`;
  const e2e = await panel.execAsync(
    `const [id, cmd, mark, done] = arguments;
     const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');
     const t0 = performance.now();
     const seen = () => [...rows.children].some((r) => r.textContent.includes(mark));
     const obs = new MutationObserver(() => {
       if (seen()) { obs.disconnect(); done({ ms: performance.now() - t0 }); }
     });
     obs.observe(rows, { childList: true, subtree: true, characterData: true });
     window.__QUILLVANE__.emit('pty-input', { id, data: cmd });
     setTimeout(() => { obs.disconnect(); done({ timeout: true }); }, 600000);`,
    [id, cmd, MARK],
  );
  if (e2e.timeout) throw new Error('the session never printed its end mark');

  // The same bytes straight into a bare xterm.js in the same web view.
  const xtermSource = readFileSync(join(ROOT, 'node_modules/@xterm/xterm/lib/xterm.js'), 'utf8');
  await panel.exec(`${xtermSource}\n;return typeof globalThis.Terminal;`);
  const direct = async (asJson) =>
    panel.execAsync(
      `const [line, total, mark, size, asJson, done] = arguments;
       const enc = new TextEncoder();
       const unit = enc.encode(line + '\\r\\n');
       const CHUNK = 8192;
       const periodic = new Uint8Array(CHUNK + unit.length);
       for (let i = 0; i < periodic.length; i++) periodic[i] = unit[i % unit.length];
       const host = document.createElement('div');
       host.style.cssText = 'position:fixed;left:0;top:0;z-index:-1;width:' + size.w + 'px;height:' + size.h + 'px';
       document.body.append(host);
       const term = new Terminal({ fontFamily: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace', fontSize: 13 });
       term.open(host);
       const rows = host.querySelector('.xterm-rows');
       const lines = Math.floor(total / (line.length + 1));
       const bytes = total + lines;
       const json = new Map();
       const chunkAt = (pos, n) => periodic.subarray(pos % unit.length, (pos % unit.length) + n);
       const t0 = performance.now();
       let pos = 0;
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
         for (let k = 0; k < 64 && pos < bytes; k++) {
           const n = Math.min(CHUNK, bytes - pos);
           let data = chunkAt(pos, n);
           if (asJson) {
             const key = (pos % unit.length) + ':' + n;
             if (!json.has(key)) json.set(key, JSON.stringify(Array.from(data)));
             data = new Uint8Array(JSON.parse(json.get(key)));
           }
           pos += n;
           if (pos >= bytes || k === 63) term.write(data, pos >= bytes ? finish : batch);
           else term.write(data);
         }
       };
       batch();`,
      [LINE, TOTAL, MARK, size, asJson],
    );
  const raw = await direct(false);
  const parsed = await direct(true);

  console.log(`${MIB} MiB printed by a shell session (${SEEN_BYTES} bytes reach the terminal):`);
  console.log(`  end to end through the panel:           ${(e2e.ms / 1000).toFixed(2)} s, ${rate(SEEN_BYTES, e2e.ms)}`);
  console.log(`  bare xterm.js, Uint8Array chunks:       ${(raw.ms / 1000).toFixed(2)} s, ${rate(SEEN_BYTES, raw.ms)}`);
  console.log(`  bare xterm.js, JSON arrays per chunk:   ${(parsed.ms / 1000).toFixed(2)} s, ${rate(SEEN_BYTES, parsed.ms)}`);
  console.log(`  end to end / bare Uint8Array: ${((raw.ms / e2e.ms) * 100).toFixed(0)} %; / JSON arrays: ${((parsed.ms / e2e.ms) * 100).toFixed(0)} %`);
} finally {
  await panel.close();
}
