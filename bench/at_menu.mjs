// The compose bar's "@" menu at a user's real scale, in the real program: a
// generated HOME with 5,000 skills, 450 agents, 50 staff seats and 200 MCP
// servers (5,722 items in the menu with the folders, harnesses and links).
//
// Each pair alternates the menu and its baseline in the same web view:
//   "@"        typing "@" into an empty prompt until the menu's first rows
//              are on screen (the next frame after they are in the page),
//              and until the menu settles (its last change, once the answers
//              "@" asks for have come: 1.5 s without a change);
//   baseline   the same number of rows, with the menu's classes and texts,
//              built plainly in a div of the page outside the compose form,
//              until the next frame;
//   keystroke  one more letter ("@s", which about 5,000 items still match)
//              until the next frame, against the baseline for that many rows.
// Medians of the pairs, and the ratios taken within each pair.
//
//   node bench/at_menu.mjs [--pairs=5] [--binary=PATH] [--env=NAME=VALUE]
//
// Needs build/quillvane (or --binary); starts its own Xvfb.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { benchOptions } from './options.mjs';

const opts = benchOptions({ pairs: 5, skills: 5000, agents: 450, seats: 50, mcp: 200 });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'qv-bench-at-'));
  const put = (rel, text) => {
    const p = join(home, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, text);
  };
  for (let i = 0; i < opts.skills; i += 1) {
    const name = `skill-${String(i).padStart(4, '0')}`;
    put(`.claude/skills/${name}/SKILL.md`, `---\nname: ${name}\ndescription: Does ${name} things.\nauthor: bench\n---\nUse it.\n`);
  }
  for (let i = 0; i < opts.agents; i += 1) {
    const name = `helper-${String(i).padStart(3, '0')}`;
    put(`.claude/agents/${name}.md`, `---\nname: ${name}\ndescription: reviews code\n---\nBe helpful.\n`);
  }
  for (let i = 1; i <= opts.seats; i += 1) {
    put(`.quillvane/staff/agent-${i}/character.md`, `---\nname: Seat ${i}\nscope: ~/work\n---\nPersona text.\n`);
  }
  const servers = {};
  for (let i = 0; i < opts.mcp; i += 1) servers[`srv${i}`] = { command: 'npx', args: ['-y', 'pkg'] };
  put('.claude.json', JSON.stringify({ mcpServers: servers }));
  return home;
}

// In the page: "@" (or a further letter) typed into the prompt, timed.
const TYPE = `
  const [text, done] = arguments;
  const prompt = document.querySelector('.term-prompt');
  const menu = document.querySelector('.term-at-menu');
  prompt.focus();
  // The next frame (a hidden page draws none: then a tenth of a second).
  const frame = () => new Promise((r) => {
    const t = setTimeout(r, 100);
    requestAnimationFrame(() => setTimeout(() => { clearTimeout(t); r(); }, 0));
  });
  let last = performance.now();
  const obs = new MutationObserver(() => (last = performance.now()));
  obs.observe(menu, { childList: true, subtree: true, attributes: true, characterData: true });
  const t0 = performance.now();
  prompt.value = text;
  prompt.setSelectionRange(text.length, text.length);
  prompt.dispatchEvent(new Event('input', { bubbles: true }));
  const handler = performance.now() - t0;
  (async () => {
    for (;;) {
      await frame();
      if (!menu.hidden && menu.querySelector('.term-option')) break;
      if (performance.now() - t0 > 120000) { obs.disconnect(); done({ timeout: true }); return; }
    }
    const first = performance.now() - t0;
    while (performance.now() - last < 1500 && performance.now() - t0 < 120000) await new Promise((r) => setTimeout(r, 100));
    obs.disconnect();
    done({ first, handler, settled: Math.max(first, last - t0) });
  })();
`;

// In the page: n rows like the menu's, built plainly outside the form.
const PLAIN = `
  const [n, done] = arguments;
  const box = document.createElement('div');
  box.className = 'term-options';
  box.style.cssText = 'position:fixed;left:0;top:0;width:340px;max-height:304px;z-index:-1';
  const t0 = performance.now();
  const rows = [];
  for (let i = 0; i < n; i += 1) {
    if (i % 1000 === 0) {
      const g = document.createElement('div');
      g.className = 'term-option-group';
      g.textContent = 'Skill';
      rows.push(g);
    }
    const row = document.createElement('div');
    row.className = 'term-option';
    row.title = 'Does skill-' + i + ' things.';
    const label = document.createElement('span');
    label.className = 'term-option-label';
    const name = document.createElement('span');
    name.className = 'term-option-name';
    name.textContent = 'skill-' + i;
    label.append(name);
    const meta = document.createElement('span');
    meta.className = 'term-option-meta';
    meta.textContent = 'bench';
    row.append(label, meta);
    rows.push(row);
  }
  box.replaceChildren(...rows);
  document.body.append(box);
  box.scrollTop = 0;
  requestAnimationFrame(() => setTimeout(() => {
    const ms = performance.now() - t0;
    box.remove();
    done({ ms });
  }, 0));
`;

const clearPrompt = (panel) =>
  panel.exec(`const p = document.querySelector('.term-prompt');
    p.value = '';
    p.setSelectionRange(0, 0);
    p.dispatchEvent(new Event('input', { bubbles: true }));
    return document.querySelector('.term-at-menu').hidden;`);

const home = makeHome();
const total = opts.skills + opts.agents + opts.seats + opts.mcp;
const panel = await Panel.launch({ binary: opts.binary, env: opts.env, home });
try {
  await panel.scriptTimeout(600000);
  await panel.openDraft();
  console.error('draft open; waiting for the catalogue');
  // The catalogue is scanned once before the clock runs (the menu's own scan
  // on "@" comes again in every run).
  const warm = await panel.execAsync(TYPE, ['@']);
  if (warm.timeout) throw new Error('the menu never showed');
  await waitFor('the catalogue in the menu', async () => {
    const r = await panel.execAsync(TYPE, ['@']);
    await clearPrompt(panel);
    return r.settled !== undefined;
  }, 300000, 500);
  await clearPrompt(panel);
  await sleep(500);

  const rows = [];
  for (let i = 0; i < opts.pairs; i += 1) {
    const at = await panel.execAsync(TYPE, ['@']);
    const key = await panel.execAsync(TYPE, ['@s']);
    await clearPrompt(panel);
    await sleep(300);
    const plainAt = await panel.execAsync(PLAIN, [total + 22]);
    const plainKey = await panel.execAsync(PLAIN, [opts.skills]);
    if (at.timeout || key.timeout) throw new Error('the menu never showed');
    const row = { first: at.first, settled: at.settled, key: key.first, keyHandler: key.handler, atHandler: at.handler, plainAt: plainAt.ms, plainKey: plainKey.ms };
    rows.push(row);
    console.log(
      `pair ${i + 1}: "@" first rows ${row.first.toFixed(0)} ms, settled ${row.settled.toFixed(0)} ms ` +
        `(plain ${row.plainAt.toFixed(0)} ms); keystroke ${row.key.toFixed(0)} ms (plain ${row.plainKey.toFixed(0)} ms); ` +
        `in the input handler: "@" ${row.atHandler.toFixed(0)} ms, keystroke ${row.keyHandler.toFixed(0)} ms`,
    );
  }
  const m = (k) => median(rows.map((r) => r[k]));
  const ratio = (a, b) => median(rows.map((r) => r[a] / r[b]));
  console.log(`\n${total} capabilities (+ folders, harnesses, links), ${opts.pairs} pairs, ${opts.binary} (medians):`);
  console.log(`  "@" to first rows:   ${m('first').toFixed(0)} ms   (/ plain ${ratio('first', 'plainAt').toFixed(2)})`);
  console.log(`  "@" to settled:      ${m('settled').toFixed(0)} ms   (/ plain ${ratio('settled', 'plainAt').toFixed(2)})`);
  console.log(`  plain rows:          ${m('plainAt').toFixed(0)} ms`);
  console.log(`  keystroke ("@s"):    ${m('key').toFixed(0)} ms   (/ plain ${ratio('key', 'plainKey').toFixed(2)})`);
  console.log(`  plain rows for it:   ${m('plainKey').toFixed(0)} ms`);
} finally {
  await panel.close({ keepHome: true });
  rmSync(home, { recursive: true, force: true });
}
