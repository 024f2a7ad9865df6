// The real program under Xvfb: "choose-folder" opens the GTK folder dialog
// over the panel, starting in HOME; a folder typed into it comes back as
// "scope-folder-chosen" with its path, Escape comes back as a null path, and
// the panel has the keyboard focus again afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from './harness.mjs';

const TITLE = '^Choose a folder for this agent session$';

let panel;

before(async () => {
  // A UTF-8 locale, for xdotool to type a folder name that is not ASCII.
  panel = await Panel.launch({ env: { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' } });
});

after(async () => {
  await panel?.close();
});

// Emits "choose-folder" and resolves with the JSON text of the next
// "scope-folder-chosen" payload, or { timeout: true }.
function askForFolder(waitMs = 25000) {
  const answer = panel.execAsync(
    `const [waitMs, done] = arguments;
     const q = window.__QUILLVANE__;
     const timer = setTimeout(() => done({ timeout: true }), waitMs);
     q.listen('scope-folder-chosen', (e) => { clearTimeout(timer); done({ text: JSON.stringify(e.payload) }); })
      .then(() => q.emit('choose-folder', {}));`,
    [waitMs],
  );
  // Awaited by the test; a test that fails before then leaves it handled.
  answer.catch(() => {});
  return answer;
}

async function dialogWindows() {
  const r = await panel.xdotool('search', '--onlyvisible', '--name', TITLE).catch(() => ({ stdout: '' }));
  return r.stdout.trim().split('\n').filter(Boolean);
}

async function panelWindow() {
  const { stdout } = await panel.xdotool('search', '--onlyvisible', '--name', '^quillvane$');
  return stdout.trim().split('\n')[0];
}

async function focusedWindow() {
  const { stdout } = await panel.xdotool('getwindowfocus');
  return stdout.trim();
}

// Waits for one dialog and for it to hold the keyboard focus (the program
// presents it; there is no window manager here to do it).
async function openDialog() {
  const [id] = await waitFor('the folder dialog', async () => {
    const ids = await dialogWindows();
    return ids.length === 1 ? ids : false;
  });
  await waitFor('the dialog to take the focus', async () => (await focusedWindow()) === id, 5000);
  // The file list fills in after the window is mapped.
  await sleep(500);
  return id;
}

async function expectPanelFocusedAndDialogGone() {
  const main = await panelWindow();
  await waitFor('the panel to get the focus back', async () => (await focusedWindow()) === main, 5000);
  assert.deepEqual(await dialogWindows(), []);
}

async function typeLocation(text) {
  await panel.xdotool('key', '--clearmodifiers', 'ctrl+l');
  await sleep(200);
  await panel.xdotool('type', '--delay', '20', text);
  await sleep(300);
  await panel.xdotool('key', 'Return');
}

test('the dialog starts in HOME: accepting at once gives HOME', async () => {
  const answer = askForFolder();
  const dialog = await openDialog();
  assert.notEqual(dialog, await panelWindow());
  await panel.xdotool('key', 'Return');
  const r = await answer;
  assert.ok(!r.timeout, 'no scope-folder-chosen');
  assert.equal(r.text, JSON.stringify({ path: panel.home }));
  await expectPanelFocusedAndDialogGone();
});

test('a folder typed into the dialog comes back as its path, without the trailing slash', async () => {
  const folder = join(panel.home, 'pick me été ✓');
  mkdirSync(folder);
  const answer = askForFolder();
  await openDialog();
  await typeLocation(`${folder}/`);
  const r = await answer;
  assert.ok(!r.timeout, 'no scope-folder-chosen');
  assert.equal(r.text, JSON.stringify({ path: folder }));
  await expectPanelFocusedAndDialogGone();
});

test('the root folder comes back as the empty path', async () => {
  const answer = askForFolder();
  await openDialog();
  await typeLocation('/');
  const r = await answer;
  assert.ok(!r.timeout, 'no scope-folder-chosen');
  assert.equal(r.text, '{"path":""}');
  await expectPanelFocusedAndDialogGone();
});

test('Escape cancels: the path is null and the panel has the focus again', async () => {
  const answer = askForFolder();
  await openDialog();
  await panel.xdotool('key', 'Escape');
  const r = await answer;
  assert.ok(!r.timeout, 'no scope-folder-chosen');
  assert.equal(r.text, '{"path":null}');
  await expectPanelFocusedAndDialogGone();
});
