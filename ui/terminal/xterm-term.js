// The terminal emulator of a session: xterm.js with its fit add-on. Its style
// sheet is bundled into the page's one style sheet.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export function createXterm(host, options) {
  const term = new Terminal({ ...options, theme: { ...(options?.theme ?? {}) } });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  return { term, fit };
}
