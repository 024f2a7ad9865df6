// The tracker's task rows on the page. The back end sends its whole row list
// as "tasks" whenever it changes. Rows that carry the id of one of this
// panel's embedded sessions go to the terminal panel, which shows their state
// on the session's tab; every other row is activity elsewhere: it sets the
// rail cat's mood and is what the rail's activity rows are made from.
//
// Everything in a task comes from hook scripts, agents and typed command
// lines, so it reaches the DOM only as text: data attributes, text nodes.

import { emitQuietly, subscriptions } from '../shell/bridge.js';
import { el } from '../shell/dom.js';
import { agentFace } from '../shell/faces.js';
import { stateDot } from '../shell/rail.js';
import { safely } from '../shell/safely.js';
import { TASK_ROW_WORDS } from '../shell/status-words.js';
import { durationText } from '../shell/text.js';
import { harnessOfTask } from '../shared/harness.js';

function isObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

/** A text field of a task: a non-empty string, else the empty text. */
function field(task, key) {
  const v = task?.[key];
  return typeof v === 'string' ? v : '';
}

/** Process ids may come as text or as a number; compare them as text. */
function idText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

/** The task list of a "tasks" payload: anything but a list counts as an empty one. */
export function taskList(payload) {
  return Array.isArray(payload) ? payload.filter(isObject) : [];
}

/**
 * Whether a task runs in one of this panel's sessions: it names a panel
 * session, and when both it and this page know the owning process, they
 * agree. Another copy of the program (its own panel ids) is activity
 * elsewhere.
 */
export function belongsToPanel(task, panelOwner) {
  if (!field(task, 'panelId')) return false;
  const owner = idText(task.owner);
  const mine = idText(panelOwner);
  return !owner || !mine || owner === mine;
}

/** "claude" or "codex" for an agent task, else null (shell commands have none). */
export function modelOf(task) {
  if (field(task, 'kind') === 'shell') return null;
  return harnessOfTask(task?.id);
}

const W = TASK_ROW_WORDS;

function doneText(mark, dur) {
  const d = typeof dur === 'number' ? durationText(dur) : '';
  return `${mark} ${d}`;
}

/** The status text of a task: what its session's tab and its activity row say. */
export function statusText(task) {
  const agent = modelOf(task) !== null;
  const detail = field(task, 'detail');
  switch (field(task, 'state')) {
    case 'waiting':
      return detail || W.waiting;
    case 'compacting':
      return W.compacting;
    case 'working':
      if (agent) return detail ? `${detail}${W.ongoing}` : W.agentWorking;
      return field(task, 'label') || W.shellWorking;
    case 'idle':
      return W.idle;
    case 'done':
      return agent ? W.done : doneText(W.shellDone, task.dur);
    case 'fail':
      return agent ? W.failed : doneText(W.shellFailed, task.dur);
    default:
      return '';
  }
}

/** A terminal row can be raised when its terminal application is known. */
export function isOpenable(task) {
  const term = field(task, 'term');
  return field(task, 'bundle') !== '' || (term !== '' && term !== 'shell');
}

/** "Terminal / api": the terminal program and the folder, each named once. */
export function activityName(task) {
  const term = field(task, 'term');
  const parts = [term === 'shell' || term === 'Panel' ? '' : term, field(task, 'source')];
  const seen = new Set();
  const kept = [];
  for (const p of parts) {
    const folded = p.toLowerCase();
    if (p === '' || seen.has(folded)) continue;
    seen.add(folded);
    kept.push(p);
  }
  return kept.join(' / ');
}

/** What decides whether an activity row must be drawn again, in a fixed order. */
export function activityKey(task) {
  return {
    id: field(task, 'id'),
    kind: field(task, 'kind'),
    state: field(task, 'state'),
    source: field(task, 'source') || 'shell',
    detail: statusText(task),
    openable: isOpenable(task),
    term: field(task, 'term') || null,
    tty: field(task, 'tty') || null,
  };
}

/** The payload that asks the back end to raise a task's terminal window. */
export function focusPayload(task) {
  return { id: field(task, 'id'), term: field(task, 'term') || null, tty: field(task, 'tty') || null };
}

/**
 * One activity row of the rail: `key` for the rail's render key and
 * `element()` for the button itself.
 */
export function activityRow(task, { doc = document, emit = emitQuietly } = {}) {
  return {
    key: activityKey(task),
    element() {
      const state = field(task, 'state');
      const model = modelOf(task);
      const name = activityName(task);
      const detail = statusText(task);
      const openable = isOpenable(task);
      const btn = el('button', 'rail-dot', '', doc);
      btn.type = 'button';
      btn.dataset.railKey = `task:${field(task, 'id')}`;
      btn.dataset.name = name;
      btn.dataset.model = model ?? '';
      btn.dataset.detail = detail;
      btn.setAttribute('aria-label', [name || 'shell', detail].filter(Boolean).join(', '));
      const face = agentFace(model ?? 'shell');
      if (face) btn.append(face);
      if (face && state === 'working') face.classList.add('rail-face-working');
      else btn.append(stateDot(state, !!face));
      if (openable) {
        const payload = focusPayload(task);
        btn.addEventListener('click', (e) => {
          e.stopPropagation();
          // Raising a window is best effort.
          safely('tasks: focus-terminal', () => emit('focus-terminal', payload));
        });
      } else {
        btn.disabled = true;
      }
      return btn;
    },
  };
}

/**
 * Listens to "tasks" and keeps the page's view of them.
 *
 * @param {object} o
 * @param {() => object|null} o.terminal   the terminal panel (`updateTrackedTasks`), once it exists
 * @param {() => string|null} o.panelOwner   this program's process id, once "app-version" told it
 * @param {() => void} [o.redraw]   asks the rail to draw again
 * @param {(others: Array) => Array} [o.activityList]   which of the other tasks the rail
 *        draws as rows; none in this build, so the rail shows only the mood
 * @param {Document} [o.doc]
 * @param {Window} [o.win]   hears the terminal panel's "qv-term-sessions"
 * @param {Function} [o.listen]   bridge listen
 * @param {Function} [o.emit]   bridge emit that never throws
 */
export function createTaskTracking(o) {
  const doc = o.doc ?? document;
  const win = o.win ?? window;
  const emit = o.emit ?? emitQuietly;
  const activityList = o.activityList ?? (() => []);
  let tasks = [];
  let knownSessions = new Set();
  const subs = subscriptions('tasks', { listen: o.listen });

  const owner = () => safely('tasks: panel owner', () => o.panelOwner?.() ?? null, null);

  /** This panel's tasks, each with the text its tab shows. */
  function mine() {
    const who = owner();
    return tasks.filter((t) => belongsToPanel(t, who)).map((t) => ({ ...t, panelDetail: statusText(t) }));
  }

  function others() {
    const who = owner();
    return tasks.filter((t) => !belongsToPanel(t, who));
  }

  function handToPanel() {
    const panel = safely('tasks: terminal panel', () => o.terminal?.() ?? null, null);
    if (!panel || typeof panel.updateTrackedTasks !== 'function') return;
    // On failure the panel keeps what it showed.
    safely('tasks: updateTrackedTasks', () => panel.updateTrackedTasks(mine()));
  }

  function redraw() {
    // On failure the rail draws again on its next change.
    safely('tasks: redraw the rail', () => o.redraw?.());
  }

  function onTasks(payload) {
    tasks = taskList(payload);
    handToPanel();
    redraw();
  }

  // A session restored after a page reload can appear after the rows that
  // name it arrived; it gets them as soon as it exists. The panel announces a
  // session while it is still setting it up, so the hand-over waits until
  // that is done.
  let handPending = false;
  function onSessions(e) {
    const list = Array.isArray(e?.detail?.sessions) ? e.detail.sessions : [];
    const ids = new Set(list.map((s) => (isObject(s) ? idText(s.id) : '')).filter(Boolean));
    const fresh = [...ids].some((id) => !knownSessions.has(id));
    knownSessions = ids;
    if (!fresh || tasks.length === 0 || handPending) return;
    handPending = true;
    queueMicrotask(() => {
      handPending = false;
      if (!subs.stopped()) handToPanel();
    });
  }
  win.addEventListener('qv-term-sessions', onSessions);

  const ready = subs.hear('tasks', onTasks);

  return {
    ready,
    /** The last task list. */
    tasks: () => [...tasks],
    /** What the rail draws: activity rows, and the tasks elsewhere for the mood. */
    railActivity() {
      const rest = others();
      const list = safely('tasks: activity list', () => activityList(rest), null);
      const shown = Array.isArray(list) ? list : [];
      return { rows: shown.map((t) => activityRow(t, { doc, emit })), others: rest };
    },
    destroy() {
      subs.stop();
      win.removeEventListener('qv-term-sessions', onSessions);
    },
  };
}
