// The page as this build assembles it: the shell and the views it has.
// Views and rail sources that later parts of the page provide plug in here.

import './shell/style.css';
import { setFaceProvider } from './shell/faces.js';
import { mountShell } from './shell/shell.js';
import { watchShape } from './shell/shape.js';
import { createUpdate } from './update/update.js';
import { createTerminal } from './terminal/index.js';
import { railFaces } from './terminal/rail-faces.js';
import { createTaskTracking } from './tracking/tasks.js';

/* global __QV_WEB_HOST__ */
export const WEB_HOST = typeof __QV_WEB_HOST__ === 'string' ? __QV_WEB_HOST__ : 'quillvane.app';

/** Mounts the page; `extra` adds or replaces shell options (test pages add rail actions). */
export function startPage(extra = {}) {
  setFaceProvider(railFaces);
  // The update action redraws the rail, which the shell owns.
  let shell = null;
  const update = createUpdate({ redraw: () => shell?.renderRail() });
  // The tracker's rows go to the terminal panel's tabs and the rail's mood.
  let terminal = null;
  const tracking = createTaskTracking({
    terminal: () => terminal,
    panelOwner: () => shell?.appFlags().panelOwner ?? null,
    redraw: () => shell?.renderRail(),
  });
  shell = mountShell({
    webHost: WEB_HOST,
    createTerminal: (ctx) => (terminal = createTerminal(ctx)),
    railActions: () => update.actions(),
    railActivity: () => tracking.railActivity(),
    ...extra,
  });
  watchShape();
  return shell;
}
