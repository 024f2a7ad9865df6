// One folder's task list drawn into a list element: a row per task with its
// status marker, who added it, the title (renamed in place), the notes button
// and the play button. Every change goes back through the callbacks and the
// list is drawn again from the file; a row whose task has not changed is
// kept as it is (its elements, its focus, its caret), so a save of one task
// redraws one row. The list's behaviour hangs on the list element itself,
// once, not on every row. Titles, names and notes come from agents and
// people: they go in as text.

import { safely } from '../shell/safely.js';
import { LINE_ICONS, svgIcon } from '../shared/logos.js';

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

/**
 * The fixed part of a row of one kind (status, creator, editable, with
 * notes), built once per document: each row is a deep copy of it with its
 * own texts filled in, which costs far less than building it piece by piece.
 */
const protoCache = new WeakMap();
function rowProto(doc, status, agent, editable, withNotes) {
  let byDoc = protoCache.get(doc);
  if (!byDoc) protoCache.set(doc, (byDoc = new Map()));
  const key = `${status}|${agent}|${editable}|${withNotes}`;
  let proto = byDoc.get(key);
  if (proto) return proto;
  const done = status === 'done';
  proto = node(doc, 'div', `board-task-row is-${status}`);
  proto.setAttribute('role', 'option');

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
  if (!agent) {
    badge.title = 'Added by you';
    badge.setAttribute('aria-label', 'Added by you');
  }
  badge.append(icon(agent ? 'sparkle' : 'person', 'board-task-createdby-icon', doc));
  leading.append(marker, badge);

  const main = node(doc, 'div', 'board-task-main');
  const title = node(doc, 'div', 'board-task-title');
  title.spellcheck = false;
  if (editable) {
    title.setAttribute('contenteditable', 'plaintext-only');
    title.tabIndex = 0;
  } else {
    title.tabIndex = -1;
  }
  main.append(title);

  const trailing = node(doc, 'div', 'board-task-trailing');
  const notesBtn = node(doc, 'button', 'board-task-notes-toggle');
  notesBtn.type = 'button';
  if (!withNotes) {
    notesBtn.title = 'Add a note';
    notesBtn.setAttribute('aria-label', 'Add a note');
  }
  notesBtn.append(icon('bubble', 'board-task-notes-icon', doc));
  if (withNotes) notesBtn.append(node(doc, 'span', 'board-task-notes-count'));
  trailing.append(notesBtn);
  if (!done) {
    const play = node(doc, 'button', 'board-task-play');
    play.type = 'button';
    play.title = 'Start in terminal';
    play.append(icon('enter', 'board-task-play-icon', doc));
    trailing.append(play);
  }
  proto.append(leading, main, trailing);
  byDoc.set(key, proto);
  return proto;
}

/** A drawn row: its elements, the task it shows, where it stands now and its title as last known. */
function buildRow(raw, editable, doc) {
  const task = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const status = shownStatus(task);
  const done = status === 'done';
  const agent = byAgent(task);
  const titleText = typeof task.title === 'string' ? task.title : '';
  editable = editable && !done;
  const count = noteCount(task);

  const row = rowProto(doc, status, agent, editable, count > 0).cloneNode(true);
  row.dataset.handle = String(task.id);
  const [leading, main, trailing] = row.children;
  if (agent) {
    const badge = leading.lastChild;
    const who = `Added by ${task.createdBy}`;
    badge.title = who;
    badge.setAttribute('aria-label', who);
  }
  const title = main.firstChild;
  if (titleText) title.textContent = titleText;
  if (count > 0) {
    const notesBtn = trailing.firstChild;
    const notesLabel = `${count} notes`;
    notesBtn.title = notesLabel;
    notesBtn.setAttribute('aria-label', notesLabel);
    notesBtn.lastChild.textContent = String(count);
  }
  if (!done) trailing.lastChild.setAttribute('aria-label', `Start ${titleText} in terminal`);

  const entry = { row, title, raw, task, done, editable, titleText, lastTitle: titleText, index: 0, sig: '', typed: false };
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
      entry.typed = entry.lastTitle !== entry.titleText;
      call('onExit');
    }
  });
  listEl.addEventListener('input', (e) => {
    const entry = e.target?.classList?.contains('board-task-title') ? entryOf(e.target) : null;
    if (entry) entry.typed = true;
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

  // Rows whose task reads the same (and is drawn the same way) are kept:
  // first where they stand (the usual case: one task changed), then from
  // anywhere else in the old list.
  const editable = typeof o.onEdit === 'function';
  const old = state.entries;
  for (const en of old) en.used = false;
  const sigs = new Array(list.length);
  const entries = new Array(list.length);
  for (let i = 0; i < list.length; i += 1) {
    sigs[i] = `${editable ? 'e' : 'r'}${JSON.stringify(list[i]) ?? ''}`;
    const here = old[i];
    if (here && here.sig === sigs[i]) {
      here.used = true;
      entries[i] = here;
    }
  }
  let spare = null;
  let kept = 0;
  for (let i = 0; i < list.length; i += 1) {
    let en = entries[i];
    if (!en) {
      if (!spare) {
        spare = new Map();
        for (const o2 of old) {
          if (o2.used) continue;
          const same = spare.get(o2.sig);
          if (same) same.push(o2);
          else spare.set(o2.sig, [o2]);
        }
      }
      const reuse = spare.get(sigs[i]);
      en = reuse && reuse.length > 0 ? reuse.shift() : null;
      if (en) en.used = true;
    }
    if (en) {
      kept += 1;
      en.raw = list[i];
      // A title changed on screen but not saved goes back to the stored one,
      // unless it is being typed in now.
      if (en.typed && en.title !== active) {
        en.typed = false;
        en.title.textContent = en.titleText;
        en.lastTitle = en.titleText;
      }
    } else {
      en = buildRow(list[i], editable, doc);
      en.sig = sigs[i];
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
    // (A list with kept rows held rows only: the empty label goes with the
    // first drawing of a list that has tasks, which keeps none.)
    for (const en of old) if (!en.used) en.row.remove();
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
