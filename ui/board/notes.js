// The task notes modal: a task's notes, oldest first, and a field to add one.
// Notes are written by people and agents; they go into the page as text.

import { dismissOnOutside } from '../shell/dismiss.js';
import { el } from '../shell/dom.js';
import { reported, safely } from '../shell/safely.js';
import { closeHarnessMenu } from '../shared/harness-menu.js';

let open = null;

/** The time of a note in the user's locale ("Dec 16, 5:29 PM"); empty when `at` is no time. */
export function noteTime(at, locale = undefined) {
  if (typeof at !== 'string' || at === '') return '';
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

function fillLog(log, notes, doc) {
  log.replaceChildren();
  if (!Array.isArray(notes) || notes.length === 0) {
    log.append(el('p', 'term-task-notes-empty', 'No notes yet.', doc));
    return;
  }
  for (const raw of notes) {
    const note = raw && typeof raw === 'object' ? raw : {};
    const block = el('div', 'term-task-note', '', doc);
    const head = el('div', 'term-task-note-head', '', doc);
    const by = note.by === 'user' ? 'You' : typeof note.by === 'string' && note.by !== '' ? note.by : 'agent';
    head.append(el('span', 'term-task-note-by', by, doc), el('span', 'term-task-note-at', noteTime(note.at), doc));
    const text = el('div', 'term-task-note-text', typeof note.text === 'string' ? note.text : '', doc);
    block.append(head, text);
    log.append(block);
  }
  log.scrollTop = log.scrollHeight;
}

/** Closes the open notes modal, if any. */
export function closeTaskNotes() {
  if (open) open();
}

/**
 * Opens the notes of `task` inside `card`. `onAddNote(text)` is awaited and
 * gives the updated task, or nothing; `closeOverlays()` closes the other
 * features' overlays (the tool-connection modal).
 */
export function openTaskNotes(
  task,
  { card, onAddNote, closeOverlays = () => {}, doc = card.ownerDocument, win = doc.defaultView } = {},
) {
  closeTaskNotes();
  // One overlay at a time: the seat menu and the tool-connection modal give way.
  safely('board: close the seat menu', () => closeHarnessMenu());
  safely('board: close other overlays', closeOverlays);

  const backdrop = el('div', 'term-staff-template-backdrop', '', doc);
  const modal = el('div', 'term-task-notes-modal', '', doc);
  modal.setAttribute('role', 'dialog');
  const header = el('div', 'term-task-notes-header', '', doc);
  const title = el('div', 'term-task-notes-title', typeof task?.title === 'string' ? task.title : '', doc);
  const close = el('button', 'term-task-notes-close', '×', doc);
  close.type = 'button';
  close.setAttribute('aria-label', 'Close');
  header.append(title, close);
  const log = el('div', 'term-task-notes-log', '', doc);
  const add = el('div', 'term-task-notes-add', '', doc);
  const input = el('input', 'term-task-notes-input', '', doc);
  input.type = 'text';
  input.placeholder = 'Add a note…';
  input.spellcheck = false;
  add.append(input);
  modal.append(header, log, add);
  fillLog(log, task?.notes, doc);
  card.append(backdrop, modal);

  let closed = false;
  let disarm = null;
  function dismiss() {
    if (closed) return;
    closed = true;
    disarm?.();
    modal.remove();
    backdrop.remove();
    if (open === dismiss) open = null;
  }
  open = dismiss;

  close.addEventListener('click', (e) => {
    e.stopPropagation();
    dismiss();
  });
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    const text = input.value.trim();
    if (!text || input.disabled) return;
    input.value = '';
    input.disabled = true;
    Promise.resolve()
      .then(() => onAddNote?.(text))
      .catch(reported('board: add a note'))
      .then((updated) => {
        input.disabled = false;
        if (closed) return;
        safely('board: focus the note field', () => input.focus());
        if (updated && typeof updated === 'object') fillLog(log, updated.notes, doc);
      });
  });

  // Armed after the click that opened the modal has finished; Escape goes no
  // further than the modal.
  disarm = dismissOnOutside(modal, dismiss, { doc, win, escape: 'stop' });
  const raf = win.requestAnimationFrame ?? ((fn) => win.setTimeout(fn, 16));
  raf(() => {
    if (!closed) safely('board: focus the note field', () => input.focus());
  });
  return { close: dismiss, modal, backdrop };
}
