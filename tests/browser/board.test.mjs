// The board's list in a real browser: rows and markers, the keys of a title,
// where the focus goes after a redraw, and the notes modal.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { ROOT, screenshot, SHOTS, usePage } from './harness.mjs';

const suite = usePage({ entry: path.join(ROOT, 'tests', 'browser', 'fixtures', 'board-page.js') });

const TASKS = [
  { id: 1, title: 'write the docs', status: 'todo', createdBy: 'user', notes: [] },
  { id: 2, title: 'fix the build', status: 'doing', createdBy: 'Rex', notes: [{ at: '2026-12-16T17:29:49.123Z', by: 'Rex', text: 'on it' }] },
  { id: 3, title: 'ship', status: 'done', createdBy: 'user', notes: [] },
];

async function open() {
  const page = await suite.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.setViewportSize({ width: 480, height: 700 });
  await page.goto(suite.server.url);
  await page.waitForFunction(() => !!window.__board);
  await page.evaluate((t) => window.__board.set('/proj', t), TASKS);
  await page.waitForSelector('.board-task-row');
  return { page, errors };
}

const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a?.classList.contains('board-task-title') ? `title:${a.closest('.board-task-row').dataset.handle}` : a?.className;
  });
const titles = (page) => page.$$eval('.board-task-title', (els) => els.map((e) => e.textContent));

describe('the board list', () => {
  it('draws markers by status and a visible section', async () => {
    const { page, errors } = await open();
    const seen = await page.$$eval('.board-task-row', (rows) =>
      rows.map((r) => ({
        cls: r.className,
        marker: r.querySelector('.board-task-marker').className,
        play: !!r.querySelector('.board-task-play'),
        colour: getComputedStyle(r.querySelector('.board-task-title')).color,
        line: getComputedStyle(r.querySelector('.board-task-title')).textDecorationLine,
      })),
    );
    assert.deepEqual(seen.map((s) => [s.cls, s.marker, s.play]), [
      ['board-task-row is-todo', 'board-task-marker is-circle', true],
      ['board-task-row is-doing', 'board-task-marker is-dot', true],
      ['board-task-row is-done', 'board-task-marker', false],
    ]);
    assert.equal(seen[2].colour, 'rgb(111, 120, 132)');
    assert.equal(seen[2].line, 'line-through');
    assert.equal(await page.isVisible('.term-board-todos-section'), true);
    writeFileSync(path.join(SHOTS, 'board-list.png'), await screenshot(page));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('moves between titles with the arrows, leaves at the top and on Escape', async () => {
    const { page } = await open();
    await page.focus('.term-prompt');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'title:1');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'title:3');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'title:3');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), 'term-prompt');

    await page.keyboard.press('ArrowDown');
    await page.keyboard.type(' now');
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'term-prompt');
    assert.deepEqual(await titles(page), ['write the docs', 'fix the build', 'ship']);
    await page.close();
  });

  it('saves a renamed title on Enter and starts it; a done title starts nothing', async () => {
    const { page } = await open();
    await page.focus('.term-prompt');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.type(' today');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__board.tasks('/proj')[0].title === 'write the docs today');
    assert.deepEqual(await page.evaluate(() => window.__board.plays), [
      { prompt: 'write the docs today', folderPath: '/proj', agentCmd: 'claude', launch: true },
    ]);
    await page.waitForFunction(() => document.querySelector('.board-task-title').textContent === 'write the docs today');
    await page.click('.board-task-row.is-done .board-task-title');
    await page.keyboard.press('Enter');
    assert.equal((await page.evaluate(() => window.__board.plays)).length, 1);
    await page.close();
  });

  it('keeps the focus on the same task after a cycle and on its place after a delete', async () => {
    const { page } = await open();
    await page.focus('.term-prompt');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), 'title:2');
    await page.click('.board-task-row[data-handle="2"] .board-task-marker');
    await page.waitForFunction(() => document.querySelector('.board-task-row[data-handle="2"]')?.classList.contains('is-done'));
    assert.equal(await focused(page), 'title:2');

    // Emptying the first title deletes it; the row that took its place gets the focus.
    await page.focus('.term-prompt');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.board-task-row').length === 2);
    assert.deepEqual(
      (await page.evaluate(() => window.__board.tasks('/proj'))).map((t) => t.id),
      [2, 3],
    );
    assert.equal(await focused(page), 'title:2');
    assert.deepEqual(await page.evaluate(() => window.__board.plays), []);
    await page.close();
  });

  it('captures from the prompt with Ctrl+Enter, first in the list', async () => {
    const { page } = await open();
    await page.fill('.term-prompt', '  new   idea ');
    await page.focus('.term-prompt');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.querySelectorAll('.board-task-row').length === 4);
    assert.deepEqual((await titles(page))[0], 'new idea');
    assert.equal(await page.inputValue('.term-prompt'), '');
    assert.equal((await page.evaluate(() => window.__board.tasks('/proj')))[0].id, 4);
    await page.close();
  });

  it('opens the notes, adds one, and closes on a click outside', async () => {
    const { page, errors } = await open();
    await page.click('.board-task-row[data-handle="2"] .board-task-notes-toggle');
    await page.waitForSelector('.term-task-notes-modal');
    assert.equal(await focused(page), 'term-task-notes-input');
    assert.deepEqual(await page.$$eval('.term-task-note-by', (e) => e.map((x) => x.textContent)), ['Rex']);
    await page.keyboard.type('looks good');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.term-task-note').length === 2);
    assert.deepEqual(await page.$$eval('.term-task-note-by', (e) => e.map((x) => x.textContent)), ['Rex', 'You']);
    const notes = (await page.evaluate(() => window.__board.tasks('/proj')))[1].notes;
    assert.equal(notes[1].by, 'user');
    assert.equal(notes[1].text, 'looks good');
    assert.match(notes[1].at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    // The badge follows once the list is drawn again.
    await page.waitForFunction(
      () => document.querySelector('.board-task-row[data-handle="2"] .board-task-notes-count')?.textContent === '2',
    );
    writeFileSync(path.join(SHOTS, 'board-notes.png'), await screenshot(page));
    await page.mouse.click(5, 680);
    assert.equal(await page.$('.term-task-notes-modal'), null);
    assert.equal(await page.$('.term-staff-template-backdrop'), null);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
