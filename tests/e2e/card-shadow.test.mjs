// Under a compositor the open panel's window is clear wherever the page draws
// nothing: the gap between the card and the rail, and below the rail, show
// the desktop as it is, with no shadow of the card cast into them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Panel, waitFor } from './harness.mjs';

test('under xcompmgr the card casts nothing into the gap or below the rail', { timeout: 120_000 }, async () => {
  const panel = await Panel.launch({ wm: true, compositor: true, whiteRoot: true });
  try {
    await panel.openDraft();
    const g = await panel.waitForGeometry('the open panel', (w) => w.width === 580 + 6 + 32);
    const railBottom = await panel.exec(`return Math.ceil(document.getElementById('rail').getBoundingClientRect().bottom);`);
    // Let the card's first frames reach the compositor.
    await waitFor('the card to be drawn', async () => {
      const s = await panel.screenshot();
      const [r, gg, b] = s.pixel(g.x + 100, g.y + g.height - 40);
      return r < 60 && gg < 60 && b < 60;
    });
    const shot = await panel.screenshot();
    const desktop = shot.pixel(10, 10);
    const cardRight = g.x + 580;
    const off = [];
    // The gap, from the card's top to the window's bottom.
    for (let y = g.y + 40; y < g.y + g.height; y += 4)
      for (let x = cardRight; x < cardRight + 6; x++) {
        const p = shot.pixel(x, y);
        if (p.join() !== desktop.join()) off.push([x, y, p]);
      }
    // Below the rail.
    for (let y = g.y + railBottom + 2; y < g.y + g.height; y += 4)
      for (let x = cardRight + 6; x < g.x + g.width; x += 3) {
        const p = shot.pixel(x, y);
        if (p.join() !== desktop.join()) off.push([x, y, p]);
      }
    assert.deepEqual(off.slice(0, 8), [], `${off.length} pixels beside the card are not the desktop's ${desktop}`);
  } finally {
    await panel.close();
  }
});
