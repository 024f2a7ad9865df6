// The board's requests and task operations. The task list lives in the
// folder's Tasks.json, which agents working in that folder write too, so every
// operation reads the file afresh, changes its copy and writes it back; none
// writes from what the screen shows. Operations on one folder run one after
// another, and a list that could not be read is never written back.

import { emit as bridgeEmit, subscriptions } from '../shell/bridge.js';
import { reported, safely } from '../shell/safely.js';
import { drawList } from './list.js';

export const LAST_COMBO_KEY = 'qv-ask-last-combo';
export const PICK_A_FOLDER = 'Pick a folder';
export const NEXT_STATUS = Object.freeze({ todo: 'doing', doing: 'done', done: 'todo' });

/** Every run of white space collapsed to one blank, the ends trimmed. */
export function collapse(text) {
  return String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

/** The stored text as a task list: empty text is an empty list; anything but an array is null. */
export function parseTasks(text) {
  if (text === '' || text === undefined || text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/** The list for display: a text that is not a list shows as empty. */
export function parseList(text) {
  return parseTasks(text) ?? [];
}

/** One more than the largest id taken as a number (an id that is not one counts as 0). */
export function nextId(list) {
  let max = 0;
  for (const t of list) {
    const n = Number(t && typeof t === 'object' ? t.id : undefined);
    const v = Number.isFinite(n) ? n : 0;
    if (v > max) max = v;
  }
  return max + 1;
}

/** The text Tasks.json holds: two-space indentation, no final line feed. */
export function tasksText(list) {
  return JSON.stringify(list, null, 2);
}

function isTask(t) {
  return !!t && typeof t === 'object' && !Array.isArray(t);
}

function errorMessage(err) {
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

/**
 * @param {object} o
 * @param {() => boolean} o.enabled   the board is on ("app-version" said boardFiles)
 * @param {Function} [o.emit]         the bridge's emit
 * @param {Function} [o.listen]       the bridge's listen (for the subscriptions)
 * @param {() => Storage|null} [o.storage]
 * @param {() => Date} [o.now]
 * @param {Document} [o.doc]
 */
export function createBoard(o) {
  const emit = o.emit ?? bridgeEmit;
  const enabledFn = o.enabled ?? (() => false);
  const now = o.now ?? (() => new Date());
  const storage = o.storage ?? (() => safely('board: storage', () => window.localStorage, null));

  let counter = 0;
  const pendingFiles = new Map();
  const pendingSynth = new Map();
  const progress = new Map();
  const queues = new Map();
  let listening = null;

  const enabled = () => safely('board: enabled', () => enabledFn() === true, false) === true;

  /** Listeners are placed on first use, so a page without a bridge is not disturbed. */
  function ready() {
    if (listening) return listening;
    const subs = subscriptions('board', o.listen ? { listen: o.listen } : undefined);
    listening = Promise.all([
      subs.hear('board-file-result', (p) => {
        const id = p?.id;
        if (typeof id !== 'string' || !pendingFiles.has(id)) return;
        const done = pendingFiles.get(id);
        pendingFiles.delete(id);
        done(p ?? {});
      }),
      subs.hear('board-synthesize-progress', (p) => {
        const cb = typeof p?.id === 'string' ? progress.get(p.id) : undefined;
        if (cb && typeof p.label === 'string' && p.label !== '') safely('board: progress', () => cb(p.label));
      }),
      subs.hear('board-synthesize-result', (p) => {
        const id = p?.id;
        if (typeof id !== 'string' || !pendingSynth.has(id)) return;
        const done = pendingSynth.get(id);
        pendingSynth.delete(id);
        progress.delete(id);
        done(p ?? {});
      }),
    ]);
    return listening;
  }

  /** One request to the back end; resolves with its reply (no time limit). */
  async function fileRequest(op, fields) {
    await ready();
    counter += 1;
    const id = `board-${counter}`;
    return new Promise((resolve) => {
      pendingFiles.set(id, resolve);
      let sent;
      try {
        sent = Promise.resolve(emit(`board-file-${op}`, { ...fields, id }));
      } catch (err) {
        sent = Promise.reject(err);
      }
      sent.catch((err) => {
        if (!pendingFiles.has(id)) return;
        pendingFiles.delete(id);
        resolve({ ok: false, error: errorMessage(err) });
      });
    });
  }

  /** The folder's list, or why it cannot be had: {ok, list} or {ok: false, error}. */
  async function loadList(folder) {
    const reply = await fileRequest('load', { path: folder, kind: 'tasks' });
    if (reply?.ok !== true) {
      return { ok: false, error: `Tasks.json could not be read${reply?.error ? `: ${reply.error}` : ''}` };
    }
    const text = typeof reply.content === 'string' ? reply.content : '';
    const list = parseTasks(text);
    if (!list) return { ok: false, error: 'Tasks.json does not hold a list' };
    return { ok: true, list };
  }

  /** The text for display: empty when there is no folder or the load failed. */
  async function loadText(folder) {
    if (!folder) return '';
    const reply = await fileRequest('load', { path: folder, kind: 'tasks' });
    return reply?.ok === true && typeof reply.content === 'string' ? reply.content : '';
  }

  /** Writes the list back: {ok} or {ok: false, error} with the back end's reason. */
  async function saveList(folder, list) {
    const reply = await fileRequest('save', { path: folder, kind: 'tasks', content: tasksText(list) });
    if (reply?.ok === true) return { ok: true };
    return { ok: false, error: `Tasks.json could not be saved${reply?.error ? `: ${reply.error}` : ''}` };
  }

  /** Runs `fn` after every earlier operation on the same folder. */
  function serial(folder, fn) {
    const before = queues.get(folder) ?? Promise.resolve();
    const run = before.then(fn);
    const tail = run.catch(reported(`board: operation on ${folder}`));
    queues.set(folder, tail);
    tail.then(() => {
      if (queues.get(folder) === tail) queues.delete(folder);
    });
    return run;
  }

  /** Adds a task at the front. Gives {ok, error?}; nothing is written when the list could not be read. */
  function capture(folder, text) {
    const title = collapse(text);
    if (!title || !enabled() || !folder) return Promise.resolve({ ok: false });
    return serial(folder, async () => {
      const loaded = await loadList(folder);
      if (!loaded.ok) return { ok: false, error: `${loaded.error}; the to-do was not saved` };
      const list = loaded.list;
      list.unshift({ id: nextId(list), title, status: 'todo', createdBy: 'user', notes: [] });
      const saved = await saveList(folder, list);
      return saved.ok ? saved : { ok: false, error: `${saved.error}; the to-do was not saved` };
    });
  }

  /** Advances the status of the first task with that id (same type and value). */
  function cycle(folder, id) {
    if (!enabled() || !folder || id === undefined || id === null) return Promise.resolve({ ok: false });
    return serial(folder, async () => {
      const loaded = await loadList(folder);
      if (!loaded.ok) return { ok: false, error: loaded.error };
      const task = loaded.list.find((t) => isTask(t) && t.id === id);
      if (!task) return { ok: false };
      task.status = NEXT_STATUS[task.status] ?? 'todo';
      return saveList(folder, loaded.list);
    });
  }

  /** Renames every task with that id, or removes them when the text is blank. */
  function edit(folder, id, text) {
    if (!enabled() || !folder || id === undefined || id === null) return Promise.resolve({ ok: false });
    const title = collapse(text);
    return serial(folder, async () => {
      const loaded = await loadList(folder);
      if (!loaded.ok) return { ok: false, error: `${loaded.error}; the change was not saved` };
      let list = loaded.list;
      if (title) {
        for (const t of list) if (isTask(t) && t.id === id) t.title = title;
      } else {
        list = list.filter((t) => !(isTask(t) && t.id === id));
      }
      const saved = await saveList(folder, list);
      return saved.ok ? saved : { ok: false, error: `${saved.error}; the change was not saved` };
    });
  }

  /**
   * Appends a note; gives the updated task, or nothing. Why it gave nothing
   * goes to `onError` (the note is then not stored).
   */
  function addNote(folder, id, text, onError) {
    const body = String(text ?? '').trim();
    if (!body || !enabled() || !folder || id === undefined || id === null) return Promise.resolve(undefined);
    const fail = (error) => {
      if (typeof onError === 'function') safely('board: note error', () => onError(error));
      return undefined;
    };
    return serial(folder, async () => {
      const loaded = await loadList(folder);
      if (!loaded.ok) return fail(`${loaded.error}; the note was not saved`);
      const task = loaded.list.find((t) => isTask(t) && t.id === id);
      if (!task) return undefined;
      if (!Array.isArray(task.notes)) task.notes = [];
      task.notes.push({ at: now().toISOString(), by: 'user', text: body });
      const saved = await saveList(folder, loaded.list);
      return saved.ok ? task : fail(`${saved.error}; the note was not saved`);
    });
  }

  function defaultAgent() {
    const raw = safely('board: last combo', () => storage()?.getItem(LAST_COMBO_KEY), null);
    let cmd;
    try {
      cmd = JSON.parse(raw ?? '{}')?.cmd;
    } catch {
      return 'claude';
    }
    return typeof cmd === 'string' && cmd !== '' && cmd !== 'codex' ? cmd : 'claude';
  }

  /** Starts the synthesis job on the folder's TODO.md; gives its result. */
  async function synthesize(folder, agent, onProgress) {
    if (!enabled() || !folder) return { ok: false, error: PICK_A_FOLDER };
    await ready();
    counter += 1;
    const id = `synth-${counter}`;
    return new Promise((resolve) => {
      pendingSynth.set(id, resolve);
      if (typeof onProgress === 'function') progress.set(id, onProgress);
      const payload = { path: folder, agent: typeof agent === 'string' && agent !== '' ? agent : defaultAgent(), id };
      let sent;
      try {
        sent = Promise.resolve(emit('board-synthesize', payload));
      } catch (err) {
        sent = Promise.reject(err);
      }
      sent.catch((err) => {
        if (!pendingSynth.has(id)) return;
        pendingSynth.delete(id);
        progress.delete(id);
        resolve({ ok: false, error: errorMessage(err) });
      });
    });
  }

  /**
   * Draws the folder's list into `listEl`. Only the latest render of an
   * element draws, and only while it still shows that folder.
   */
  function render(listEl, folder, options = {}) {
    const doc = listEl.ownerDocument ?? o.doc ?? document;
    if (!enabled()) {
      listEl.hidden = true;
      safely('board: onEmpty', () => options.onEmpty?.(true));
      return Promise.resolve();
    }
    listEl.hidden = false;
    const path = typeof folder === 'string' ? folder : '';
    listEl.dataset.boardPath = path;
    const token = {};
    listEl._boardRender = token;
    if (!path) {
      const { onPlay, onExit, onEmpty } = options;
      drawList(listEl, '', { onPlay, onExit, onEmpty }, doc);
      return Promise.resolve();
    }
    return loadText(path).then((text) => {
      if (listEl._boardRender !== token || listEl.dataset.boardPath !== path) return;
      drawList(listEl, text, options, doc);
    });
  }

  function focusFirst(listEl) {
    const focus = listEl?._boardFocus;
    if (typeof focus !== 'function') return false;
    return focus(0) === true;
  }

  return { enabled, render, capture, edit, cycle, addNote, synthesize, focusFirst, loadText };
}
