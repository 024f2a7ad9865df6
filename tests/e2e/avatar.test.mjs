// The real program under Xvfb with a fixture seat and no OpenAI key in the
// keyring: "Edit Avatar" from the seat's menu, a description, Generate. The
// editor answers with a plain reason that names the command storing the key,
// never a keychain or an operating system error number.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, waitFor } from './harness.mjs';

let panel;
let home;

function fixtureHome() {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-avatar-'));
  const seatDir = join(home, '.quillvane', 'staff', 'agent-1');
  mkdirSync(seatDir, { recursive: true });
  writeFileSync(join(seatDir, 'character.md'), '---\nname: Scout\ndescription: Finds things\nface: 🦉\n---\nYou are Scout.\n');
  // The keyring answers as it does when it holds no such entry: status 1,
  // nothing said. It notes what it was asked.
  const bin = join(home, 'keyring-bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'secret-tool'), `#!/bin/sh\necho "$@" > '${join(home, 'secret-tool-args')}'\nexit 1\n`);
  chmodSync(join(bin, 'secret-tool'), 0o755);
  return { home, bin, seatDir };
}

before(async () => {
  const f = fixtureHome();
  panel = await Panel.launch({ home: f.home, env: { PATH: `${f.bin}:${process.env.PATH}` } });
});

after(async () => {
  await panel?.close();
});

test('without a key the avatar editor says what to do', async () => {
  await panel.openDraft();
  await waitFor('the seat in the strip', () => panel.exec(`return !!document.querySelector('[aria-label="Agent: Scout"]');`), 20000);
  await panel.exec(`document.querySelector('[aria-label="Agent: Scout"]').click();`);
  await waitFor('the seat options', () => panel.exec(`return !!document.querySelector('.term-seat-harness-badge');`));
  await panel.exec(`document.querySelector('.term-seat-harness-badge').click();`);
  await waitFor('"Edit Avatar" in the menu', () =>
    panel.exec(`const o = [...document.querySelectorAll('*')].find((n) => n.childElementCount === 0 && n.textContent === 'Edit Avatar');
                if (o) o.click();
                return !!o;`));
  await waitFor('the avatar editor', () => panel.exec(`return !!document.querySelector('.term-avatar-modal');`));
  await panel.typeInto('.term-avatar-textarea', 'a friendly owl');
  await panel.exec(`document.querySelector('.term-avatar-modal-generate').click();`);
  const text = await waitFor('the error line', () =>
    panel.exec(`const e = document.querySelector('.term-avatar-modal .term-avatar-modal-error:not(.term-avatar-ref-error)');
                return e && !e.hidden ? e.textContent : null;`), 60000);
  assert.match(text, /^Couldn't generate — /);
  assert.match(text, /No OpenAI key in the keyring: store yours with: secret-tool store --label='OpenAI API key' service sprite-loom account openai$/);
  assert.doesNotMatch(text, /Keychain|os error/);
  assert.equal(readFileSync(join(home, 'secret-tool-args'), 'utf8'), 'lookup service sprite-loom account openai\n');
  // The draft stays for the next try.
  assert.equal(await panel.exec(`return document.querySelector('.term-avatar-textarea').value;`), 'a friendly owl');
  assert.equal(existsSync(join(home, '.quillvane', 'staff', 'agent-1', 'avatar.png')), false);
});
