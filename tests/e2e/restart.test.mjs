// What the user set survives a restart: the rail dragged down by its grip
// comes back at the same height, because the page's local storage lives in
// the data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Panel, SCREEN, sleep, waitFor } from './harness.mjs';

test('dragging the grip moves the rail, and the new height survives a restart', async () => {
  let panel = await Panel.launch();
  const home = panel.home;
  try {
    // The page must have mounted its rail and asked for its height before
    // the grip can be dragged.
    await waitFor('the rail grip', () => panel.exec(`return !!document.getElementById('rail-grip');`));
    const rail = await panel.waitForGeometry('the rail', (g) => g.width === 34 && g.y === 64 && g.height > 58);
    assert.equal(statSync(join(home, '.quillvane')).mode & 0o777, 0o700);

    await panel.dragRailGrip(rail, [10, 40, 80, 120]);
    const moved = await panel.waitForGeometry('the dragged rail', (g) => g.y === 64 + 120);
    assert.equal(moved.x + moved.width, SCREEN.width);
    const stored = await panel.exec(`return localStorage.getItem('qv-rail-offset');`);
    assert.equal(stored, '184');
    // Away from the rail so nothing expands on the way out.
    await panel.xdotool('mousemove', '100', '900');
    await sleep(300);
    await panel.close({ keepHome: true });

    panel = await Panel.launch({ home });
    await panel.waitForGeometry('the rail where it was left', (g) => g.width === 34 && g.y === 184);
  } finally {
    await panel.close({ keepHome: true });
    rmSync(home, { recursive: true, force: true });
  }
});
