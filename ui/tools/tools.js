// Tool connections on the page: the tools modal of a seat (connect an app
// through the Composio service, switch it on for the seat), and the seat tool
// sync that asks the web host for an MCP session over the seat's switched-on,
// connected apps and hands it to the back end for the agents' configuration.

import { dismissOnOutside } from '../shell/dismiss.js';
import { el } from '../shell/dom.js';
import { report, reported, safely } from '../shell/safely.js';
import { closeHarnessMenu } from '../shared/harness-menu.js';

/** The apps, in the order the modal lists them (the back end knows the same nine). */
export const APPS = [
  ['gmail', 'Gmail'],
  ['notion', 'Notion'],
  ['googlecalendar', 'Google Calendar'],
  ['github', 'GitHub'],
  ['slack', 'Slack'],
  ['linear', 'Linear'],
  ['reddit', 'Reddit'],
  ['elevenlabs', 'ElevenLabs'],
  ['twitter', 'Twitter'],
];

export const WAIT_MS = 4000;
export const POLL_MS = 2500;
export const CONNECT_LIMIT_MS = 90000;

const isText = (v) => typeof v === 'string';
const connected = (connections, app) =>
  !!connections && typeof connections === 'object' && connections[app]?.status === 'ACTIVE';

/**
 * The tools feature. `bridge` is the page's bridge ({listen, emit,
 * subscriptions}); `fetchFn` the web host requests go through; `doc` the
 * document the modal is built in.
 */
export function createTools({ bridge, fetchFn = (...a) => globalThis.fetch(...a), doc = document } = {}) {
  let open = null; // {modal, backdrop, dir, render, offs}
  const synced = new Set();
  const latestSync = new Map();

  /**
   * Emits without waiting on the send: a bridge that refuses it is reported,
   * and whoever waits for an answer sees none come.
   */
  function send(name, payload) {
    const label = `tools: emit ${name}`;
    safely(label, () => Promise.resolve(bridge.emit(name, payload)).catch(reported(label)));
  }

  /**
   * Waits for the first `name` event whose payload passes `test`, at most
   * `limit` ms. `ready` resolves once the listener is in place; `done` with
   * the payload, or null after the limit.
   */
  function startWait(name, test, limit = WAIT_MS) {
    const subs = bridge.subscriptions(`tools: wait for ${name}`);
    let finish;
    const done = new Promise((resolve) => {
      let over = false;
      const timer = setTimeout(() => finish(null), limit);
      finish = (value) => {
        if (over) return;
        over = true;
        clearTimeout(timer);
        subs.stop();
        resolve(value);
      };
    });
    const ready = subs.hear(name, (payload) => {
      if (test(payload)) finish(payload);
    });
    return { ready, done };
  }

  /** Emits, then waits for the answer that passes `test`. */
  async function ask(event, payload, answer, test) {
    const wait = startWait(answer, test);
    await wait.ready;
    send(event, payload);
    return wait.done;
  }

  /**
   * A web host request with, when it gives no answer, the reason in a few
   * plain words (offline, no tool service behind this page, refused, or the
   * service failing) and its cause for the console.
   */
  async function requestWithReason(url, body) {
    let res;
    try {
      const init = body === undefined
        ? { method: 'GET' }
        : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
      res = await fetchFn(url, init);
    } catch (err) {
      const offline = globalThis.navigator && globalThis.navigator.onLine === false;
      return { answer: null, why: offline ? "you're offline" : 'the tool service is out of reach', cause: err };
    }
    if (!res) return { answer: null, why: 'the tool service is out of reach', cause: 'no response' };
    if (!res.ok) {
      const code = Number(res.status);
      const why = code === 404 || code === 405 ? 'no tool service here'
        : code === 401 || code === 403 ? 'the tool service refused'
          : code === 429 ? 'the tool service is busy'
            : 'the tool service failed';
      return { answer: null, why, cause: `HTTP ${res.status}` };
    }
    try {
      return { answer: await res.json(), why: '', cause: null };
    } catch (err) {
      return { answer: null, why: 'the tool service gave no usable answer', cause: err };
    }
  }

  /** Reports a web host request that gave no answer: its path (never its query), the reason and the cause. */
  function reportRequest(url, { why, cause }) {
    const detail = cause instanceof Error ? cause.message : String(cause);
    report(`tools: request ${url.split('?')[0]}`, `${why} (${detail})`);
  }

  /**
   * Writes the seat's agent configuration from its switched-on, connected
   * apps. Only the latest sync of a seat writes; a session request that
   * fails writes nothing, so the seat keeps the configuration it has.
   */
  async function syncSeat(dir) {
    if (!isText(dir) || dir === '') return;
    const mine = (latestSync.get(dir) ?? 0) + 1;
    latestSync.set(dir, mine);
    const status = await ask('composio-status', { dir }, 'composio-status-result', (p) => p?.dir === dir);
    if (!status || !isText(status.user_id) || status.user_id === '') return;
    const enabled = Array.isArray(status.enabled_tools) ? status.enabled_tools : [];
    const toolkits = APPS.map(([app]) => app).filter((app) => enabled.includes(app) && connected(status.connections, app));
    let mcp = null;
    if (toolkits.length > 0) {
      const got = await requestWithReason('/api/composio-session', { userId: status.user_id, toolkits });
      const answer = got.answer;
      if (!answer || typeof answer !== 'object') {
        const failed = got.why ? got
          : { why: 'the tool service gave no usable answer', cause: `an answer of type ${answer === null ? 'null' : typeof answer}` };
        reportRequest('/api/composio-session', failed);
        // The open modal of the seat says why its agents did not get their tools.
        if (latestSync.get(dir) === mine && open?.dir === dir) {
          open.showNote(`The agents' settings were not changed: ${failed.why}`);
        }
        return;
      }
      mcp = answer.mcp ? answer.mcp : null;
    }
    if (latestSync.get(dir) !== mine) return;
    send('composio-configs-write', { dir, mcp });
  }

  /** Syncs a catalogue item's seat once per page load. */
  function syncOnce(item) {
    const dir = item?.dir;
    if (!isText(dir) || dir === '' || synced.has(dir)) return;
    synced.add(dir);
    syncSeat(dir).catch((err) => report('tools: sync', err));
  }

  /** Re-syncs every seat that has `app` switched on. */
  async function fanOut(app) {
    const answer = await ask('composio-fanout-seats', { app }, 'composio-fanout-seats-result', (p) => p?.app === app);
    const dirs = Array.isArray(answer?.dirs) ? answer.dirs : [];
    for (const dir of dirs) if (isText(dir)) syncSeat(dir).catch((err) => report('tools: sync', err));
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function connect(row, userId) {
    row.connect.disabled = true;
    row.status.textContent = 'Connecting…';
    const { answer, why, cause } = await requestWithReason('/api/composio-connect', { userId, app: row.app });
    const url = answer?.redirectUrl;
    const id = answer?.connectionId;
    if (!isText(url) || url === '' || !isText(id) || id === '') {
      if (why) reportRequest('/api/composio-connect', { why, cause });
      const reason = why || 'no connect link came back';
      setStatus(row, `Couldn't connect: ${reason} — try again`);
      row.connect.disabled = false;
      return;
    }
    send('open-composio-connect', { url });
    row.status.textContent = 'Waiting for you to finish in the browser…';
    const deadline = Date.now() + CONNECT_LIMIT_MS;
    let lastWhy = '';
    while (Date.now() < deadline) {
      await sleep(POLL_MS);
      if (!open) return;
      // A poll that fails is tried again; the console hears each new reason once.
      const got = await requestWithReason(`/api/composio-status?connectionId=${encodeURIComponent(id)}`);
      if (got.why && got.why !== lastWhy) reportRequest('/api/composio-status', got);
      lastWhy = got.why || '';
      const status = got.answer;
      if (status?.status === 'ACTIVE') {
        const saved = await ask('composio-connection-save', { app: row.app, connection_id: id, status: 'ACTIVE' },
          'composio-connection-save-result', () => true);
        const refusal = isText(saved?.error) && saved.error !== '' ? saved.error
          : saved?.ok === false ? 'it was not saved' : '';
        if (refusal) {
          // Not saved: the row is not connected, and says why.
          setStatus(row, `Couldn't save the connection: ${refusal} — try again`);
          row.connect.disabled = false;
          return;
        }
        row.status.textContent = 'Connected';
        row.connect.hidden = true;
        row.enable.disabled = false;
        await fanOut(row.app);
        return;
      }
    }
    // The last poll failing is what to say: the connection may be finished
    // in the browser but could not be confirmed.
    if (lastWhy) setStatus(row, `Couldn't confirm: ${lastWhy} — try again`);
    else row.status.textContent = 'Still waiting — try again';
    row.connect.disabled = false;
  }

  /** A row's status line, in full also as its tooltip (the line may be cut). */
  function setStatus(row, text) {
    row.status.textContent = text;
    row.status.title = text;
  }

  function setEnabled(row, on) {
    row.enabled = on;
    row.enable.textContent = on ? 'Enabled' : 'Enable';
    row.enable.classList.toggle('is-active', on);
  }

  function closeToolsModal() {
    if (!open) return;
    const { modal, backdrop, offs } = open;
    open = null;
    for (const off of offs) off();
    modal.remove();
    backdrop.remove();
  }

  /** Opens the tools modal of `seat` ({dir, name}) next to `anchor`. */
  function openToolsModal(seat, anchor) {
    closeToolsModal();
    safely('tools: close the seat menu', () => closeHarnessMenu());
    const dir = seat?.dir;
    if (!isText(dir) || dir === '') return;
    const container = anchor?.closest?.('.term-card') ?? doc.body;
    // The backdrop and the title look like the staff templates picker's.
    const backdrop = el('div', 'term-staff-template-backdrop term-tools-backdrop', '', doc);
    const modal = el('div', 'term-seat-modal term-tools-modal', '', doc);
    modal.setAttribute('role', 'dialog');
    modal.append(el('div', 'term-staff-template-title term-tools-title', `Add tools for ${seat.name ?? ''}`, doc));
    let userId = '';
    const rows = APPS.map(([app, label]) => {
      const line = el('div', 'term-tools-row', '', doc);
      line.dataset.app = app;
      const status = el('span', 'term-tools-row-status', '', doc);
      const actions = el('div', 'term-tools-row-actions', '', doc);
      const connectButton = el('button', 'term-seat-harness-option term-tools-connect', 'Connect', doc);
      const enable = el('button', 'term-seat-harness-option term-tools-enable', 'Enable', doc);
      for (const b of [connectButton, enable]) {
        b.type = 'button';
        b.disabled = true;
      }
      actions.append(connectButton, enable);
      line.append(el('span', 'term-tools-row-name', label, doc), status, actions);
      modal.append(line);
      const row = { app, connect: connectButton, status, enable, enabled: false };
      connectButton.addEventListener('click', (ev) => {
        ev.stopPropagation();
        connect(row, userId).catch((err) => report('tools: connect', err));
      });
      enable.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (enable.disabled) return;
        const on = !row.enabled;
        setEnabled(row, on);
        ask('composio-tools-toggle', { dir, tool: app, enabled: on }, 'composio-tools-toggle-result',
          (p) => p?.dir === dir && p?.tool === app && p?.enabled === on)
          .then((answer) => {
            if (isText(answer?.error) && answer.error !== '') {
              // Refused: the switch goes back and the row says why.
              setEnabled(row, !on);
              setStatus(row, `Not switched: ${answer.error}`);
              return undefined;
            }
            return syncSeat(dir);
          })
          .catch((err) => report('tools: toggle', err));
      });
      return row;
    });

    const note = el('div', 'term-tools-note', '', doc);
    note.hidden = true;
    modal.append(note);
    const showNote = (text) => {
      note.textContent = text;
      note.title = text;
      note.hidden = text === '';
    };

    const render = (payload) => {
      userId = isText(payload?.user_id) ? payload.user_id : '';
      const connections = payload?.connections ?? {};
      const enabled = Array.isArray(payload?.enabled_tools) ? payload.enabled_tools : [];
      for (const row of rows) {
        const on = connected(connections, row.app);
        setStatus(row, on ? 'Connected' : '');
        row.connect.hidden = on;
        row.connect.textContent = 'Connect';
        row.connect.disabled = false;
        row.enable.disabled = !on;
        setEnabled(row, on && enabled.includes(row.app));
      }
    };

    send('composio-status', { dir });
    container.append(backdrop, modal);

    const offs = [dismissOnOutside(modal, closeToolsModal, { doc })];
    open = { modal, backdrop, dir, render, showNote, offs };
  }

  /** Hands a status answer to the open modal of its seat. */
  function onStatus(payload) {
    if (open && payload?.dir === open.dir) open.render(payload);
  }

  /**
   * The back end's answer to a configuration write: when it refused, the open
   * modal of that seat says why the agents did not get their tools.
   */
  function onConfigsWritten(payload) {
    if (!open || payload?.dir !== open.dir) return;
    const error = payload?.ok === false && isText(payload?.error) ? payload.error : '';
    open.showNote(error ? `The agents' settings were not changed: ${error}` : '');
  }

  return {
    openToolsModal,
    closeToolsModal,
    syncSeat,
    syncOnce,
    fanOut,
    onStatus,
    onConfigsWritten,
    startWait,
    isOpen: () => !!open,
  };
}
