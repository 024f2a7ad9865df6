// The panel's own roads on the desktops people have: a bare X server, and
// openbox with the xcompmgr compositor (an EWMH window manager that moves and
// resizes windows itself). Placement, hover, the grip and the resize corner
// run on both; the panel's right edge stays on the screen's right edge, and
// no part of the window the page leaves transparent shows black (the root
// window is white, the page itself draws no pure black).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Panel, sleep, waitFor } from './harness.mjs';

const SCREEN = { width: 1440, height: 900 };
const flush = (g) => g.x + g.width === SCREEN.width;

// Listens for one back-end event after emitting a page event.
function emitAndWait(panel, name, emitName, emitPayload, waitMs = 8000) {
  return panel.execAsync(
    `const [name, emitName, emitPayload, waitMs, done] = arguments;
     const q = window.__QUILLVANE__;
     const timer = setTimeout(() => done({ timeout: true }), waitMs);
     q.listen(name, () => { clearTimeout(timer); done({}); }).then(() => q.emit(emitName, emitPayload));`,
    [name, emitName, emitPayload, waitMs],
  );
}

// The collapsed rail once the page has drawn its "New terminal" row.
async function settledRail(panel, scale = 1) {
  await waitFor('the "New terminal" row', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
  return panel.waitForGeometry('the collapsed rail, flush right', (g) => g.width === 34 * scale && g.height >= 92 * scale && flush(g));
}

// Pixels inside the panel window's box that are (nearly) black.
async function blackPixels(panel, g) {
  const shot = await panel.screenshot();
  const found = [];
  for (let y = g.y; y < g.y + g.height; y++) {
    for (let x = g.x; x < g.x + g.width; x++) {
      if (Math.max(...shot.pixel(x, y)) < 10) found.push([x - g.x, y - g.y]);
    }
  }
  return { found, shot };
}

// The page reports what it draws after drawing it: allow it a moment.
async function assertNoBlack(panel, g, what) {
  let found, shot;
  await waitFor(what, async () => ({ found, shot } = await blackPixels(panel, g)).found.length === 0, 5000, 250).catch(() => {});
  if (found.length) {
    const file = join(tmpdir(), `qv-black-${Date.now()}.png`);
    writeFileSync(file, shot.png());
    assert.fail(`${what}: ${found.length} black pixels, first ${JSON.stringify(found.slice(0, 5))} (screen in ${file})`);
  }
}

// Opens the panel by resting on the top slot, closes it by leaving, and
// checks the right edge each time: the rail under the pointer never jumps.
async function openAndClose(panel, scale = 1) {
  const rail = await settledRail(panel, scale);
  await panel.xdotool('mousemove', String(rail.x + 20 * scale), String(rail.y + 12 * scale));
  const wide = await panel.waitForGeometry('the expanded panel, flush right', (g) => g.width === (580 + 6 + 32) * scale && flush(g));
  // At scale 2 the open panel is taller than the screen and starts at its top.
  if (scale === 1) assert.equal(wide.y, rail.y);
  await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
  const back = await panel.waitForGeometry('the collapsed rail, flush right', (g) => g.width === 34 * scale && flush(g));
  assert.deepEqual(back, rail);
  return back;
}

for (const desktop of [
  { name: 'a bare X server', options: {} },
  { name: 'openbox with xcompmgr', options: { wm: true, compositor: true } },
]) {
  describe(`on ${desktop.name}`, () => {
    let panel;
    before(async () => {
      panel = await Panel.launch({ screen: SCREEN, whiteRoot: true, ...desktop.options });
    });
    after(async () => {
      await panel?.close();
    });

    test('placement: docked at the right edge, 64 down; bounds are applied and answered', async () => {
      const rail = await settledRail(panel);
      assert.equal(rail.y, 64);
      const r = await emitAndWait(panel, 'qv-panel-bounds-applied', 'set-panel-bounds', { w: 300, h: 400, offset: 100 });
      assert.ok(!r.timeout, 'no qv-panel-bounds-applied');
      await panel.waitForGeometry('300 × 400 at the right edge, 100 down', (g) => g.width === 300 && g.height === 400 && flush(g) && g.y === 100);
      // Taller than the screen allows below the offset: pushed up to fit.
      await emitAndWait(panel, 'qv-panel-bounds-applied', 'set-panel-bounds', { w: 400, h: 700, offset: 500 });
      await panel.waitForGeometry('400 × 700 ending at the bottom', (g) => g.width === 400 && g.height === 700 && flush(g) && g.y === SCREEN.height - 700);
      // The page's own size again.
      await emitAndWait(panel, 'qv-panel-bounds-applied', 'set-panel-bounds', { w: 34, h: 92 });
      await panel.waitForGeometry('the rail again', (g) => g.width === 34 && flush(g) && g.y === 64);
    });

    test('nothing the page leaves transparent shows black, collapsed or open', async () => {
      const rail = await settledRail(panel);
      await assertNoBlack(panel, rail, 'the collapsed rail');
      await panel.xdotool('mousemove', String(rail.x + 20), String(rail.y + 12));
      const wide = await panel.waitForGeometry('the expanded panel', (g) => g.width === 580 + 6 + 32 && flush(g));
      await waitFor('the compose bar', () => panel.exec(`return !!document.querySelector('.term-prompt');`));
      await assertNoBlack(panel, wide, 'the open panel');
      await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
      await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34 && flush(g));
    });

    test('hover: resting on the top slot opens the panel, leaving closes it, the right edge holds', async () => {
      await openAndClose(panel);
      await openAndClose(panel);
    });

    test('corner: dragging it outward keeps the panel open, follows live, stores the size, gives the keys back', async () => {
      const rail = await settledRail(panel);
      await panel.xdotool('mousemove', String(rail.x + 20), String(rail.y + 12));
      const wide = await panel.waitForGeometry('the expanded panel', (g) => g.width === 580 + 6 + 32 && flush(g));
      await waitFor('the compose bar', () => panel.exec(`return document.activeElement?.classList.contains('term-prompt') === true;`));
      const corner = { x: wide.x + 6, y: wide.y + wide.height - 6 };
      await panel.xdotool('mousemove', String(corner.x), String(corner.y));
      await waitFor('the corner to show itself', () =>
        panel.exec(`const c = document.querySelector('.term-resize-corner'); return c.matches(':hover') && Number(getComputedStyle(c).opacity) > 0.5;`),
      );
      await panel.xdotool('mousedown', '1');
      let seen = wide;
      for (let step = 1; step <= 6; step++) {
        await panel.xdotool('mousemove', String(corner.x - 20 * step), String(corner.y + 10 * step));
        await sleep(110);
        const g = await panel.geometry();
        assert.ok(g.width >= seen.width, `the panel shrank or closed during the drag: ${JSON.stringify(g)}`);
        seen = g;
      }
      await panel.xdotool('mouseup', '1');
      const grown = await panel.waitForGeometry('the grown panel', (g) => g.width === 580 + 120 + 38 && g.height === 520 + 60 + 40 && flush(g));
      assert.ok(seen.width > wide.width, 'the panel did not follow the drag live');
      // The live drag may reach the final size before the page has handled
      // the button's release, which stores the size and gives the keys back.
      await waitFor('the stored size', async () =>
        JSON.stringify(JSON.parse(await panel.exec(`return localStorage.getItem('qv-term-size');`))) === JSON.stringify({ w: 700, h: 580 }),
      );
      // The keyboard is the prompt's again, without a click.
      await waitFor('the keys back at the prompt', async () =>
        (await panel.exec(`return document.activeElement?.className ?? '';`)) === 'term-prompt term-prompt-active',
      );
      await sleep(500);
      assert.deepEqual(await panel.geometry(), grown, 'the panel closed after the drag');
      // Back to the default size for the roads that follow.
      await panel.exec(`localStorage.removeItem('qv-term-size');`);
      await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
      await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34 && flush(g));
      await panel.exec(`location.reload();`);
      await settledRail(panel);
    });

    test('grip: dragging moves the rail down, flush right, and stores the offset', async () => {
      const rail = await settledRail(panel);
      await panel.dragRailGrip(rail, [10, 40, 80, 100]);
      const moved = await panel.waitForGeometry('the dragged rail', (g) => g.y === rail.y + 100 && g.width === 34);
      assert.ok(flush(moved), JSON.stringify(moved));
      assert.equal(await panel.exec(`return localStorage.getItem('qv-rail-offset');`), String(rail.y + 100));
      await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
      await openAndClose(panel);
    });
  });
}

// The rail low on the screen: opening moves the panel up so it fits, and the
// pointer that opened it no longer rests on the row it rested on. The panel
// stays open while the pointer rests; it never closes and opens in a loop.
describe('a panel opened near the bottom of the screen, under openbox', () => {
  let panel;
  before(async () => {
    panel = await Panel.launch({ screen: SCREEN, wm: true });
  });
  after(async () => {
    await panel?.close();
  });

  test('stays open while the pointer rests where it was', async () => {
    await waitFor('the page', () => panel.exec(`return !!document.getElementById('rail-grip');`));
    await panel.exec(`localStorage.setItem('qv-rail-offset', '724'); location.reload();`);
    const rail = await panel.waitForGeometry('the rail low down', (g) => g.width === 34 && g.y === 724 && g.height >= 92);
    await waitFor('the "New terminal" row', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
    await panel.execAsync(
      `const done = arguments[0];
       const log = (window.__hoverLog = []);
       const q = window.__QUILLVANE__;
       Promise.all(['qv-expand', 'qv-collapse'].map((n) => q.listen(n, () => log.push(n)))).then(() => done(true));`,
    );
    await panel.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
    await panel.waitForGeometry('the panel open, moved up to fit', (g) => g.width === 580 + 6 + 32 && g.y + g.height <= SCREEN.height && g.y < rail.y);
    await panel.exec(`window.__hoverLog.length = 0;`);
    await sleep(2000);
    const log = await panel.exec(`return window.__hoverLog;`);
    assert.deepEqual(log, [], 'the resting pointer closed or reopened the panel');
    const g = await panel.geometry();
    assert.equal(g.width, 580 + 6 + 32);
    // Moving away from where it rested: the ordinary rules again.
    await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
    await panel.waitForGeometry('the collapsed rail', (c) => c.width === 34 && c.y === 724);
  });
});

describe('openbox at scale 2', () => {
  let panel;
  before(async () => {
    panel = await Panel.launch({ screen: SCREEN, wm: true, env: { GDK_SCALE: '2' } });
  });
  after(async () => {
    await panel?.close();
  });

  test('the right edge holds after opening and closing', async () => {
    await openAndClose(panel, 2);
  });
});
