// The built page in a real browser: rail layout and rows, the hover strip,
// the panel's size requests, and keyboard input.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  ROOT,
  appVersion,
  applyBounds,
  buildPage,
  fire,
  lastBounds,
  launch,
  openPage,
  publishSessions,
  sent,
  screenshot,
  serve,
  setWindowSize,
} from './harness.mjs';

const SHOTS = process.env.QV_SHOTS_DIR ?? path.join(os.tmpdir(), 'qv-shots');

let dists = [];
let pageServer;
let actionServer;
let browser;

before(async () => {
  dists = await Promise.all([
    buildPage(),
    buildPage({ entry: path.join(ROOT, 'tests', 'browser', 'fixtures', 'action-page.js') }),
  ]);
  pageServer = await serve(dists[0]);
  actionServer = await serve(dists[1]);
  browser = await launch();
  mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await pageServer?.close();
  await actionServer?.close();
  await Promise.all(dists.map((d) => rm(d, { recursive: true, force: true })));
});

function session(id, extra = {}) {
  return {
    id,
    label: id.replace(/\D/g, ''),
    name: '',
    character: '',
    characterFace: '',
    avatarUrl: '',
    agent: 'claude',
    state: 'idle',
    detail: 'idle',
    active: false,
    ...extra,
  };
}

const THREE_SESSIONS = [
  session('panel-1', { name: 'api · Claude Code', state: 'working' }),
  session('panel-2', { name: 'Ada', character: 'Ada', characterFace: '🦊', state: 'waiting' }),
  session('panel-3', { name: 'Shell', agent: '', state: 'idle', active: true }),
];

/** Positions of the rail's parts relative to the rail's top-left corner. */
function railLayout(page) {
  return page.evaluate(() => {
    const rail = document.getElementById('rail');
    const r = rail.getBoundingClientRect();
    const rel = (el) => {
      const b = el.getBoundingClientRect();
      return { top: b.top - r.top, left: b.left - r.left, width: b.width, height: b.height };
    };
    return {
      viewport: { width: innerWidth, height: innerHeight },
      rail: { top: r.top, right: r.right, width: r.width, height: r.height },
      cat: rel(document.getElementById('cat')),
      grip: rel(document.getElementById('rail-grip')),
      rows: [...document.getElementById('rail-dots').children].map((el) => ({
        ...rel(el),
        className: el.className,
        data: { ...el.dataset },
      })),
    };
  });
}

async function shot(page, name, t) {
  await page.addStyleTag({ content: 'html { background: #3b4252 !important; }' });
  const file = path.join(SHOTS, `${name}.png`);
  writeFileSync(file, await screenshot(page));
  t.diagnostic(`screenshot: ${file}`);
  await page.evaluate(() => document.querySelector('style:last-of-type')?.remove());
}

describe('rail', () => {
  it('lays out the top slot, grip and rows where the hover watch expects them', async (t) => {
    const { page, errors } = await openPage(browser.context, pageServer.url);
    assert.deepEqual((await sent(page, 'rail-expand-row')).at(-1), { indices: [] });
    assert.deepEqual(await lastBounds(page), { w: 34, h: 50, offset: 64 });

    await appVersion(page);
    await publishSessions(page, THREE_SESSIONS);
    assert.deepEqual((await sent(page, 'rail-expand-row')).at(-1), { indices: [0, 1, 2, 3] });
    const bounds = await applyBounds(page);
    assert.deepEqual(bounds, { w: 34, h: 64 + 28 * 4, offset: 64 });

    const layout = await railLayout(page);
    assert.equal(layout.rail.width, 32);
    assert.equal(layout.rail.right, layout.viewport.width, 'the rail hugs the right edge');
    assert.equal(layout.rail.top, 0);
    assert.equal(layout.rail.height, 64 + 28 * 4);
    assert.deepEqual(layout.cat, { top: 2, left: 0, width: 32, height: 38 });
    assert.deepEqual(layout.grip, { top: 40, left: 0, width: 32, height: 14 });
    assert.deepEqual(
      layout.rows.map((r) => [r.top, r.height, r.width]),
      [0, 1, 2, 3].map((i) => [54 + 28 * i, 28, 32]),
    );

    assert.deepEqual(
      layout.rows.map((r) => r.className),
      ['rail-embed-term', 'rail-dot rail-term-session rail-term-active', 'rail-dot rail-term-session', 'rail-dot rail-term-session'],
    );
    assert.deepEqual(layout.rows[0].data, { railKey: 'panel-create', name: 'New terminal', detail: 'embedded' });
    assert.deepEqual(layout.rows[1].data, { railKey: 'panel:panel-3', name: 'Shell', detail: 'idle', termId: 'panel-3' });
    assert.deepEqual(layout.rows[2].data, { railKey: 'panel:panel-2', name: 'Ada', detail: 'waiting', termId: 'panel-2' });
    assert.deepEqual(layout.rows[3].data, {
      railKey: 'panel:panel-1',
      name: 'api · Claude Code',
      detail: 'running',
      termId: 'panel-1',
    });

    const dots = await page.evaluate(() =>
      [...document.querySelectorAll('#rail-dots .dot')].map((d) => {
        const cs = getComputedStyle(d);
        return { cls: d.className, bg: cs.backgroundColor, top: cs.borderTopColor, w: cs.width };
      }),
    );
    // The shell has no face, so a plain dot; Ada's face carries a corner dot;
    // the working Claude session shows its logo face inside the spinning ring.
    assert.deepEqual(dots, [
      { cls: 'dot', bg: 'rgb(139, 143, 154)', top: 'rgb(231, 227, 218)', w: '7px' },
      { cls: 'dot dot-corner pulse', bg: 'rgb(217, 176, 107)', top: 'rgb(231, 227, 218)', w: '6px' },
    ]);
    const faces = await page.evaluate(() =>
      [...document.querySelectorAll('#rail-dots .rail-term-session')].map((row) => {
        const face = row.querySelector('.rail-face');
        return face ? [row.dataset.termId, face.className, face.textContent, !!face.querySelector('img')] : [row.dataset.termId];
      }),
    );
    assert.deepEqual(faces, [
      ['panel-3'],
      ['panel-2', 'rail-face-emoji rail-face', '🦊', false],
      ['panel-1', 'rail-face rail-face-agent rail-face-claude rail-face-working', '', true],
    ]);

    await shot(page, 'rail-collapsed', t);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('highlights the hovered row and fades the rest', async () => {
    const { page, errors } = await openPage(browser.context, pageServer.url);
    await appVersion(page);
    await publishSessions(page, THREE_SESSIONS);
    await fire(page, 'qv-rail-hover', { index: 2 });
    const state = await page.evaluate(() => ({
      focused: document.getElementById('rail').classList.contains('rail-focused'),
      hovered: [...document.querySelectorAll('#rail-dots > .rail-item-hover')].map((el) => el.dataset.termId),
    }));
    assert.deepEqual(state, { focused: true, hovered: ['panel-2'] });
    await page.waitForFunction(() => {
      const rows = document.getElementById('rail-dots').children;
      return getComputedStyle(rows[0]).opacity === '0.32' && getComputedStyle(rows[2]).opacity === '1';
    });
    await fire(page, 'qv-rail-hover', { index: -3 });
    assert.equal(
      await page.evaluate(() => document.getElementById('rail-grip').classList.contains('rail-grip-hover')),
      true,
    );
    // Sessions and "New terminal" expand the panel instead of showing the strip.
    await page.waitForTimeout(120);
    assert.equal(await page.evaluate(() => document.getElementById('rail-strip').hidden), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('hover strip', () => {
  it('appears left of the rail 55 ms after the hover and widens the panel to 256', async (t) => {
    const { page, errors } = await openPage(browser.context, actionServer.url);
    await appVersion(page);
    await applyBounds(page);
    assert.deepEqual((await sent(page, 'rail-expand-row')).at(-1), { indices: [1] });

    const start = await page.evaluate(() => {
      const strip = document.getElementById('rail-strip');
      window.__stripSeen = null;
      new MutationObserver(() => {
        if (!strip.hidden && window.__stripSeen === null) window.__stripSeen = performance.now();
      }).observe(strip, { attributes: true });
      const at = performance.now();
      window.__qvTest.fire('qv-rail-hover', { index: 0 });
      return {
        at,
        hidden: strip.hidden,
        hovered: document.getElementById('rail-dots').children[0].classList.contains('rail-item-hover'),
      };
    });
    assert.equal(start.hidden, true, 'not at once');
    assert.equal(start.hovered, true, 'the highlight is at once');
    await page.waitForFunction(() => window.__stripSeen !== null);
    const seen = await page.evaluate(() => window.__stripSeen);
    assert.ok(seen - start.at >= 54.9, `strip after ${seen - start.at} ms`);

    const b = await applyBounds(page);
    assert.equal(b.w, 256);
    const geo = await page.evaluate(() => {
      const rail = document.getElementById('rail').getBoundingClientRect();
      const strip = document.getElementById('rail-strip');
      const s = strip.getBoundingClientRect();
      const row = document.getElementById('rail-dots').children[0].getBoundingClientRect();
      return {
        railRight: rail.right,
        left: s.left,
        right: s.right,
        width: s.width,
        centre: s.top + s.height / 2,
        rowCentre: row.top + row.height / 2,
        name: strip.querySelector('.name').textContent,
        parts: [...strip.children].map((c) => [c.className, c.textContent]),
        markup: strip.querySelector('b') !== null,
        open: document.body.classList.contains('rail-strip-open'),
        rowHover: document.getElementById('rail-dots').children[0].classList.contains('rail-dot-hover'),
      };
    });
    assert.equal(geo.railRight - geo.right, 36);
    assert.equal(geo.width, 212);
    assert.ok(geo.left >= 0, 'the strip fits the widened panel');
    assert.ok(Math.abs(geo.centre - geo.rowCentre) <= 0.5, 'centred on its row');
    assert.deepEqual(geo.parts, [
      ['name', 'Update'],
      ['sep', '/'],
      ['detail', 'v0.3.0 <b>·</b> restart'],
    ]);
    assert.equal(geo.markup, false);
    assert.equal(geo.open, true);
    assert.equal(geo.rowHover, true);
    await shot(page, 'rail-hover-strip', t);

    const leave = await page.evaluate(() => {
      window.__stripGone = null;
      const strip = document.getElementById('rail-strip');
      new MutationObserver(() => {
        if (strip.hidden && window.__stripGone === null) window.__stripGone = performance.now();
      }).observe(strip, { attributes: true });
      const at = performance.now();
      window.__qvTest.fire('qv-rail-hover', { index: -1 });
      return at;
    });
    await page.waitForFunction(() => window.__stripGone !== null);
    const gone = await page.evaluate(() => window.__stripGone);
    assert.ok(gone - leave >= 259.9, `strip hidden after ${gone - leave} ms`);
    assert.equal((await lastBounds(page)).w, 34);

    // Clicking the action runs it without expanding the panel.
    await applyBounds(page);
    await page.click('#rail-dots > .rail-action');
    assert.equal(await page.evaluate(() => window.__qvActionRuns), 1);
    assert.equal(await page.evaluate(() => document.body.classList.contains('collapsed')), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('panel size', () => {
  it('widens from 34 to 580 + 6 + 32 on expand and back on collapse', async (t) => {
    const { page, errors } = await openPage(browser.context, pageServer.url);
    await appVersion(page);
    await publishSessions(page, THREE_SESSIONS);
    await applyBounds(page);
    await fire(page, 'qv-expand', { index: -2 });
    const b = await applyBounds(page);
    assert.deepEqual(b, { w: 618, h: 560, offset: 64 });

    const layout = await page.evaluate(() => {
      const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      };
      return {
        collapsed: document.body.classList.contains('collapsed'),
        rail: rect(document.getElementById('rail')),
        term: rect(document.getElementById('term-panel')),
        corner: rect(document.querySelector('.term-resize-corner')),
      };
    });
    assert.equal(layout.collapsed, false);
    assert.deepEqual(layout.rail, { left: 586, top: 0, width: 32, height: 176 });
    assert.deepEqual(layout.term, { left: 0, top: 40, width: 580, height: 520 });
    assert.equal(layout.corner.left, 0);
    assert.equal(layout.corner.top + layout.corner.height, 560);
    await shot(page, 'panel-expanded', t);

    await fire(page, 'qv-collapse');
    assert.deepEqual(await lastBounds(page), { w: 34, h: 176, offset: 64 });
    assert.equal(await page.evaluate(() => document.body.classList.contains('collapsed')), true);

    // The "New terminal" row expands too.
    await applyBounds(page);
    await page.click('#rail-dots > .rail-embed-term');
    assert.equal((await lastBounds(page)).w, 618);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('grip', () => {
  it('drags the panel down past the dead zone and keeps the offset for next time', async () => {
    const { page, errors } = await openPage(browser.context, pageServer.url);
    await appVersion(page);
    await applyBounds(page);
    const grip = await page.evaluate(() => {
      const r = document.getElementById('rail-grip').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(grip.x, grip.y);
    await page.mouse.down();
    assert.deepEqual(await sent(page, 'rail-drag-start'), [{}]);
    await page.mouse.move(grip.x, grip.y + 2);
    await page.mouse.move(grip.x, grip.y + 30, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await sent(page, 'rail-drag-end'), [{}]);
    assert.deepEqual(await lastBounds(page), { w: 34, h: 92, offset: 94 });
    assert.equal(await page.evaluate(() => localStorage.getItem('qv-rail-offset')), '94');

    // A reload asks for the stored offset at once.
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
    assert.equal((await lastBounds(page)).offset, 94);
    await page.evaluate(() => localStorage.removeItem('qv-rail-offset'));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('keyboard', () => {
  it('keeps spaces and arrows typed into fields; the games get them elsewhere', async () => {
    const { page, errors } = await openPage(browser.context, pageServer.url);
    await setWindowSize(page, 420, 300);
    await page.evaluate(() => {
      const add = (html) => {
        const holder = document.createElement('div');
        holder.innerHTML = html;
        document.body.append(holder.firstElementChild);
      };
      add('<input id="field">');
      add('<textarea id="area"></textarea>');
      add('<div id="editable" contenteditable="true"></div>');
      add('<div class="term-card"><div id="in-card" tabindex="0"></div></div>');
      window.__prevented = [];
      window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
    });

    for (const id of ['field', 'area', 'editable']) {
      await page.focus(`#${id}`);
      await page.keyboard.type('ab');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.type(' ');
    }
    const values = await page.evaluate(() => [
      document.getElementById('field').value,
      document.getElementById('area').value,
      document.getElementById('editable').textContent,
    ]);
    assert.deepEqual(values, ['a b', 'a b', 'a b']);
    assert.ok(
      (await page.evaluate(() => window.__prevented)).every(([, prevented]) => !prevented),
      'no key in a field was swallowed',
    );

    // In the terminal card the keys stay the card's; on the page they are the games'.
    await page.evaluate(() => {
      window.__prevented = [];
    });
    await page.focus('#in-card');
    await page.keyboard.press('Space');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await page.evaluate(() => window.__prevented), [
      [' ', false],
      [' ', true],
      ['ArrowDown', true],
    ]);

    // Text in fields stays selectable; the panel's chrome does not.
    const select = await page.evaluate(() => ({
      field: getComputedStyle(document.getElementById('field')).userSelect,
      area: getComputedStyle(document.getElementById('area')).userSelect,
      editable: getComputedStyle(document.getElementById('editable')).userSelect,
      rail: getComputedStyle(document.getElementById('rail')).userSelect,
    }));
    assert.deepEqual(select, { field: 'text', area: 'text', editable: 'text', rail: 'none' });
    await page.fill('#field', 'hello world');
    await page.dblclick('#field', { position: { x: 8, y: 8 } });
    assert.equal(
      await page.evaluate(() => {
        const f = document.getElementById('field');
        return f.value.slice(f.selectionStart, f.selectionEnd);
      }),
      'hello',
    );
    assert.deepEqual(errors, []);
    await page.close();
  });
});
