// Seat apps in the panel: the app list of each seat (asked once), the tab bar
// of a seat's sessions ("Agent" and one tab per app, with a reload button),
// and the "Apps" area of the compose board while a seat is selected.

import { el } from '../shell/dom.js';
import { safely } from '../shell/safely.js';
import { lineIcon } from '../shared/logos.js';

export const AGENT_TAB = 'terminal';
export const NEW_APP_PROMPT = "Let's build a new app";

/** The entries of a reply that name an app: both `name` and `path` are text. */
export function appsOfReply(apps) {
  if (!Array.isArray(apps)) return [];
  return apps
    .filter((a) => a && typeof a === 'object' && typeof a.name === 'string' && typeof a.path === 'string')
    .map((a) => ({ name: a.name, path: a.path }));
}

/**
 * @param {object} o
 * @param {Function} o.send   (event, payload): emits and forgets
 * @param {object} o.frames   the app frames (app-frames.js)
 * @param {() => object|null} o.panel   the terminal panel
 */
export function createSeatApps({ send, frames, panel }) {
  /** dir → apps */
  const lists = new Map();
  /** dir → callbacks waiting for its list */
  const listWaiters = new Map();

  function requestList(dir, cb) {
    if (!dir) return;
    if (lists.has(dir)) {
      if (cb) safely('apps: list callback', () => cb(lists.get(dir)));
      return;
    }
    const first = !listWaiters.has(dir);
    if (first) listWaiters.set(dir, new Set());
    if (cb) listWaiters.get(dir).add(cb);
    // A failed send leaves the seat counted as asked: its apps stay away until the page reloads.
    if (first) send('seat-files-list', { dir });
  }

  function onList(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (typeof p.dir !== 'string') return;
    const list = appsOfReply(p.apps);
    lists.set(p.dir, list);
    const waiting = listWaiters.get(p.dir) ?? new Set();
    listWaiters.delete(p.dir);
    for (const cb of waiting) safely('apps: list callback', () => cb(list));
    const t = panel();
    const active = t?.activeId?.() ? t.session(t.activeId()) : null;
    if (active && active.seatDir === p.dir) safely('apps: redraw the tabs', () => t.publish());
  }

  // ---- Session tabs ----

  /** Only the active session's terminal or its current app frame is seen. */
  function applyVisibility(s, active = true) {
    const tab = s.activeTab ?? AGENT_TAB;
    if (active) s.host.hidden = tab !== AGENT_TAB && s.appFrames.has(tab);
    for (const [path, frame] of s.appFrames) frame.hidden = !(active && path === tab);
  }

  function frameFor(s, stage, path) {
    let frame = s.appFrames.get(path);
    if (!frame) {
      frame = frames.newFrame('term-app-frame');
      s.appFrames.set(path, frame);
      stage.append(frame);
      frames.load(frame, path);
    }
    return frame;
  }

  function tabs(ctx) {
    const { card, tabbar, stage, session: s } = ctx;
    const doc = card.ownerDocument;
    const list = s?.seatDir ? (lists.get(s.seatDir) ?? []) : [];
    card.classList.toggle('term-has-tabs', list.length > 0);
    tabbar.replaceChildren();
    if (list.length === 0) return;
    const current = s.activeTab ?? AGENT_TAB;
    const choose = (tab) => {
      if (tab === current) return;
      s.activeTab = tab;
      if (tab !== AGENT_TAB) frameFor(s, stage, tab);
      applyVisibility(s);
      tabs(ctx);
      if (tab === AGENT_TAB) safely('apps: focus the terminal', () => s.term.focus());
    };
    const tab = (label, id) => {
      const b = el('button', 'term-tab', label, doc);
      b.type = 'button';
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-selected', String(id === current));
      if (id === current) b.classList.add('is-active');
      b.addEventListener('click', () => choose(id));
      return b;
    };
    tabbar.setAttribute('role', 'tablist');
    tabbar.append(tab('Agent', AGENT_TAB), ...list.map((a) => tab(a.name, a.path)));
    if (current !== AGENT_TAB && s.appFrames.has(current)) {
      const reload = el('button', 'term-tab-reload', '↻', doc);
      reload.type = 'button';
      reload.title = 'Reload';
      reload.setAttribute('aria-label', 'Reload tab');
      reload.addEventListener('click', () => frames.load(s.appFrames.get(current), current));
      tabbar.append(reload);
    }
  }

  function showSession(s) {
    if (s && s.appFrames.size > 0) applyVisibility(s);
  }

  function sessionClosed(s) {
    for (const frame of s.appFrames.values()) frames.release(frame);
  }

  // ---- The compose board's apps ----

  /**
   * The "Apps" area of one compose bar, after its to-do list.
   * @param {object} bar
   * @param {() => object|null} selected   the bar's selected seat
   * @param {(seat) => string} agentCmd   the command a seat's new-app session runs
   */
  function boardApps(bar, selected, agentCmd) {
    const doc = bar.form.ownerDocument;
    const area = el('div', 'term-board-apps', '', doc);
    area.hidden = true;
    const head = el('div', 'term-board-apps-head', '', doc);
    const title = el('span', 'term-board-apps-title', 'Apps', doc);
    const reload = el('button', 'term-board-apps-btn term-board-apps-reload', '↻', doc);
    reload.type = 'button';
    reload.title = 'Reload app';
    reload.setAttribute('aria-label', 'Reload app');
    reload.hidden = true;
    const add = el('button', 'term-board-apps-btn term-board-apps-add', '', doc);
    add.type = 'button';
    add.title = 'New app';
    add.setAttribute('aria-label', 'New app');
    add.append(lineIcon('plus', '', doc));
    head.append(title, reload, add);
    area.append(head);
    bar.boardEl.append(area);

    // The board draws its scrolling list in the same element, possibly after
    // this area was made: the apps go into that list, after the to-do
    // section. Moved only while it holds no frame (moving a frame reloads it).
    function place() {
      const list = bar.boardEl.querySelector('.term-board-list');
      if (list && area.parentNode !== list) list.append(area);
    }

    let shownDir = null;
    let frame = null;
    let framePath = '';

    function dropFrame() {
      if (!frame) return;
      frames.release(frame);
      frame.remove();
      frame = null;
      framePath = '';
      reload.hidden = true;
    }

    function showList(list) {
      dropFrame();
      if (list.length === 0) {
        area.hidden = true;
        return;
      }
      area.hidden = false;
      framePath = list[0].path;
      frame = frames.newFrame('term-board-app-frame');
      area.append(frame);
      frames.load(frame, framePath);
      reload.hidden = false;
    }

    reload.addEventListener('click', () => {
      if (frame) frames.load(frame, framePath);
    });
    add.addEventListener('click', () => {
      const seat = selected();
      if (!seat) return;
      bar.startPrompt({ prompt: NEW_APP_PROMPT, folderPath: seat.scope || seat.dir, agentCmd: agentCmd(seat), launch: true });
    });

    return {
      el: area,
      /** After every rebuild of the bar: follows the selected seat. */
      update() {
        if (!frame) place();
        const seat = selected();
        const dir = seat?.dir ?? '';
        if (dir === shownDir) return;
        shownDir = dir;
        if (!dir) {
          dropFrame();
          area.hidden = true;
          return;
        }
        const cached = lists.get(dir);
        if (cached) {
          showList(cached);
          return;
        }
        showList([]);
        requestList(dir, (list) => {
          if (shownDir === dir) showList(list);
        });
      },
      dispose() {
        shownDir = null;
        dropFrame();
      },
    };
  }

  return {
    requestList,
    onList,
    list: (dir) => lists.get(dir) ?? null,
    tabs,
    showSession,
    sessionClosed,
    boardApps,
  };
}
