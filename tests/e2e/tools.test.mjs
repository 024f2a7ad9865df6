// The real program under Xvfb: a person opens a staff seat's menu in the
// compose bar and picks "Edit Tools"; the tools modal lists the nine apps,
// and the back end's status answer (a fresh user id, no connections) makes
// every Connect button usable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, waitFor } from './harness.mjs';

let panel;
let home;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  const seat = join(home, '.quillvane', 'staff', 'agent-1');
  mkdirSync(seat, { recursive: true });
  writeFileSync(join(seat, 'character.md'), '---\nname: Ada\nface: 🦊\ndescription: test seat\n---\nYou are Ada.\n');
  panel = await Panel.launch({ home });
});

after(async () => {
  await panel?.close();
});

test('Edit Tools on a seat shows the nine apps, ready to connect', async () => {
  await panel.openShellDraft();
  // The strip also holds Ask, Shell and New, which look alike: the seat is found by its label.
  const seatButton = `document.querySelector('.term-agent-seat[aria-label="Agent: Ada"]')`;
  await waitFor('the seat in the compose bar', () => panel.exec(`return !!${seatButton};`), 15000);
  await panel.exec(`${seatButton}.click();`);
  await waitFor('the seat badge', () => panel.exec(`return !!${seatButton}?.querySelector('.term-seat-harness-badge');`));
  await panel.exec(`${seatButton}.querySelector('.term-seat-harness-badge').click();`);
  await waitFor('"Edit Tools" in the seat menu', () =>
    panel.exec(`return [...document.querySelectorAll('.term-seat-harness-menu .term-seat-harness-option')]
                  .some((o) => o.textContent.trim() === 'Edit Tools');`));
  await panel.exec(`[...document.querySelectorAll('.term-seat-harness-menu .term-seat-harness-option')]
                     .find((o) => o.textContent.trim() === 'Edit Tools').click();`);
  await waitFor('the status answer', () =>
    panel.exec(`return document.querySelectorAll('.term-tools-row .term-tools-connect:enabled').length === 9;`), 10000);
  const view = await panel.exec(`return {
      title: document.querySelector('.term-tools-title')?.textContent,
      rows: [...document.querySelectorAll('.term-tools-row-name')].map((n) => n.textContent),
      enable: [...document.querySelectorAll('.term-tools-enable')].map((b) => b.disabled),
    };`);
  assert.equal(view.title, 'Add tools for Ada');
  assert.deepEqual(view.rows, ['Gmail', 'Notion', 'Google Calendar', 'GitHub', 'Slack', 'Linear', 'Reddit', 'ElevenLabs', 'Twitter']);
  assert.deepEqual(view.enable, Array(9).fill(true));

  // The status request made the install's private user id.
  const idFile = join(home, '.quillvane', 'user', 'id');
  assert.match(readFileSync(idFile, 'utf8'), /^[0-9a-f]{32}$/);
  assert.equal(statSync(idFile).mode & 0o777, 0o600);
});
