// The rail: the 32-pixel column at the panel's right edge. Top slot (the cat),
// grip, then one row per action, the "New terminal" button, one row per
// embedded terminal session and the activity rows. The back end's hover watch
// maps the cursor onto these rows by geometry alone, so every row is exactly
// RAIL_ROW_HEIGHT high and the rows start RAIL_ROWS_TOP below the rail's top.

import { emitQuietly } from './bridge.js';
import { STRIP_HIDE_MS, STRIP_SHOW_MS, HOVER_NONE, HOVER_TOP_SLOT, HOVER_GRIP } from './constants.js';
import { el } from './dom.js';
import { agentFace, characterFace, modelIcon } from './faces.js';
import { safely } from './safely.js';
import { SESSION_WORDS } from './status-words.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

const STATE_COLOURS = {
  waiting: '#d9b06b',
  working: '#9fd1a0',
  compacting: '#8fb8e0',
  done: '#9fd1a0',
  fail: '#d98a8a',
  ready: '#9fd1a0',
  idle: '#8b8f9a',
};
const OTHER_STATE_COLOUR = '#8b8f9a';

export function stateColour(state) {
  return Object.prototype.hasOwnProperty.call(STATE_COLOURS, state) ? STATE_COLOURS[state] : OTHER_STATE_COLOUR;
}

/** "spin" for working, "pulse" while waiting or compacting, else empty. */
export function stateSuffix(state) {
  if (state === 'working') return 'spin';
  if (state === 'waiting' || state === 'compacting') return 'pulse';
  return '';
}

/** A state dot; `corner` places it over the corner of a face. */
export function stateDot(state, corner) {
  const dot = el('span', 'dot');
  if (corner) dot.classList.add('dot-corner');
  const suffix = stateSuffix(state);
  if (suffix) dot.classList.add(suffix);
  dot.dataset.state = state;
  dot.style.setProperty('--dot-color', stateColour(state));
  return dot;
}

/** The rail cat's mood for the activity elsewhere (rows not of this panel). */
export function moodOf(tasks) {
  const list = Array.isArray(tasks) ? tasks : [];
  if (list.some((t) => t?.state === 'waiting')) return 'waiting';
  if (list.some((t) => t?.state === 'working' || t?.state === 'compacting')) return 'working';
  return 'idle';
}

function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

/** One "qv-term-sessions" entry as the rail uses it; null for an entry without an id. */
export function normalizeSession(s) {
  if (!s || typeof s !== 'object') return null;
  const id = text(s.id);
  if (!id) return null;
  const name = text(s.name);
  return {
    id,
    name: name || `Terminal ${text(s.label)}`,
    character: text(s.character),
    characterFace: text(s.characterFace),
    avatarUrl: text(s.avatarUrl),
    agent: text(s.agent),
    state: text(s.state) || 'ready',
    active: s.active === true,
  };
}

/** The detail a session row shows in its data attribute. */
export function sessionDetail(state) {
  if (state === 'working') return SESSION_WORDS.working;
  return state || SESSION_WORDS.none;
}

/**
 * The text that decides whether the rows must be rebuilt. It holds everything
 * a row draws, faces included, so a changed avatar or face redraws the rail.
 */
export function renderKey({ flags, actions, sessions, tasks }) {
  return JSON.stringify({
    canBoardFiles: !!flags.board,
    canEmbedTerminal: !!flags.terminal,
    actions: actions.map((a) => ({ name: text(a.name), detail: text(a.detail) })),
    termSessions: sessions.map((s) => ({
      id: s.id,
      active: s.active,
      name: s.name,
      character: s.character,
      agent: s.agent,
      state: s.state,
      characterFace: s.characterFace,
      avatarUrl: s.avatarUrl,
    })),
    tasks: tasks.map((t) => t.key ?? null),
  });
}

function plusIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const [x1, y1, x2, y2] of [
    [12, 5, 12, 19],
    [5, 12, 19, 12],
  ]) {
    const line = document.createElementNS(SVG_NS, 'line');
    line.setAttribute('x1', x1);
    line.setAttribute('y1', y1);
    line.setAttribute('x2', x2);
    line.setAttribute('y2', y2);
    svg.append(line);
  }
  return svg;
}

function setRowData(el, railKey, name, detail) {
  el.dataset.railKey = railKey;
  el.dataset.name = name;
  el.dataset.detail = detail;
}

function finiteIndex(i) {
  return typeof i === 'number' && Number.isFinite(i) ? i : HOVER_NONE;
}

/**
 * @param {object} o
 * @param {Document} o.doc
 * @param {HTMLElement} o.catEl          the rail cat (its slot is the top slot)
 * @param {() => boolean} o.isExpanded
 * @param {() => object} o.flags         app flags: terminal, board
 * @param {() => void} o.requestBounds
 * @param {() => void} o.onNewTerminal   the "New terminal" row was clicked
 * @param {(id: string) => void} o.onOpenSession   a session row was clicked
 * @param {(mood: string) => void} o.setMood
 * @param {() => Array} o.actions   rows above "New terminal": {name, detail, label, icon(), run()}
 * @param {() => {rows: Array, others: Array}} o.activity   activity rows ({key, element()}) and
 *        the tasks that are not this panel's (for the mood)
 * @param {object} o.timers   setTimeout, clearTimeout
 */
export function createRail(o) {
  const { doc, catEl, timers } = o;
  const rail = doc.createElement('div');
  rail.id = 'rail';
  const grip = doc.createElement('div');
  grip.id = 'rail-grip';
  grip.setAttribute('aria-hidden', 'true');
  const dots = doc.createElement('div');
  dots.id = 'rail-dots';
  const strip = doc.createElement('div');
  strip.id = 'rail-strip';
  strip.hidden = true;
  rail.append(catEl, grip, dots, strip);

  let highlightIndex = HOVER_NONE;
  let stripIndex = HOVER_NONE;
  let stripKey = null;
  let newTerminalIndex = -1;
  const sessionRows = new Map();
  let sessions = [];
  let lastKey = '';
  let showTimer = null;
  let hideTimer = null;

  function actionsNow() {
    const list = safely('rail: actions', () => o.actions?.(), null);
    return Array.isArray(list) ? list.filter((a) => a && typeof a === 'object') : [];
  }

  function activityNow() {
    const a = safely('rail: activity', () => o.activity?.(), null) ?? {};
    return {
      rows: Array.isArray(a.rows) ? a.rows : [],
      others: Array.isArray(a.others) ? a.others : [],
    };
  }

  function updateMood() {
    o.setMood(o.isExpanded() ? 'expanded' : moodOf(activityNow().others));
  }

  function rows() {
    return Array.from(dots.children);
  }

  function rowByKey(key) {
    if (key === null || key === undefined) return null;
    return rows().find((r) => r.dataset.railKey === key) ?? null;
  }

  function keyAt(i) {
    if (i < 0) return null;
    return dots.children[i]?.dataset.railKey ?? null;
  }

  function actionRow(action) {
    const btn = el('button', 'rail-dot rail-action', '', doc);
    btn.type = 'button';
    setRowData(btn, `action:${text(action.name)}`, text(action.name), text(action.detail));
    if (action.label) btn.setAttribute('aria-label', text(action.label));
    // An action without its icon still works.
    const icon = safely('rail: action icon', () => (typeof action.icon === 'function' ? action.icon() : null), null);
    if (icon && typeof icon.nodeType === 'number') btn.append(icon);
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      safely(`rail: action ${text(action.name)}`, () => action.run?.());
    });
    return btn;
  }

  function newTerminalRow() {
    const btn = el('button', 'rail-embed-term', '', doc);
    btn.type = 'button';
    btn.setAttribute('aria-label', 'New embedded terminal');
    setRowData(btn, 'panel-create', 'New terminal', 'embedded');
    btn.append(plusIcon());
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      o.onNewTerminal();
    });
    return btn;
  }

  function fillSessionRow(btn, s) {
    btn.replaceChildren();
    let face = null;
    if (s.avatarUrl) {
      face = el('span', 'rail-face rail-face-avatar', '', doc);
      face.setAttribute('aria-hidden', 'true');
      const img = doc.createElement('img');
      img.alt = '';
      img.draggable = false;
      // A missing picture falls back to the next face, once.
      img.addEventListener('error', () => fillSessionRow(btn, { ...s, avatarUrl: '' }), { once: true });
      img.src = s.avatarUrl;
      face.append(img);
    } else if (s.character) {
      face = characterFace(s.character, s.characterFace);
    }
    if (!face && s.agent) face = agentFace(s.agent);
    if (face) btn.append(face);
    if (face && s.state === 'working') face.classList.add('rail-face-working');
    else btn.append(stateDot(s.state, !!face));
  }

  function sessionRow(s) {
    const btn = el('button', 'rail-dot rail-term-session', '', doc);
    btn.type = 'button';
    if (s.active) btn.classList.add('rail-term-active');
    setRowData(btn, `panel:${s.id}`, s.name, sessionDetail(s.state));
    btn.dataset.termId = s.id;
    btn.setAttribute('aria-label', s.name);
    fillSessionRow(btn, s);
    btn.addEventListener('click', (e) => {
      e.stopPropagation();
      o.onOpenSession(s.id);
    });
    return btn;
  }

  function divider() {
    const line = el('div', 'rail-divider', '', doc);
    line.setAttribute('aria-hidden', 'true');
    return line;
  }

  function applyHighlight() {
    const i = highlightIndex;
    rail.classList.toggle('rail-focused', i === HOVER_TOP_SLOT || i >= 0);
    catEl.classList.toggle('rail-item-hover', i === HOVER_TOP_SLOT);
    grip.classList.toggle('rail-grip-hover', i === HOVER_GRIP);
    rows().forEach((row, pos) => row.classList.toggle('rail-item-hover', pos === i));
  }

  function highlight(i) {
    highlightIndex = finiteIndex(i);
    applyHighlight();
  }

  function hideStrip() {
    strip.hidden = true;
    doc.body.classList.remove('rail-strip-open');
  }

  function separator() {
    return el('span', 'sep', '/', doc);
  }

  function updateStrip() {
    for (const r of dots.querySelectorAll('.rail-dot-hover')) r.classList.remove('rail-dot-hover');
    if (o.isExpanded() || stripIndex < 0 || stripKey === null) return hideStrip();
    const row = rowByKey(stripKey);
    if (
      !row ||
      row.classList.contains('rail-term-session') ||
      row.classList.contains('rail-embed-term') ||
      !row.classList.contains('rail-dot')
    ) {
      return hideStrip();
    }
    row.classList.add('rail-dot-hover');

    const name = el('span', 'name', '', doc);
    (row.dataset.name || 'shell').split(' / ').forEach((part, k) => {
      if (k > 0) name.append(separator());
      name.append(doc.createTextNode(part));
    });
    const parts = [name];
    const icon = modelIcon(row.dataset.model);
    if (icon) parts.push(separator(), icon);
    if (row.dataset.detail) {
      const detail = el('span', 'detail', row.dataset.detail, doc);
      parts.push(separator(), detail);
    }
    strip.replaceChildren(...parts);

    const railTop = rail.getBoundingClientRect().top;
    const box = row.getBoundingClientRect();
    strip.style.top = `${box.top - railTop + box.height / 2}px`;
    strip.hidden = false;
    doc.body.classList.add('rail-strip-open');
  }

  function cancelStripTimers() {
    if (showTimer !== null) timers.clearTimeout(showTimer);
    if (hideTimer !== null) timers.clearTimeout(hideTimer);
    showTimer = null;
    hideTimer = null;
  }

  function setStrip(i, key) {
    stripIndex = i;
    stripKey = key;
    updateStrip();
    o.requestBounds();
  }

  /** Shows the hover strip for hover index i: after a short rest, hidden after a longer absence. */
  function stripFor(hover) {
    const i = finiteIndex(hover);
    if (i === stripIndex) {
      // Left the row again before its strip appeared: it never appears.
      if (showTimer !== null) {
        timers.clearTimeout(showTimer);
        showTimer = null;
      }
      return;
    }
    cancelStripTimers();
    const key = i >= 0 ? keyAt(i) : null;
    const collapsed = !o.isExpanded();
    if (collapsed && i >= 0 && stripIndex < 0) {
      showTimer = timers.setTimeout(() => {
        showTimer = null;
        setStrip(i, key);
      }, STRIP_SHOW_MS);
    } else if (collapsed && i < 0 && stripIndex >= 0) {
      hideTimer = timers.setTimeout(() => {
        hideTimer = null;
        setStrip(HOVER_NONE, null);
      }, STRIP_HIDE_MS);
    } else {
      setStrip(i, key);
    }
  }

  /** The pointer left the rail or the window lost focus. */
  function resetHover() {
    highlight(HOVER_NONE);
    stripFor(HOVER_NONE);
    stripKey = null;
  }

  function render() {
    updateMood();
    const flags = o.flags();
    const actions = actionsNow();
    const activity = activityNow();
    const shown = flags.terminal ? sessions : [];
    const key = renderKey({ flags, actions, sessions, tasks: activity.rows });
    if (key === lastKey) {
      applyHighlight();
      updateStrip();
      o.requestBounds();
      return;
    }
    lastKey = key;
    dots.replaceChildren();
    sessionRows.clear();
    const rememberedKey = stripKey;

    for (const a of actions) dots.append(actionRow(a));
    newTerminalIndex = -1;
    let activeIndex = -1;
    const expanding = [];
    if (flags.terminal) {
      newTerminalIndex = dots.children.length;
      expanding.push(newTerminalIndex);
      dots.append(newTerminalRow());
      for (const s of [...shown].reverse()) {
        const pos = dots.children.length;
        dots.append(sessionRow(s));
        sessionRows.set(pos, s.id);
        expanding.push(pos);
        if (s.active) activeIndex = pos;
      }
      if (activity.rows.length > 0) dots.append(divider());
    }
    // A row that cannot be drawn is left out.
    for (const r of activity.rows) {
      const row = safely('rail: activity row', () => r.element?.(), null);
      if (row && typeof row.nodeType === 'number') dots.append(row);
    }

    if (activeIndex >= 0 && highlightIndex === newTerminalIndex && newTerminalIndex >= 0) {
      highlightIndex = activeIndex;
    }
    emitQuietly('rail-expand-row', { indices: expanding });
    applyHighlight();
    if (rememberedKey !== null) {
      const pos = rows().findIndex((r) => r.dataset.railKey === rememberedKey);
      if (pos >= 0) stripIndex = pos;
    }
    updateStrip();
    o.requestBounds();
  }

  function setSessions(list) {
    sessions = (Array.isArray(list) ? list : []).map(normalizeSession).filter(Boolean);
  }

  return {
    el: rail,
    grip,
    dots,
    strip,
    render,
    setSessions,
    highlight,
    stripFor,
    updateStrip,
    cancelStripTimers,
    resetHover,
    updateMood,
    stripShown: () => !strip.hidden,
    newTerminalIndex: () => newTerminalIndex,
    sessionAt: (i) => sessionRows.get(i) ?? null,
    height: () => rail.getBoundingClientRect().height,
  };
}
