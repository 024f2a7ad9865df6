// The board's list in chromium: drawing N to-dos against the same rows built
// plainly from the same JSON (ratio within one run, median of alternated
// pairs), and the redraw after a status click on a board of N.
//   node bench/board_render.mjs [--runs=7] [--sizes=1000,5000]
import { mkdtemp } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { buildPage, CHROMIUM, ROOT, serve } from '../tests/browser/harness.mjs';

const opts = { runs: 7, sizes: [1000, 5000] };
for (const a of process.argv.slice(2)) {
  const m = /^--(\w+)=(.*)$/.exec(a);
  if (m && m[1] === 'runs') opts.runs = Number(m[2]);
  else if (m && m[1] === 'sizes') opts.sizes = m[2].split(',').map(Number);
  else throw new Error(`unknown argument: ${a}`);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const dir = await buildPage({ entry: path.join(ROOT, 'bench', 'board', 'entry.js') });
const server = await serve(dir);
const profile = await mkdtemp(path.join(os.tmpdir(), 'qv-bench-board-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  viewport: { width: 420, height: 800 },
});
try {
  const page = await context.newPage();
  await page.goto(server.url ?? `http://127.0.0.1:${server.port}/`);
  await page.waitForFunction(() => !!window.__bench);
  for (const n of opts.sizes) {
    const text = await page.evaluate((count) => JSON.stringify(window.__bench.tasks(count), null, 2), n);
    const board = [];
    const plain = [];
    const click = [];
    for (let r = 0; r < opts.runs; r += 1) {
      // Alternate which goes first, so neither always meets a warmer engine.
      const order = r % 2 ? ['plain', 'render'] : ['render', 'plain'];
      for (const which of order) {
        const ms = await page.evaluate(([w, t]) => window.__bench[w](t), [which, text]);
        (which === 'render' ? board : plain).push(ms);
      }
      click.push(await page.evaluate((t) => window.__bench.statusClick(t), text));
    }
    const b = median(board);
    const p = median(plain);
    console.log(
      `${n} to-dos: board render ${b.toFixed(0)} ms, plain rows ${p.toFixed(0)} ms, ratio ${(b / p).toFixed(2)}; ` +
        `status click redraw ${median(click).toFixed(1)} ms`,
    );
  }
} finally {
  await context.close();
  await server.close?.();
}
