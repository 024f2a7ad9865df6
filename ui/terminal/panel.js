// The terminal panel: one card with a header, a tab bar and a stage that holds
// one terminal per session. A session is a draft (it shows the compose bar)
// until it is launched; it then runs a harness on a pseudo-terminal of the back
// end, which streams its output here and takes its keys and size.
//
// The terminal emulator, the bridge, timers, size observation and storage are
// handed in, so the session logic runs the same against xterm.js in the page
// and against fakes in tests.

import { emit as bridgeEmit, listen as bridgeListen, subscriptions } from '../shell/bridge.js';
import { el } from '../shell/dom.js';
import { reported, safely } from '../shell/safely.js';
import { TERM_MIN_H, TERM_MIN_W } from '../shell/constants.js';
import { SESSION_WORDS } from '../shell/status-words.js';
import { storageOf } from '../shell/storage.js';
import { faceElement } from '../shell/character-faces.js';
import { createComposeBar } from './compose.js';
import { createDetection, harnessByCmd, installCommand, launchArgs } from './harness.js';
import { clip, lastSegment, statusText as statusTextOf } from './helpers.js';
import {
  NO_PROJECT,
  readAskFolders,
  readLastCombo,
  readSeatSessions,
  storeAskFolders,
  storeLastCombo,
  storeSeatSessions,
} from './storage.js';
import { createOutputWriter, createQuietWatch } from './output-writer.js';

export const TERM_OPTIONS = Object.freeze({
  fontFamily: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace',
  fontSize: 13,
  cursorBlink: true,
  allowProposedApi: true,
  theme: Object.freeze({ background: '#0e0f13', foreground: '#e6e6e6', cursor: '#9fd1a0' }),
});

export const QUIET_MS = 1200;
// A Shell launch types its prompt once the shell is ready: when its start-up
// output has settled for PROMPT_SETTLE_MS (a shell, or its prompt theme, may
// read or flush what reaches it before that), or PROMPT_READY_MAX_MS after
// the start when it prints nothing.
export const PROMPT_SETTLE_MS = 250;
export const PROMPT_READY_MAX_MS = 5000;
export const MAX_FOLDER_ENTRIES = 7; // "No project" and six saved folders
export const EXIT_LINE = '\r\n\x1b[2m[process exited — scroll away and back to restart]\x1b[0m\r\n';
// A terminal is fitted only to a host at least this big: below the room the
// smallest panel leaves it (less header, tab bar and padding), above what the
// window offers while it still changes size (the collapsed rail, or the rail
// with its label strip, before the web view has the size just applied).
// Fitted to that passing room, a restored terminal reflows its scrollback
// into a few columns, and the shell, told the size, redraws its prompt for it
// and then, at the real size, erases the rows that wrapped prompt took: the
// restored lines above it. The size observer fits once the real room comes.
const MIN_FIT = Object.freeze({ w: TERM_MIN_W - 80, h: TERM_MIN_H - 120 });

function defaultTimers(win) {
  return {
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (t) => win.clearTimeout(t),
    requestAnimationFrame: (fn) =>
      typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame(fn) : win.setTimeout(fn, 16),
    cancelAnimationFrame: (h) =>
      typeof win.cancelAnimationFrame === 'function' ? win.cancelAnimationFrame(h) : win.clearTimeout(h),
  };
}

function defaultObserveSize(win) {
  return (el, cb) => {
    if (typeof win.ResizeObserver !== 'function') return () => {};
    const ro = new win.ResizeObserver(() => cb());
    ro.observe(el);
    return () => ro.disconnect();
  };
}

function isObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/** Terminal bytes from an event's `data`: a list of numbers (or bytes); null when it is neither. */
function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (Array.isArray(data)) return new Uint8Array(data);
  return null;
}

/**
 * @param {object} o
 * @param {HTMLElement} o.root   the "term-panel" element
 * @param {(host: HTMLElement, options: object) => {term, fit}} o.createTerm   opens a terminal in host
 * @param {() => void} [o.onEmpty]   the last session was closed
 * @param {object} [o.board]   the board's interface object
 * @param {object} [o.slots]   the terminal slots other features fill (ui/page.js): those of the
 *   compose bar (compose.js) and, for the panel itself, each optional:
 *     tabs({card, tabbar, stage, session})   draws the tab bar for the active session (or null)
 *     avatarUrl(seatDir): string             the avatar of a seat's session on the rail
 *     seatInfo(seatDir): {name, face}|null   the seat's current name and face (renames follow)
 *     showSession(session)                   the session became the active one
 *     sessionClosed(session)                 the session's card is going (release its app frames)
 * @param {object} [o.detection]   harness detection state (one per page)
 * @param {Document} [o.doc]
 * @param {Window} [o.win]
 * @param {Storage} [o.storage]
 * @param {object} [o.timers]   setTimeout, clearTimeout, requestAnimationFrame, cancelAnimationFrame
 * @param {(el, cb) => () => void} [o.observeSize]   calls cb when el changes size; gives the disconnect
 * @param {(el) => {w, h}} [o.hostSize]   the size a terminal host offers
 * @param {Function} [o.emit]   bridge emit
 * @param {Function} [o.listen]   bridge listen
 */
export function createTerminalPanel(o) {
  const doc = o.doc ?? document;
  const win = o.win ?? window;
  const root = o.root;
  const storage = o.storage === undefined ? storageOf(win) : o.storage;
  const timers = o.timers ?? defaultTimers(win);
  const observeSize = o.observeSize ?? defaultObserveSize(win);
  const hostSize = o.hostSize ?? ((el) => ({ w: el.clientWidth, h: el.clientHeight }));
  const emit = o.emit ?? bridgeEmit;
  const listen = o.listen ?? bridgeListen;
  const slots = o.slots ?? {};
  const detection = o.detection ?? createDetection({ emit, listen });

  /** @type {Map<string, object>} sessions in creation order */
  const sessions = new Map();
  /** Per-session bookkeeping that is not part of the record. */
  const inner = new WeakMap();
  let activeId = null;
  let counter = 1;
  let lastPublished = null;
  let lastHeaderKey = null;
  let pendingFolder = null;
  let destroyed = false;
  // Seat sessions as stored by the last page: written only once the running
  // sessions are known, so a reload does not forget them before they return.
  const storedSeats = readSeatSessions(storage);
  let seatsKnown = false;
  let lastSeatsKey = JSON.stringify([...storedSeats]);
  // The rows last handed in by the task list (those of this panel).
  let lastTasks = [];
  // Output of the session on screen is written at once, a hidden one's later.
  const writer = createOutputWriter({ timers, win, visible: (s) => s.id === activeId, safely });
  // A session's output going quiet for a while makes it idle.
  const quiet = createQuietWatch({ timers, quietMs: QUIET_MS, onQuiet: wentQuiet });

  // The folder list every compose bar starts from: "No project" and the saved folders.
  const folders = [{ ...NO_PROJECT }, ...readAskFolders(storage)];

  /** Emits and forgets: a bridge that is gone drops the event. */
  function send(name, payload) {
    const label = `terminal: emit ${name}`;
    safely(label, () => Promise.resolve(emit(name, payload)).catch(reported(label)));
  }

  function dispatch(name, detail) {
    safely(`terminal: dispatch ${name}`, () => win.dispatchEvent(new win.CustomEvent(name, { detail })));
  }

  // ---- The card ----

  root.classList.add('term-card');
  const header = el('div', 'term-header', '', doc);
  const title = el('div', 'term-title', '', doc);
  const closeBtn = el('button', 'term-close', '×', doc);
  closeBtn.type = 'button';
  closeBtn.setAttribute('aria-label', 'Close terminal');
  closeBtn.title = 'Close terminal';
  closeBtn.addEventListener('click', () => askToClose());
  // Closing a session whose process still runs ends that process: the ×
  // asks first, in the header.
  const closeAsk = el('div', 'term-close-ask', '', doc);
  closeAsk.hidden = true;
  closeAsk.setAttribute('role', 'group');
  closeAsk.setAttribute('aria-label', 'Close the running session?');
  const askEnd = el('button', 'term-close-ask-end', 'End it', doc);
  askEnd.type = 'button';
  const askKeep = el('button', 'term-close-ask-keep', 'Keep', doc);
  askKeep.type = 'button';
  closeAsk.append(el('span', 'term-close-ask-text', 'Still running.', doc), askEnd, askKeep);
  let askingFor = null;
  header.append(title, closeAsk, closeBtn);
  const tabbar = el('div', 'term-tabbar', '', doc);
  const stage = el('div', 'term-stage', '', doc);
  root.append(header, tabbar, stage);

  // ---- Ids ----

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

  // ---- Sessions ----

  function extra(s) {
    return inner.get(s);
  }

  function fitSession(s) {
    if (s.host.hidden || !s.host.isConnected) return false;
    const size = safely('terminal: host size', () => hostSize(s.host), null);
    if (!size || !(size.w >= MIN_FIT.w) || !(size.h >= MIN_FIT.h)) return false;
    // A fit that fails counts as not fitted.
    return safely('terminal: fit', () => {
      s.fit.fit();
      return true;
    }, false);
  }

  function sendResize(s) {
    const x = extra(s);
    const cols = s.term.cols;
    const rows = s.term.rows;
    x.sentSize = `${cols}x${rows}`;
    send('pty-resize', { id: s.id, cols, rows });
  }

  /** The size observer: refits at most once per frame and sends the size only when it changed. */
  function scheduleRefit(s) {
    const x = extra(s);
    if (!x || x.closed || x.refitFrame !== null) return;
    x.refitFrame = timers.requestAnimationFrame(() => {
      x.refitFrame = null;
      if (x.closed) return;
      if (fitSession(s) && s.spawned && x.sentSize !== `${s.term.cols}x${s.term.rows}`) sendResize(s);
    });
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
    const host = el('div', 'term-host', '', doc);
    if (activeId !== null) host.hidden = true;
    stage.append(host);
    const { term, fit } = o.createTerm(host, TERM_OPTIONS);
    const s = {
      id: sid,
      host,
      term,
      fit,
      spawned: !!spawned,
      exited: false,
      composeHintTimer: null,
      composeHintFadeTimer: null,
      composeHintTypeTimer: null,
      state: 'off',
      detail: '',
      tracked: false,
      committed: !!committed,
      name: '',
      prompt: '',
      folderPath: '',
      agentCmd: 'claude',
      compose: null,
      promptInput: null,
      board: null,
      layoutDraft: null,
      resizeObserver: null,
      disposeCompose: null,
      seatDir: '',
      activeTab: 'terminal',
      appFrames: new Map(),
    };
    // replayDue: a restored session whose replay has not come yet.
    // closedRows: ids of tracked rows that ended with a run of this session
    // (its process exited): they no longer speak for it, whatever they say.
    inner.set(s, {
      closed: false,
      startFrame: null,
      refitFrame: null,
      typeTimer: null,
      pendingPrompt: null,
      sentSize: '',
      dataSub: null,
      replayDue: false,
      closedRows: new Set(),
    });
    extra(s).dataSub = safely('terminal: keystrokes', () =>
      term.onData((data) => {
        if (s.committed && s.spawned && !s.exited) send('pty-input', { id: s.id, data });
      }),
    );
    s.resizeObserver = observeSize(host, () => scheduleRefit(s));
    if (!s.committed) attachCompose(s);
    sessions.set(sid, s);
    publish();
    return s;
  }

  function attachCompose(s) {
    const bar = createComposeBar({
      doc,
      win,
      session: s,
      timers,
      detection,
      slots,
      board: o.board ?? null,
      storage,
      folders: () => folders,
      addFolder,
      openFolderDialog,
      startInstall: (harness) => installSession(harness),
      nameAndCommit,
      start: startSession,
      focus: (session) => timers.setTimeout(() => focusSession(session), 0),
      startPrompt,
      storeLastCombo: (path, cmd) => storeLastCombo(storage, path, cmd),
      openclawAgent: (opts) => openclawAgentSession(opts),
      newOpenclawAgent: () => newOpenclawAgentSession(),
    });
    s.host.classList.add('term-host-compose');
    s.host.append(bar.form, bar.boardEl);
    s.compose = bar.form;
    s.promptInput = bar.prompt;
    s.board = bar.boardEl;
    s.layoutDraft = bar.layout;
    s.disposeCompose = bar.dispose;
    bar.layout();
  }

  function stopHintTimers(s) {
    for (const k of ['composeHintTimer', 'composeHintFadeTimer', 'composeHintTypeTimer']) {
      if (s[k] !== null) timers.clearTimeout(s[k]);
      s[k] = null;
    }
  }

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

  /** Removes the compose bar and its board area from a session's view. */
  function releaseCompose(s) {
    stopHintTimers(s);
    if (s.disposeCompose) safely('terminal: release the compose bar', () => s.disposeCompose());
    s.compose?.remove();
    s.board?.remove();
    s.host.classList.remove('term-host-compose');
    s.compose = null;
    s.promptInput = null;
    s.board = null;
    s.layoutDraft = null;
    s.disposeCompose = null;
  }

  function harnessLabel(cmd) {
    if (!cmd) return '';
    return harnessByCmd(cmd)?.label ?? '';
  }

  /** Names the session and turns a draft into a committed session. */
  function nameAndCommit(s, suffix = '') {
    const parts = [
      s.folderPath ? lastSegment(s.folderPath) : '',
      s.character || harnessLabel(s.agentCmd) || s.agentCmd || 'Shell',
      typeof suffix === 'string' ? suffix : '',
    ].filter((p) => p !== '');
    s.name = clip(parts.join(' · '));
    if (s.compose || s.disposeCompose) releaseCompose(s);
    s.committed = true;
    publish();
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

  /** Asks the back end to run a session, on the next frame (once its terminal has its size). */
  function startSession(s) {
    const x = extra(s);
    if (!x || x.closed || s.spawned || s.exited || x.startFrame !== null) return;
    x.startFrame = timers.requestAnimationFrame(() => {
      x.startFrame = null;
      if (x.closed || s.spawned || s.exited) return;
      fitSession(s);
      s.spawned = true;
      // A new child: its output is its own, and an old run's replay that
      // comes late is not written over it.
      x.replayDue = false;
      const payload = { id: s.id, cols: s.term.cols, rows: s.term.rows };
      if (s.folderPath) payload.cwd = s.folderPath;
      if (s.agentCmd) payload.cmd = s.agentCmd;
      const args = Array.isArray(s.agentArgs) ? s.agentArgs : launchArgs(s.agentCmd, s.prompt);
      if (args.length > 0) payload.args = [...args];
      if (s.name) payload.label = s.name;
      x.sentSize = `${s.term.cols}x${s.term.rows}`;
      send('pty-spawn', payload);
      if (!s.agentCmd && s.prompt) {
        stopTyping(s);
        x.pendingPrompt = `${s.prompt}\r`;
        typePromptAfter(s, PROMPT_READY_MAX_MS);
      }
      s.state = 'idle';
      publish();
    });
  }

  function showOnly(active) {
    for (const s of sessions.values()) {
      const on = s === active;
      s.host.hidden = !on;
      for (const frame of s.appFrames.values()) {
        if (!on && frame?.hidden === false) frame.hidden = true;
      }
    }
  }

  function focusSession(s) {
    const x = extra(s);
    if (!x || x.closed || activeId !== s.id) return;
    if (s.promptInput) {
      safely('terminal: focus the prompt', () => s.promptInput.focus({ preventScroll: true }));
      safely('terminal: lay out the draft', () => s.layoutDraft?.());
    } else {
      safely('terminal: focus', () => s.term.focus());
    }
  }

  function activateSession(id, options = {}) {
    const s = sessions.get(id);
    if (!s) return;
    const restart = options?.restart !== false;
    const silent = options?.silent === true;
    activeId = s.id;
    showOnly(s);
    writer.shown(s);
    safely('terminal: showSession slot', () => slots.showSession?.(s));
    publish();
    if (!silent) {
      if (s.exited && restart) {
        s.exited = false;
        // A new run: until a row of its own turns up, its output tells its state.
        s.tracked = false;
        s.detail = '';
        safely('terminal: clear', () => s.term.clear());
        startSession(s);
      } else if (s.committed && !s.spawned && restart) {
        startSession(s);
      } else if (fitSession(s) && s.spawned) {
        sendResize(s);
      }
    }
    timers.setTimeout(() => focusSession(s), 0);
  }

  function closeSession(id = activeId) {
    const s = typeof id === 'string' ? sessions.get(id) : undefined;
    if (!s) return;
    const x = extra(s);
    x.closed = true;
    writer.forget(s);
    stopQuiet(s);
    stopTyping(s);
    stopHintTimers(s);
    if (x.startFrame !== null) timers.cancelAnimationFrame(x.startFrame);
    if (x.refitFrame !== null) timers.cancelAnimationFrame(x.refitFrame);
    x.startFrame = null;
    x.refitFrame = null;
    releaseCompose(s);
    safely('terminal: stop observing the size', () => s.resizeObserver?.());
    s.resizeObserver = null;
    safely('terminal: stop the keystrokes', () => x.dataSub?.dispose?.());
    send('pty-kill', { id: s.id });
    safely('terminal: dispose', () => s.term.dispose());
    s.host.remove();
    safely('terminal: sessionClosed slot', () => slots.sessionClosed?.(s));
    for (const frame of s.appFrames.values()) safely('terminal: remove an app frame', () => frame.remove());
    s.appFrames.clear();
    sessions.delete(s.id);
    if (activeId === s.id) {
      activeId = null;
      const first = sessions.values().next().value;
      if (first) {
        activateSession(first.id, { restart: true, silent: false });
      } else {
        publish();
        safely('terminal: onEmpty', () => o.onEmpty?.());
      }
    } else {
      publish();
    }
  }

  function hideCloseAsk() {
    askingFor = null;
    closeAsk.hidden = true;
  }

  /** The ×: closes the active session, asking first while its process runs. */
  function askToClose() {
    const s = activeId !== null ? sessions.get(activeId) : null;
    if (!s || !s.committed || !s.spawned || s.exited) {
      hideCloseAsk();
      closeSession();
      return;
    }
    askingFor = s.id;
    closeAsk.hidden = false;
    safely('terminal: focus the question', () => askKeep.focus({ preventScroll: true }));
  }

  askEnd.addEventListener('click', () => {
    const id = askingFor;
    hideCloseAsk();
    if (id !== null) closeSession(id);
  });
  askKeep.addEventListener('click', () => {
    const s = askingFor !== null ? sessions.get(askingFor) : null;
    hideCloseAsk();
    if (s) focusSession(s);
  });
  closeAsk.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    askKeep.click();
  });

  function firstDraft() {
    for (const s of sessions.values()) if (!s.committed && !s.exited) return s;
    return null;
  }

  function newSession(options = {}) {
    const s = firstDraft() ?? createSession({});
    activateSession(s.id, options);
    return s.id;
  }

  function resume() {
    if (activeId === null || !sessions.has(activeId)) {
      const s = createSession({});
      activeId = s.id;
      showOnly(s);
    }
    activateSession(activeId, { restart: true, silent: false });
  }

  function startPrompt(opts = {}) {
    const p = isObject(opts) ? opts : {};
    const prompt = typeof p.prompt === 'string' ? p.prompt : '';
    const folderPath = typeof p.folderPath === 'string' ? p.folderPath : '';
    let cmd = typeof p.agentCmd === 'string' && p.agentCmd !== '' ? p.agentCmd : readLastCombo(storage).cmd;
    if (!cmd) cmd = 'claude';
    if (folderPath) storeLastCombo(storage, folderPath, cmd);
    if (p.launch === true) {
      const s = createSession({ committed: true });
      s.prompt = prompt.trim();
      s.folderPath = folderPath;
      s.agentCmd = cmd;
      nameAndCommit(s, s.prompt || 'Ask');
      activateSession(s.id);
      return s.id;
    }
    const s = createSession({});
    if (s.promptInput) {
      s.promptInput.value = prompt;
      safely('terminal: lay out the draft', () => s.layoutDraft?.());
    }
    activateSession(s.id);
    return s.id;
  }

  /** A committed session that starts at once, for the special launches below. */
  function specialSession(fields, suffix) {
    const s = createSession({ committed: true });
    Object.assign(s, fields);
    nameAndCommit(s, suffix);
    activateSession(s.id);
    return s.id;
  }

  /** An OpenClaw agent's own session, with an optional first message. */
  function openclawAgentSession({ handle, name, prompt, face } = {}) {
    const h = typeof handle === 'string' ? handle : '';
    const n = typeof name === 'string' ? name : '';
    const msg = typeof prompt === 'string' ? prompt.trim() : '';
    const args = ['tui', '--local', '--session', `agent:${h}:main`];
    if (msg) args.push('--message', msg);
    return specialSession(
      {
        agentCmd: 'openclaw',
        agentArgs: args,
        folderPath: '',
        character: n || h,
        characterFace: typeof face === 'string' ? face : '',
        prompt: msg,
      },
      msg || n || `openclaw:${h}`,
    );
  }

  function newOpenclawAgentSession() {
    return specialSession({ agentCmd: 'openclaw', agentArgs: ['agents', 'add'], folderPath: '' }, 'New agent');
  }

  /** A shell that types a harness's install command; null for a harness without one. */
  function installSession(harness) {
    const cmd = installCommand(harness);
    if (!cmd) return null;
    return specialSession({ agentCmd: '', folderPath: '', prompt: cmd }, `Install ${harness.label}`);
  }

  // ---- Folders and the native folder dialog ----

  /** Adds a folder chosen in the dialog to the saved list; the oldest saved one goes past six. */
  function addFolder(path) {
    if (!path || folders.some((f) => f.path === path)) return;
    folders.push({ label: lastSegment(path), path });
    while (folders.length > MAX_FOLDER_ENTRIES) folders.splice(1, 1);
    storeAskFolders(storage, folders.slice(1));
  }

  function openFolderDialog(handler) {
    pendingFolder = handler;
    dispatch('scope-folder-picker', { active: true });
    timers.requestAnimationFrame(() => {
      const fail = () => {
        if (pendingFolder === handler) pendingFolder = null;
        dispatch('scope-folder-picker', { active: false });
      };
      const refused = (err) => {
        reported('terminal: emit choose-folder')(err);
        fail();
      };
      try {
        Promise.resolve(emit('choose-folder', {})).catch(refused);
      } catch (err) {
        refused(err);
      }
    });
  }

  function onFolderChosen(payload) {
    const path = isObject(payload) && typeof payload.path === 'string' ? payload.path : '';
    const handler = pendingFolder;
    pendingFolder = null;
    if (handler) safely('terminal: chosen folder', () => handler(path));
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

  /** Moves a draft out of the way of a restored session that has its id. */
  function rekeyDraft(s, takenId) {
    bumpCounter(takenId);
    const id = freshId();
    const order = [...sessions.entries()];
    sessions.clear();
    for (const [k, v] of order) sessions.set(k === s.id ? id : k, v);
    if (activeId === s.id) activeId = id;
    s.id = id;
  }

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
    if (activeId !== null && sessions.has(activeId)) {
      activateSession(activeId, { restart: true, silent: false });
    }
    publish();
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

  function shownDetail(s) {
    if (s.detail) return s.detail;
    if (s.state === 'working') return SESSION_WORDS.working;
    if (s.state === 'waiting') return SESSION_WORDS.waiting;
    return s.state || SESSION_WORDS.none;
  }

  function avatarUrlOf(s) {
    if (!s.seatDir) return '';
    const url = safely('terminal: avatarUrl slot', () => slots.avatarUrl?.(s.seatDir));
    return typeof url === 'string' ? url : '';
  }

  /** A seat session follows its seat: a rename retitles it, a new face shows. */
  function followSeat(s) {
    if (!s.seatDir) return;
    const info = safely('terminal: seatInfo slot', () => slots.seatInfo?.(s.seatDir));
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

  function renderHeader(list) {
    const active = activeId !== null ? sessions.get(activeId) : null;
    // The question is about the session it was asked for.
    if (askingFor !== null && askingFor !== activeId) hideCloseAsk();
    const draft = !!active && !active.committed;
    let name = 'Terminal';
    let detail = '';
    let character = '';
    let face = '';
    if (active && draft) {
      name = 'New terminal';
      detail = 'draft';
    } else if (active) {
      const entry = list.find((e) => e.id === active.id);
      name = entry?.name ?? active.name;
      detail = entry?.detail ?? '';
      // A shell command's row names the session and is its detail too:
      // the header says it once.
      if (clip(detail) === name) detail = '';
      character = active.character || '';
      face = active.characterFace || '';
    }
    const state = active ? active.state : '';
    const key = JSON.stringify([draft, name, detail, character, face, state]);
    if (key === lastHeaderKey) return;
    lastHeaderKey = key;
    root.classList.toggle('term-draft-active', draft);
    header.dataset.state = state;
    const parts = [];
    if (character) parts.push(faceElement(character, 'term-char-face', face, doc));
    parts.push(el('span', 'name', name, doc));
    if (detail) {
      const sep = el('span', 'sep', '·', doc);
      parts.push(doc.createTextNode(' '), sep, doc.createTextNode(' '), el('span', 'detail', detail, doc));
    }
    title.replaceChildren(...parts);
    title.title = detail ? `${name} · ${detail}` : name;
  }

  function renderTabs() {
    const active = activeId !== null ? sessions.get(activeId) : null;
    if (typeof slots.tabs === 'function') {
      safely('terminal: tabs slot', () => slots.tabs({ card: root, tabbar, stage, session: active ?? null }));
    } else if (root.classList.contains('term-has-tabs') || tabbar.firstChild) {
      root.classList.remove('term-has-tabs');
      tabbar.replaceChildren();
    }
  }

  /** Tells the rail and the header what changed; the rail hears only real changes. */
  function publish() {
    if (destroyed) return;
    const list = sessionList();
    const key = JSON.stringify(list);
    if (key !== lastPublished) {
      lastPublished = key;
      dispatch('qv-term-sessions', { sessions: list });
    }
    storeSeats();
    renderHeader(list);
    renderTabs();
  }

  // ---- Wiring ----

  const subs = subscriptions('terminal', { listen });
  // The running sessions are asked for only once every answer can be heard.
  const ready = Promise.all([
    subs.hear('scope-folder-chosen', onFolderChosen),
    subs.hear('pty-output', onOutput),
    subs.hear('pty-list-result', onList),
    subs.hear('pty-replay-output', onReplay),
    subs.hear('pty-exit', onExit),
  ]).then((heard) => {
    if (!destroyed && heard.every(Boolean)) send('pty-list', {});
  });

  publish();

  return {
    pause() {},
    resume,
    newSession,
    startPrompt,
    activateSession,
    updateTrackedTasks,
    closeSession,
    sessions: () => [...sessions.keys()],
    // Further entries for the page's other parts.
    openclawAgentSession,
    newOpenclawAgentSession,
    installSession,
    activeId: () => activeId,
    session: (id) => sessions.get(id) ?? null,
    detection,
    folders: () => folders.map((f) => ({ ...f })),
    publish,
    /** Resolves once the panel hears the back end and has asked for the running sessions. */
    ready,
    destroy() {
      destroyed = true;
      writer.dispose();
      quiet.dispose();
      for (const id of [...sessions.keys()]) {
        const s = sessions.get(id);
        const x = extra(s);
        x.closed = true;
        stopQuiet(s);
        stopTyping(s);
        releaseCompose(s);
        safely('terminal: stop observing the size', () => s.resizeObserver?.());
      }
      subs.stop();
    },
  };
}
