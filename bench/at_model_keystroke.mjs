// The "@" menu's model alone, in node: what building the list of items costs
// per keystroke over a generated catalogue of the at_menu.mjs size (5,000
// skills, 450 agents, 50 seats, 200 MCP servers). Each query is built many
// times after a warm-up; medians per build, in milliseconds.
//
//   node bench/at_model_keystroke.mjs [--rounds=40]
import { HARNESSES } from '../ui/shared/harness.js';
import { buildAtItems } from '../ui/roster/at-model.js';
import { normaliseItem } from '../ui/roster/catalogue.js';
const MARKETPLACE_LINKS = [{ name: 'skills.sh', tag: 'Skills', url: 'https://skills.sh' }, { name: 'MCP registry', tag: 'MCPs', url: 'https://registry.example' }];

const rounds = Number((process.argv.find((a) => a.startsWith('--rounds=')) ?? '--rounds=40').split('=')[1]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const raw = [];
for (let i = 0; i < 5000; i += 1) {
  const name = `skill-${String(i).padStart(4, '0')}`;
  raw.push({ name, type: 'skill', description: `Does ${name} things.`, author: 'bench', harness: 'claude', path: `/h/.claude/skills/${name}/SKILL.md` });
}
for (let i = 0; i < 450; i += 1) {
  const name = `helper-${String(i).padStart(3, '0')}`;
  raw.push({ name, type: 'agent', description: 'reviews code', harness: 'claude', path: `/h/.claude/agents/${name}.md` });
}
for (let i = 1; i <= 50; i += 1) raw.push({ name: `Seat ${i}`, type: 'agent', dir: `/h/.quillvane/staff/agent-${i}`, scope: '~/work' });
for (let i = 0; i < 200; i += 1) raw.push({ name: `srv${i}`, type: 'mcp', harness: 'claude', path: '/h/.claude.json' });
const items = raw.map(normaliseItem);

const build = (query) =>
  buildAtItems({
    query,
    folders: [{ label: 'No project', path: '' }],
    harnesses: HARNESSES,
    usable: () => true,
    readiness: () => null,
    items,
    folder: '',
    harnessId: 'claude',
    expansion: new Map(),
    links: MARKETPLACE_LINKS,
  });

// A person typing: "@", then "s", "sk", "ski", a deletion back to "s".
const queries = ['', 's', 'sk', 'ski', 'skill-1', 'sk', 's', 'he', ''];
for (let w = 0; w < 5; w += 1) for (const q of queries) build(q);
const times = new Map(queries.map((q, i) => [`${i}:${q}`, []]));
const count = new Map();
for (let r = 0; r < rounds; r += 1) {
  queries.forEach((q, i) => {
    const t0 = performance.now();
    const out = build(q);
    times.get(`${i}:${q}`).push(performance.now() - t0);
    count.set(`${i}:${q}`, out.length);
  });
}
console.log(`buildAtItems over ${items.length} catalogue items, ${rounds} rounds, median ms:`);
for (const [k, xs] of times) console.log(`  @${k.split(':').slice(1).join(':').padEnd(10)} ${median(xs).toFixed(2).padStart(7)} ms  (${count.get(k)} items)`);
