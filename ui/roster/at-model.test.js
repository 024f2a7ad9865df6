import { describe, expect, it } from 'vitest';
import { HARNESSES } from '../shared/harness.js';
import { atTrigger, buildAtItems } from './at-model.js';
import { normaliseItem } from './catalogue.js';
import { MARKETPLACE_LINKS } from './marketplace.js';

describe('the @ trigger', () => {
  it.each([
    ['@', 1, 1, { start: 0, query: '' }],
    ['fix @rev', 8, 8, { start: 4, query: 'rev' }],
    ['a\n@x', 4, 4, { start: 2, query: 'x' }],
    ['mail me@host', 12, 12, null],
    ['@rev ', 5, 5, null],
    ['@rev and', 2, 2, { start: 0, query: 'r' }],
    ['@rev', 1, 4, null],
    ['no at', 5, 5, null],
  ])('%j with the caret at %i..%i', (text, a, b, want) => {
    expect(atTrigger(text, a, b)).toEqual(want);
  });
});

const pack = (name, n) => Array.from({ length: n }, (_, i) => ({ name: `${name}-${i + 1}`, type: 'skill', pack: name }));

function items(query, { catalogue = [], usable = () => true, readiness = () => null, harnessId = 'claude', expansion = new Map() } = {}) {
  return buildAtItems({
    query,
    folders: [{ label: 'No project', path: '' }, { label: 'quill', path: '/w/quill' }],
    harnesses: HARNESSES,
    usable,
    readiness,
    items: catalogue.map(normaliseItem),
    folder: '/w/quill',
    harnessId,
    expansion,
    links: MARKETPLACE_LINKS,
  });
}

const kinds = (list) => list.map((i) => `${i.kind}:${i.label}`);

describe('the @-menu items', () => {
  const catalogue = [
    { name: 'Scout', type: 'agent', dir: '/s/agent-1', author: 'Staff', born: true },
    { name: 'Unnamed', type: 'agent', dir: '/s/agent-2', author: 'Staff' },
    { name: 'claw', type: 'agent', handle: 'claw', description: 'the lobster' },
    { name: 'deploy', type: 'command', harness: 'codex', path: '/c/deploy.md' },
    { name: 'pdf', type: 'skill', harness: 'claude · codex', author: 'Anthropic' },
    { name: 'github', type: 'mcp' },
    { name: 'notes', type: 'memory', description: 'project notes' },
  ];

  it('lists everything for an empty query, in the fixed order, with New agent and every link', () => {
    const list = items('', { catalogue });
    expect(kinds(list)).toEqual([
      'folder:No project',
      'folder:quill',
      'folder:Choose folder...',
      ...HARNESSES.map((h) => `agent:${h.label}`),
      'reference:claw',
      'reference:Scout',
      'reference:Unnamed',
      'new-agent:New agent',
      'reference:deploy',
      'reference:pdf',
      'reference:github',
      'reference:notes',
      ...MARKETPLACE_LINKS.map((l) => `discover:${l.name}`),
    ]);
    const by = (label) => list.find((i) => i.label === label);
    expect(by('deploy')).toMatchObject({ meta: 'Requires Codex', disabled: true, title: 'Mention @deploy — kept in the prompt' });
    expect(by('pdf')).toMatchObject({ meta: 'Anthropic', disabled: false });
    expect(by('Scout')).toMatchObject({ meta: 'Staff', disabled: false, title: 'Set Scout as the agent' });
    expect(by('Unnamed').title).toBe('Meet Unnamed');
    expect(by('claw').title).toBe('Launch claw — the lobster');
    expect(by('notes')).toMatchObject({ meta: 'Local', title: 'project notes', category: 'Memory' });
  });

  it('matches a type by its keywords, items by name, token or pack, and links by name or tag', () => {
    expect(kinds(items('tools', { catalogue }))).toEqual(['reference:github']);
    expect(kinds(items('SCOU', { catalogue }))).toEqual(['reference:Scout']);
    // "sco" is inside "discover": every link matches it.
    expect(items('sco', { catalogue }).filter((i) => i.kind === 'discover')).toHaveLength(10);
    expect(kinds(items('mcp', { catalogue }))).toEqual(['reference:github', ...['MCP.so', 'Glama MCP Servers', 'Smithery'].map((n) => `discover:${n}`)]);
    expect(kinds(items('new', { catalogue }))).toEqual(['new-agent:New agent']);
    expect(kinds(items('quil'))).toEqual(['folder:quill']);
    expect(items('discover').filter((i) => i.kind === 'discover')).toHaveLength(10);
  });

  it('folds long packs until a query is typed, keeps a remembered state, and lists a single packed item alone', () => {
    const catalogue = [...pack('big', 7), ...pack('small', 2), { name: 'solo', type: 'skill', pack: 'lone' }];
    const empty = items('', { catalogue }).filter((i) => i.category === 'Skill');
    expect(kinds(empty)).toEqual(['pack:big', 'reference:lone'.replace('lone', 'solo'), 'pack:small', 'reference:small-1', 'reference:small-2']);
    expect(empty[0]).toMatchObject({ meta: '7', expanded: false, title: 'big — 7 capabilities' });
    expect(empty[3]).toMatchObject({ child: true, meta: '' });
    const typed = items('big', { catalogue }).filter((i) => i.category === 'Skill');
    expect(typed).toHaveLength(8);
    expect(typed[0].expanded).toBe(true);
    const expansion = new Map([[empty[0].packKey, true], [empty[2].packKey, false]]);
    const remembered = items('', { catalogue, expansion }).filter((i) => i.category === 'Skill');
    expect(kinds(remembered)).toHaveLength(1 + 7 + 1 + 1);
    expect(remembered.at(-1)).toMatchObject({ kind: 'pack', label: 'small', expanded: false });
  });

  it('marks harnesses to install or not ready, and drops New agent while OpenClaw is not usable', () => {
    const usable = (id) => id !== 'gemini' && id !== 'openclaw';
    const list = items('', { catalogue, usable, readiness: (id) => (id === 'codex' ? { ready: false, reason: 'not logged in' } : null) });
    const h = Object.fromEntries(list.filter((i) => i.kind === 'agent').map((i) => [i.harness.id, [i.needsInstall, i.notReady, i.meta]]));
    expect(h).toEqual({
      claude: [false, false, ''],
      codex: [false, true, 'not logged in'],
      gemini: [true, false, 'Install'],
      openclaw: [true, false, 'Install'],
      shell: [false, false, ''],
    });
    expect(list.some((i) => i.kind === 'new-agent')).toBe(false);
  });
});

describe('the @-menu items as a person types', () => {
  // The model keeps the order, search texts and last match of one catalogue
  // between keystrokes; every list must equal one built afresh from a copy of
  // the catalogue (a new array keeps nothing).
  const build = (query, catalogue, harnessId = 'claude') =>
    buildAtItems({
      query,
      folders: [{ label: 'No project', path: '' }],
      harnesses: HARNESSES,
      usable: () => true,
      readiness: () => null,
      items: catalogue,
      folder: '',
      harnessId,
      expansion: new Map(),
      links: MARKETPLACE_LINKS,
    });
  const raw = [
    ...pack('pack-a', 3),
    ...Array.from({ length: 12 }, (_, i) => ({ name: `skill-${i}`, type: 'skill', harness: i % 3 ? 'claude' : 'codex' })),
    { name: 'Scout', type: 'agent', dir: '/s/agent-1', author: 'Staff' },
    { name: 'Unnamed', type: 'agent', dir: '/s/agent-2', author: 'Staff' },
    { name: 'kit', type: 'mcp', pack: 'tool-kit' },
  ];
  const rename = (to) => (list) => {
    const seat = list.find((i) => i.dir === '/s/agent-2');
    seat.name = to;
    seat.token = to.toLowerCase();
  };

  it.each([
    ['narrowing, then deleting back', ['s', 'sk', 'ski', 'skill-1', 'skill-', 'sk', 's', '']],
    ['a query that matches nothing, extended and cut', ['zz', 'zzz', 'z', 'pack', 'pack-a-2', 'p']],
    ['a query replaced by one that does not extend it', ['sk', 'ki', 'kit', 'it', 'tool']],
    ['a seat renamed in place between keystrokes', ['sc', rename('Scribe'), 'scr', rename('Unnamed'), 'scr', 'sc']],
    ['the selected harness changed between keystrokes', ['skill', ['skill', 'codex'], ['skill-1', 'codex'], 'skill-1']],
  ])('%s gives the lists built afresh', (_, steps) => {
    const kept = raw.map(normaliseItem);
    for (const step of steps) {
      if (typeof step === 'function') {
        step(kept);
        continue;
      }
      const [query, harnessId] = Array.isArray(step) ? step : [step, 'claude'];
      const fresh = kept.map((i) => ({ ...i }));
      expect(build(query, kept, harnessId)).toEqual(build(query, fresh, harnessId));
    }
  });
});
