// The real program: with a staff seat selected in the compose bar a person
// captures a to-do, finds it in the seat folder's Tasks.json, advances its
// status and adds a note, all through the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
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

test('a refused Tasks.json keeps the typed to-do in the prompt and says why; nothing outside changes', async () => {
  // An agent (or a cloned repository) left Tasks.json as a link to a file
  // elsewhere: the board neither reads nor writes through it.
  const outside = join(home, 'elsewhere.json');
  writeFileSync(outside, '[]');
  rmSync(join(project, 'Tasks.json'));
  symlinkSync(outside, join(project, 'Tasks.json'));

  await panel.exec(`const p = document.querySelector('.term-prompt'); p.value = ''; p.dispatchEvent(new Event('input'));`);
  await panel.typeInto('.term-prompt', 'keep this to-do');
  await panel.exec(`document.querySelector('.term-action-backlog').click();`);
  await waitFor('the reason in the status line', () =>
    panel.exec(`const s = document.querySelector('.term-board-status'); return !!s && !s.hidden && s.textContent;`), 10000);
  const said = await panel.exec(`return document.querySelector('.term-board-status').textContent;`);
  assert.equal(said, 'Tasks.json could not be read: Tasks.json is a link; the to-do was not saved');
  assert.equal(await panel.exec(`return document.querySelector('.term-prompt').value;`), 'keep this to-do');
  if (process.env.QV_BOARD_SHOT) writeFileSync(process.env.QV_BOARD_SHOT, (await panel.screenshot()).png());
  assert.equal(readFileSync(outside, 'utf8'), '[]');
  assert.ok(lstatSync(join(project, 'Tasks.json')).isSymbolicLink());

  // Once the file is a plain one again, the same prompt's to-do is stored
  // and the prompt empties.
  rmSync(join(project, 'Tasks.json'));
  writeFileSync(join(project, 'Tasks.json'), '[]');
  await panel.exec(`document.querySelector('.term-action-backlog').click();`);
  await waitFor('the to-do in Tasks.json', () => tasks()?.[0]?.title === 'keep this to-do', 10000);
  await waitFor('the empty prompt', () => panel.exec(`return document.querySelector('.term-prompt').value === '';`));
});
