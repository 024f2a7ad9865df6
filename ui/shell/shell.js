// The page shell: mounts the rail and the views, keeps the panel's size and
// offset, expands and collapses the panel for the back end's hover watch and
// the user's clicks, and hands keys to the games.
//
// Views plug in as controllers, handed over by ui/page.js from the features'
// slots. `createGames({reelEl, hintEl})` returns the games reel `{catEl,
// pause, resume, onKey, setMood}`; `createTerminal({root, shell})` returns the
// terminal panel `{pause, resume, newSession, activateSession, sessions}`.
// Either may be left out: the shell then mounts a hidden cat and an empty
// terminal root.

import { createAimedClicks } from './aimed-clicks.js';
import { emitQuietly, subscriptions } from './bridge.js';
import { startBeacon } from './beacon.js';
import { createBoundsNegotiator, panelSize } from './bounds.js';
import {
  HOVER_ACTIVATION_MS,
  HOVER_NONE,
  HOVER_TOP_SLOT,
  PICKER_GRACE_MS,
  VIEW_GAMES,
  VIEW_TERMINAL,
} from './constants.js';
import { attachGripDrag, attachResizeCorner } from './drag.js';
import { keyGoesToGames, keyTarget } from './keys.js';
import { createPlaceholderGames, noopController } from './placeholders.js';
import { createRail } from './rail.js';
import { el } from './dom.js';
import { safely } from './safely.js';
import {
  availHeight,
  clampOffset,
  clampTermHeight,
  clampTermWidth,
  readOffset,
  readTermSize,
  storageOf,
  storeOffset,
  storeTermSize,
} from './storage.js';

function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

/**
 * @param {object} o
 * @param {Document} [o.doc]
 * @param {Window} [o.win]
 * @param {(els: {reelEl, hintEl}) => object} [o.createGames]
 * @param {(ctx: {root, shell}) => object} [o.createTerminal]
 * @param {() => Array} [o.railActions]    update actions for the rail
 * @param {() => {rows, others}} [o.railActivity]   activity rows and other tasks
 * @param {string} [o.webHost]   the product web host (usage beacon)
 */
export function mountShell(o = {}) {
  const doc = o.doc ?? document;
  const win = o.win ?? window;
  const body = doc.body;
  const storage = storageOf(win);
  const timers = {
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (t) => win.clearTimeout(t),
    requestAnimationFrame: (fn) => win.requestAnimationFrame(fn),
    cancelAnimationFrame: (h) => win.cancelAnimationFrame(h),
  };

  let expanded = false;
  let view = VIEW_TERMINAL;
  let termSize = readTermSize(storage, win.screen);
  let offset = readOffset(storage);
  let lastHoverIndex = HOVER_NONE;
  let lastExpandIndex = null;
  let pickerActive = false;
  let pickerTimer = null;
  let activationTimer = null;
  const flags = { version: null, terminal: false, board: false, panelOwner: null };

  let terminal = noopController();
  const stop = new AbortController();
  const on = (target, type, fn) => target.addEventListener(type, fn, { signal: stop.signal });
  const subs = subscriptions('shell');
  // First of all listeners: a click made for another size of the panel
  // reaches nothing.
  const aimed = createAimedClicks();
  aimed.attach(win, stop.signal);

  // The games reel (it also builds the rail cat).
  const reelEl = doc.getElementById('reel');
  const hintEl = doc.getElementById('play-hint');
  let games = safely('shell: create the games', () => o.createGames?.({ reelEl, hintEl }));
  if (!games || !(games.catEl instanceof win.HTMLElement)) games = createPlaceholderGames({ doc });

  const controller = () => (view === VIEW_TERMINAL ? terminal : games);
  const pauseView = (c) => safely('shell: pause the view', () => c.pause?.());
  const resumeView = (c) => safely('shell: resume the view', () => c.resume?.());
  const terminalCall = (name, ...args) => {
    const fn = terminal?.[name];
    return typeof fn === 'function' ? safely(`shell: terminal ${name}`, () => fn.apply(terminal, args)) : undefined;
  };

  // The rail.
  const rail = createRail({
    doc,
    catEl: games.catEl,
    timers,
    isExpanded: () => expanded,
    flags: () => flags,
    requestBounds: () => requestBounds(),
    onNewTerminal: () => {
      terminalCall('newSession', { silent: true });
      openAndExpand();
    },
    onOpenSession: (id) => openAndExpand(id),
    setMood: (mood) => safely('shell: games mood', () => games.setMood?.(mood)),
    actions: o.railActions,
    activity: o.railActivity,
  });
  body.append(rail.el);

  const bounds = createBoundsNegotiator({
    send: emitQuietly,
    size: () =>
      panelSize({
        expanded,
        view,
        termW: termSize.w,
        termH: termSize.h,
        railHeight: rail.height(),
        stripShown: rail.stripShown(),
      }),
    offset: () => offset,
    availHeight: () => availHeight(win.screen),
    timers,
  });

  function requestBounds() {
    return bounds.request();
  }

  // Leaving the rail or the window clears what the hover showed.
  const resetHover = () => rail.resetHover();
  on(rail.el, 'pointerleave', resetHover);
  on(rail.el, 'mouseleave', resetHover);
  on(win, 'blur', resetHover);

  // The version label.
  const versionEl = el('div', 'version', '', doc);
  body.append(versionEl);

  // The terminal panel's root.
  const termRoot = doc.createElement('div');
  termRoot.id = 'term-panel';
  body.append(termRoot);

  function clearActivation() {
    if (activationTimer !== null) timers.clearTimeout(activationTimer);
    activationTimer = null;
  }

  function setExpanded(target) {
    if (expanded === target) return;
    rail.cancelStripTimers();
    clearActivation();
    expanded = target;
    rail.updateMood();
    if (target) {
      const before = bounds.sentCount;
      rail.highlight(HOVER_NONE);
      rail.stripFor(HOVER_NONE);
      requestBounds();
      body.classList.remove('collapsed');
      bounds.afterApplied(bounds.sentCount !== before, () => {
        if (expanded) resumeView(controller());
      });
    } else {
      body.classList.add('collapsed');
      rail.highlight(HOVER_NONE);
      rail.stripFor(HOVER_NONE);
      rail.updateStrip();
      pauseView(controller());
      requestBounds();
    }
  }

  function switchView(v) {
    if (v === view) return;
    pauseView(controller());
    view = v;
    body.classList.toggle('term-mode', v === VIEW_TERMINAL);
    body.dataset.view = v;
    rail.updateMood();
    if (expanded) {
      const before = bounds.sentCount;
      requestBounds();
      bounds.afterApplied(bounds.sentCount !== before, () => {
        if (expanded && view === v) resumeView(controller());
      });
    }
  }

  function openAndExpand(id, options) {
    if (typeof id === 'string' && id) {
      terminalCall('activateSession', id, { ...(options ?? {}), silent: true });
    }
    switchView(VIEW_TERMINAL);
    setExpanded(true);
  }

  /** Opens what the rail shows at hover index i; false when nothing is there. */
  function activateRowTarget(i) {
    if (!finite(i)) return false;
    if (i === HOVER_TOP_SLOT) {
      switchView(VIEW_TERMINAL);
      return true;
    }
    if (i >= 0 && i === rail.newTerminalIndex()) {
      terminalCall('newSession', { silent: true });
      switchView(VIEW_TERMINAL);
      return true;
    }
    const id = i >= 0 ? rail.sessionAt(i) : null;
    if (id !== null) {
      terminalCall('activateSession', id, { restart: false, silent: true });
      switchView(VIEW_TERMINAL);
      return true;
    }
    return false;
  }

  function applyAppVersion(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    flags.version = text(p.version) || null;
    flags.terminal = !!p.terminal;
    flags.board = !!p.boardFiles;
    flags.panelOwner = text(p.panelOwner) || null;
    versionEl.textContent = flags.version ? `v${flags.version}` : '';
    rail.render();
  }

  function onExpand(payload) {
    const given = payload && typeof payload === 'object' ? payload.index : undefined;
    const t = given ?? lastHoverIndex;
    if (finite(t)) lastHoverIndex = t;
    if (expanded && t === lastExpandIndex) return;
    lastExpandIndex = t;
    if (!activateRowTarget(t)) switchView(VIEW_TERMINAL);
    setExpanded(true);
  }

  function onCollapse() {
    if (pickerActive) return;
    lastExpandIndex = null;
    rail.highlight(HOVER_NONE);
    rail.stripFor(HOVER_NONE);
    setExpanded(false);
    // The cursor is still where it was: keep showing it on the rail.
    rail.highlight(lastHoverIndex);
    rail.stripFor(lastHoverIndex);
  }

  function onRailHover(payload) {
    const i = payload && typeof payload === 'object' ? payload.index : undefined;
    lastHoverIndex = finite(i) ? i : HOVER_NONE;
    rail.highlight(lastHoverIndex);
    rail.stripFor(lastHoverIndex);
    if (expanded) {
      clearActivation();
      const target = lastHoverIndex;
      activationTimer = timers.setTimeout(() => {
        activationTimer = null;
        activateRowTarget(target);
      }, HOVER_ACTIVATION_MS);
    }
  }

  // "ui-ready" only once the page can hear its answer.
  subs.hear('app-version', applyAppVersion).then((heard) => {
    if (heard) emitQuietly('ui-ready', {});
  });
  const handlers = {
    'qv-panel-bounds-applied': (p) => {
      aimed.placed(p);
      bounds.applied();
    },
    'qv-toggle': () => setExpanded(!expanded),
    'qv-expand': (p) => onExpand(p),
    'qv-collapse': () => onCollapse(),
    'qv-rail-hover': (p) => onRailHover(p),
  };
  for (const [name, fn] of Object.entries(handlers)) subs.hear(name, fn);

  on(win, 'scope-folder-picker', (e) => {
    if (pickerTimer !== null) timers.clearTimeout(pickerTimer);
    pickerTimer = null;
    pickerActive = true;
    if (e?.detail?.active === true) {
      openAndExpand();
    } else {
      pickerTimer = timers.setTimeout(() => {
        pickerTimer = null;
        pickerActive = false;
      }, PICKER_GRACE_MS);
    }
  });

  on(win, 'qv-term-sessions', (e) => {
    rail.setSessions(e?.detail?.sessions);
    rail.render();
  });

  on(win, 'keydown', (e) => {
    if (e.isComposing) return;
    if (!keyGoesToGames(keyTarget(e, doc))) return;
    safely('shell: games key', () => games.onKey?.(e));
  });

  // The grip moves the panel up and down.
  const grip = attachGripDrag(rail.grip, {
    timers,
    getOffset: () => offset,
    setOffset: (v) => {
      offset = clampOffset(v);
    },
    requestBounds,
    send: emitQuietly,
    commit: () => {
      offset = bounds.effectiveOffset;
      storeOffset(storage, offset);
    },
  });
  // The rail cat opens the games (while the cat is hidden it is never reached).
  const openGames = () => {
    switchView(VIEW_GAMES);
    setExpanded(true);
  };
  games.catEl.addEventListener('click', openGames);
  games.catEl.addEventListener('pointerenter', () => {
    if (!expanded && !grip.dragging()) openGames();
  });

  const shell = {
    requestBounds,
    expand: () => setExpanded(true),
    collapse: () => setExpanded(false),
    switchView,
    openAndExpand,
    activateRowTarget,
    renderRail: () => rail.render(),
    appFlags: () => ({ ...flags }),
    isExpanded: () => expanded,
    view: () => view,
    /** Removes the shell's listeners (tests, page teardown). */
    destroy() {
      stop.abort();
      rail.cancelStripTimers();
      clearActivation();
      if (pickerTimer !== null) timers.clearTimeout(pickerTimer);
      subs.stop();
    },
  };

  const created = safely('shell: create the terminal', () => o.createTerminal?.({ root: termRoot, shell }));
  terminal = created ?? noopController();

  // Terminal size, resize corner, the terminal view, the first render.
  const rootStyle = doc.documentElement.style;
  const applyTermSize = () => {
    rootStyle.setProperty('--term-w', `${termSize.w}px`);
    rootStyle.setProperty('--term-h', `${termSize.h}px`);
  };
  applyTermSize();
  const corner = el('div', 'term-resize-corner', '', doc);
  corner.setAttribute('aria-hidden', 'true');
  termRoot.append(corner);
  attachResizeCorner(corner, {
    timers,
    getSize: () => ({ ...termSize }),
    clamp: (w, h) => ({ w: clampTermWidth(w, win.screen), h: clampTermHeight(h, win.screen) }),
    apply: (size) => {
      termSize = size;
      applyTermSize();
      if (expanded && view === VIEW_TERMINAL) requestBounds();
    },
    store: (size) => storeTermSize(storage, size),
    send: emitQuietly,
  });
  body.classList.add('term-mode');
  body.dataset.view = VIEW_TERMINAL;
  rail.render();

  startBeacon({ win, doc, webHost: o.webHost, version: () => flags.version });

  return shell;
}
