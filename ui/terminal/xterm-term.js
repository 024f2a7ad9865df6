// The terminal emulator of a session: xterm.js with its fit add-on. Its style
// sheet is bundled into the page's one style sheet.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { attachSelectionKeys } from './selection.js';
import { attachContextMenu } from './context-menu.js';

export function createXterm(host, options) {
  const term = new Terminal({ ...options, theme: { ...(options?.theme ?? {}) } });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  // As an add-on, it goes when the terminal is disposed.
  let detach = null;
  term.loadAddon({ activate: (t) => (detach = attachSelectionKeys(t, { host })), dispose: () => detach?.() });
  let detachMenu = null;
  term.loadAddon({ activate: (t) => (detachMenu = attachContextMenu(t, { host })), dispose: () => detachMenu?.() });
  return { term, fit };
}
