// One folder's task list drawn into a list element: a row per task with its
// status marker, who added it, the title (renamed in place), the notes button
// and the play button. The list is drawn whole each time; every change goes
// back through the callbacks and the list is drawn anew from the file.
// Titles, names and notes come from agents and people: they go in as text.

import { el } from '../shell/dom.js';
import { safely } from '../shell/safely.js';
import { LINE_ICONS, svgIcon } from '../terminal/logos.js';

const ICONS = {
  sparkle: [['path', { d: 'M12 3c.6 4.6 2.4 6.4 7 7-4.6.6-6.4 2.4-7 7-.6-4.6-2.4-6.4-7-7 4.6-.6 6.4-2.4 7-7z' }]],
  person: [
    ['circle', { cx: 12, cy: 8, r: 3.5 }],
    ['path', { d: 'M5 20c.8-3.6 3.6-5.5 7-5.5s6.2 1.9 7 5.5' }],
  ],
  bubble: [['path', { d: 'M5 5.5h14a1.5 1.5 0 0 1 1.5 1.5v8.5a1.5 1.5 0 0 1-1.5 1.5h-8l-4.5 3.5V17H5a1.5 1.5 0 0 1-1.5-1.5V7A1.5 1.5 0 0 1 5 5.5z' }]],
};

/** A task's shown status: "doing" and "done" as they are, anything else "todo". */
export function shownStatus(task) {
  const s = task?.status;
  return s === 'doing' || s === 'done' ? s : 'todo';
}

/** An agent's task: `createdBy` is a non-empty text other than "user". */
export function byAgent(task) {
  const c = task?.createdBy;
  return typeof c === 'string' && c !== '' && c !== 'user';
}

export function noteCount(task) {
  return Array.isArray(task?.notes) ? task.notes.length : 0;
}

function collapse(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

function icon(name, cls, doc) {
  return svgIcon(ICONS[name] ?? LINE_ICONS[name] ?? [], cls, doc);
}

function parse(text) {
  if (text === '' || text === undefined || text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

/** Puts the caret after the title's last character. */
function caretToEnd(title, doc) {
  const win = doc.defaultView;
  const sel = win?.getSelection?.();
  if (!sel) return;
  const range = doc.createRange();
  range.selectNodeContents(title);
  range.collapse(false);
  sel.removeAllRanges();
  sel.addRange(range);
}

/**
 * Draws `text` (the stored Tasks.json) into `listEl`.
 * @param {object} o   onPlay(title), onExit(), onEdit(id, title), onCycle(id), onOpenNotes(task),
 *                     emptyLabel, onEmpty(isEmpty)
 */
export function drawList(listEl, text, o = {}, doc = listEl.ownerDocument) {
  const call = (name, ...args) => safely(`board: ${name}`, () => o[name]?.(...args));

  // Where the keyboard focus was, so the redraw can put it back.
  let hadFocus = false;
  let focusHandle = null;
  let focusIndex = -1;
  const active = doc.activeElement;
  if (active && listEl.contains(active)) {
    const row = active.closest('.board-task-row');
    if (row) {
      hadFocus = true;
      focusHandle = row.dataset.handle ?? null;
      focusIndex = [...listEl.querySelectorAll('.board-task-row')].indexOf(row);
    }
  }

  listEl.replaceChildren();
  listEl._boardFocus = null;
  listEl.removeAttribute('role');

  const list = parse(text);
  call('onEmpty', list.length === 0);
  if (list.length === 0) {
    if (hadFocus) call('onExit');
    if (o.emptyLabel) listEl.append(el('p', 'board-render-empty', o.emptyLabel, doc));
    return;
  }

  listEl.setAttribute('role', 'listbox');
  const titles = [];
  const focusAt = (i) => {
    const title = titles[i];
    if (!title) return false;
    safely('board: focus a title', () => {
      title.focus({ preventScroll: false });
      caretToEnd(title, doc);
    });
    return true;
  };
  listEl._boardFocus = focusAt;

  list.forEach((raw, index) => {
    const task = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    const status = shownStatus(task);
    const done = status === 'done';
    const agent = byAgent(task);
    const titleText = typeof task.title === 'string' ? task.title : '';
    let lastTitle = titleText;
    const editable = typeof o.onEdit === 'function' && !done;

    const row = el('div', `board-task-row is-${status}`, '', doc);
    row.setAttribute('role', 'option');
    row.dataset.handle = String(task.id);

    const leading = el('div', 'board-task-leading', '', doc);
    const marker = el('span', 'board-task-marker', done ? '✓' : '', doc);
    if (status === 'doing') marker.classList.add('is-dot');
    if (status === 'todo') marker.classList.add('is-circle');
    marker.title = `${status} — click to advance`;
    marker.setAttribute('role', 'button');
    marker.setAttribute('aria-label', `Status: ${status}, click to advance`);
    // A click on the marker leaves the keyboard focus where it is, so the
    // redraw after the cycle can put it back on this task.
    marker.addEventListener('mousedown', (e) => e.preventDefault());
    marker.addEventListener('click', (e) => {
      e.stopPropagation();
      call('onCycle', task.id);
    });

    const badge = el('span', `board-task-createdby${agent ? ' is-agent' : ''}`, '', doc);
    const who = agent ? `Added by ${task.createdBy}` : 'Added by you';
    badge.title = who;
    badge.setAttribute('aria-label', who);
    badge.append(icon(agent ? 'sparkle' : 'person', 'board-task-createdby-icon', doc));
    leading.append(marker, badge);

    const main = el('div', 'board-task-main', '', doc);
    const title = el('div', 'board-task-title', titleText, doc);
    title.spellcheck = false;
    if (editable) {
      title.setAttribute('contenteditable', 'plaintext-only');
      title.tabIndex = 0;
    } else {
      title.tabIndex = -1;
    }
    main.append(title);
    titles.push(title);

    title.addEventListener('keydown', (e) => {
      if (e.isComposing) return;
      const key = e.key;
      if (key !== 'ArrowDown' && key !== 'ArrowUp' && key !== 'Enter' && key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      if (key === 'ArrowDown') {
        focusAt(index + 1);
      } else if (key === 'ArrowUp') {
        if (index === 0) call('onExit');
        else focusAt(index - 1);
      } else if (key === 'Enter') {
        const next = collapse(title.textContent);
        if (!next) {
          lastTitle = '';
          call('onEdit', task.id, '');
          return;
        }
        if (editable && next !== lastTitle) {
          lastTitle = next;
          call('onEdit', task.id, next);
        }
        if (!done) call('onPlay', next);
      } else {
        title.textContent = lastTitle;
        call('onExit');
      }
    });
    if (editable) {
      title.addEventListener('blur', () => {
        // A title taken out by a redraw is not an edit.
        if (!title.isConnected) return;
        const next = collapse(title.textContent);
        if (next === lastTitle) return;
        lastTitle = next;
        call('onEdit', task.id, next);
      });
    }

    const trailing = el('div', 'board-task-trailing', '', doc);
    const count = noteCount(task);
    const notesBtn = el('button', 'board-task-notes-toggle', '', doc);
    notesBtn.type = 'button';
    const notesLabel = count > 0 ? `${count} notes` : 'Add a note';
    notesBtn.title = notesLabel;
    notesBtn.setAttribute('aria-label', notesLabel);
    notesBtn.append(icon('bubble', 'board-task-notes-icon', doc));
    if (count > 0) notesBtn.append(el('span', 'board-task-notes-count', String(count), doc));
    notesBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      call('onOpenNotes', raw);
    });
    trailing.append(notesBtn);

    if (!done) {
      const play = el('button', 'board-task-play', '', doc);
      play.type = 'button';
      play.title = 'Start in terminal';
      play.setAttribute('aria-label', `Start ${titleText} in terminal`);
      play.append(icon('enter', 'board-task-play-icon', doc));
      play.addEventListener('click', (e) => {
        e.stopPropagation();
        call('onPlay', collapse(title.textContent) || titleText);
      });
      trailing.append(play);
    }

    row.append(leading, main, trailing);
    listEl.append(row);
  });

  if (hadFocus) {
    const rows = [...listEl.querySelectorAll('.board-task-row')];
    let i = rows.findIndex((r) => r.dataset.handle === focusHandle);
    if (i < 0) i = Math.min(Math.max(focusIndex, 0), rows.length - 1);
    focusAt(i);
  }
}
