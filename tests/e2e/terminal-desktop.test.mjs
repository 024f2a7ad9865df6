// A terminal session on a desktop with a window manager (openbox), the way
// Linux terminals work: a selection is the primary selection, Ctrl+Shift+C
// copies it, a middle click pastes, a right click opens the terminal's menu
// (Copy, Paste, Select All) without closing the panel behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Panel, sleep, waitFor } from './harness.mjs';

const run = promisify(execFile);
const SCREEN = { width: 1440, height: 900 };
let panel;

before(async () => {
  panel = await Panel.launch({ screen: SCREEN, wm: true, env: { SHELL: '/bin/sh' } });
});

after(async () => {
  await panel?.close();
});

const rows = () => panel.terminalRows();

async function waitForRows(what, pred) {
  let last = [];
  try {
    await waitFor(what, async () => pred((last = await rows())), 15000);
  } catch (e) {
    throw new Error(`${e.message}; rows: ${JSON.stringify(last.filter(Boolean))}`);
  }
}

// Screen position of a cell of the visible terminal (column, row).
async function cellOnScreen(col, row) {
  const g = await panel.geometry();
  const c = await panel.exec(
    `const host = [...document.querySelectorAll('.term-host')].find((h) => !h.hidden);
     const screen = host.querySelector('.xterm-screen').getBoundingClientRect();
     const rowsEl = host.querySelectorAll('.xterm-rows > div');
     const r = rowsEl[arguments[1]].getBoundingClientRect();
     const measure = host.querySelector('.xterm-char-measure-element');
     const cw = measure.getBoundingClientRect().width / Math.max(1, measure.textContent.length);
     return { x: screen.left + (arguments[0] + 0.5) * cw, y: r.top + r.height / 2 };`,
    [col, row],
  );
  return { x: String(Math.round(g.x + c.x)), y: String(Math.round(g.y + c.y)) };
}

const selection = (which) => run('xclip', ['-o', '-selection', which], { env: panel.env }).then((r) => r.stdout, () => '');

test('select, Ctrl+Shift+C, middle click and the right-click menu, as in a Linux terminal', async () => {
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'echo copy-me-1234\uE007');
  await waitForRows('the output line', (r) => r.includes('copy-me-1234'));
  const line = (await rows()).indexOf('copy-me-1234');

  // A double click selects the word; the selection is the primary one.
  const at = await cellOnScreen(3, line);
  await panel.xdotool('mousemove', at.x, at.y);
  await panel.xdotool('click', '--repeat', '2', '--delay', '80', '1');
  await waitFor('the primary selection', async () => (await selection('primary')) === 'copy-me-1234', 5000);

  // Ctrl+Shift+C copies it and sends nothing to the shell.
  await panel.xdotool('key', '--clearmodifiers', 'ctrl+shift+c');
  await waitFor('the clipboard', async () => (await selection('clipboard')) === 'copy-me-1234', 5000);
  assert.ok(!(await rows()).some((r) => r.includes('^C')), 'Ctrl+Shift+C reached the shell');

  // A middle click pastes the primary selection of another program.
  const other = spawn('xclip', ['-i', '-selection', 'primary', '-quiet'], { env: panel.env, stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    other.stdin.end('pasted-by-middle');
    await waitFor('the other program to own the selection', async () => (await selection('primary')) === 'pasted-by-middle', 5000);
    await panel.typeInto(null, 'echo ');
    await panel.xdotool('click', '2');
    await sleep(300);
    await panel.typeInto(null, '\uE007');
    await waitForRows('the pasted line', (r) => r.includes('pasted-by-middle'));
  } finally {
    try {
      process.kill(other.pid);
    } catch {}
  }

  // The right-click menu opens over the terminal with a terminal's items;
  // the panel stays open while it is up and after it is closed.
  const menuItems = () =>
    panel.exec(`return [...document.querySelectorAll('.term-menu .term-menu-label')].map((l) => l.textContent).join();`);
  const open = await panel.geometry();
  await panel.xdotool('click', '3');
  await waitFor('the terminal menu', async () => (await menuItems()) === 'Copy,Paste,Select All');
  await sleep(1200);
  assert.deepEqual(await panel.geometry(), open, 'the panel changed behind its menu');
  await panel.xdotool('key', 'Escape');
  await waitFor('the menu to close', async () => (await menuItems()) === '');
  await sleep(800);
  assert.deepEqual(await panel.geometry(), open, 'the panel changed when the menu closed');

  // Its Paste types what another program put on the clipboard.
  const owner = spawn('xclip', ['-i', '-selection', 'clipboard', '-quiet'], { env: panel.env, stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    owner.stdin.end('pasted-by-menu');
    await waitFor('the other program to own the clipboard', async () => (await selection('clipboard')) === 'pasted-by-menu', 5000);
    await panel.typeInto(null, 'echo ');
    await panel.xdotool('click', '3');
    await waitFor('the terminal menu', async () => (await menuItems()) === 'Copy,Paste,Select All');
    const item = await panel.exec(
      `const r = document.querySelector('.term-menu-item[data-action="paste"]').getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    await panel.xdotool('mousemove', String(Math.round(open.x + item.x)), String(Math.round(open.y + item.y)));
    await panel.xdotool('click', '1');
    await waitForRows('the pasted text at the prompt', (r) => r.some((l) => l.endsWith('echo pasted-by-menu')));
    await panel.typeInto(null, '\uE007');
    await waitForRows('the pasted line run', (r) => r.includes('pasted-by-menu'));
  } finally {
    try {
      process.kill(owner.pid);
    } catch {}
  }
});
