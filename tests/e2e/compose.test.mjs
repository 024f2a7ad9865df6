// Typing right after start-up, as people (and WebDriver) do: nothing typed or
// chosen in the compose bar is lost or overwritten while the page is still
// settling (detection answers, the panel widening), and keys typed through
// the X keyboard arrive whole and in order in the bar and in a terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from './harness.mjs';

const SCREEN = { width: 1440, height: 900 };

const rows = (panel) => panel.terminalRows();

test('Shell chosen and typed into right after start-up runs exactly the typed command, every time', async () => {
  for (let launch = 1; launch <= Number(process.env.QV_LAUNCHES ?? 5); launch++) {
    const panel = await Panel.launch({ screen: SCREEN, env: { SHELL: '/bin/zsh' } });
    try {
      await panel.openShellDraft();
      await panel.typeInto('.term-prompt', 'echo early$((40+2))shell\uE007');
      let last = [];
      await waitFor(`launch ${launch}: the output "early42shell"`, async () => (last = await rows(panel)).includes('early42shell'), 15000).catch((e) => {
        throw new Error(`${e.message}; rows ${JSON.stringify(last.filter(Boolean))}`);
      });
      const title = await panel.exec(`return document.querySelector('.term-title .name')?.textContent;`);
      assert.equal(title, 'Shell · echo early$((40+2))shell', `launch ${launch}`);
      assert.equal(existsSync(join(panel.home, '.npm-global', 'lib', 'node_modules', '@anthropic-ai')), false);
    } finally {
      await panel.close();
    }
  }
});

// A shell that starts slowly and, like prompt themes do, asks the terminal
// where its cursor is and reads the answer: whatever was typed to it before
// it was ready would be read (and lost) with that answer.
const SLOW_SHELL = `#!/bin/sh
case "$1" in -*c*) exec /bin/sh -c "$2" ;; esac
sleep 0.6
printf '\\033[6n'
stty -icanon -echo min 1 time 0
dd bs=256 count=1 >/dev/null 2>&1
stty sane
exec /bin/sh -i
`;

test('the prompt of a Shell launch is typed once the shell is ready, not into its start-up', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-slow-shell-'));
  const shell = join(dir, 'slowsh');
  writeFileSync(shell, SLOW_SHELL, { mode: 0o755 });
  const panel = await Panel.launch({ screen: SCREEN, env: { SHELL: shell } });
  try {
    await panel.openShellDraft();
    await panel.typeInto('.term-prompt', 'echo ready$((40+2))shell\uE007');
    let last = [];
    await waitFor('the output "ready42shell"', async () => (last = await rows(panel)).includes('ready42shell'), 15000).catch((e) => {
      throw new Error(`${e.message}; rows ${JSON.stringify(last.filter(Boolean))}`);
    });
  } finally {
    await panel.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('200 characters typed through the X keyboard arrive whole, in the compose bar and in a terminal', async () => {
  const panel = await Panel.launch({ screen: SCREEN, wm: true, env: { SHELL: '/bin/sh' } });
  try {
    const text = Array.from({ length: 200 }, (_, i) => 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.,:'[(i * 7) % 66]).join('');
    await panel.openShellDraft();
    // The window has the keyboard once a person has clicked it: a click on
    // the card's header, waited for (WebKit hands pointer and key events to
    // the page on separate queues; a person's click is long done before the
    // typing starts), then the prompt takes the keys.
    // (A click that reaches the window as it takes the focus may be lost on
    // the way to the page; a person clicks again.)
    const g = await panel.geometry();
    await panel.exec(`window.__clicked = false;
      document.addEventListener('mouseup', () => (window.__clicked = true), { capture: true });`);
    await panel.xdotool('mousemove', String(g.x + 300), String(g.y + 44));
    for (let tries = 0; tries < 3 && !(await panel.exec(`return window.__clicked;`)); tries++) {
      await panel.xdotool('click', '1');
      await waitFor('the click on the header', () => panel.exec(`return window.__clicked;`), 2000).catch(() => {});
    }
    await panel.exec(`document.querySelector('.term-prompt').focus();`);
    await waitFor('the prompt to have the keyboard', () =>
      panel.exec(`return document.hasFocus() && document.activeElement === document.querySelector('.term-prompt');`), 5000);
    await panel.xdotool('type', '--delay', '8', text);
    await waitFor('the whole text in the prompt', async () => (await panel.exec(`return document.querySelector('.term-prompt').value;`)) === text, 10000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await panel.exec(`return document.querySelector('.term-prompt').value;`))}`);
    });

    // The same text into the shell, written to a file to compare whole.
    await panel.exec(`const p = document.querySelector('.term-prompt'); p.value = ''; p.dispatchEvent(new Event('input'));`);
    await panel.xdotool('type', '--delay', '8', 'cd; :');
    await panel.xdotool('key', 'Return');
    await waitFor('the shell to start', async () => (await rows(panel)).some((r) => /[$#] ?$/.test(r)), 10000);
    await panel.xdotool('type', '--delay', '8', `printf %s ${text} > typed.txt`);
    await panel.xdotool('key', 'Return');
    const file = join(panel.home, 'typed.txt');
    await waitFor('typed.txt', () => existsSync(file) && readFileSync(file, 'utf8').length >= text.length, 10000).catch(() => {});
    assert.equal(existsSync(file) ? readFileSync(file, 'utf8') : '(no file)', text);
  } finally {
    await panel.close();
  }
});

// A press on the collapsed rail that WebKit hands to the page only after the
// panel has opened (it hands mouse events over one at a time, and a resize
// overtakes the waiting ones) carries window coordinates meant for the rail:
// in the open panel the compose bar's first button, Ask, is there. The
// pointer rests on the "New terminal" row and clicks it about when the hover
// watch opens the panel (under a window manager, whose resize takes longest);
// the click reaches nothing in the open panel, and a click made on the open
// panel still works.
test('a click made on the collapsed rail that arrives after the panel opened touches nothing in it', async () => {
  for (const rest of [150, 180, 210, 240]) {
    const panel = await Panel.launch({ screen: SCREEN, wm: true, env: { SHELL: '/bin/sh' } });
    try {
      const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
      await waitFor('the "New terminal" row', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
      await panel.exec(`window.__touched = [];
        for (const type of ['mousedown', 'mouseup', 'click']) {
          document.addEventListener(type, (e) => {
            if (e.isTrusted && e.target.closest?.('.term-compose')) window.__touched.push(type + ' ' + e.target.className);
          }, { capture: true });
        }`);
      const row = [String(rail.x + 16), String(rail.y + 68)];
      await panel.xdotool('mousemove', ...row);
      await sleep(rest);
      await panel.xdotool('click', '1');
      await panel.waitForGeometry('the open panel', (g) => g.width > 300);
      // However late WebKit hands the click over, it has by now. (The
      // window manager may also have taken it, while it moved the window,
      // and the panel closed on the focus it lost: nothing to touch then.)
      await sleep(1500);
      assert.deepEqual(await panel.exec(`return window.__touched;`), [], `resting ${rest} ms`);

      // A click made on the open panel is not touched. (One that reaches
      // the window as it takes the focus may be lost on the way to the
      // page, under a window manager; a person clicks again.)
      let open = await panel.geometry();
      if (!(open.width > 300)) {
        await panel.xdotool('mousemove', '200', '800');
        await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
        await panel.xdotool('mousemove', ...row);
        open = await panel.waitForGeometry('the open panel', (g) => g.width > 300);
      }
      await waitFor('the compose bar', () => panel.exec(`return !!document.querySelector('.term-agent-shell');`));
      const shell = await panel.exec(`const r = document.querySelector('.term-agent-shell').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
      await panel.xdotool('mousemove', String(Math.round(open.x + shell.x)), String(Math.round(open.y + shell.y)));
      const chosen = () => panel.exec(`return document.querySelector('.term-agent-shell').classList.contains('is-active');`);
      for (let tries = 0; tries < 3 && !(await chosen()); tries++) {
        await panel.xdotool('click', '1');
        await waitFor('Shell to be chosen by a click on it', chosen, 2000).catch(() => {});
      }
      assert.ok(await chosen(), 'a click on Shell in the open panel did not choose it');
    } finally {
      await panel.close();
    }
  }
});
