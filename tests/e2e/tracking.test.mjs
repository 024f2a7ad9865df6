// The real program: status tracking turned on from the embedded page, the
// installed agent hook run for real, and its row reaching the page as "tasks".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, waitFor } from './harness.mjs';

let panel;

before(async () => {
  panel = await Panel.launch();
});

after(async () => {
  await panel?.close();
});

const invoke = (cmd) =>
  panel.execAsync(
    `const [cmd, done] = arguments;
     window.__QUILLVANE__.invoke(cmd).then((v) => done({ text: JSON.stringify(v) }), (e) => done({ error: String(e) }));`,
    [cmd],
  );

const mode = (p) => statSync(p).mode & 0o777;

// Runs the installed Claude Code hook as the agent would inside a panel
// session: the event's JSON on standard input, the session's id and owner in
// the environment.
function runClaudeHook(payload, panelId) {
  const hook = join(panel.home, '.quillvane', 'claude-hook.sh');
  const run = spawnSync('sh', [hook, 'working', 'tool'], {
    input: JSON.stringify(payload),
    env: {
      HOME: panel.home,
      PATH: process.env.PATH,
      PWD: panel.home,
      TERM_PROGRAM: 'quillvane-panel',
      QUILLVANE_PANEL_ID: panelId,
      QUILLVANE_PANEL_OWNER: String(panel.pid),
    },
    cwd: panel.home,
  });
  assert.equal(run.status, 0, String(run.stderr));
}

test('"install_hooks" from the embedded page installs the hooks into HOME', async () => {
  const before = await invoke('hooks_status');
  assert.equal(before.text, '{"shell":false,"claude":false,"codex":false}');

  const r = await invoke('install_hooks');
  assert.equal(r.text, '{"shell":true,"claude":true,"codex":true}', r.error);

  const data = join(panel.home, '.quillvane');
  assert.equal(mode(data), 0o700);
  assert.equal(mode(join(data, 'events.jsonl')), 0o600);
  assert.equal(mode(join(data, 'claude-hook.sh')), 0o755);
  assert.equal(mode(join(data, 'codex-hook.sh')), 0o755);
  assert.ok(readFileSync(join(data, 'hooks.zsh'), 'utf8').includes('add-zsh-hook preexec _quillvane_preexec'));
  assert.equal(
    readFileSync(join(panel.home, '.zshrc'), 'utf8'),
    '\n# >>> quillvane >>>\n[ -f "$HOME/.quillvane/hooks.zsh" ] && source "$HOME/.quillvane/hooks.zsh"\n# <<< quillvane <<<\n',
  );
  const settings = JSON.parse(readFileSync(join(panel.home, '.claude', 'settings.json'), 'utf8'));
  assert.equal(settings.hooks.PreToolUse[0].hooks[0].command, 'sh "$HOME/.quillvane/claude-hook.sh" working tool');
  const codex = JSON.parse(readFileSync(join(panel.home, '.codex', 'hooks.json'), 'utf8'));
  assert.equal(codex.hooks.PermissionRequest[0].hooks[0].command, 'sh "$HOME/.quillvane/codex-hook.sh" waiting perm');

  const after = await invoke('hooks_status');
  assert.equal(after.text, '{"shell":true,"claude":true,"codex":true}');
});

test('a line from the installed Claude Code hook reaches the page as a "tasks" row', async () => {
  const hook = join(panel.home, '.quillvane', 'claude-hook.sh');
  assert.ok(existsSync(hook), 'install first');
  await panel.execAsync(
    `const done = arguments[0];
     window.__tasksSeen = [];
     window.__QUILLVANE__.listen('tasks', (e) => window.__tasksSeen.push(JSON.stringify(e.payload))).then(() => done(true));`,
  );

  runClaudeHook({ session_id: 'e2e-1', tool_name: 'Bash', tool_input: { command: 'make test' } }, 'e2e-tab-1');

  const row = await waitFor(
    'the hook row in "tasks"',
    async () => {
      // Kept as the page's own JSON text: the WebDriver answer does not keep key order.
      const seen = (await panel.exec('return window.__tasksSeen;')).map((t) => JSON.parse(t));
      for (const rows of seen.reverse()) {
        const r = rows.find((x) => x.panelId === 'e2e-tab-1');
        if (r) return r;
      }
      return false;
    },
    10000,
  );
  assert.equal(row.id, 'claude-e2e-1');
  assert.equal(row.kind, 'agent');
  assert.equal(row.state, 'working');
  assert.equal(row.label, 'Claude Code');
  assert.equal(row.detail, 'Bash: make test');
  assert.equal(row.term, 'Panel');
  assert.equal(row.owner, String(panel.pid));
  assert.deepEqual(Object.keys(row), [
    'id', 'kind', 'state', 'label', 'detail', 'source', 'term', 'tty', 'bundle', 'panelId', 'owner', 'exit', 'dur', 'updated',
  ]);

  // A reloaded page asks with "ui-ready" and gets the live rows at once.
  const again = await panel.execAsync(
    `const done = arguments[0];
     const q = window.__QUILLVANE__;
     const timer = setTimeout(() => done(null), 5000);
     q.listen('tasks', (e) => { clearTimeout(timer); done(e.payload); }).then(() => q.emit('ui-ready', null));`,
  );
  assert.ok(again?.some((x) => x.id === 'claude-e2e-1'), JSON.stringify(again));
});

test('"enable-tracking" answered "Not now" in the panel\'s dialog sends no "hooks"', async () => {
  await panel.execAsync(
    `const done = arguments[0];
     window.__hooksSeen = [];
     window.__QUILLVANE__.listen('hooks', (e) => window.__hooksSeen.push(e.payload)).then(() => done(true));`,
  );
  assert.equal(await panel.emit('enable-tracking', {}), true);
  const g = await panel.dialogNamed('Show your terminal activity?');
  // "Not now", the left-hand button of the dialog's bottom row.
  await panel.xdotool('mousemove', String(g.x + 40), String(g.y + g.height - 22));
  await new Promise((r) => setTimeout(r, 200));
  await panel.xdotool('click', '1');
  await waitFor('the dialog to close', async () => {
    const r = await panel.xdotool('search', '--onlyvisible', '--name', '^Show your terminal activity\\?$').catch(() => ({ stdout: '' }));
    return r.stdout.trim() === '';
  });
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(await panel.exec('return window.__hooksSeen;'), []);
});

test("a hook line for a panel session shows the agent's state on that session's tab", async () => {
  // A session of the page's own, started through the compose bar.
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'true\uE007');
  const id = await waitFor('the session on the rail', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );

  runClaudeHook({ session_id: 'e2e-tab', tool_name: 'Bash', tool_input: { command: 'npm test' } }, id);

  let h;
  const header = await waitFor('the tab to show the agent working', async () => {
    h = await panel.exec(
      `return { state: document.querySelector('.term-header')?.dataset.state ?? null,
                text: document.querySelector('.term-title')?.textContent ?? '' };`,
    );
    return h.state === 'working' && h.text.includes('Bash: npm test…') ? h : false;
  }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(h)}`); });
  assert.match(header.text, /Bash: npm test…/);
});
