// A start prints nothing from GTK or GDK on standard error: not on a bare X
// server, not under a window manager, not with an XEmbed tray host (whose
// embedding of the tray icon once made GDK complain at every start).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Panel, waitFor } from './harness.mjs';

const run = promisify(execFile);

const TOOLKIT_LINE = /^.*\b(Gtk|Gdk|GLib|GLib-GObject|GdkPixbuf|Atk)-(CRITICAL|WARNING)\b.*$/gm;

const desktops = [
  ['a bare X server', {}],
  ['openbox', { wm: true }],
  ['openbox with a tray host', { wm: true, trayHost: true }],
  ['a tray host alone', { trayHost: true }],
];

for (const [name, options] of desktops) {
  test(`a start on ${name} prints no toolkit warning`, { timeout: 120_000 }, async () => {
    const panel = await Panel.launch(options);
    try {
      await waitFor('the page', () =>
        panel.exec(`return document.getElementById('rail-dots') !== null && !!window.__QUILLVANE__;`),
      );
      // The program's own start-up line comes after the tray is built and
      // the doors are attached: by then the tray host has embedded the icon.
      await waitFor('the start-up to be over', () => /update checks are off/.test(panel.driverLog));
      if (options.trayHost) {
        // The tray icon is a window of the program's class inside the tray
        // host's (nested deeper than the top-level windows).
        await waitFor('the tray icon to be embedded', async () => {
          const { stdout } = await run('xwininfo', ['-root', '-tree'], { env: panel.env });
          return /^ {6,}0x[0-9a-f]+ "[^"]*": \("quillvane" /m.test(stdout);
        });
      }
      // A round trip through the page after that, so what GDK would say
      // about the embedding has been said.
      await panel.exec('return true;');
      assert.deepEqual(panel.driverLog.match(TOOLKIT_LINE) ?? [], []);
      // The default build names no update host and says so once.
      assert.equal(panel.driverLog.match(/update checks are off/g)?.length, 1);
    } finally {
      await panel.close();
    }
  });
}
