// Latency from a hook line appended to the event log to the "tasks" event
// reaching the page of the real program. Prints median and 95th percentile.
// Needs build/quillvane; starts its own Xvfb and WebKitWebDriver.
//   node bench/tracking_latency.mjs [samples] [--binary=PATH]
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, Panel, sleep, waitFor } from '../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const samples = Number(args.find((a) => !a.startsWith('--')) ?? 40);
const binary = args.find((a) => a.startsWith('--binary='))?.slice(9) ?? BINARY;
const panel = await Panel.launch({ binary });
try {
  const log = join(panel.home, '.quillvane', 'events.jsonl');
  mkdirSync(join(panel.home, '.quillvane'), { recursive: true });
  await panel.execAsync(
    `const done = arguments[0];
     window.__arrivals = {};
     window.__QUILLVANE__.listen('tasks', (e) => {
       for (const r of e.payload) if (!(r.id in window.__arrivals)) window.__arrivals[r.id] = Date.now();
     }).then(() => done(true));`,
  );
  const run = async (label) => {
    const lat = [];
    for (let i = 0; i < samples; i++) {
      const id = `claude-bench-${label}-${i}`;
      const line = { type: 'state', id, state: 'working', label: 'Bash: x', src: 'Panel', dir: 'b', tty: '',
        bundle: '', panelId: 'bench', owner: '1', pid: process.pid, ts: Date.now() / 1000 };
      // A random phase against the poll, as a real hook has.
      await sleep(Math.random() * 800);
      const sent = Date.now();
      appendFileSync(log, JSON.stringify(line) + '\n');
      const got = await waitFor('tasks', () => panel.exec(`return window.__arrivals[${JSON.stringify(id)}] ?? null;`), 5000, 5);
      lat.push(got - sent);
    }
    lat.sort((a, b) => a - b);
    const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
    console.log(`${label}: median ${q(0.5)} ms, p95 ${q(0.95)} ms, max ${lat.at(-1)} ms (${samples} samples)`);
  };
  // With rows present the poll runs every 150 ms (the bench's own rows stay
  // while this process lives).
  await run('rows-present');
} finally {
  await panel.close();
}
