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

  // The pointer rests away from the rail during the reload: resting on a
  // row, it would open that row again before the page has its sessions back.
  await panel.xdotool('mousemove', '200', '900');
  await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);

  // A reload asks the back end for its sessions and replays their output.
  await panel.exec(`location.reload();`);
  await waitFor('the restored session on the rail', () =>
    panel.exec(`return document.querySelectorAll('#rail-dots .rail-term-session').length === 1;`),
  );
  // The person comes back to the session's own row and clicks it.
  const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
  const row = await panel.exec(`const r = document.querySelector('#rail-dots .rail-term-session').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  await panel.xdotool('mousemove', String(Math.round(rail.x + row.x)), String(Math.round(rail.y + row.y)));
  await panel.waitForGeometry('the open panel', (g) => g.width > 300);
  await panel.xdotool('click', '1');
  await waitForRow('hello', 'the replayed "hello"');
  const restored = await rows();
  assert.ok(restored.some((r) => r.endsWith('echo hello')), `rows: ${JSON.stringify(restored)}`);
  assert.equal(await panel.exec(`return document.querySelector('.term-title .name').textContent;`), 'Shell · echo hello');

  // The same program still runs and takes keys.
  await waitFor('the terminal to take the keys', async () =>
    (await panel.exec(`return document.activeElement?.className ?? '';`)).includes('xterm-helper-textarea'),
  );
  await panel.typeInto(null, 'echo again\uE007');
  await waitForRow('again', 'the output "again"');
  // Every key reached this session, in order: the whole command ran here,
  // and no other session took a part of it.
  const typed = await rows();
  assert.ok(typed.some((r) => r.endsWith(' echo again')), `rows: ${JSON.stringify(typed.filter(Boolean))}`);
  assert.deepEqual(await readTab(), { title: 'Shell · echo hello', rail: ['Shell · echo hello'] });
});
