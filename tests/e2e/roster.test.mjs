// The real program under Xvfb with a fixture HOME: a staff seat with an app
// and two installed skills. Typing "@" in the compose bar lists the skills;
// a session of the seat shows its app in a tab beside the terminal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, waitFor } from './harness.mjs';
import { appDocument } from '../../ui/roster/app-frames.js';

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

test('in the web view, an app frame keeps its storage through the page, opens links outside and cannot reach the page', async () => {
  // The document the page builds for an app: the stand-in in front of the app's HTML.
  const html = appDocument(
    `<!doctype html><html><body><script>
      localStorage.setItem('count', String(Number(localStorage.getItem('count') || '0') + 1));
      localStorage.extra = 'y';
      let reach;
      try { reach = parent.document.title; } catch (e) { reach = 'blocked'; }
      const pop = window.open('https://example.com/x');
      parent.postMessage({ probe: reach, count: localStorage.getItem('count'), keys: Object.keys(localStorage).join(), pop: String(pop) }, '*');
    </script></body></html>`,
    { count: '41' },
  );
  await waitFor('the page', () => panel.exec(`return !!document.body;`));
  await panel.exec(
    `window.__msgs = [];
     window.addEventListener('message', (e) => window.__msgs.push({ data: e.data, fromFrame: e.source === document.getElementById('probe')?.contentWindow }));
     const f = document.createElement('iframe');
     f.id = 'probe';
     f.setAttribute('sandbox', 'allow-scripts allow-modals');
     document.body.append(f);
     f.src = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/html' }));`,
    [html],
  );
  let msgs = [];
  await waitFor('the app\'s messages', async () => (msgs = await panel.exec(`return window.__msgs;`)).length >= 4, 10000).catch(() => {});
  assert.deepEqual(msgs, [
    { data: { op: 'set', key: 'count', value: '42', qvApp: 1 }, fromFrame: true },
    { data: { op: 'set', key: 'extra', value: 'y', qvApp: 1 }, fromFrame: true },
    { data: { op: 'open', url: 'https://example.com/x', qvApp: 1 }, fromFrame: true },
    { data: { probe: 'blocked', count: '42', keys: 'count,extra', pop: 'null' }, fromFrame: true },
  ]);
  await panel.exec(`document.getElementById('probe').remove();`);
});

test('"@" lists the fixture skills', async () => {
  await panel.openDraft();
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
  await panel.openDraft();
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
