// The real program: with a staff seat selected in the compose bar a person
// captures a to-do, finds it in the seat folder's Tasks.json, advances its
// status and adds a note, all through the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, waitFor } from './harness.mjs';

let panel;
const home = mkdtempSync(join(tmpdir(), 'qv-e2e-board-'));
const project = join(home, 'proj');
const seat = join(home, '.quillvane', 'staff', 'rex');

before(async () => {
  mkdirSync(project, { recursive: true });
  mkdirSync(seat, { recursive: true });
  writeFileSync(join(seat, 'character.md'), `---\nname: Rex\nface: "^_^"\nscope: ${project}\n---\nYou keep the board.\n`);
  panel = await Panel.launch({ home });
});

after(async () => {
  await panel?.close();
});

const tasks = () => {
  try {
    return JSON.parse(readFileSync(join(project, 'Tasks.json'), 'utf8'));
  } catch {
    return null;
  }
};

test('a to-do captured for the selected seat lands in its folder, cycles and takes a note', async () => {
  await panel.openShellDraft();
  await waitFor('the seat button', () =>
    panel.exec(`return !!document.querySelector('.term-agent-seat[aria-label="Agent: Rex"]');`), 15000);
  await panel.exec(`document.querySelector('.term-agent-seat[aria-label="Agent: Rex"]').click();`);
  await waitFor('the Create to-do button', () =>
    panel.exec(`const b = document.querySelector('.term-action-backlog'); return !!b && !b.hidden;`));

  await panel.typeInto('.term-prompt', '  write   the release notes ');
  await panel.exec(`document.querySelector('.term-action-backlog').click();`);
  await waitFor('the to-do in Tasks.json', () => tasks()?.[0]?.title === 'write the release notes', 10000);
  assert.deepEqual(tasks(), [{ id: 1, title: 'write the release notes', status: 'todo', createdBy: 'user', notes: [] }]);
  await waitFor('the row on the page', () =>
    panel.exec(`return document.querySelector('.board-task-row .board-task-title')?.textContent === 'write the release notes';`));

  await panel.exec(`document.querySelector('.board-task-row .board-task-marker').click();`);
  await waitFor('the status in Tasks.json', () => tasks()?.[0]?.status === 'doing', 10000);
  await waitFor('the doing row', () => panel.exec(`return !!document.querySelector('.board-task-row.is-doing');`));

  await panel.exec(`document.querySelector('.board-task-row .board-task-notes-toggle').click();`);
  await waitFor('the notes modal', () => panel.exec(`return !!document.querySelector('.term-task-notes-input');`));
  await panel.typeInto('.term-task-notes-input', 'draft is in the wiki\uE007');
  await waitFor('the note in Tasks.json', () => tasks()?.[0]?.notes?.length === 1, 10000);
  const [note] = tasks()[0].notes;
  assert.equal(note.by, 'user');
  assert.equal(note.text, 'draft is in the wiki');
  assert.match(note.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  await waitFor('the note in the modal', () =>
    panel.exec(`return [...document.querySelectorAll('.term-task-note-text')].map((n) => n.textContent).join('|') === 'draft is in the wiki';`));
});
