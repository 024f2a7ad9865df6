// The tracker's rows in the built page in a real browser: a "tasks" event
// shows an agent's state on the tab of the embedded session it runs in, rows
// of other programs and terminals set only the rail cat's mood, and a "tasks"
// event without rows leaves the tabs as they were.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { appVersion, applyBounds, fire, openPage, screenshot, SHOTS, usePage } from './harness.mjs';

const suite = usePage();

/** The page with one running Claude Code session restored from the back end, expanded onto it. */
async function openWithSession() {
  const { page, errors } = await openPage(suite.browser.context, suite.server.url);
  await page.waitForFunction(() => window.__qvTest.sent('pty-list').length === 1);
  await appVersion(page, { panelOwner: '4242' });
  await fire(page, 'pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'api · Claude Code', cmd: 'claude' }] });
  await applyBounds(page);
  await fire(page, 'qv-expand', { index: -2 });
  await applyBounds(page);
  await page.waitForSelector('.term-header .name', { state: 'visible' });
  return { page, errors };
}

/** What a person sees of the session: the header, and its row on the rail. */
function seen(page) {
  return page.evaluate(() => {
    const header = document.querySelector('.term-header');
    const detail = header.querySelector('.detail');
    const row = document.querySelector('#rail-dots .rail-term-session[data-term-id="panel-1"]');
    const dot = row?.querySelector('.dot');
    return {
      state: header.dataset.state,
      name: header.querySelector('.name')?.textContent,
      detail: detail?.textContent ?? null,
      detailColour: detail ? getComputedStyle(detail).color : null,
      markup: header.querySelector('.detail *') !== null,
      row: row && {
        detail: row.dataset.detail,
        working: row.querySelector('.rail-face')?.classList.contains('rail-face-working') ?? false,
        dot: dot ? dot.className : null,
        dotColour: dot ? getComputedStyle(dot).backgroundColor : null,
      },
      activityRows: document.querySelectorAll('#rail-dots .rail-divider, #rail-dots [data-rail-key^="task:"]').length,
    };
  });
}

const T0 = 1760000000;

describe('tracked sessions', () => {
  it('shows the state of a "tasks" row on its session’s tab and row', async (t) => {
    const { page, errors } = await openWithSession();
    assert.equal((await seen(page)).name, 'api · Claude Code');

    await fire(page, 'tasks', [
      {
        id: 'claude-5f1c',
        kind: 'agent',
        state: 'waiting',
        label: 'Claude Code',
        detail: 'Bash: grep -c "<div" index.html',
        source: 'api',
        term: 'Panel',
        tty: null,
        bundle: null,
        panelId: 'panel-1',
        owner: '4242',
        exit: null,
        dur: null,
        updated: T0,
      },
      // The same session id in another copy of the program is not this tab's.
      { id: 'codex-77', kind: 'agent', state: 'fail', label: 'Codex', panelId: 'panel-1', owner: '999', updated: T0 + 5 },
    ]);
    await page.waitForFunction(() => document.querySelector('.term-header').dataset.state === 'waiting');
    assert.deepEqual(await seen(page), {
      state: 'waiting',
      name: 'api · Claude Code',
      detail: 'Bash: grep -c "<div" index.html',
      detailColour: 'rgb(217, 176, 107)',
      markup: false,
      row: { detail: 'waiting', working: false, dot: 'dot dot-corner pulse', dotColour: 'rgb(217, 176, 107)' },
      activityRows: 0,
    });
    writeFileSync(path.join(SHOTS, 'tasks-waiting.png'), await screenshot(page));
    t.diagnostic(`screenshot: ${path.join(SHOTS, 'tasks-waiting.png')}`);

    // The agent goes back to work on a tool.
    await fire(page, 'tasks', [
      { id: 'claude-5f1c', kind: 'agent', state: 'working', detail: 'Bash: npm test', panelId: 'panel-1', owner: '4242', updated: T0 + 9 },
    ]);
    await page.waitForFunction(() => document.querySelector('.term-header').dataset.state === 'working');
    const working = await seen(page);
    assert.equal(working.detail, 'Bash: npm test…');
    assert.deepEqual(working.row, { detail: 'running', working: true, dot: null, dotColour: null });

    // Output of a tracked session does not turn it idle; a "tasks" without rows changes nothing.
    await fire(page, 'pty-output', { id: 'panel-1', data: [...Buffer.from('PASS\r\n')] });
    await fire(page, 'tasks');
    await page.waitForTimeout(1500);
    const after = await seen(page);
    assert.equal(after.state, 'working');
    assert.equal(after.detail, 'Bash: npm test…');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a shell command’s row names the tab and shows its result with the duration', async () => {
    const { page, errors } = await openWithSession();
    await fire(page, 'tasks', [
      { id: 'panel-1.1760000000', kind: 'shell', state: 'done', label: 'npm run build', panelId: 'panel-1', owner: '4242', exit: 0, dur: 125.4, updated: T0 },
      // A longer session id that begins with this one's is another session.
      { id: 'panel-10.1760000001', kind: 'shell', state: 'fail', label: 'make', panelId: 'panel-10', owner: '4242', exit: 2, dur: 1, updated: T0 + 1 },
    ]);
    await page.waitForFunction(() => document.querySelector('.term-header').dataset.state === 'done');
    const s = await seen(page);
    assert.deepEqual([s.name, s.detail, s.row.dot], ['npm run build', '✓ 2m5s', 'dot dot-corner']);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('activity elsewhere', () => {
  it('sets the rail cat’s mood while the panel is collapsed and draws no rows', async () => {
    const { page, errors } = await openWithSession();
    const mood = () => page.evaluate(() => document.getElementById('cat').dataset.mood);
    assert.equal(await mood(), 'expanded');
    await fire(page, 'qv-collapse');
    await applyBounds(page);
    assert.equal(await mood(), 'idle');
    await fire(page, 'tasks', [
      { id: 'claude-1', kind: 'agent', state: 'working', panelId: 'panel-1', owner: '4242', updated: T0 },
      { id: '777.1', kind: 'shell', state: 'working', label: 'cargo build', source: 'api', term: 'Terminal', tty: '/dev/pts/3', updated: T0 },
    ]);
    await page.waitForFunction(() => document.getElementById('cat').dataset.mood === 'working');
    await fire(page, 'tasks', [
      { id: '777.1', kind: 'shell', state: 'working', label: 'cargo build', term: 'Terminal', tty: '/dev/pts/3', updated: T0 },
      { id: 'codex-3', kind: 'agent', state: 'waiting', detail: 'Approve?', term: 'Terminal', tty: '/dev/pts/4', updated: T0 },
    ]);
    await page.waitForFunction(() => document.getElementById('cat').dataset.mood === 'waiting');
    assert.equal((await seen(page)).activityRows, 0);
    await fire(page, 'tasks', []);
    await page.waitForFunction(() => document.getElementById('cat').dataset.mood === 'idle');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
