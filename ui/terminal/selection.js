// Linux conventions of a terminal's selection: Ctrl+Shift+C copies it to the
// clipboard (Ctrl+C stays the interrupt), any selection is offered as the
// primary selection, and a middle click pastes the primary selection. The
// native side owns the X selections: "copy-text" offers a text, "paste-primary"
// asks for the primary selection's text, which comes back as "primary-text".

import { emitQuietly, listen } from '../shell/bridge.js';
import { report } from '../shell/safely.js';

// A selection dragged out with the mouse changes many times a second; the
// primary selection is offered once it has rested this long.
const PRIMARY_SETTLE_MS = 120;

export function isCopyKey(e) {
  return e.type === 'keydown' && e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && (e.code === 'KeyC' || e.key === 'C' || e.key === 'c');
}

/**
 * Where a text the native side sends back for a paste goes. The answer
 * (`event`) is heard once for the page, and the terminal that asked last gets
 * it. When the page cannot listen, that is reported (the paste would otherwise
 * do nothing without a trace) and the next paste tries again.
 */
export function createPasteReceiver(event) {
  let into = null;
  let hearing = null;
  const onText = (ev) => {
    const text = ev?.payload?.text;
    const term = into;
    into = null;
    if (term && typeof text === 'string' && text !== '') term.paste(text);
  };
  return {
    /** `term` asked for a paste: the next answer goes to it. */
    ask(term, hear) {
      into = term;
      if (hearing) return;
      try {
        hearing = Promise.resolve(hear(event, onText));
      } catch (err) {
        hearing = Promise.reject(err);
      }
      hearing.catch((err) => {
        hearing = null;
        report(`terminal: hear ${event}, so a paste is lost`, err);
      });
    },
    /** `term` is gone: an answer still to come goes nowhere. */
    forget(term) {
      if (into === term) into = null;
    },
  };
}

/** Whether a program in the terminal follows the mouse itself (its clicks are its own). */
export function mouseIsTheProgramsOwn(term) {
  const mode = term.modes?.mouseTrackingMode;
  return typeof mode === 'string' && mode !== 'none';
}

// The middle click's paste of the primary selection.
const primary = createPasteReceiver('primary-text');

/**
 * Wires the keys, the selection and the middle click of an xterm.js
 * terminal (its element `host`); returns the undo.
 */
export function attachSelectionKeys(term, { host = null, send = emitQuietly, hear = listen, timers = globalThis } = {}) {
  let settle = null;
  // The text last offered: xterm.js reports a selection again when the
  // screen scrolls under it, and offering it again would take the primary
  // selection back from the program the person selected in since.
  let offered = null;
  term.attachCustomKeyEventHandler((e) => {
    if (!isCopyKey(e)) return true;
    e.preventDefault?.();
    if (term.hasSelection()) send('copy-text', { text: term.getSelection(), target: 'clipboard' });
    return false;
  });
  const sub = term.onSelectionChange(() => {
    if (settle !== null) timers.clearTimeout(settle);
    settle = timers.setTimeout(() => {
      settle = null;
      if (!term.hasSelection()) {
        offered = null;
        return;
      }
      const text = term.getSelection();
      if (text === offered) return;
      offered = text;
      send('copy-text', { text, target: 'primary' });
    }, PRIMARY_SETTLE_MS);
  });
  // A middle click pastes the primary selection, unless the program in the
  // terminal follows the mouse itself. WebKit's own middle-click paste is
  // held back (it pastes what it last knew, not what the selection holds).
  const onMouseUp = (e) => {
    if (e.button !== 1) return;
    e.preventDefault();
    if (mouseIsTheProgramsOwn(term)) return;
    primary.ask(term, hear);
    send('paste-primary', {});
  };
  host?.addEventListener('mouseup', onMouseUp, true);
  return () => {
    if (settle !== null) timers.clearTimeout(settle);
    settle = null;
    sub.dispose();
    host?.removeEventListener('mouseup', onMouseUp, true);
    primary.forget(term);
  };
}
