// The page as this build assembles it: the shell and the views it has.
// Views and rail sources that later parts of the page provide plug in here.

import './shell/style.css';
import { mountShell } from './shell/shell.js';

/* global __QV_WEB_HOST__ */
export const WEB_HOST = typeof __QV_WEB_HOST__ === 'string' ? __QV_WEB_HOST__ : 'quillvane.app';

/** Mounts the page; `extra` adds or replaces shell options (test pages add rail actions). */
export function startPage(extra = {}) {
  return mountShell({ webHost: WEB_HOST, ...extra });
}
