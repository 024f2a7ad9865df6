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

// The rail dragged low and a session on it: opening from "New terminal"
// moves the panel up by less than a row's height, so the pointer that
// rested on "New terminal" is over the session's row now. A nudge of the
// pointer keeps the new terminal's draft; it does not switch to the session.
describe('opening moves the panel under a resting pointer, under openbox', () => {
  let panel;
  before(async () => {
    panel = await Panel.launch({ screen: SCREEN, wm: true, env: { SHELL: '/bin/sh' } });
  });
  after(async () => {
    await panel?.close();
  });

  test('a nudge keeps the row that opened the panel', async () => {
    // One session on the rail.
    await panel.openShellDraft();
    await panel.typeInto('.term-prompt', 'true\uE007');
    await waitFor('the session on the rail', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-term-session');`));
    await panel.xdotool('mousemove', '200', String(SCREEN.height - 100));
    await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
    // The rail dragged down to 364; open, the panel is 560 high and fits
    // only from 340 on: 24 pixels up.
    const top = 364;
    const open = { h: 520 + 40, y: SCREEN.height - (520 + 40) };
    await panel.exec(`localStorage.setItem('qv-rail-offset', arguments[0]); location.reload();`, [String(top)]);
    const rail = await panel.waitForGeometry('the rail low down with two rows', (g) => g.width === 34 && g.y === top && g.height === 64 + 2 * 28);
    await waitFor('the session row', () => panel.exec(`return !!document.querySelector('#rail-dots .rail-term-session');`));
    await panel.execAsync(
      `const done = arguments[0];
       const log = (window.__hoverLog = []);
       const q = window.__QUILLVANE__;
       Promise.all([
         q.listen('qv-rail-hover', (e) => log.push(['hover', e.payload.index])),
         q.listen('qv-cursor', (e) => (window.__lastCursor = e.payload)),
       ]).then(() => done(true));`,
    );
    // Resting on "New terminal" (row 0) opens the panel with its draft.
    const px = rail.x + 16;
    const py = rail.y + 54 + 14;
    await panel.xdotool('mousemove', String(px), String(py));
    await panel.waitForGeometry('the panel open, moved up to fit', (g) => g.width === 580 + 6 + 32 && g.y === open.y);
    await waitFor('the draft', () => panel.exec(`return document.getElementById('term-panel').classList.contains('term-draft-active');`));
    const rowUnder = Math.floor((py - open.y - 54) / 28);
    assert.equal(rowUnder, 1, 'the session row is under the pointer now');
    await panel.exec(`window.__hoverLog.length = 0;`);
    // A nudge of one pixel; the watch's next look at the pointer sees it.
    await panel.xdotool('mousemove', String(px), String(py + 1));
    await waitFor('the watch to see the nudge', () => panel.exec(`return window.__lastCursor?.y === arguments[0];`, [py + 1 - open.y]));
    // Anything that tick sent has reached the page by the next round trip.
    await panel.exec(`return true;`);
    assert.deepEqual(await panel.exec(`return window.__hoverLog;`), [], 'the nudge hovered another row');
    assert.equal(await panel.exec(`return document.getElementById('term-panel').classList.contains('term-draft-active');`), true);
    // The pointer's own way: up onto "New terminal", then down onto the
    // session's row, which shows the session.
    await panel.xdotool('mousemove', String(px), String(open.y + 54 + 14));
    await waitFor('the watch to see the pointer on row 0', () => panel.exec(`return window.__lastCursor?.y === 54 + 14;`));
    await panel.xdotool('mousemove', String(px), String(open.y + 54 + 28 + 14));
    await waitFor('the session shown', () => panel.exec(`return !document.getElementById('term-panel').classList.contains('term-draft-active');`));
    assert.deepEqual((await panel.exec(`return window.__hoverLog;`)).at(-1), ['hover', 1]);
  });
});

// Without a compositor the window is cut to what the page draws; the games
// view is part of it: it shows, and a click on it reaches the page.
describe('the games view on a bare X server', () => {
  let panel;
  before(async () => {
    panel = await Panel.launch({ screen: SCREEN, whiteRoot: true });
  });
  after(async () => {
    await panel?.close();
  });

  test('is drawn and takes clicks', async () => {
    const rail = await settledRail(panel);
    // The card's middle, where the open games view will be.
    const card = { x: SCREEN.width - 272, y: rail.y, w: 234, h: 234 };
    const mid = { x: card.x + 117, y: card.y + 117 };
    await panel.xdotool('mousemove', String(mid.x), String(mid.y));
    // The rail cat is hidden in this build; the page's way in is its click.
    await panel.exec(`document.getElementById('cat').click();`);
    const wide = await panel.waitForGeometry('the games view', (g) => g.width === 234 + 6 + 32 && flush(g));
    assert.equal(wide.y, card.y);
    await waitFor('the games view shown', () => panel.exec(`return document.body.dataset.view === 'games' && !document.body.classList.contains('collapsed');`));
    // Inside the card's rounded corners every pixel is the page's: none is
    // the white root showing through, none black.
    const inner = { x: card.x + 8, y: card.y + 8, w: card.w - 16, h: card.h - 16 };
    let bad = [];
    let shot;
    await waitFor('the games card on the screen', async () => {
      shot = await panel.screenshot();
      bad = [];
      for (let y = inner.y; y < inner.y + inner.h; y++) {
        for (let x = inner.x; x < inner.x + inner.w; x++) {
          const p = shot.pixel(x, y);
          if (Math.min(...p) > 245 || Math.max(...p) < 10) bad.push([x - card.x, y - card.y, ...p]);
        }
      }
      return bad.length === 0;
    }, 5000, 250).catch(() => {});
    if (bad.length) {
      const file = join(tmpdir(), `qv-games-${Date.now()}.png`);
      writeFileSync(file, shot.png());
      assert.fail(`${bad.length} pixels of the games card are not drawn, first ${JSON.stringify(bad.slice(0, 3))} (screen in ${file})`);
    }
    await panel.execAsync(
      `const done = arguments[0];
       window.__reelClicks = 0;
       document.getElementById('reel-wrap').addEventListener('pointerdown', () => (window.__reelClicks += 1));
       done(true);`,
    );
    await panel.xdotool('click', '1');
    await waitFor('the click to reach the games', () => panel.exec(`return window.__reelClicks > 0;`));
  });
});
