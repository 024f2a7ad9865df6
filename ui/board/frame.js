// The board inside a draft's compose bar: the status line and the "Todo"
// section below the form, the capture from the prompt (the Create to-do
// button and Cmd/Ctrl+Enter), and the list's callbacks. The board's folder is
// the selected staff seat's working folder (its scope, else its own folder).

import { el } from '../shell/dom.js';
import { reported, safely } from '../shell/safely.js';
import { openTaskNotes } from './notes.js';

export const PICK_A_SEAT = 'Pick a staff agent first';
export const STATUS_MS = 1400;
export const ERROR_STATUS_MS = 4000;

/** The board folder of a seat record: its `scope` when set, else its `dir`; none without a seat. */
export function seatFolder(seat) {
  if (!seat || typeof seat !== 'object') return '';
  if (typeof seat.scope === 'string' && seat.scope !== '') return seat.scope;
  return typeof seat.dir === 'string' ? seat.dir : '';
}

/**
 * Fills `bar.boardEl` and gives the compose bar its board part.
 * @param {object} bar     the compose bar (ui/terminal/compose.js)
 * @param {object} board   the board's interface object
 * @param {object} o       seat() → the selected seat or null; onSeatChange(fn) → unsubscribe;
 *                         closeOverlays() → closes the tool-connection modal when the notes open;
 *                         timers {setTimeout, clearTimeout}
 */
export function composeBoard(bar, board, o = {}) {
  const boardEl = bar.boardEl;
  const doc = boardEl.ownerDocument;
  const win = doc.defaultView;
  const timers = o.timers ?? { setTimeout: (fn, ms) => win.setTimeout(fn, ms), clearTimeout: (t) => win.clearTimeout(t) };

  const status = el('div', 'term-board-status', '', doc);
  status.hidden = true;
  const scroll = el('div', 'term-board-list', '', doc);
  const section = el('div', 'term-board-todos-section', '', doc);
  section.hidden = true;
  const header = el('div', 'term-board-apps-header', '', doc);
  header.append(el('span', 'term-board-apps-title', 'Todo', doc));
  const listEl = el('div', 'term-board-todos', '', doc);
  section.append(header, listEl);
  scroll.append(section);
  boardEl.append(status, scroll);

  let disposed = false;
  let capturing = false;
  let lastFolder = null;
  let statusTimer = null;

  const folder = () => seatFolder(safely('board: selected seat', () => o.seat?.(), null));
  const on = () => !!board && safely('board: enabled', () => board.enabled(), false) === true;

  function say(text, ms) {
    if (statusTimer !== null) timers.clearTimeout(statusTimer);
    statusTimer = null;
    status.textContent = text;
    status.hidden = text === '';
    if (text !== '' && ms) {
      statusTimer = timers.setTimeout(() => {
        statusTimer = null;
        say('');
      }, ms);
    }
  }

  function report(result) {
    if (result && typeof result.error === 'string' && result.error !== '') say(result.error, ERROR_STATUS_MS);
  }

  const options = {
    onPlay: (title) => {
      const cmd = safely('board: harness', () => bar.selectedHarness?.()?.cmd, undefined);
      bar.startPrompt({ prompt: title, folderPath: folder(), agentCmd: cmd, launch: true });
    },
    onExit: () => bar.inputMode(),
    onEdit: (id, title) => {
      const f = folder();
      board.edit(f, id, title).then(report).then(render, reported('board: edit'));
    },
    onCycle: (id) => {
      const f = folder();
      board.cycle(f, id).then(report).then(render, reported('board: cycle'));
    },
    onOpenNotes: (task) => {
      const f = folder();
      const card = boardEl.closest('.term-card') ?? doc.body;
      openTaskNotes(task, {
        card,
        closeOverlays: o.closeOverlays,
        onAddNote: async (text) => {
          const updated = await board.addNote(f, task?.id, text, (error) => say(error, ERROR_STATUS_MS));
          if (!disposed && folder() === f) render();
          return updated;
        },
      });
    },
    onEmpty: (empty) => {
      section.hidden = empty;
    },
  };

  function render() {
    if (disposed || !board) return Promise.resolve();
    lastFolder = folder();
    return Promise.resolve(safely('board: render', () => board.render(listEl, lastFolder, options))).catch(
      reported('board: render'),
    );
  }

  /** Draws again when the seat's folder is not the one last drawn. */
  function refresh() {
    if (!disposed && folder() !== lastFolder) render();
  }

  async function capture() {
    if (disposed || capturing || !on()) return;
    const text = bar.prompt.value.trim();
    if (!text) return;
    const f = folder();
    if (!f) {
      say(PICK_A_SEAT, STATUS_MS);
      return;
    }
    capturing = true;
    try {
      // The prompt keeps its text until the to-do is stored: a refused
      // capture loses nothing, and the status line says why.
      const result = await board.capture(f, text);
      report(result);
      if (result?.ok === true && !disposed && bar.prompt.value.trim() === text) {
        bar.prompt.value = '';
        safely('board: lay out the prompt', () => bar.layout());
      }
      await render();
    } catch (err) {
      reported('board: capture')(err);
    } finally {
      capturing = false;
    }
  }

  const unsubscribe = safely('board: seat changes', () => o.onSeatChange?.(() => refresh()), null);

  render();

  return {
    enabled: on,
    capture,
    focusFirst: () => !!board && safely('board: focusFirst', () => board.focusFirst(listEl), false) === true,
    render,
    refresh,
    listEl,
    dispose() {
      disposed = true;
      if (statusTimer !== null) timers.clearTimeout(statusTimer);
      statusTimer = null;
      if (typeof unsubscribe === 'function') safely('board: stop hearing seat changes', unsubscribe);
    },
  };
}
