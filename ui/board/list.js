// One folder's task list drawn into a list element: a row per task with its
// status marker, who added it, the title (renamed in place), the notes button
// and the play button. Every change goes back through the callbacks and the
// list is drawn again from the file; a row whose task has not changed is
// kept as it is (its elements, its focus, its caret), so a save of one task
// redraws one row. The list's behaviour hangs on the list element itself,
// once, not on every row. Titles, names and notes come from agents and
// people: they go in as text.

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

function parse(text) {
  if (text === '' || text === undefined || text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

/** Icons are drawn once per document and cloned for each row. */
const iconCache = new WeakMap();
function icon(name, cls, doc) {
  let byDoc = iconCache.get(doc);
  if (!byDoc) iconCache.set(doc, (byDoc = new Map()));
  const key = `${name} ${cls}`;
  let proto = byDoc.get(key);
  if (!proto) byDoc.set(key, (proto = svgIcon(ICONS[name] ?? LINE_ICONS[name] ?? [], cls, doc)));
  return proto.cloneNode(true);
}

function node(doc, tag, className, text) {
  const n = doc.createElement(tag);
  n.className = className;
  if (text) n.textContent = text;
  return n;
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

/** A drawn row: its elements, the task it shows, where it stands now and its title as last known. */
function buildRow(raw, editable, doc) {
  const task = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const status = shownStatus(task);
  const done = status === 'done';
  const agent = byAgent(task);
  const titleText = typeof task.title === 'string' ? task.title : '';
  editable = editable && !done;

  const row = node(doc, 'div', `board-task-row is-${status}`);
  row.setAttribute('role', 'option');
  row.dataset.handle = String(task.id);

  const leading = node(doc, 'div', 'board-task-leading');
  const marker = node(
    doc,
    'span',
    `board-task-marker${status === 'doing' ? ' is-dot' : status === 'todo' ? ' is-circle' : ''}`,
    done ? '✓' : '',
  );
  marker.title = `${status} — click to advance`;
  marker.setAttribute('role', 'button');
  marker.setAttribute('aria-label', `Status: ${status}, click to advance`);

  const badge = node(doc, 'span', `board-task-createdby${agent ? ' is-agent' : ''}`);
  const who = agent ? `Added by ${task.createdBy}` : 'Added by you';
  badge.title = who;
  badge.setAttribute('aria-label', who);
  badge.append(icon(agent ? 'sparkle' : 'person', 'board-task-createdby-icon', doc));
  leading.append(marker, badge);

  const main = node(doc, 'div', 'board-task-main');
  const title = node(doc, 'div', 'board-task-title', titleText);
  title.spellcheck = false;
  if (editable) {
    title.setAttribute('contenteditable', 'plaintext-only');
    title.tabIndex = 0;
  } else {
    title.tabIndex = -1;
  }
  main.append(title);

  const trailing = node(doc, 'div', 'board-task-trailing');
  const count = noteCount(task);
  const notesBtn = node(doc, 'button', 'board-task-notes-toggle');
  notesBtn.type = 'button';
  const notesLabel = count > 0 ? `${count} notes` : 'Add a note';
  notesBtn.title = notesLabel;
  notesBtn.setAttribute('aria-label', notesLabel);
  notesBtn.append(icon('bubble', 'board-task-notes-icon', doc));
  if (count > 0) notesBtn.append(node(doc, 'span', 'board-task-notes-count', String(count)));
  trailing.append(notesBtn);

  if (!done) {
    const play = node(doc, 'button', 'board-task-play');
    play.type = 'button';
    play.title = 'Start in terminal';
    play.setAttribute('aria-label', `Start ${titleText} in terminal`);
    play.append(icon('enter', 'board-task-play-icon', doc));
    trailing.append(play);
  }

  row.append(leading, main, trailing);
  const entry = { row, title, raw, task, done, editable, titleText, lastTitle: titleText, index: 0, sig: '' };
  row._boardEntry = entry;
  return entry;
}

/** The list's one set of listeners, reading the latest drawing's state. */
function wire(listEl, state, doc) {
  const call = (name, ...args) => safely(`board: ${name}`, () => state.o[name]?.(...args));
  const entryOf = (target) => target?.closest?.('.board-task-row')?._boardEntry ?? null;

  // A click on the marker leaves the keyboard focus where it is, so the
  // redraw after the cycle can keep it on this task.
  listEl.addEventListener('mousedown', (e) => {
    if (e.target?.closest?.('.board-task-marker')) e.preventDefault();
  });
  listEl.addEventListener('click', (e) => {
    const part = e.target?.closest?.('.board-task-marker, .board-task-notes-toggle, .board-task-play');
    const entry = part && entryOf(part);
    if (!entry || !listEl.contains(part)) return;
    e.stopPropagation();
    if (part.classList.contains('board-task-marker')) call('onCycle', entry.task.id);
    else if (part.classList.contains('board-task-notes-toggle')) call('onOpenNotes', entry.raw);
    else call('onPlay', collapse(entry.title.textContent) || entry.titleText);
  });
  listEl.addEventListener('keydown', (e) => {
    const title = e.target?.closest?.('.board-task-title');
    const entry = title && entryOf(title);
    if (!entry || e.isComposing) return;
    const key = e.key;
    if (key !== 'ArrowDown' && key !== 'ArrowUp' && key !== 'Enter' && key !== 'Escape') return;
    e.stopPropagation();
    e.preventDefault();
    if (key === 'ArrowDown') {
      state.focusAt(entry.index + 1);
    } else if (key === 'ArrowUp') {
      if (entry.index === 0) call('onExit');
      else state.focusAt(entry.index - 1);
    } else if (key === 'Enter') {
      const next = collapse(title.textContent);
      if (!next) {
        entry.lastTitle = '';
        call('onEdit', entry.task.id, '');
        return;
      }
      if (entry.editable && next !== entry.lastTitle) {
        entry.lastTitle = next;
        call('onEdit', entry.task.id, next);
      }
      if (!entry.done) call('onPlay', next);
    } else {
      title.textContent = entry.lastTitle;
      call('onExit');
    }
  });
  listEl.addEventListener('focusout', (e) => {
    const title = e.target;
    if (!title?.classList?.contains('board-task-title')) return;
    const entry = entryOf(title);
    // A title taken out by a redraw is not an edit.
    if (!entry || !entry.editable || !title.isConnected || entry.row.parentNode !== listEl) return;
    const next = collapse(title.textContent);
    if (next === entry.lastTitle) return;
    entry.lastTitle = next;
    call('onEdit', entry.task.id, next);
  });
}

/**
 * Draws `text` (the stored Tasks.json) into `listEl`.
 * @param {object} o   onPlay(title), onExit(), onEdit(id, title), onCycle(id), onOpenNotes(task),
 *                     emptyLabel, onEmpty(isEmpty)
 */
export function drawList(listEl, text, o = {}, doc = listEl.ownerDocument) {
  let state = listEl._boardList;
  if (!state) {
    state = { o, entries: [], focusAt: () => false };
    state.focusAt = (i) => {
      const title = state.entries[i]?.title;
      if (!title) return false;
      safely('board: focus a title', () => {
        title.focus({ preventScroll: false });
        caretToEnd(title, doc);
      });
      return true;
    };
    listEl._boardList = state;
    wire(listEl, state, doc);
  }
  state.o = o;
  const call = (name, ...args) => safely(`board: ${name}`, () => o[name]?.(...args));

  // Where the keyboard focus was, so the redraw can put it back.
  let focusHandle = null;
  let focusIndex = -1;
  const active = doc.activeElement;
  const focusedRow = active && listEl.contains(active) ? active.closest('.board-task-row') : null;
  if (focusedRow) {
    focusHandle = focusedRow.dataset.handle ?? null;
    focusIndex = state.entries.findIndex((en) => en.row === focusedRow);
  }

  const list = parse(text);
  call('onEmpty', list.length === 0);
  if (list.length === 0) {
    state.entries = [];
    listEl.replaceChildren();
    listEl._boardFocus = null;
    listEl.removeAttribute('role');
    if (focusedRow) call('onExit');
    if (o.emptyLabel) listEl.append(node(doc, 'p', 'board-render-empty', o.emptyLabel));
    return;
  }

  // Rows whose task reads the same (and is drawn the same way) are kept.
  const editable = typeof o.onEdit === 'function';
  const spare = new Map();
  for (const en of state.entries) {
    const same = spare.get(en.sig);
    if (same) same.push(en);
    else spare.set(en.sig, [en]);
  }
  const entries = new Array(list.length);
  let kept = 0;
  for (let i = 0; i < list.length; i += 1) {
    const raw = list[i];
    const sig = `${editable ? 'e' : 'r'}${JSON.stringify(raw) ?? ''}`;
    const reuse = spare.get(sig);
    let en = reuse && reuse.length > 0 ? reuse.shift() : null;
    if (en) {
      kept += 1;
      en.raw = raw;
      // A title changed on screen but not saved goes back to the stored one,
      // unless it is being typed in now.
      if (en.title !== active && en.title.textContent !== en.titleText) {
        en.title.textContent = en.titleText;
        en.lastTitle = en.titleText;
      }
    } else {
      en = buildRow(raw, editable, doc);
      en.sig = sig;
    }
    en.index = i;
    entries[i] = en;
  }
  state.entries = entries;

  if (kept === 0) {
    const frag = doc.createDocumentFragment();
    for (const en of entries) frag.append(en.row);
    listEl.replaceChildren(frag);
  } else {
    const keep = new Set(entries.map((en) => en.row));
    for (const child of [...listEl.childNodes]) if (!keep.has(child)) child.remove();
    let cursor = listEl.firstChild;
    for (const en of entries) {
      if (en.row === cursor) cursor = cursor.nextSibling;
      else listEl.insertBefore(en.row, cursor);
    }
  }
  listEl.setAttribute('role', 'listbox');
  listEl._boardFocus = state.focusAt;

  // The focus stays where it is when its row was kept; otherwise it goes to
  // the row with the same id, or the one at the old position, or the last.
  if (focusedRow && !(listEl.contains(doc.activeElement) && doc.activeElement !== listEl)) {
    let i = entries.findIndex((en) => en.row.dataset.handle === focusHandle);
    if (i < 0) i = Math.min(Math.max(focusIndex, 0), entries.length - 1);
    state.focusAt(i);
  }
}
