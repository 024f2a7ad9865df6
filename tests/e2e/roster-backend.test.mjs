// The real program's roster back end, driven from the embedded page through
// window.__QUILLVANE__ with a fixture HOME: the catalogue of one skill, one
// command, MCP servers of .claude.json and a project's .mcp.json, two memory
// files and a staff seat; a new seat made with its files and its first commit;
// the seat renamed through the command, and bad names refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, realpathSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, ROOT, sleep, waitFor } from './harness.mjs';

let panel;
let home;
let project;
const GIT_NAME = 'Fixture Person';
const GIT_EMAIL = 'fixture@example.invalid';

function write(path, text) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

function fixtureHome() {
  const h = mkdtempSync(join(tmpdir(), 'qv-e2e-roster-be-'));
  project = join(h, 'proj');
  // The seats' first commit takes its author from here, never from the machine.
  write(join(h, '.gitconfig'), `[user]\n\tname = ${GIT_NAME}\n\temail = ${GIT_EMAIL}\n[commit]\n\tgpgsign = false\n`);
  write(join(h, '.claude', 'skills', 'fixture-skill', 'SKILL.md'), '---\nname: fixture-skill\ndescription: "A fixture skill"\nauthor: Ada\n---\nDo it.\n');
  write(join(h, '.claude', 'commands', 'fixture-cmd.md'), '---\nname: fixture-cmd\ndescription: Runs the fixture\n---\nRun.\n');
  write(join(h, '.claude', 'CLAUDE.md'), 'Be brief.\n');
  write(
    join(h, '.claude.json'),
    JSON.stringify({
      mcpServers: { 'fixture-mcp': { command: 'fixture-server', args: ['--stdio', 3, 'x'] } },
      projects: { [project]: { mcpServers: { 'project-mcp': { url: 'https://mcp.example/sse' } } } },
    }),
  );
  write(join(project, '.mcp.json'), JSON.stringify({ mcpServers: { 'local-mcp': { type: 'stdio' } } }));
  write(join(project, 'CLAUDE.md'), 'Project rules.\n');
  // Number 2, so that the next seat is number 1.
  write(
    join(h, '.quillvane', 'staff', 'agent-2', 'character.md'),
    '---\nname: Scout\ndescription: Finds things\nface: 🦉\nscope: ~/proj\n---\nYou are Scout.\n',
  );
  // The desktop's opener, found first on the program's PATH: it notes what
  // it was asked to open.
  const opener = join(h, '.npm-global', 'bin', 'xdg-open');
  write(opener, '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$HOME/opened.log"\n');
  chmodSync(opener, 0o755);
  return h;
}

before(async () => {
  home = fixtureHome();
  panel = await Panel.launch({ home });
  await waitFor('the bridge', () => panel.exec(`return !!window.__QUILLVANE__;`));
  // Every roster answer the page hears, from before the first question.
  await panel.execAsync(
    `const done = arguments[0];
     const q = window.__QUILLVANE__;
     const log = (window.__rosterTest = { lists: [], created: [] });
     // As JSON text: WebDriver does not keep the keys' order of the objects it returns.
     Promise.all([
       q.listen('skills-list-result', (e) => log.lists.push(JSON.stringify(e.payload))),
       q.listen('staff-agent-created', (e) => log.created.push(JSON.stringify(e.payload))),
     ]).then(() => done(true));`,
  );
});

after(async () => {
  await panel?.close();
});

const emit = (name, payload) => panel.emit(name, payload);

const invoke = (cmd, args) =>
  panel.execAsync(
    `const [cmd, args, done] = arguments;
     window.__QUILLVANE__.invoke(cmd, args).then((v) => done({ value: v === undefined ? 'undefined' : v }), (e) => done({ error: String(e) }));`,
    [cmd, args],
  );

const rosterLog = async () => {
  const log = await panel.exec('return window.__rosterTest;');
  return { lists: log.lists.map((t) => JSON.parse(t)), created: log.created.map((t) => JSON.parse(t)) };
};

/**
 * Asks for a folder's catalogue and waits for an answer that echoes it. A
 * request joins a scan of that folder already running (the page asks on every
 * focus), whose answer may predate a change just made: with `until`, asks
 * again until an answer satisfies it.
 */
// "staff-agent-create", and what its "staff-agent-created" answered.
async function createSeat() {
  const seen = (await rosterLog()).created.length;
  assert.equal(await emit('staff-agent-create', {}), true);
  let created;
  await waitFor('"staff-agent-created"', async () => {
    const log = (await rosterLog()).created;
    if (log.length <= seen) return false;
    created = log[seen];
    return true;
  }, 30000);
  return created;
}

async function skillsList(payload, folder, until = () => true) {
  let found;
  await waitFor(`the catalogue of "${folder}"`, async () => {
    const seen = (await rosterLog()).lists.length;
    assert.equal(await emit('skills-list', payload), true);
    found = await waitFor('an answer', async () => (await rosterLog()).lists.slice(seen).find((l) => l.folder === folder), 10000);
    return until(found.skills);
  }, 20000);
  return found.skills;
}

test('"skills-list" answers the fixture roster of HOME and the project', async () => {
  const skills = await skillsList({ folder: project }, project);
  const rows = skills.map((s) => [s.type, s.name, s.harness, s.description, s.author, s.path, s.source_format, s.pack]);
  const seatCharacter = join(home, '.quillvane', 'staff', 'agent-2', 'character.md');
  assert.deepEqual(rows, [
    ['agent', 'Scout', '', 'Finds things', 'Staff', seatCharacter, 'markdown', ''],
    ['command', 'fixture-cmd', 'claude', 'Runs the fixture', '', join(home, '.claude', 'commands', 'fixture-cmd.md'), 'markdown', ''],
    ['mcp', 'fixture-mcp', 'claude', 'fixture-server --stdio x', '', join(home, '.claude.json'), 'mcp', ''],
    ['mcp', 'local-mcp', 'project', 'stdio', '', join(project, '.mcp.json'), 'mcp', ''],
    ['mcp', 'project-mcp', 'claude', 'https://mcp.example/sse', '', join(home, '.claude.json'), 'mcp', ''],
    ['memory', 'Project memory', 'claude', '', '', join(project, 'CLAUDE.md'), 'memory', ''],
    ['memory', 'User memory', 'claude', '', '', join(home, '.claude', 'CLAUDE.md'), 'memory', ''],
    ['skill', 'fixture-skill', 'claude', 'A fixture skill', 'Ada', join(home, '.claude', 'skills', 'fixture-skill', 'SKILL.md'), 'markdown', ''],
  ]);

  // The seat as the page gets it: the start-up migration queued its updates,
  // which its persona now points at; the scope is expanded from "~".
  const seat = skills[0];
  assert.deepEqual(Object.keys(seat), [
    'harness', 'type', 'name', 'description', 'author', 'path', 'source_format', 'pack',
    'dir', 'scope', 'character_body', 'face', 'born', 'created_ms', 'avatar',
  ]);
  assert.equal(seat.dir, join(home, '.quillvane', 'staff', 'agent-2'));
  assert.equal(seat.scope, project);
  assert.equal(seat.face, '🦉');
  assert.equal(seat.born, true);
  assert.equal(seat.avatar, false);
  assert.equal(typeof seat.created_ms, 'number');
  assert.match(seat.character_body, /^You are Scout\.\n\nOperating rules: read `mechanics\.md`\./);
  assert.ok(
    seat.character_body.endsWith(
      '\n\nPending updates: update001.md, update002.md, update003.md, update004.md — process per mechanics.md\'s Updates section before anything else this session.',
    ),
    seat.character_body,
  );
  // Items that are not seats carry none of the seat keys but the three always written.
  assert.deepEqual(Object.keys(skills[1]), [
    'harness', 'type', 'name', 'description', 'author', 'path', 'source_format', 'pack', 'born', 'created_ms', 'avatar',
  ]);

  // Without a folder, or with a payload that is not a request, the catalogue
  // of HOME alone: no project servers, no project memory.
  for (const payload of [{}, [project]]) {
    const global = await skillsList(payload, '');
    assert.deepEqual(global.map((s) => s.name), ['Scout', 'fixture-cmd', 'fixture-mcp', 'User memory', 'fixture-skill'], JSON.stringify(payload));
  }
});

test('"staff-agent-create" makes agent-1 with its files and first commit; "set_seat_name" renames it and refuses bad names', async () => {
  const created = await createSeat();

  const dir = join(home, '.quillvane', 'staff', 'agent-1');
  const template = (name) => readFileSync(join(ROOT, 'src', 'seats', 'templates', name), 'utf8');
  assert.ok(created && typeof created === 'object', JSON.stringify(created));
  assert.deepEqual(Object.keys(created), [
    'harness', 'type', 'name', 'description', 'author', 'path', 'source_format', 'pack',
    'dir', 'character_body', 'born', 'created_ms', 'avatar',
  ]);
  const { character_body: body, created_ms: createdMs, ...rest } = created;
  assert.deepEqual(rest, {
    harness: '',
    type: 'agent',
    name: 'Unnamed',
    description: 'Mid-birth — launch to finish the interview',
    author: 'Staff',
    path: join(dir, 'character.md'),
    source_format: 'markdown',
    pack: '',
    dir,
    born: false,
    avatar: false,
  });
  assert.ok(body.length > 0 && !body.includes('name: Unnamed') && template('midwife.md').endsWith(body.trimEnd() + '\n'), body);
  assert.equal(typeof createdMs, 'number');

  // The files, byte for byte, and the two links to the persona.
  for (const [file, name] of [
    ['character.md', 'midwife.md'],
    ['mechanics.md', 'mechanics.md'],
    ['MEMORY.md', 'MEMORY.md'],
    ['.gitignore', 'gitignore'],
  ]) {
    assert.equal(readFileSync(join(dir, file), 'utf8'), template(name), file);
  }
  assert.equal(readFileSync(join(dir, '.update_version'), 'utf8'), '4');
  assert.equal(readlinkSync(join(dir, 'AGENTS.md')), 'character.md');
  assert.equal(readlinkSync(join(dir, 'CLAUDE.md')), 'character.md');

  // One commit holding everything, by the identity of the temporary HOME.
  const git = (...args) => execFileSync('git', ['-C', dir, ...args], { env: { HOME: home, PATH: process.env.PATH }, encoding: 'utf8' });
  assert.equal(git('log', '--format=%an <%ae>|%s'), `${GIT_NAME} <${GIT_EMAIL}>|Birth: midwife scaffold\n`);
  assert.equal(git('status', '--porcelain'), '');
  // MEMORY.md stays out of the history: the seat's .gitignore names it.
  assert.deepEqual(git('ls-files').trim().split('\n').sort(), [
    '.gitignore', '.update_version', 'AGENTS.md', 'CLAUDE.md', 'character.md', 'mechanics.md',
  ]);

  // The next catalogue lists it, unborn, beside the fixture seat.
  const seats = (await skillsList({}, '', (l) => l.some((s) => s.dir === dir))).filter((s) => s.dir);
  assert.deepEqual(seats.map((s) => [s.dir, s.name, s.born]).sort(), [
    [dir, 'Unnamed', false],
    [join(home, '.quillvane', 'staff', 'agent-2'), 'Scout', true],
  ]);

  // Renaming: stored trimmed, only the name line changes.
  const character = join(dir, 'character.md');
  const before = readFileSync(character, 'utf8');
  assert.deepEqual(await invoke('set_seat_name', { dir, name: '  Nova  ' }), { value: null });
  const renamed = readFileSync(character, 'utf8');
  assert.equal(renamed, before.replace('\nname: Unnamed\n', '\nname: Nova\n'));
  const named = (await skillsList({}, '', (l) => l.some((s) => s.dir === dir && s.name === 'Nova'))).find((s) => s.dir === dir);
  assert.deepEqual([named.name, named.born], ['Nova', true]);

  // Refusals write nothing.
  const cases = [
    [{ dir, name: '   ' }, /name cannot be empty/],
    [{ dir, name: 'Nova\nface: 👹' }, /line break|control/],
    [{ dir, name: 'Nova\u2028x' }, /line break|control/],
    [{ dir: home, name: 'Elsewhere' }, /seat/],
    [{ dir: join(dir, '..', '..'), name: 'Elsewhere' }, /seat/],
    [{ dir: join(home, '.quillvane', 'staff', 'agent-9'), name: 'Ghost' }, /seat/],
    [{ dir }, /`name`/],
  ];
  for (const [args, expected] of cases) {
    const r = await invoke('set_seat_name', args);
    assert.match(r.error ?? `answered ${JSON.stringify(r.value)}`, expected, JSON.stringify(args));
  }
  assert.equal(readFileSync(character, 'utf8'), renamed);
});

const opened = () => {
  const log = join(home, 'opened.log');
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
};

// The log's length is taken before the requests go out: an opening may
// well be logged before the emit that asked for it has returned.
async function openedSince(before, what, expected) {
  await waitFor(what, () => opened().length > before, 20000);
  assert.deepEqual(opened().slice(before), [expected]);
}

test('the openers hand the desktop only what their guards admit, and the seat menu opens the seat folder', async () => {
  // Each refused request goes before an admitted one whose opening is waited
  // for: the two are decided in order, so a refused one would show first.
  let before = opened().length;
  for (const url of ['http://github.com/x', 'https://GITHUB.COM/x', 'https://evil.example#@github.com/', 'https://sub.skills.sh/']) {
    await emit('open-marketplace', { url });
  }
  await emit('open-marketplace', { url: 'https://skills.sh/x' });
  await openedSince(before, 'the marketplace page', 'https://skills.sh/x');

  const skill = join(home, '.claude', 'skills', 'fixture-skill', 'SKILL.md');
  before = opened().length;
  await emit('open-capability-source', { path: join(home, '.gitconfig'), folder: '' });
  await emit('open-capability-source', { path: join(home, '.claude', 'skills', 'fixture-skill', '..', 'fixture-skill', 'SKILL.md'), folder: '' });
  await openedSince(before, 'the skill\'s file', realpathSync(skill));

  before = opened().length;
  await emit('open-harness-root', { harness: 'openclaw' });
  await emit('open-harness-root', { harness: 'claude' });
  await openedSince(before, 'Claude\'s folder', join(home, '.claude'));

  // A person's road: the seat in the compose bar, its menu, "Open Folder".
  const seat = join(home, '.quillvane', 'staff', 'agent-2');
  const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
  await panel.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
  await sleep(200);
  await panel.xdotool('click', '1');
  await waitFor('the seat in the strip', () => panel.exec(`return !!document.querySelector('[aria-label="Agent: Scout"]');`), 20000);
  await panel.exec(`document.querySelector('[aria-label="Agent: Scout"]').click();`);
  await waitFor('the seat badge', () => panel.exec(`const b = document.querySelector('.term-seat-harness-badge'); if (b) b.click(); return !!b;`));
  before = opened().length;
  await waitFor('"Open Folder"', () =>
    panel.exec(`const o = [...document.querySelectorAll('.term-seat-harness-option')].find((e) => e.textContent === 'Open Folder'); if (o) o.click(); return !!o;`),
  );
  await openedSince(before, 'the seat folder', seat);
});

test('a seat that leads outside is refused with its reason, and a creation that cannot be made says why', async () => {
  // A seat whose character.md is a link to the user's own post.
  const post = join(home, 'notes', 'post.md');
  write(post, '---\ntitle: my post\n---\nHello.\n');
  const evil = join(home, '.quillvane', 'staff', 'agent-7');
  mkdirSync(evil, { recursive: true });
  symlinkSync(post, join(evil, 'character.md'));
  const r = await invoke('set_seat_name', { dir: evil, name: 'Mallory' });
  assert.equal(r.error, 'character.md is a link');
  assert.equal(readFileSync(post, 'utf8'), '---\ntitle: my post\n---\nHello.\n');

  // The staff folder cannot be made (a plain file stands in its place).
  const staff = join(home, '.quillvane', 'staff');
  renameSync(staff, `${staff}.kept`);
  writeFileSync(staff, '');
  try {
    const created = await createSeat();
    assert.deepEqual(created, { error: 'the staff folder could not be made' });
  } finally {
    rmSync(staff);
    renameSync(`${staff}.kept`, staff);
  }
});
