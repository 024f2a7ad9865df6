// The terminal view as the page mounts it: the panel with xterm.js terminals,
// the harness detection of this page, and a fresh draft whenever the last
// session is closed.

import { createXterm } from './xterm-term.js';
import { createDetection } from './harness.js';
import { createTerminalPanel } from './panel.js';
// After xterm.js's own sheet, so the panel's rules win.
import './terminal.css';

/**
 * The shell's plug-in point. `extra` carries what later parts of the page add
 * (`board`, `slots`).
 */
export function createTerminal({ root }, extra = {}) {
  const detection = createDetection();
  let panel = null;
  panel = createTerminalPanel({
    root,
    createTerm: createXterm,
    detection,
    board: extra.board ?? null,
    slots: extra.slots ?? {},
    onEmpty: () => panel?.newSession({ silent: true }),
  });
  detection.ready.then(() => detection.requestList());
  return panel;
}
