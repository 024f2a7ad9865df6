// The real program under Xvfb: a person clicks "New terminal" on the rail,
// picks Shell, types a command and reads its output in xterm.js; after a page
// reload the session is still there with its scrollback and still takes keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Panel, waitFor } from './harness.mjs';

let panel;

before(async () => {
  panel = await Panel.launch();
});

after(async () => {
  await panel?.close();
});

const rows = () => panel.terminalRows();

async function waitForRow(text, what) {
  try {
    await waitFor(what, async () => (await rows()).includes(text), 15000);
  } catch (e) {
    throw new Error(`${e.message}; rows: ${JSON.stringify((await rows()).filter(Boolean))}`);
  }
}

test('a shell session runs in a tab, and comes back with its scrollback after a reload', async () => {
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'echo hello\uE007');
  await waitForRow('hello', 'the output "hello"');

  // The name follows the launch once the session is committed.
  const readTab = () =>
    panel.exec(
      `return {
         title: document.querySelector('.term-title .name')?.textContent,
         rail: [...document.querySelectorAll('#rail-dots .rail-term-session')].map((r) => r.dataset.name),
       };`,
    );
  let tab;
  await waitFor('the session to be named', async () => (tab = await readTab()).title === 'Shell · echo hello', 10000).catch(() => {});
  assert.deepEqual(tab, { title: 'Shell · echo hello', rail: ['Shell · echo hello'] });

  // A reload asks the back end for its sessions and replays their output.
  await panel.exec(`location.reload();`);
  await waitFor('the restored session on the rail', () =>
    panel.exec(`return document.querySelectorAll('#rail-dots .rail-term-session').length === 1;`),
  );
  await panel.exec(`document.querySelector('#rail-dots .rail-term-session').click();`);
  await waitForRow('hello', 'the replayed "hello"');
  const restored = await rows();
  assert.ok(restored.some((r) => r.endsWith('echo hello')), `rows: ${JSON.stringify(restored)}`);
  assert.equal(await panel.exec(`return document.querySelector('.term-title .name').textContent;`), 'Shell · echo hello');

  // The same program still runs and takes keys.
  await waitFor('the terminal to take the keys', async () =>
    (await panel.exec(`return document.activeElement?.className ?? '';`)).includes('xterm-helper-textarea'),
  );
  // Under load the very first key sent to the freshly focused terminal after
  // a reload is sometimes lost between WebDriver and xterm.js; a leading
  // blank keeps the command intact either way.
  await panel.typeInto(null, ' echo again\uE007');
  await waitForRow('again', 'the output "again"');
});
