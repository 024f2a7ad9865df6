// The page's web process dies (a crash in the GPU driver, the kernel's
// out-of-memory killer): the program loads the page again, and the terminal
// sessions, which live in the program, keep running and come back in it.
// WebKitWebDriver ends its session with the crashed page, so the test
// attaches a new one to the program that is still running.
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

const visibleRows = () => panel.terminalRows();

test('a killed web process: the page comes back listing the running session, with its output', async () => {
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'echo before-crash\uE007');
  const id = await waitFor('the session on the rail', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );
  await waitFor('the output', async () => (await visibleRows()).includes('before-crash'));

  // The pointer rests away from the rail meanwhile: resting on a row, it
  // would open that row again before the page has its sessions back.
  await panel.xdotool('mousemove', '200', '900');
  await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);

  const web = panel.webProcess();
  assert.ok(web, JSON.stringify(panel.helpers()));
  process.kill(web, 'SIGKILL');
  await waitFor('a new web process', () => {
    const now = panel.webProcess();
    return now !== null && now !== web;
  });
  process.kill(panel.pid, 0); // the program itself lives on

  await panel.reattach();
  await waitFor('the session listed again on the rail', () =>
    panel.exec(
      `return [...document.querySelectorAll('#rail-dots .rail-term-session')].map((r) => r.dataset.termId).join() === arguments[0];`,
      [id],
    ),
  );
  const listed = await panel.execAsync(
    `const done = arguments[0];
     const q = window.__QUILLVANE__;
     q.listen('pty-list-result', (e) => done(e.payload.sessions)).then(() => q.emit('pty-list', {}));`,
  );
  assert.deepEqual(listed.map((s) => [s.id, s.exited]), [[id, false]]);

  // Its output is replayed, and it still runs what it is given. The person
  // comes back to the session's own row and clicks it.
  const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
  const row = await panel.exec(`const r = document.querySelector('#rail-dots .rail-term-session').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  await panel.xdotool('mousemove', String(Math.round(rail.x + row.x)), String(Math.round(rail.y + row.y)));
  await panel.waitForGeometry('the open panel', (g) => g.width > 300);
  await panel.xdotool('click', '1');
  await waitFor('the replayed output', async () => (await visibleRows()).includes('before-crash'));
  await panel.exec(`window.__QUILLVANE__.emit('pty-input', { id: arguments[0], data: 'echo after-$((40+2))\\r' });`, [id]);
  await waitFor('output after the crash', async () => (await visibleRows()).includes('after-42'));
});
