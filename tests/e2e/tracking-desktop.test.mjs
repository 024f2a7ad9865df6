// The real program on a Linux desktop (openbox): turning tracking on through
// the panel's own dialog, a bash user's commands in two xterm windows and in
// a panel shell reported through the installed hook, "focus-terminal"
// activating the right xterm (also on another desktop), and "new-terminal"
// opening one more terminal window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Panel, waitFor, sleep } from './harness.mjs';

const run = promisify(execFile);
let panel;
const xterms = [];

before(async () => {
  // A bash user, as a Debian account is: the login shell reads ~/.profile,
  // which reads ~/.bashrc.
  panel = await Panel.launch({ wm: true, env: { SHELL: '/bin/bash' } });
  writeFileSync(
    join(panel.home, '.profile'),
    'if [ -n "$BASH_VERSION" ] && [ -f "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi\n',
  );
  await panel.execAsync(
    `const done = arguments[0];
     window.__seen = { tasks: [], hooks: [] };
     const q = window.__QUILLVANE__;
     Promise.all([
       q.listen('tasks', (e) => window.__seen.tasks.push(JSON.stringify(e.payload))),
       q.listen('hooks', (e) => window.__seen.hooks.push(JSON.stringify(e.payload))),
     ]).then(() => done(true));`,
  );
});

after(async () => {
  for (const x of xterms) {
    try {
      process.kill(x.pid, 'SIGTERM');
    } catch {}
  }
  await panel?.close();
});

const xprop = async (...args) => (await run('xprop', args, { env: panel.env })).stdout;
const activeWindow = async () => {
  const m = /window id # (0x[0-9a-f]+)/.exec(await xprop('-root', '_NET_ACTIVE_WINDOW'));
  return m ? Number.parseInt(m[1], 16) : 0;
};
const currentDesktop = async () => Number(/= (\d+)/.exec(await xprop('-root', '_NET_CURRENT_DESKTOP'))[1]);

// The newest row that matches, from the page's own JSON text (key order kept).
async function row(what, pred, timeoutMs = 15000) {
  return waitFor(
    what,
    async () => {
      const seen = (await panel.exec('return window.__seen.tasks;')).map((t) => JSON.parse(t));
      for (const rows of seen.reverse()) {
        const r = rows.find(pred);
        if (r) return r;
      }
      return false;
    },
    timeoutMs,
  );
}

// An xterm with its own interactive bash (reading ~/.bashrc); its top-level
// window's id.
async function startXterm(title) {
  const proc = spawn('xterm', ['-T', title, '-e', '/bin/bash', '-i'], {
    env: { ...panel.env, SHELL: '/bin/bash', PWD: panel.home },
    cwd: panel.home,
    stdio: 'ignore',
  });
  xterms.push(proc);
  const id = await waitFor(`the xterm "${title}"`, async () => {
    const { stdout } = await panel.xdotool('search', '--onlyvisible', '--name', `^${title}$`);
    return Number(stdout.trim().split('\n')[0]) || false;
  });
  return { proc, id };
}

// Types a command line into an xterm the way a person does: the window is
// made the active one, then the keys go to it.
async function typeInto(xterm, line) {
  await panel.xdotool('windowactivate', '--sync', String(xterm.id));
  await waitFor('the xterm to be active', async () => (await activeWindow()) === xterm.id);
  await panel.xdotool('type', '--delay', '20', line);
  await panel.xdotool('key', 'Return');
}

async function focusTerminal(id) {
  assert.equal(await panel.emit('focus-terminal', { id, term: null, tty: null }), true);
}

test('"enable-tracking" asks in the panel\'s own dialog, and "Turn on" installs', async () => {
  assert.equal(await panel.emit('enable-tracking', {}), true);
  const g = await panel.dialogNamed('Show your terminal activity?');
  // "Turn on", the right-hand button of the dialog's bottom row.
  await panel.xdotool('mousemove', String(g.x + g.width - 40), String(g.y + g.height - 22));
  await sleep(200);
  await panel.xdotool('click', '1');
  const hooks = await waitFor('the "hooks" event', async () => (await panel.exec('return window.__seen.hooks;'))[0]);
  assert.equal(hooks, '{"shell":true,"claude":true,"codex":true}');
  assert.ok(existsSync(join(panel.home, '.quillvane', 'hooks.bash')));
  assert.match(readFileSync(join(panel.home, '.bashrc'), 'utf8'), /# >>> quillvane >>>\n.*hooks\.bash.*\n# <<< quillvane <<<\n$/);
});

test('"focus-terminal" activates the xterm a row runs in, also on another desktop', async () => {
  const a = await startXterm('qv-term-a');
  const b = await startXterm('qv-term-b');

  // A's row names its window (WINDOWID); B's only its tty.
  await typeInto(a, 'sleep 300');
  await typeInto(b, 'unset WINDOWID');
  await typeInto(b, 'sleep 301');
  const rowA = await row('the row of xterm A', (r) => r.label === 'sleep 300' && r.state === 'working');
  const rowB = await row('the row of xterm B', (r) => r.label === 'sleep 301' && r.state === 'working');
  assert.match(rowA.tty ?? '', /^\/dev\/pts\/\d+$/);
  assert.notEqual(rowA.tty, rowB.tty);
  const started = readFileSync(join(panel.home, '.quillvane', 'events.jsonl'), 'utf8')
    .split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.type === 'start');
  assert.match(started.find((e) => e.cmd === 'sleep 300').window, /^\d+$/);
  assert.equal(started.find((e) => e.cmd === 'sleep 301').window, undefined);

  // B is active; A's row raises A.
  assert.equal(await activeWindow(), b.id);
  await focusTerminal(rowA.id);
  await waitFor('xterm A to be the active window', async () => (await activeWindow()) === a.id);

  // By the tty alone: B comes back.
  await focusTerminal(rowB.id);
  await waitFor('xterm B to be the active window', async () => (await activeWindow()) === b.id);

  // A on the second desktop, the first one showing: raising A switches.
  await panel.xdotool('set_desktop_for_window', String(a.id), '1');
  await waitFor('the first desktop to show', async () => (await currentDesktop()) === 0);
  await focusTerminal(rowA.id);
  await waitFor('xterm A to be active on its desktop', async () =>
    (await activeWindow()) === a.id && (await currentDesktop()) === 1);
});

test('a bash login shell in the panel reports "sleep 1" as working, then done', async () => {
  // The xterms have taken the focus: the panel is back to its rail.
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'sleep 1\uE007');
  const working = await row('the working row', (r) => r.kind === 'shell' && r.label === 'sleep 1' && r.state === 'working');
  assert.ok(working.panelId, JSON.stringify(working));
  const done = await row('the finished row', (r) => r.id === working.id && r.state === 'done');
  assert.equal(done.exit, 0);
  assert.ok(done.dur >= 1, JSON.stringify(done));
});

test('"new-terminal" with an empty object opens one more terminal window', async () => {
  const count = async () => {
    const { stdout } = await panel.xdotool('search', '--onlyvisible', '--class', 'xterm').catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean).length;
  };
  const before = await count();
  assert.equal(await panel.emit('new-terminal', {}), true);
  await waitFor('one more terminal window', async () => (await count()) === before + 1);
});
