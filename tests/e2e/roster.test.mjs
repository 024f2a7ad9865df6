// The real program under Xvfb with a fixture HOME: a staff seat with an app
// and two installed skills. Typing "@" in the compose bar lists the skills;
// a session of the seat shows its app in a tab beside the terminal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from './harness.mjs';

let panel;
let seatDir;

function fixtureHome() {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-roster-'));
  seatDir = join(home, '.quillvane', 'staff', 'agent-1');
  mkdirSync(join(seatDir, 'app'), { recursive: true });
  writeFileSync(
    join(seatDir, 'character.md'),
    '---\nname: Scout\ndescription: Finds things\nface: 🦉\n---\nYou are Scout, a careful researcher.\n',
  );
  writeFileSync(
    join(seatDir, 'app', 'index.html'),
    '<!doctype html><html><body><h1 id="hello">Scout app</h1><script src="app.js"></script></body></html>',
  );
  writeFileSync(join(seatDir, 'app', 'app.js'), 'document.body.dataset.ran = "yes";');
  for (const [name, description] of [
    ['fixture-alpha', 'First fixture skill'],
    ['fixture-beta', 'Second fixture skill'],
  ]) {
    const dir = join(home, '.claude', 'skills', name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'SKILL.md'), `---\nname: ${name}\ndescription: ${description}\n---\nDo the thing.\n`);
  }
  return home;
}

before(async () => {
  panel = await Panel.launch({ home: fixtureHome() });
});

after(async () => {
  await panel?.close();
});

/** A person's way to a fresh compose bar: the rail's "New terminal" row. */
async function openDraft() {
  const rail = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
  await waitFor('the "New terminal" row', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
  await panel.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
  await sleep(200);
  await panel.xdotool('click', '1');
  await panel.waitForGeometry('the expanded panel', (g) => g.width > 300);
  await waitFor('the compose bar', () => panel.exec(`return !!document.querySelector('.term-prompt');`));
}

test('"@" lists the fixture skills', async () => {
  await openDraft();
  await panel.typeInto('.term-prompt', '@fixture');
  let names = [];
  await waitFor(
    'the fixture skills in the @-menu',
    async () => {
      names = await panel.exec(
        `return [...document.querySelectorAll('.term-at-menu:not([hidden]) .term-option-name')].map((n) => n.textContent);`,
      );
      return names.includes('fixture-alpha') && names.includes('fixture-beta');
    },
    20000,
  ).catch((e) => {
    throw new Error(`${e.message}; menu: ${JSON.stringify(names)}`);
  });
  await panel.typeInto('.term-prompt', '\uE00C');
});

test('a session of the fixture seat shows its App tab', async () => {
  // The seat runs the shell, which every machine has.
  await panel.exec(`localStorage.setItem('qv-seat-harness', JSON.stringify({ [arguments[0]]: 'shell' }));`, [seatDir]);
  await panel.exec(`location.reload();`);
  await openDraft();
  await waitFor('the seat in the strip', () => panel.exec(`return !!document.querySelector('[aria-label="Agent: Scout"]');`), 20000);
  await panel.exec(`document.querySelector('[aria-label="Agent: Scout"]').click();`);
  await panel.typeInto('.term-prompt', 'pwd\uE007');
  await waitFor('the App tab', () =>
    panel.exec(`return [...document.querySelectorAll('.term-tabbar .term-tab')].map((t) => t.textContent).join() === 'Agent,App';`),
  20000);
  await panel.exec(`[...document.querySelectorAll('.term-tab')].find((t) => t.textContent === 'App').click();`);
  await waitFor('the app frame', () =>
    panel.exec(`const f = document.querySelector('iframe.term-app-frame'); return !!f && f.src.startsWith('blob:') && !f.hidden;`),
  20000);
  const frame = await panel.exec(`const f = document.querySelector('iframe.term-app-frame'); return [f.getAttribute('sandbox'), document.querySelector('.term-card').classList.contains('term-has-tabs')];`);
  assert.deepEqual(frame, ['allow-scripts allow-modals', true]);
});
