// The terminal panel's sessions as plain data: which sessions there are and
// in which order, their ids, which one is active, what each runs, its title,
// and how it is doing (off, idle, working, done, fail, or what its tracked
// row says). It also holds what the panel tells the back end about them
// (spawn, keys, size, kill, replay) and takes what the back end tells it
// (the running sessions, output, replays, exits).
//
// It draws nothing. The view (panel.js) hears its events: `added` (a session
// was made: give it a terminal), `rows` (the rail's rows changed) and
// `change` (redraw the header and tabs); and it routes output through the
// writer it is handed. Tests drive it with a recording writer and send.

import { safely, reported } from '../shell/safely.js';
import { SESSION_WORDS } from '../shell/status-words.js';
import { harnessByCmd, launchArgs } from '../shared/harness.js';
import { clip, statusText as statusTextOf } from './helpers.js';
import { lastSegment } from '../shell/text.js';
import { readSeatSessions, storeSeatSessions } from '../shared/storage.js';
import { createQuietWatch } from './output-writer.js';

export const QUIET_MS = 1200;
// A Shell launch types its prompt once the shell is ready: when its start-up
// output has settled for PROMPT_SETTLE_MS (a shell, or its prompt theme, may
// read or flush what reaches it before that), or PROMPT_READY_MAX_MS after
// the start when it prints nothing.
export const PROMPT_SETTLE_MS = 250;
export const PROMPT_READY_MAX_MS = 5000;
export const EXIT_LINE = '\r\n\x1b[2m[process exited — scroll away and back to restart]\x1b[0m\r\n';

function isObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/** Terminal bytes from an event's `data`: a list of numbers (or bytes); null when it is neither. */
function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (Array.isArray(data)) return new Uint8Array(data);
  return null;
}

function harnessLabel(cmd) {
  if (!cmd) return '';
  return harnessByCmd(cmd)?.label ?? '';
}

function updatedOf(t) {
  return typeof t.updated === 'number' && Number.isFinite(t.updated) ? t.updated : 0;
}

/** Whether a task is a session's: its panel id, or an id that starts with it and a point. */
function isRowOf(id, t) {
  return t.panelId === id || (typeof t.id === 'string' && t.id.startsWith(`${id}.`));
}

/** The task of a session: of its rows, the latest wins. */
function taskFor(id, tasks) {
  let best = null;
  for (const t of tasks) {
    if (isRowOf(id, t) && (best === null || updatedOf(t) > updatedOf(best))) best = t;
  }
  return best;
}

function shownDetail(s) {
  if (s.detail) return s.detail;
  if (s.state === 'working') return SESSION_WORDS.working;
  if (s.state === 'waiting') return SESSION_WORDS.waiting;
  return s.state || SESSION_WORDS.none;
}

/**
 * @param {object} o
 * @param {object} o.timers   setTimeout, clearTimeout
 * @param {Function} o.emit   bridge emit (a failure is reported, never thrown)
 * @param {{write(s, data)}} o.writer   takes a session's terminal output: bytes, its replay, the exit line
 * @param {Storage|null} [o.storage]   where the seat sessions are kept across page loads
 * @param {(seatDir: string) => {name, face}|null} [o.seatInfo]   a seat's current name and face
 * @param {(seatDir: string) => string} [o.avatarUrl]   a seat's avatar on the rail
 */
export function createSessionModel(o) {
  const timers = o.timers;
  const writer = o.writer;
  const storage = o.storage ?? null;

  /** @type {Map<string, object>} sessions in creation order */
  const sessions = new Map();
  /** Per-session bookkeeping that is not part of the record. */
  const inner = new WeakMap();
  const listeners = { added: [], rows: [], change: [] };
  let activeId = null;
  let counter = 1;
  let lastPublished = null;
  let destroyed = false;
  // Seat sessions as stored by the last page: written only once the running
  // sessions are known, so a reload does not forget them before they return.
  const storedSeats = readSeatSessions(storage);
  let seatsKnown = false;
  let lastSeatsKey = JSON.stringify([...storedSeats]);
  // The rows last handed in by the task list (those of this panel).
  let lastTasks = [];
  // A session's output going quiet for a while makes it idle.
  const quiet = createQuietWatch({ timers, quietMs: QUIET_MS, onQuiet: wentQuiet });

  function on(name, fn) {
    const list = listeners[name];
    list.push(fn);
    return () => {
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  }

  function tell(name, arg) {
    for (const fn of [...listeners[name]]) fn(arg);
  }

  /** Emits and forgets: a bridge that is gone drops the event. */
  function send(name, payload) {
    const label = `terminal: emit ${name}`;
    safely(label, () => Promise.resolve(o.emit(name, payload)).catch(reported(label)));
  }

  function extra(s) {
    return inner.get(s);
  }

  // ---- Ids and order ----

  function bumpCounter(id) {
    const m = /^panel-(\d+)$/.exec(id);
    if (!m) return;
    const n = Number(m[1]);
    if (Number.isSafeInteger(n) && n + 1 > counter) counter = n + 1;
  }

  function freshId() {
    let id;
    do {
      id = `panel-${counter}`;
      counter += 1;
    } while (sessions.has(id));
    return id;
  }

  /** Moves a draft out of the way of a restored session that has its id; it keeps its place. */
  function rekeyDraft(s, takenId) {
    bumpCounter(takenId);
    const id = freshId();
    const order = [...sessions.entries()];
    sessions.clear();
    for (const [k, v] of order) sessions.set(k === s.id ? id : k, v);
    if (activeId === s.id) activeId = id;
    s.id = id;
  }

  function createSession({ id, committed = false, spawned = false } = {}) {
    if (typeof id === 'string' && sessions.has(id)) return sessions.get(id);
    let sid;
    if (typeof id === 'string' && id !== '') {
      sid = id;
      bumpCounter(id);
    } else {
      sid = freshId();
    }
    const s = {
      id: sid,
      spawned: !!spawned,
      exited: false,
      state: 'off',
      detail: '',
      tracked: false,
      committed: !!committed,
      name: '',
      prompt: '',
      folderPath: '',
      agentCmd: 'claude',
      seatDir: '',
    };
    // replayDue: a restored session whose replay has not come yet.
    // closedRows: ids of tracked rows that ended with a run of this session
    // (its process exited): they no longer speak for it, whatever they say.
    inner.set(s, {
      closed: false,
      typeTimer: null,
      pendingPrompt: null,
      replayDue: false,
      closedRows: new Set(),
    });
    tell('added', s);
    sessions.set(sid, s);
    publish();
    return s;
  }

  function firstDraft() {
    for (const s of sessions.values()) if (!s.committed && !s.exited) return s;
    return null;
  }

  // ---- Names ----

  /** Names a session from its folder, who runs in it and a suffix (its prompt, say). */
  function nameSession(s, suffix = '') {
    const parts = [
      s.folderPath ? lastSegment(s.folderPath) : '',
      s.character || harnessLabel(s.agentCmd) || s.agentCmd || 'Shell',
      typeof suffix === 'string' ? suffix : '',
    ].filter((p) => p !== '');
    s.name = clip(parts.join(' · '));
  }

  /** A draft becomes a session of the rail. */
  function commit(s) {
    s.committed = true;
    publish();
  }

  // ---- Running ----

  function stopQuiet(s) {
    quiet.stop(s);
  }

  function wentQuiet(s) {
    if (!s.tracked && s.state === 'working' && !extra(s).closed) {
      s.state = 'idle';
      publish();
    }
  }

  function stopTyping(s) {
    const x = extra(s);
    if (x.typeTimer !== null) timers.clearTimeout(x.typeTimer);
    x.typeTimer = null;
    x.pendingPrompt = null;
  }

  /** Types a Shell launch's prompt `ms` from now, unless more output comes first. */
  function typePromptAfter(s, ms) {
    const x = extra(s);
    if (x.typeTimer !== null) timers.clearTimeout(x.typeTimer);
    x.typeTimer = timers.setTimeout(() => {
      x.typeTimer = null;
      const data = x.pendingPrompt;
      x.pendingPrompt = null;
      if (data !== null && !x.closed && s.spawned && !s.exited) send('pty-input', { id: s.id, data });
    }, ms);
  }

  /** Asks the back end to run a session in a terminal of `size` ({cols, rows}). */
  function spawn(s, size) {
    const x = extra(s);
    if (!x || x.closed || s.spawned || s.exited) return;
    s.spawned = true;
    // A new child: its output is its own, and an old run's replay that
    // comes late is not written over it.
    x.replayDue = false;
    const payload = { id: s.id, cols: size.cols, rows: size.rows };
    if (s.folderPath) payload.cwd = s.folderPath;
    if (s.agentCmd) payload.cmd = s.agentCmd;
    const args = Array.isArray(s.agentArgs) ? s.agentArgs : launchArgs(s.agentCmd, s.prompt);
    if (args.length > 0) payload.args = [...args];
    if (s.name) payload.label = s.name;
    send('pty-spawn', payload);
    if (!s.agentCmd && s.prompt) {
      stopTyping(s);
      x.pendingPrompt = `${s.prompt}\r`;
      typePromptAfter(s, PROMPT_READY_MAX_MS);
    }
    s.state = 'idle';
    publish();
  }

  /** An exited session runs again: until a row of its own turns up, its output tells its state. */
  function rerun(s) {
    s.exited = false;
    s.tracked = false;
    s.detail = '';
  }

  /** Keys typed into a session's terminal go to its process while it runs. */
  function input(s, data) {
    if (s.committed && s.spawned && !s.exited) send('pty-input', { id: s.id, data });
  }

  function resize(s, cols, rows) {
    send('pty-resize', { id: s.id, cols, rows });
  }

  /**
   * Ends a session: its process is killed and it leaves the list. Tells
   * whether it was the active one (none is active then) and the first
   * session left, the one to show instead.
   */
  function close(id) {
    const s = typeof id === 'string' ? sessions.get(id) : undefined;
    if (!s) return null;
    extra(s).closed = true;
    stopQuiet(s);
    stopTyping(s);
    send('pty-kill', { id: s.id });
    sessions.delete(s.id);
    const wasActive = activeId === s.id;
    if (wasActive) activeId = null;
    return { wasActive, next: sessions.values().next().value ?? null };
  }

  // ---- Back-end events ----

  function known(payload) {
    if (!isObject(payload) || typeof payload.id !== 'string') return null;
    return sessions.get(payload.id) ?? null;
  }

  function onOutput(payload) {
    const s = known(payload);
    if (!s) return;
    const bytes = bytesOf(payload.data);
    if (!bytes || bytes.length === 0) return;
    // Output that comes before a restored session's replay is in the replay.
    if (!extra(s).replayDue) writer.write(s, bytes);
    // The shell is still starting: its prompt waits until this settles.
    if (extra(s).pendingPrompt !== null) typePromptAfter(s, PROMPT_SETTLE_MS);
    if (s.tracked) return;
    quiet.touch(s);
    // Only the first event of a burst changes what the rail shows.
    if (s.state !== 'working') {
      s.state = 'working';
      publish();
    }
  }

  function onExit(payload) {
    const s = known(payload);
    if (!s) return;
    s.exited = true;
    s.spawned = false;
    stopQuiet(s);
    stopTyping(s);
    const code = payload.code;
    s.state = code === null || code === undefined || code === 0 ? 'done' : 'fail';
    // The rows of this run end with it: a command it was running when it
    // exited (the shell's own "exit") never reports its end.
    s.detail = '';
    closeRowsOf(s, lastTasks);
    writer.write(s, EXIT_LINE);
    publish();
  }

  /**
   * Takes the back end's running sessions (after a reload): each comes back
   * committed, in the order listed, and asks for its replay. The first one
   * becomes active when none is; the view shows it.
   */
  function onList(payload) {
    const list = isObject(payload) && Array.isArray(payload.sessions) ? payload.sessions : [];
    for (const info of list) {
      if (!isObject(info) || typeof info.id !== 'string' || info.id === '') continue;
      const existing = sessions.get(info.id);
      if (existing) {
        // A running or restored session is kept as it is; only a draft that
        // happens to hold the id (created before this answer came) steps aside.
        if (existing.committed || existing.spawned || existing.exited) continue;
        rekeyDraft(existing, info.id);
      }
      const exited = info.exited === true;
      const s = createSession({ id: info.id, committed: true, spawned: !exited });
      s.exited = exited;
      if (typeof info.label === 'string' && info.label !== '') s.name = info.label;
      if (typeof info.cmd === 'string') s.agentCmd = info.cmd;
      const seat = storedSeats.get(info.id);
      if (seat) {
        s.seatDir = seat.dir;
        s.character = seat.character;
        if (seat.name) s.name = seat.name;
      }
      s.state = exited ? 'done' : 'idle';
      extra(s).replayDue = true;
      send('pty-replay', { id: s.id });
      if (activeId === null) activeId = s.id;
    }
    seatsKnown = true;
  }

  // The back end sends a replay in step with the output: it holds every byte
  // sent before it and none sent after, so it is written once, and the
  // output after it follows it.
  function onReplay(payload) {
    const s = known(payload);
    if (!s) return;
    const x = extra(s);
    if (!x.replayDue) return;
    x.replayDue = false;
    const bytes = bytesOf(payload.data);
    if (bytes && bytes.length > 0) writer.write(s, bytes);
  }

  // ---- Tracked tasks ----

  function closeRowsOf(s, tasks) {
    const closed = extra(s).closedRows;
    for (const t of tasks) if (isRowOf(s.id, t) && typeof t.id === 'string') closed.add(t.id);
  }

  function updateTrackedTasks(tasks) {
    const list = Array.isArray(tasks) ? tasks.filter(isObject) : [];
    lastTasks = list;
    let changed = false;
    for (const s of sessions.values()) {
      // An exited session keeps its done or fail, and the rows it had are
      // closed with it (a row that turns up late included).
      if (s.exited) {
        closeRowsOf(s, list);
        continue;
      }
      const closed = extra(s).closedRows;
      const t = taskFor(s.id, closed.size ? list.filter((r) => !closed.has(r.id)) : list);
      if (!t) continue;
      s.tracked = true;
      // The row tells the state from now on: output going quiet says nothing
      // about a command that runs without printing.
      stopQuiet(s);
      if (t.kind !== 'agent' && typeof t.label === 'string' && t.label !== '' && t.label !== s.name) {
        const name = clip(t.label);
        if (name !== s.name) {
          s.name = name;
          changed = true;
        }
      }
      if (typeof t.state === 'string' && t.state !== '' && t.state !== s.state) {
        s.state = t.state;
        changed = true;
      }
      const detail = statusTextOf(t);
      if (detail !== s.detail) {
        s.detail = detail;
        changed = true;
      }
      if (!s.committed) {
        s.committed = true;
        changed = true;
      }
    }
    if (changed) publish();
  }

  // ---- Publishing ----

  function avatarUrlOf(s) {
    if (!s.seatDir) return '';
    const url = safely('terminal: avatarUrl slot', () => o.avatarUrl?.(s.seatDir));
    return typeof url === 'string' ? url : '';
  }

  /** A seat session follows its seat: a rename retitles it, a new face shows. */
  function followSeat(s) {
    if (!s.seatDir) return;
    const info = safely('terminal: seatInfo slot', () => o.seatInfo?.(s.seatDir));
    if (!info || typeof info.name !== 'string' || info.name === '') return;
    if (info.name !== s.character) {
      const parts = s.name.split(' · ');
      const i = s.character ? parts.indexOf(s.character) : -1;
      if (i >= 0) parts[i] = info.name;
      s.name = clip(parts.join(' · '));
      s.character = info.name;
    }
    if (typeof info.face === 'string') s.characterFace = info.face;
  }

  function storeSeats() {
    if (!seatsKnown) return;
    const map = new Map();
    for (const s of sessions.values()) {
      if (s.committed && s.seatDir) map.set(s.id, { dir: s.seatDir, character: s.character || '', name: s.name });
    }
    const key = JSON.stringify([...map]);
    if (key === lastSeatsKey) return;
    lastSeatsKey = key;
    storeSeatSessions(storage, map);
  }

  /** The rail's rows: the committed sessions, in order, numbered from 1. */
  function sessionList() {
    const list = [];
    for (const s of sessions.values()) {
      if (!s.committed) continue;
      followSeat(s);
      const pos = list.length + 1;
      list.push({
        id: s.id,
        label: String(pos),
        name: s.name || `Terminal ${pos}`,
        character: s.character || '',
        characterFace: s.characterFace || '',
        avatarUrl: avatarUrlOf(s),
        agent: s.agentCmd || '',
        state: s.state,
        detail: shownDetail(s),
        active: s.id === activeId,
      });
    }
    return list;
  }

  /** Tells the view what changed; `rows` is heard only when the rail's rows really changed. */
  function publish() {
    if (destroyed) return;
    const list = sessionList();
    const key = JSON.stringify(list);
    if (key !== lastPublished) {
      lastPublished = key;
      tell('rows', list);
    }
    storeSeats();
    tell('change', list);
  }

  return {
    on,
    create: createSession,
    get: (id) => sessions.get(id) ?? null,
    has: (id) => sessions.has(id),
    ids: () => [...sessions.keys()],
    all: () => [...sessions.values()],
    first: () => sessions.values().next().value ?? null,
    firstDraft,
    activeId: () => activeId,
    /** Makes a session the active one (the view shows it and publishes). */
    setActive(id) {
      if (sessions.has(id)) activeId = id;
    },
    nameSession,
    commit,
    spawn,
    rerun,
    input,
    resize,
    close,
    output: onOutput,
    exit: onExit,
    list: onList,
    replay: onReplay,
    askList: () => send('pty-list', {}),
    updateTrackedTasks,
    rows: sessionList,
    publish,
    /** Whether a session was closed (or the model destroyed): its timers no longer act. */
    closed: (s) => extra(s)?.closed !== false,
    destroy() {
      destroyed = true;
      for (const s of sessions.values()) {
        extra(s).closed = true;
        stopQuiet(s);
        stopTyping(s);
      }
      quiet.dispose();
    },
  };
}
