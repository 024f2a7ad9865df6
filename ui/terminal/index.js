// The terminal view as the page mounts it: the panel with xterm.js terminals,
// the harness detection of this page, and a fresh draft whenever the last
// session is closed.

import { createXterm } from './xterm-term.js';
import { createDetection } from '../shared/harness.js';
import { createTerminalPanel } from './panel.js';
import { railFaces } from '../shared/rail-faces.js';
// After xterm.js's own sheet, so the panel's rules win.
import './terminal.css';

/**
 * The shell's terminal view. `extra` carries what other features plug into
 * the panel: `board` (the board's interface object) and `slots` (the parts of
 * the panel and its compose bar, see panel.js and compose.js).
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

/** The terminal's slots (the contract is at the top of ui/page.js). */
export function plug() {
  return { name: 'terminal', createTerminal, faces: railFaces };
}
