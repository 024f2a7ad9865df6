// What the program costs while nobody uses it: the CPU time of the program
// and of its web and network processes over a window (30 s by default), in
// three states of one launch, the pointer resting still:
//   1. the panel collapsed, no session;
//   2. three idle shells, the panel collapsed;
//   3. the same three shells, the panel open (the pointer on it).
// Printed as per cent of one core (goal: under 1 % collapsed with three shells).
//
//   node bench/idle_cpu.mjs [--seconds=30] [--binary=PATH] [--devtools] [--env=NAME=VALUE]
//
// --env=QUILLVANE_GL_COMPOSITING=on measures the web view composited with a
// software OpenGL renderer, as it was before the program chose not to.
//
// Needs build/quillvane (or --binary); starts its own Xvfb.
import { readFileSync } from 'node:fs';
import { Panel, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { benchOptions } from './options.mjs';

const opts = benchOptions({ seconds: 30 });
const TICKS = 100; // getconf CLK_TCK on Linux

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]); // utime + stime
  } catch {
    return null;
  }
}

const panel = await Panel.launch({ binary: opts.binary, env: opts.env, args: opts.devtools ? ['--devtools'] : [] });

async function measure(label) {
  const procs = [{ pid: panel.pid, kind: 'program' }, ...panel.helpers().filter((h) => h.kind !== 'other')];
  const before = procs.map((p) => cpuTicks(p.pid));
  const t0 = Date.now();
  await sleep(opts.seconds * 1000);
  const secs = (Date.now() - t0) / 1000;
  const by = {};
  procs.forEach((p, i) => {
    const after = cpuTicks(p.pid);
    if (after === null || before[i] === null) return;
    by[p.kind] = (by[p.kind] ?? 0) + (after - before[i]) / TICKS;
  });
  const pct = (s) => ((s / secs) * 100).toFixed(2);
  const total = Object.values(by).reduce((a, b) => a + b, 0);
  const parts = Object.entries(by).map(([k, s]) => `${k} ${pct(s)} %`).join(', ');
  console.log(`${label.padEnd(40)} ${pct(total).padStart(6)} % of a core  (${parts})`);
}

try {
  const rail = await panel.waitForGeometry('the rail', (g) => g.width === 34);
  await waitFor('the rail rows', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
  const away = async () => {
    await panel.xdotool('mousemove', '100', '900');
    await panel.waitForGeometry('the collapsed panel', (g) => g.width === 34);
    await sleep(3000);
  };
  await away();
  await measure('collapsed, no session');

  // Three shells at their prompts, started as a person starts them.
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'cd\uE007');
  for (let n = 2; n <= 3; n++) {
    await waitFor(`session ${n - 1}`, () =>
      panel.exec(`return document.querySelectorAll('#rail-dots .rail-term-session').length === arguments[0];`, [n - 1]),
    );
    await panel.exec(`document.querySelector('#rail-dots .rail-embed-term').click();`);
    await waitFor('a new draft', () => panel.exec(`return !!document.querySelector('.term-prompt');`));
    await panel.exec(`document.querySelector('.term-agent-shell').click();`);
    await panel.typeInto('.term-prompt', 'cd\uE007');
  }
  await waitFor('three sessions', () =>
    panel.exec(`return document.querySelectorAll('#rail-dots .rail-term-session').length === 3;`),
  );
  await sleep(1000);
  const open = await panel.geometry();
  await away();
  await measure('three idle shells, collapsed');

  // Open again: the pointer on the rail's top slot, then resting inside.
  await panel.xdotool('mousemove', String(rail.x + 16), String(rail.y + 10));
  await panel.waitForGeometry('the open panel', (g) => g.width > 300);
  await panel.xdotool('mousemove', String(open.x + 200), String(open.y + 300));
  await sleep(3000);
  await measure('three idle shells, panel open');
} finally {
  await panel.close();
}
