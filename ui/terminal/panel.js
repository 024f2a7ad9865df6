// The terminal panel: one card with a header, a tab bar and a stage that holds
// one terminal per session. A session is a draft (it shows the compose bar)
// until it is launched; it then runs a harness on a pseudo-terminal of the back
// end, which streams its output here and takes its keys and size.
//
// What the sessions are and how they are doing is the session model's
// (sessions.js); this file draws it: the card, a terminal per session, the
// compose bar of a draft, the rail's rows, and it hands the user's doings and
// the back end's events to the model.
//
// The terminal emulator, the bridge, timers, size observation and storage are
// handed in, so the session logic runs the same against xterm.js in the page
// and against fakes in tests.

import { emit as bridgeEmit, listen as bridgeListen, subscriptions } from '../shell/bridge.js';
import { el } from '../shell/dom.js';
import { reported, safely } from '../shell/safely.js';
import { TERM_MIN_H, TERM_MIN_W } from '../shell/constants.js';
import { storageOf } from '../shell/storage.js';
import { faceElement } from '../shell/character-faces.js';
import { createComposeBar } from './compose.js';
import { createDetection, installCommand } from '../shared/harness.js';
import { clip } from './helpers.js';
import { lastSegment } from '../shell/text.js';
import { NO_PROJECT, readAskFolders, readLastCombo, storeAskFolders, storeLastCombo } from '../shared/storage.js';
import { createOutputWriter } from './output-writer.js';
import { createSessionModel } from './sessions.js';

export { EXIT_LINE, PROMPT_READY_MAX_MS, PROMPT_SETTLE_MS, QUIET_MS } from './sessions.js';

export const TERM_OPTIONS = Object.freeze({
  fontFamily: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace',
  fontSize: 13,
  cursorBlink: true,
  allowProposedApi: true,
  theme: Object.freeze({ background: '#0e0f13', foreground: '#e6e6e6', cursor: '#9fd1a0' }),
});

export const MAX_FOLDER_ENTRIES = 7; // "No project" and six saved folders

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

  /** What the view keeps per session beside the model's record. */
  const views = new WeakMap();
  let lastHeaderKey = null;
  let pendingFolder = null;
  let destroyed = false;
  // Output of the session on screen is written at once, a hidden one's later.
  const writer = createOutputWriter({ timers, win, visible: (s) => s.id === model.activeId(), safely });
  const model = createSessionModel({
    timers,
    emit,
    writer,
    storage,
    seatInfo: (dir) => slots.seatInfo?.(dir),
    avatarUrl: (dir) => slots.avatarUrl?.(dir),
  });
  const publish = () => model.publish();

  // The folder list every compose bar starts from: "No project" and the saved folders.
  const folders = [{ ...NO_PROJECT }, ...readAskFolders(storage)];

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

  // ---- A session's view ----

  function view(s) {
    return views.get(s);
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
    const x = view(s);
    const cols = s.term.cols;
    const rows = s.term.rows;
    x.sentSize = `${cols}x${rows}`;
    model.resize(s, cols, rows);
  }

  /** The size observer: refits at most once per frame and sends the size only when it changed. */
  function scheduleRefit(s) {
    const x = view(s);
    if (!x || x.closed || x.refitFrame !== null) return;
    x.refitFrame = timers.requestAnimationFrame(() => {
      x.refitFrame = null;
      if (x.closed) return;
      if (fitSession(s) && s.spawned && x.sentSize !== `${s.term.cols}x${s.term.rows}`) sendResize(s);
    });
  }

  /** A session the model made gets its terminal, and a draft its compose bar. */
  function buildView(s) {
    const host = el('div', 'term-host', '', doc);
    if (model.activeId() !== null) host.hidden = true;
    stage.append(host);
    const { term, fit } = o.createTerm(host, TERM_OPTIONS);
    Object.assign(s, {
      host,
      term,
      fit,
      composeHintTimer: null,
      composeHintFadeTimer: null,
      composeHintTypeTimer: null,
      compose: null,
      promptInput: null,
      board: null,
      layoutDraft: null,
      resizeObserver: null,
      disposeCompose: null,
      activeTab: 'terminal',
      appFrames: new Map(),
    });
    views.set(s, { closed: false, startFrame: null, refitFrame: null, sentSize: '', dataSub: null });
    view(s).dataSub = safely('terminal: keystrokes', () => term.onData((data) => model.input(s, data)));
    s.resizeObserver = observeSize(host, () => scheduleRefit(s));
    if (!s.committed) attachCompose(s);
  }

  function createSession(options) {
    return model.create(options);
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

  /** Names the session and turns a draft into a committed session. */
  function nameAndCommit(s, suffix = '') {
    model.nameSession(s, suffix);
    if (s.compose || s.disposeCompose) releaseCompose(s);
    model.commit(s);
  }

  /** Asks the back end to run a session, on the next frame (once its terminal has its size). */
  function startSession(s) {
    const x = view(s);
    if (!x || x.closed || s.spawned || s.exited || x.startFrame !== null) return;
    x.startFrame = timers.requestAnimationFrame(() => {
      x.startFrame = null;
      if (x.closed || s.spawned || s.exited) return;
      fitSession(s);
      x.sentSize = `${s.term.cols}x${s.term.rows}`;
      model.spawn(s, { cols: s.term.cols, rows: s.term.rows });
    });
  }

  function showOnly(active) {
    for (const s of model.all()) {
      const on = s === active;
      s.host.hidden = !on;
      for (const frame of s.appFrames.values()) {
        if (!on && frame?.hidden === false) frame.hidden = true;
      }
    }
  }

  function focusSession(s) {
    const x = view(s);
    if (!x || x.closed || model.activeId() !== s.id) return;
    if (s.promptInput) {
      safely('terminal: focus the prompt', () => s.promptInput.focus({ preventScroll: true }));
      safely('terminal: lay out the draft', () => s.layoutDraft?.());
    } else {
      safely('terminal: focus', () => s.term.focus());
    }
  }

  function activateSession(id, options = {}) {
    const s = model.get(id);
    if (!s) return;
    const restart = options?.restart !== false;
    const silent = options?.silent === true;
    const rerun = !silent && s.exited && restart;
    model.setActive(s.id);
    showOnly(s);
    // A session starting again gets a clear terminal: what it held from the
    // run that ended is dropped, not queued behind the clear.
    if (rerun) writer.forget(s);
    else writer.shown(s);
    safely('terminal: showSession slot', () => slots.showSession?.(s));
    publish();
    if (!silent) {
      if (rerun) {
        model.rerun(s);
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

  function closeSession(id = model.activeId()) {
    const s = typeof id === 'string' ? model.get(id) : null;
    if (!s) return;
    const x = view(s);
    x.closed = true;
    writer.forget(s);
    stopHintTimers(s);
    if (x.startFrame !== null) timers.cancelAnimationFrame(x.startFrame);
    if (x.refitFrame !== null) timers.cancelAnimationFrame(x.refitFrame);
    x.startFrame = null;
    x.refitFrame = null;
    releaseCompose(s);
    safely('terminal: stop observing the size', () => s.resizeObserver?.());
    s.resizeObserver = null;
    safely('terminal: stop the keystrokes', () => x.dataSub?.dispose?.());
    safely('terminal: dispose', () => s.term.dispose());
    s.host.remove();
    safely('terminal: sessionClosed slot', () => slots.sessionClosed?.(s));
    for (const frame of s.appFrames.values()) safely('terminal: remove an app frame', () => frame.remove());
    s.appFrames.clear();
    const { wasActive, next } = model.close(s.id);
    if (!wasActive) {
      publish();
    } else if (next) {
      activateSession(next.id, { restart: true, silent: false });
    } else {
      publish();
      safely('terminal: onEmpty', () => o.onEmpty?.());
    }
  }

  function hideCloseAsk() {
    askingFor = null;
    closeAsk.hidden = true;
  }

  /** The ×: closes the active session, asking first while its process runs. */
  function askToClose() {
    const s = model.activeId() !== null ? model.get(model.activeId()) : null;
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
    const s = askingFor !== null ? model.get(askingFor) : null;
    hideCloseAsk();
    if (s) focusSession(s);
  });
  closeAsk.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    askKeep.click();
  });

  function newSession(options = {}) {
    const s = model.firstDraft() ?? createSession({});
    activateSession(s.id, options);
    return s.id;
  }

  function resume() {
    if (model.activeId() === null || !model.has(model.activeId())) {
      const s = createSession({});
      model.setActive(s.id);
      showOnly(s);
    }
    activateSession(model.activeId(), { restart: true, silent: false });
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

  /** The running sessions after a reload: the model takes them, the active one is shown. */
  function onList(payload) {
    model.list(payload);
    const id = model.activeId();
    if (id !== null && model.has(id)) activateSession(id, { restart: true, silent: false });
    publish();
  }

  // ---- Drawing ----

  function renderHeader(list) {
    const activeId = model.activeId();
    const active = activeId !== null ? model.get(activeId) : null;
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
    const activeId = model.activeId();
    const active = activeId !== null ? model.get(activeId) : null;
    if (typeof slots.tabs === 'function') {
      safely('terminal: tabs slot', () => slots.tabs({ card: root, tabbar, stage, session: active ?? null }));
    } else if (root.classList.contains('term-has-tabs') || tabbar.firstChild) {
      root.classList.remove('term-has-tabs');
      tabbar.replaceChildren();
    }
  }

  model.on('added', buildView);
  // The rail hears only real changes; the header and tabs follow every publish.
  model.on('rows', (list) => dispatch('qv-term-sessions', { sessions: list }));
  model.on('change', (list) => {
    renderHeader(list);
    renderTabs();
  });

  // ---- Wiring ----

  const subs = subscriptions('terminal', { listen });
  // The running sessions are asked for only once every answer can be heard.
  const ready = Promise.all([
    subs.hear('scope-folder-chosen', onFolderChosen),
    subs.hear('pty-output', model.output),
    subs.hear('pty-list-result', onList),
    subs.hear('pty-replay-output', model.replay),
    subs.hear('pty-exit', model.exit),
  ]).then((heard) => {
    if (!destroyed && heard.every(Boolean)) model.askList();
  });

  publish();

  return {
    pause() {},
    resume,
    newSession,
    startPrompt,
    activateSession,
    updateTrackedTasks: (tasks) => model.updateTrackedTasks(tasks),
    closeSession,
    sessions: () => model.ids(),
    // Further entries for the page's other parts.
    openclawAgentSession,
    newOpenclawAgentSession,
    installSession,
    activeId: () => model.activeId(),
    session: (id) => model.get(id),
    detection,
    folders: () => folders.map((f) => ({ ...f })),
    publish,
    /** Resolves once the panel hears the back end and has asked for the running sessions. */
    ready,
    destroy() {
      destroyed = true;
      model.destroy();
      writer.dispose();
      for (const s of model.all()) {
        view(s).closed = true;
        releaseCompose(s);
        safely('terminal: stop observing the size', () => s.resizeObserver?.());
      }
      subs.stop();
    },
  };
}
