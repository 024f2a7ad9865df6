// The real program with zsh and the installed hooks: a panel shell whose
// commands are tracked. A shell that exits keeps its "fail" on its tab and its
// rail row; the hook reported the start of its last command ("exit 3"), no end
// can follow, and that row ends with the session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Panel, waitFor } from './harness.mjs';

let panel;

before(async () => {
  panel = await Panel.launch({ env: { SHELL: '/bin/zsh' } });
});

after(async () => {
  await panel?.close();
});

const header = () =>
  panel.exec(
    `return { state: document.querySelector('.term-header')?.dataset.state ?? null,
              text: document.querySelector('.term-title')?.textContent ?? '',
              rail: document.querySelector('#rail-dots .rail-term-session')?.dataset.detail ?? null };`,
  );

test('a tracked shell that exits reads "fail" on its tab and rail row, and its last row ends with it', async () => {
  const installed = await panel.execAsync(
    `const done = arguments[0];
     window.__QUILLVANE__.invoke('install_hooks').then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`,
  );
  assert.equal(installed, '{"shell":true,"claude":true,"codex":true}');
  // Every "tasks" payload the page hears from now on.
  await panel.execAsync(
    `const done = arguments[0];
     window.__tasksLog = [];
     window.__QUILLVANE__.listen('tasks', (e) => window.__tasksLog.push(e.payload)).then(() => done(true));`,
  );

  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'true\uE007');
  const id = await waitFor('the session on the rail', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );
  const rowsOf = (label) =>
    panel.exec(
      `const [id, label] = arguments;
       return window.__tasksLog.some((list) => (list ?? []).some((t) => t.panelId === id && t.label === label));`,
      [id, label],
    );
  // The hook is live in the shell: its first command made a row.
  await waitFor('the row of "true"', () => rowsOf('true'), 20000);

  await panel.typeInto('.term-host:not([hidden]) .xterm-helper-textarea', 'exit 3\uE007');
  let h;
  await waitFor('the exit to show', async () => (h = await header()).state === 'fail').catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(h)}`);
  });
  // The hook wrote the start of "exit 3"; the page has heard that row. (Whether
  // the finished "true" row is still listed then depends on how soon after it
  // "exit 3" was typed: finished rows stay a few seconds.)
  await waitFor('the row of "exit 3"', () => rowsOf('exit 3'), 20000);
  // The row of "exit 3" ended with the session, with its code.
  await waitFor('the row of "exit 3" to end', () =>
    panel.exec(
      `const id = arguments[0];
       return window.__tasksLog.some((list) => (list ?? []).some((t) => t.panelId === id && t.label === 'exit 3' && t.state === 'fail' && t.exit === 3));`,
      [id],
    ), 20000);
  const after = await header();
  assert.equal(after.state, 'fail', JSON.stringify(after));
  assert.doesNotMatch(after.text, /running|working/, JSON.stringify(after));
  assert.equal(after.rail, 'fail', JSON.stringify(after));
  // The title names the command once.
  assert.doesNotMatch(after.text, /exit 3 · exit 3/, JSON.stringify(after));
});
