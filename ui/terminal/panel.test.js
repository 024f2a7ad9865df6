import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { createDetection } from '../shared/harness.js';
import { EXIT_LINE, QUIET_MS, createTerminalPanel } from './panel.js';

const FRAME = 16;

/** A terminal that records what the panel does with it. */
function fakeTerm(options) {
  const t = {
    options,
    cols: 80,
    rows: 24,
    written: [],
    cleared: 0,
    focused: 0,
    disposed: false,
    dataCb: null,
    onData(cb) {
      t.dataCb = cb;
      return { dispose: () => (t.dataCb = null) };
    },
    write(d) {
      t.written.push(d);
    },
    clear() {
      t.cleared += 1;
    },
    focus() {
      t.focused += 1;
    },
    dispose() {
      t.disposed = true;
    },
    /** The user types into the terminal. */
    type(data) {
      t.dataCb?.(data);
    },
    /** Everything written, decoded as one stream (a terminal keeps its UTF-8 state across writes). */
    text() {
      const enc = new TextEncoder();
      const parts = t.written.map((d) => (typeof d === 'string' ? enc.encode(d) : d));
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        all.set(p, at);
        at += p.length;
      }
      return new TextDecoder().decode(all);
    },
  };
  return t;
}

let bridge;
let panel;
let terms;
let observers;
let size;
let fitTo;
let published;
let pickerEvents;
let onEmpty;
let timersArmed = 0;

const ac = new AbortController();
window.addEventListener('qv-term-sessions', (e) => published?.push(e.detail.sessions), { signal: ac.signal });
window.addEventListener('scope-folder-picker', (e) => pickerEvents?.push(e.detail.active), { signal: ac.signal });

async function flush() {
  for (let i = 0; i < 8; i += 1) await Promise.resolve();
}

async function setup({ storage = {}, detection = null } = {}) {
  document.body.innerHTML = '';
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  bridge = createTestTransport();
  setTransport(bridge);
  terms = [];
  observers = new Map();
  size = { w: 600, h: 480 };
  fitTo = { cols: 72, rows: 26 };
  published = [];
  pickerEvents = [];
  onEmpty = vi.fn(() => panel.newSession({ silent: true }));
  const root = document.createElement('div');
  root.id = 'term-panel';
  document.body.append(root);
  panel = createTerminalPanel({
    root,
    doc: document,
    win: window,
    storage: localStorage,
    detection: detection ?? createDetection(),
    timers: {
      setTimeout: (fn, ms) => {
        timersArmed += 1;
        return setTimeout(fn, ms);
      },
      clearTimeout: (t) => clearTimeout(t),
      requestAnimationFrame: (fn) => setTimeout(fn, FRAME),
      cancelAnimationFrame: (t) => clearTimeout(t),
    },
    observeSize: (el, cb) => {
      observers.set(el, cb);
      return () => observers.delete(el);
    },
    hostSize: () => size,
    createTerm: (host, options) => {
      const term = fakeTerm(options);
      terms.push(term);
      const fit = {
        fits: 0,
        fit() {
          fit.fits += 1;
          term.cols = fitTo.cols;
          term.rows = fitTo.rows;
        },
      };
      return { term, fit };
    },
    onEmpty,
  });
  await panel.ready;
  await flush();
  return panel;
}

function sent(name) {
  return bridge.sent(name);
}

function session(id) {
  return panel.session(id);
}

function termOf(id) {
  return session(id).term;
}

/** Fires a back-end event and lets its promise-free handlers run. */
function fire(name, payload) {
  bridge.fire(name, payload);
}

function bytes(text) {
  return [...new TextEncoder().encode(text)];
}

function key(el, k, extra = {}) {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
  el.dispatchEvent(e);
  return e;
}

/** The draft's compose bar, typed into and launched with Enter. */
function launchDraft(text) {
  const id = panel.activeId();
  const prompt = session(id).promptInput;
  prompt.value = text;
  prompt.dispatchEvent(new Event('input', { bubbles: true }));
  key(prompt, 'Enter');
  return id;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  panel?.destroy();
  panel = null;
  vi.useRealTimers();
  setTransport(null);
});

describe('building', () => {
  it('builds the card, asks for the running sessions once it listens, and opens a draft on resume', async () => {
    await setup();
    const root = document.getElementById('term-panel');
    expect(root.className).toBe('term-card');
    expect([...root.children].map((c) => c.className)).toEqual(['term-header', 'term-tabbar', 'term-stage']);
    const close = root.querySelector('.term-close');
    expect([close.textContent, close.getAttribute('aria-label')]).toEqual(['×', 'Close terminal']);
    expect(sent('pty-list')).toEqual([{}]);
    for (const name of ['pty-output', 'pty-exit', 'pty-list-result', 'pty-replay-output', 'scope-folder-chosen']) {
      expect(bridge.listening(name)).toBe(true);
    }
    expect(root.querySelector('.term-title').textContent).toBe('Terminal');

    panel.resume();
    expect(panel.sessions()).toEqual(['panel-1']);
    const s = session('panel-1');
    expect(s.committed).toBe(false);
    expect(s.state).toBe('off');
    expect(s.agentCmd).toBe('claude');
    expect(s.host.classList.contains('term-host-compose')).toBe(true);
    expect(root.classList.contains('term-draft-active')).toBe(true);
    expect(root.querySelector('.term-title').textContent).toBe('New terminal · draft');
    expect(terms[0].options).toMatchObject({
      fontFamily: 'ui-monospace, "SF Mono", Menlo, Monaco, monospace',
      fontSize: 13,
      cursorBlink: true,
      allowProposedApi: true,
      theme: { background: '#0e0f13', foreground: '#e6e6e6', cursor: '#9fd1a0' },
    });
    // A draft is not on the rail; the focus goes to its prompt.
    expect(published.at(-1)).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(s.promptInput);
    // newSession takes the same draft instead of making another.
    expect(panel.newSession({ silent: true })).toBe('panel-1');
    expect(panel.sessions()).toEqual(['panel-1']);
  });
});

describe('restore after a reload', () => {
  it('restores listed sessions in order, replays them, and keeps new ids above them', async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-3', exited: false, label: 'api · Claude Code · fix', cmd: 'claude' },
        { id: 'panel-7', exited: true, label: '', cmd: '' },
        { id: 'panel-5', exited: false, label: 'web · Shell', cmd: '' },
      ],
    });
    expect(panel.sessions()).toEqual(['panel-3', 'panel-7', 'panel-5']);
    expect(sent('pty-replay')).toEqual([{ id: 'panel-3' }, { id: 'panel-7' }, { id: 'panel-5' }]);
    expect(panel.activeId()).toBe('panel-3');
    expect(published.at(-1).map((e) => [e.id, e.label, e.name, e.agent, e.state, e.active])).toEqual([
      ['panel-3', '1', 'api · Claude Code · fix', 'claude', 'idle', true],
      ['panel-7', '2', 'Terminal 2', '', 'done', false],
      ['panel-5', '3', 'web · Shell', '', 'idle', false],
    ]);
    expect(session('panel-3').host.hidden).toBe(false);
    expect(session('panel-7').host.hidden).toBe(true);

    fire('pty-replay-output', { id: 'panel-3', data: bytes('old output\r\n') });
    expect(termOf('panel-3').written[0]).toBeInstanceOf(Uint8Array);
    expect(termOf('panel-3').text()).toBe('old output\r\n');

    // Running sessions take keys at once; nothing is spawned for them.
    termOf('panel-3').type('x');
    expect(sent('pty-input')).toEqual([{ id: 'panel-3', data: 'x' }]);
    vi.advanceTimersByTime(100);
    expect(sent('pty-spawn')).toEqual([]);

    // The exited shell starts again as a shell, in the default folder.
    panel.activateSession('panel-7');
    expect(termOf('panel-7').cleared).toBe(1);
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toEqual([{ id: 'panel-7', cols: 72, rows: 26 }]);
    expect(session('panel-7').state).toBe('idle');

    expect(panel.newSession()).toBe('panel-8');
  });

  // The back end's replay holds every byte it sent before it and none after:
  // output that comes between the list and the replay is already in it.
  it("shows a restored session's output once and in order around its replay", async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'Shell', cmd: '' }] });
    fire('pty-output', { id: 'panel-1', data: bytes('two ') });
    expect(session('panel-1').state).toBe('working');
    fire('pty-replay-output', { id: 'panel-1', data: bytes('one two ') });
    fire('pty-output', { id: 'panel-1', data: bytes('three ') });
    // A second answer, to a request that is not this panel's, is not written again.
    fire('pty-replay-output', { id: 'panel-1', data: bytes('one two three ') });
    fire('pty-output', { id: 'panel-1', data: bytes('four') });
    expect(termOf('panel-1').text()).toBe('one two three four');
  });

  it('writes the output of a restored session started again, and no late replay over it', async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: true, label: 'Shell', cmd: '' }] });
    panel.activateSession('panel-1', { restart: true, silent: false });
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn').map((p) => p.id)).toEqual(['panel-1']);
    fire('pty-output', { id: 'panel-1', data: bytes('new run') });
    fire('pty-replay-output', { id: 'panel-1', data: bytes('old run') });
    expect(termOf('panel-1').text()).toBe('new run');
  });

  // The panel is opened by a hover on the rail; the page may resume the view
  // before the web view has the window's new size, so the host still offers
  // the rail's room. The restored terminal keeps its replay as written and
  // the shell hears no size until the host has a panel's room.
  it.each([
    ['the collapsed rail', { w: 0, h: 0 }],
    ['the rail while the panel opens', { w: 12, h: 44 }],
    ['the rail with its label strip', { w: 218, h: 82 }],
  ])('fits a restored session only once its host has left the room of %s', async (_, room) => {
    await setup();
    size = room;
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'Shell · echo hello', cmd: '' }] });
    fire('pty-replay-output', { id: 'panel-1', data: bytes('$ echo hello\r\nhello\r\n$ ') });
    fitTo = { cols: 2, rows: 2 };
    panel.activateSession('panel-1', { restart: false, silent: true });
    panel.resume();
    observers.get(session('panel-1').host)();
    vi.advanceTimersByTime(FRAME);
    expect(session('panel-1').fit.fits).toBe(0);
    expect(sent('pty-resize')).toEqual([]);

    size = { w: 600, h: 480 };
    fitTo = { cols: 72, rows: 26 };
    observers.get(session('panel-1').host)();
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-resize')).toEqual([{ id: 'panel-1', cols: 72, rows: 26 }]);
    expect(termOf('panel-1').text()).toBe('$ echo hello\r\nhello\r\n$ ');
  });

  it('keeps a session it already has as it is, and moves a draft off a restored id', async () => {
    await setup();
    panel.resume();
    expect(panel.sessions()).toEqual(['panel-1']);
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'api', cmd: 'codex' }] });
    expect(panel.sessions()).toEqual(['panel-2', 'panel-1']);
    expect(session('panel-2').committed).toBe(false);
    expect(session('panel-1').agentCmd).toBe('codex');
    expect(panel.activeId()).toBe('panel-2');
    // The draft's prompt and keys follow it to its new id.
    expect(session('panel-2').promptInput.isConnected).toBe(true);

    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: true, label: 'other', cmd: '' }] });
    expect(sent('pty-replay')).toEqual([{ id: 'panel-1' }]);
    expect(session('panel-1').name).toBe('api');
    expect(session('panel-1').state).toBe('idle');
  });

  it.each([
    ['no payload', undefined],
    ['no list', {}],
    ['a list that is not one', { sessions: 'panel-1' }],
    ['entries without a usable id', { sessions: [null, 5, {}, { id: 7 }, { id: '' }] }],
  ])('tolerates %s', async (_label, payload) => {
    await setup();
    expect(() => fire('pty-list-result', payload)).not.toThrow();
    expect(panel.sessions()).toEqual([]);
    expect(sent('pty-replay')).toEqual([]);
  });

  it('shows labels from the back end as text, never as markup', async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: '<img src=x onerror=alert(1)>', cmd: '' }] });
    const title = document.querySelector('.term-title');
    expect(title.querySelector('.name').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('#term-panel img')).toBeNull();
    expect(published.at(-1)[0].name).toBe('<img src=x onerror=alert(1)>');
  });

  it('takes a label and command only when they are texts', async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-2', exited: 'yes', label: 9, cmd: null }] });
    const s = session('panel-2');
    expect([s.name, s.agentCmd, s.spawned, s.exited, s.state]).toEqual(['', 'claude', true, false, 'idle']);
  });
});

describe('output and exit', () => {
  async function running(text = 'build') {
    await setup();
    panel.resume();
    const id = launchDraft(text);
    vi.advanceTimersByTime(FRAME);
    published.length = 0;
    return id;
  }

  it('writes output bytes as they come and shows "working" until 1,200 ms of quiet', async () => {
    const id = await running();
    fire('pty-output', { id, data: bytes('é').slice(0, 1) });
    fire('pty-output', { id, data: bytes('é').slice(1) });
    const written = termOf(id).written;
    expect(written.every((d) => d instanceof Uint8Array)).toBe(true);
    expect(termOf(id).text()).toBe('é');
    expect(session(id).state).toBe('working');
    expect(published).toHaveLength(1);
    expect(published[0][0]).toMatchObject({ id, state: 'working', detail: 'running' });

    vi.advanceTimersByTime(QUIET_MS - 200);
    fire('pty-output', { id, data: bytes('more') });
    vi.advanceTimersByTime(QUIET_MS - 1);
    expect(session(id).state).toBe('working');
    expect(published).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(session(id).state).toBe('idle');
    expect(published).toHaveLength(2);
    expect(published[1][0]).toMatchObject({ state: 'idle', detail: 'idle' });
  });

  // A hidden session's output waits (its state does not): the session on
  // screen keeps the terminal emulator to itself.
  it("keeps a hidden session's output and exit until it is shown, in order", async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-1', exited: false, label: 'One', cmd: '' },
        { id: 'panel-2', exited: false, label: 'Two', cmd: '' },
      ],
    });
    fire('pty-replay-output', { id: 'panel-1', data: [] });
    fire('pty-replay-output', { id: 'panel-2', data: bytes('old ') });
    fire('pty-output', { id: 'panel-2', data: bytes('new') });
    fire('pty-exit', { id: 'panel-2', code: 0 });
    fire('pty-output', { id: 'panel-1', data: bytes('on screen') });
    expect(termOf('panel-1').text()).toBe('on screen');
    expect(termOf('panel-2').written).toEqual([]);
    expect(session('panel-2').state).toBe('done');
    panel.activateSession('panel-2', { restart: false, silent: true });
    expect(termOf('panel-2').text()).toBe(`old new${EXIT_LINE}`);
  });

  it("starts a hidden exited session again without writing its previous run's held output", async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-1', exited: false, label: 'One', cmd: '' },
        { id: 'panel-2', exited: false, label: 'Two', cmd: '' },
      ],
    });
    for (const id of ['panel-1', 'panel-2']) fire('pty-replay-output', { id, data: [] });
    fire('pty-output', { id: 'panel-2', data: bytes('old run') });
    fire('pty-exit', { id: 'panel-2', code: 0 });
    expect(termOf('panel-2').written).toEqual([]);
    panel.activateSession('panel-2');
    vi.advanceTimersByTime(FRAME);
    expect(termOf('panel-2').cleared).toBe(1);
    expect(termOf('panel-2').written).toEqual([]);
    expect(sent('pty-spawn').map((m) => m.id)).toContain('panel-2');
  });

  it('publishes a burst of output once, and arms no timer per event', async () => {
    const id = await running();
    timersArmed = 0;
    for (let i = 0; i < 200; i += 1) fire('pty-output', { id, data: [65 + (i % 26)] });
    expect(termOf(id).written).toHaveLength(200);
    expect(published).toHaveLength(1);
    expect(timersArmed).toBeLessThanOrEqual(2);
  });

  it('sessions printing at once each go idle after their own quiet, with one publish each way', async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [1, 2, 3].map((n) => ({ id: `panel-${n}`, exited: false, label: `S${n}`, cmd: '' })),
    });
    for (const n of [1, 2, 3]) fire('pty-replay-output', { id: `panel-${n}`, data: [] });
    published.length = 0;
    timersArmed = 0;
    for (let i = 0; i < 100; i += 1) {
      for (const n of [1, 2, 3]) fire('pty-output', { id: `panel-${n}`, data: [65] });
    }
    expect(['panel-1', 'panel-2', 'panel-3'].map((id) => session(id).state)).toEqual(['working', 'working', 'working']);
    expect(published).toHaveLength(3);
    expect(timersArmed).toBeLessThanOrEqual(3);
    vi.advanceTimersByTime(500);
    fire('pty-output', { id: 'panel-2', data: [66] });
    vi.advanceTimersByTime(QUIET_MS - 500);
    expect(['panel-1', 'panel-2', 'panel-3'].map((id) => session(id).state)).toEqual(['idle', 'working', 'idle']);
    vi.advanceTimersByTime(499);
    expect(session('panel-2').state).toBe('working');
    vi.advanceTimersByTime(1);
    expect(session('panel-2').state).toBe('idle');
    expect(published.slice(3).map((l) => l.map((e) => e.state))).toEqual([
      ['idle', 'working', 'working'],
      ['idle', 'working', 'idle'],
      ['idle', 'idle', 'idle'],
    ]);
  });

  it.each([
    ['no list of bytes', { data: 'text' }],
    ['no data', {}],
    ['an empty chunk', { data: [] }],
    ['an unknown id', { id: 'panel-99', data: [65] }],
  ])('ignores output with %s', async (_label, extra) => {
    const id = await running();
    fire('pty-output', { id, ...extra });
    expect(termOf(id).written).toEqual([]);
    expect(session(id).state).toBe('idle');
  });

  it.each([
    [0, 'done'],
    [null, 'done'],
    [undefined, 'done'],
    [127, 'fail'],
    [1, 'fail'],
  ])('an exit with code %j is %s', async (code, state) => {
    const id = await running();
    fire('pty-output', { id, data: bytes('x') });
    fire('pty-exit', code === undefined ? { id } : { id, code });
    const s = session(id);
    expect([s.state, s.exited, s.spawned]).toEqual([state, true, false]);
    expect(termOf(id).written.at(-1)).toBe(EXIT_LINE);
    expect(EXIT_LINE).toBe('\r\n\x1b[2m[process exited — scroll away and back to restart]\x1b[0m\r\n');
    vi.advanceTimersByTime(QUIET_MS * 2);
    expect(s.state).toBe(state);
    // Keys go nowhere until the next start.
    termOf(id).type('q');
    expect(sent('pty-input')).toEqual([]);
    // A silent activation (a rail row) does not restart; a plain one does.
    panel.activateSession(id, { restart: false, silent: true });
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toHaveLength(1);
    panel.activateSession(id);
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toHaveLength(2);
    expect(sent('pty-spawn')[1]).toEqual(sent('pty-spawn')[0]);
  });

  it('ignores an exit for an unknown id or without one', async () => {
    const id = await running();
    fire('pty-exit', { id: 'panel-42', code: 1 });
    fire('pty-exit', { code: 1 });
    fire('pty-exit', null);
    expect(session(id).state).toBe('idle');
  });
});

describe('launch', () => {
  const API = '/home/ada/src/api';
  it.each([
    ['Codex with a prompt in a folder', { cmd: 'codex', path: API }, 'fix the tests', {
      spawn: { cwd: API, cmd: 'codex', args: ['--', 'fix the tests'], label: 'api · Codex · fix the tests' },
    }],
    ['Claude without a prompt', { cmd: 'claude', path: API }, '   ', {
      spawn: { cwd: API, cmd: 'claude', label: 'api · Claude Code · Ask' },
    }],
    ['Gemini without a folder', { cmd: 'gemini', path: '' }, 'plan it', {
      spawn: { cmd: 'gemini', args: ['--prompt-interactive', 'plan it'], label: 'Gemini · plan it' },
    }],
    ['OpenClaw without a prompt', { cmd: 'openclaw', path: '' }, '', {
      spawn: { cmd: 'openclaw', args: ['chat'], label: 'OpenClaw · Ask' },
    }],
    ['the shell with a prompt', { cmd: '', path: API }, 'ls -la', {
      spawn: { cwd: API, label: 'api · Shell · ls -la' },
      typed: 'ls -la\r',
    }],
    ['the shell without one', { cmd: '', path: '' }, '', { spawn: { label: 'Shell · Shell' } }],
  ])('%s', async (_label, last, text, want) => {
    await setup({ storage: { 'qv-ask-folders': [{ label: 'api', path: API }], 'qv-ask-last-combo': last } });
    panel.resume();
    const id = launchDraft(text);
    const s = session(id);
    expect(s.committed).toBe(true);
    expect(s.compose).toBeNull();
    expect(s.host.querySelector('.term-compose')).toBeNull();
    expect(s.host.classList.contains('term-host-compose')).toBe(false);
    expect([s.composeHintTimer, s.composeHintFadeTimer, s.composeHintTypeTimer]).toEqual([null, null, null]);
    expect(sent('pty-spawn')).toEqual([]);
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toEqual([{ id, cols: 72, rows: 26, ...want.spawn }]);
    expect(JSON.parse(localStorage.getItem('qv-ask-last-combo'))).toEqual(last);
    // The shell prints its prompt; its prompt text is typed once that settles.
    fire('pty-output', { id, data: [36, 32] });
    vi.advanceTimersByTime(249);
    expect(sent('pty-input')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent('pty-input')).toEqual(want.typed ? [{ id, data: want.typed }] : []);
    // From now on the terminal's keys go to the program.
    termOf(id).type('y');
    expect(sent('pty-input').at(-1)).toEqual({ id, data: 'y' });
    vi.advanceTimersByTime(1200); // the output's "working" has passed
    expect(published.at(-1)).toEqual([
      expect.objectContaining({ id, label: '1', name: want.spawn.label, state: 'idle', active: true }),
    ]);
  });

  it("types a Shell launch's prompt only once the shell's start-up output has settled", async () => {
    await setup({ storage: { 'qv-ask-last-combo': { path: '', cmd: '' } } });
    panel.resume();
    const id = launchDraft('echo hi');
    vi.advanceTimersByTime(FRAME);
    // A slow start: output comes in pieces, each less than the settle time apart.
    for (let i = 0; i < 6; i++) {
      vi.advanceTimersByTime(200);
      fire('pty-output', { id, data: [46] });
    }
    expect(sent('pty-input')).toEqual([]);
    vi.advanceTimersByTime(250);
    expect(sent('pty-input')).toEqual([{ id, data: 'echo hi\r' }]);
    // Later output types nothing more.
    fire('pty-output', { id, data: [46] });
    vi.advanceTimersByTime(6000);
    expect(sent('pty-input')).toHaveLength(1);
  });

  it('opens the install session of a harness that is not installed and keeps the draft', async () => {
    await setup();
    fire('harnesses-list-result', { claude: false, codex: true, gemini: false, openclaw: false });
    panel.resume();
    const draft = launchDraft('hello');
    expect(panel.sessions()).toEqual([draft, 'panel-2']);
    const install = session('panel-2');
    expect([install.committed, install.name, install.agentCmd]).toEqual([true, 'Shell · Install Claude Code', '']);
    expect(panel.activeId()).toBe('panel-2');
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toEqual([{ id: 'panel-2', cols: 72, rows: 26, label: 'Shell · Install Claude Code' }]);
    // A shell that prints nothing still gets its command, after a while.
    vi.advanceTimersByTime(4999);
    expect(sent('pty-input')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent('pty-input')).toEqual([{ id: 'panel-2', data: 'npm install -g @anthropic-ai/claude-code\r' }]);
    const d = session(draft);
    expect([d.committed, d.promptInput.value, d.promptInput.isConnected]).toEqual([false, 'hello', true]);
  });

  it('starts prompts for the board: launched at once or as a new draft', async () => {
    await setup({ storage: { 'qv-ask-last-combo': { path: '', cmd: '' } } });
    const id = panel.startPrompt({ prompt: '  write docs ', folderPath: '/src/web', launch: true });
    expect(session(id).name).toBe('web · Claude Code · write docs');
    expect(JSON.parse(localStorage.getItem('qv-ask-last-combo'))).toEqual({ path: '/src/web', cmd: 'claude' });
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')).toEqual([
      { id, cols: 72, rows: 26, cwd: '/src/web', cmd: 'claude', args: ['--', 'write docs'], label: 'web · Claude Code · write docs' },
    ]);
    const d1 = panel.startPrompt({ prompt: 'draft one', agentCmd: 'codex' });
    const d2 = panel.startPrompt({});
    expect(d1).not.toBe(d2);
    expect(session(d1).promptInput.value).toBe('draft one');
    expect(panel.activeId()).toBe(d2);
    expect(panel.startPrompt(null)).toMatch(/^panel-\d+$/);
  });

  it('runs the special sessions', async () => {
    await setup();
    const a = panel.openclawAgentSession({ handle: 'scout', name: 'Scout', prompt: ' hi ', face: '🦊' });
    const b = panel.openclawAgentSession({ handle: 'x' });
    const c = panel.newOpenclawAgentSession();
    vi.advanceTimersByTime(FRAME);
    const spawns = Object.fromEntries(sent('pty-spawn').map((p) => [p.id, p]));
    expect(spawns[a]).toMatchObject({ cmd: 'openclaw', args: ['tui', '--local', '--session', 'agent:scout:main', '--message', 'hi'], label: 'Scout · hi' });
    expect(spawns[a].cwd).toBeUndefined();
    expect(session(a)).toMatchObject({ character: 'Scout', characterFace: '🦊', prompt: 'hi' });
    expect(spawns[b]).toMatchObject({ args: ['tui', '--local', '--session', 'agent:x:main'], label: 'x · openclaw:x' });
    expect(spawns[c]).toMatchObject({ cmd: 'openclaw', args: ['agents', 'add'], label: 'OpenClaw · New agent' });
    // A character's face shows in the header.
    panel.activateSession(a);
    const title = document.querySelector('.term-title');
    expect(title.querySelector('.term-char-face').textContent).toBe('🦊');
    expect(title.querySelector('.name').textContent).toBe('Scout · hi');
    expect(panel.installSession({ id: 'shell', label: 'Shell' })).toBeNull();
  });

  it('clips a long name to 39 characters and an ellipsis', async () => {
    await setup();
    panel.resume();
    const id = launchDraft('a'.repeat(60));
    expect(session(id).name).toBe(`Claude Code · ${'a'.repeat(25)}…`);
    expect(Array.from(session(id).name)).toHaveLength(40);
  });
});

describe('closing', () => {
  it('kills the only session, forgets it and leaves a fresh draft', async () => {
    await setup();
    panel.resume();
    const id = launchDraft('run');
    vi.advanceTimersByTime(FRAME);
    fire('pty-output', { id, data: bytes('x') });
    const term = termOf(id);
    const host = session(id).host;
    // Its process runs: the × asks first, and keeping it changes nothing.
    const ask = document.querySelector('.term-close-ask');
    document.querySelector('.term-close').click();
    expect(sent('pty-kill')).toEqual([]);
    expect(ask.hidden).toBe(false);
    expect(document.activeElement).toBe(ask.querySelector('.term-close-ask-keep'));
    ask.querySelector('.term-close-ask-keep').click();
    expect([ask.hidden, sent('pty-kill'), panel.sessions()]).toEqual([true, [], [id]]);
    document.querySelector('.term-close').click();
    key(ask.querySelector('.term-close-ask-keep'), 'Escape');
    expect([ask.hidden, sent('pty-kill')]).toEqual([true, []]);
    document.querySelector('.term-close').click();
    ask.querySelector('.term-close-ask-end').click();
    expect(ask.hidden).toBe(true);
    expect(sent('pty-kill')).toEqual([{ id }]);
    expect(term.disposed).toBe(true);
    expect(host.isConnected).toBe(false);
    expect(onEmpty).toHaveBeenCalledTimes(1);
    expect(panel.sessions()).toEqual(['panel-2']);
    expect(session('panel-2').committed).toBe(false);
    expect(published.at(-1)).toEqual([]);
    // The closed session's timers are gone: its quiet timer never fires.
    const before = published.length;
    vi.advanceTimersByTime(QUIET_MS * 2);
    expect(published.length).toBe(before);
    expect(observers.has(host)).toBe(false);
  });

  it.each([
    ['a draft', () => {}],
    ['a session whose process exited', (id) => fire('pty-exit', { id, code: 0 })],
  ])('closes %s at once', async (_name, prepare) => {
    await setup();
    panel.resume();
    let id = panel.activeId();
    if (_name !== 'a draft') {
      id = launchDraft('run');
      vi.advanceTimersByTime(FRAME);
      prepare(id);
    }
    document.querySelector('.term-close').click();
    expect(document.querySelector('.term-close-ask').hidden).toBe(true);
    expect(sent('pty-kill')).toEqual([{ id }]);
  });

  it('the question goes when another session is shown', async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-1', exited: false, label: 'one', cmd: '' },
        { id: 'panel-2', exited: false, label: 'two', cmd: '' },
      ],
    });
    document.querySelector('.term-close').click();
    expect(document.querySelector('.term-close-ask').hidden).toBe(false);
    panel.activateSession('panel-2', { restart: false, silent: true });
    expect(document.querySelector('.term-close-ask').hidden).toBe(true);
    expect(sent('pty-kill')).toEqual([]);
  });

  it('closing the active session activates the first one left', async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-1', exited: false, label: 'a', cmd: '' },
        { id: 'panel-2', exited: false, label: 'b', cmd: '' },
      ],
    });
    panel.activateSession('panel-2');
    panel.closeSession('panel-2');
    expect(panel.activeId()).toBe('panel-1');
    panel.closeSession('panel-9');
    panel.closeSession('panel-1');
    expect(onEmpty).toHaveBeenCalledTimes(1);
  });

  it('closing a draft stops its hint and a pending folder dialog still ends', async () => {
    await setup();
    panel.resume();
    const s = session('panel-1');
    expect(s.composeHintTimer).not.toBeNull();
    // Open the dialog, then close the draft before the answer comes.
    key(s.promptInput, 'ArrowLeft');
    for (let i = 0; i < 2; i += 1) key(s.compose, 'ArrowDown');
    expect(pickerEvents).toEqual([true]);
    panel.closeSession('panel-1');
    expect([s.composeHintTimer, s.composeHintFadeTimer, s.composeHintTypeTimer]).toEqual([null, null, null]);
    vi.advanceTimersByTime(FRAME);
    fire('scope-folder-chosen', { path: '/x' });
    expect(pickerEvents).toEqual([true, false]);
    expect(localStorage.getItem('qv-ask-folders')).toBeNull();
  });
});

describe('size', () => {
  it('sends at most one resize per frame and only when the size changed', async () => {
    await setup();
    panel.resume();
    const id = launchDraft('x');
    vi.advanceTimersByTime(FRAME);
    const observe = observers.get(session(id).host);
    fitTo = { cols: 100, rows: 30 };
    observe();
    observe();
    observe();
    expect(sent('pty-resize')).toEqual([]);
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-resize')).toEqual([{ id, cols: 100, rows: 30 }]);
    observe();
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-resize')).toHaveLength(1);
    // A host that is too small is not fitted.
    size = { w: 8, h: 400 };
    fitTo = { cols: 1, rows: 1 };
    observe();
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-resize')).toHaveLength(1);
    // Showing the view again fits and tells the back end the size.
    size = { w: 600, h: 480 };
    panel.resume();
    expect(sent('pty-resize').at(-1)).toEqual({ id, cols: 1, rows: 1 });
  });

  it('does not send a size for a session that never started', async () => {
    await setup();
    panel.resume();
    observers.get(session('panel-1').host)();
    vi.advanceTimersByTime(FRAME);
    panel.resume();
    expect(sent('pty-resize')).toEqual([]);
  });
});

describe('tracked tasks', () => {
  it('matches tasks by panel id or id prefix, the latest one, and publishes once', async () => {
    await setup();
    fire('pty-list-result', {
      sessions: [
        { id: 'panel-1', exited: false, label: 'one', cmd: '' },
        { id: 'panel-10', exited: false, label: 'ten', cmd: 'claude' },
      ],
    });
    fire('pty-output', { id: 'panel-1', data: [65] });
    published.length = 0;
    panel.updateTrackedTasks([
      { id: 'x', kind: 'shell', panelId: 'panel-1', state: 'working', label: 'old', updated: 100 },
      { id: 'panel-1.171', kind: 'shell', state: 'done', label: 'npm test', dur: 4.4, updated: 200 },
      { id: 'panel-10.5', kind: 'agent', state: 'waiting', detail: 'Approve <edit>?', label: 'ignored', updated: 50 },
      'junk',
      null,
    ]);
    expect(published).toHaveLength(1);
    const one = session('panel-1');
    expect([one.tracked, one.name, one.state, one.detail]).toEqual([true, 'npm test', 'done', 'done 4s']);
    const ten = session('panel-10');
    expect([ten.name, ten.state, ten.detail]).toEqual(['ten', 'waiting', 'Approve <edit>?']);
    // Tracked sessions keep their state through output.
    fire('pty-output', { id: 'panel-1', data: [65] });
    expect(one.state).toBe('done');
    // The same tasks again change nothing and publish nothing.
    panel.updateTrackedTasks([{ id: 'panel-1.171', kind: 'shell', state: 'done', label: 'npm test', dur: 4.4, updated: 200 }]);
    expect(published).toHaveLength(1);
    expect(() => panel.updateTrackedTasks(undefined)).not.toThrow();
    // The header shows the detail as text.
    panel.activateSession('panel-10');
    const header = document.querySelector('.term-header');
    expect(header.dataset.state).toBe('waiting');
    expect(header.querySelector('.detail').textContent).toBe('Approve <edit>?');
    expect(header.querySelector('edit')).toBeNull();
  });

  it('equal update times keep the earliest task', async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'a', cmd: 'claude' }] });
    panel.updateTrackedTasks([
      { id: 'panel-1.1', kind: 'agent', state: 'waiting', updated: 5 },
      { id: 'panel-1.2', kind: 'agent', state: 'compacting', updated: 5 },
    ]);
    expect(session('panel-1').state).toBe('waiting');
  });

  // A tracked shell runs `exit 3`: the hook reports the command's start, and
  // no end can follow, since the shell is gone.
  const exitRow = (updated) => ({ id: `panel-1.${updated}`, kind: 'shell', panelId: 'panel-1', state: 'working', label: 'exit 3', updated });

  it.each([
    ['before the exit', true],
    ['after the exit', false],
  ])('an exited session keeps its fail when its last row comes %s', async (_when, rowFirst) => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'zsh', cmd: '' }] });
    panel.updateTrackedTasks([{ id: 'panel-1.1', kind: 'shell', panelId: 'panel-1', state: 'done', label: 'true', dur: 0, updated: 1 }]);
    if (rowFirst) panel.updateTrackedTasks([exitRow(2)]);
    fire('pty-exit', { id: 'panel-1', code: 3 });
    panel.updateTrackedTasks([exitRow(2)]);
    vi.advanceTimersByTime(QUIET_MS * 2);
    const s = session('panel-1');
    expect([s.state, s.detail]).toEqual(['fail', '']);
    expect(published.at(-1)[0]).toMatchObject({ state: 'fail', detail: 'fail' });
    expect(document.querySelector('.term-header').dataset.state).toBe('fail');

    // Started again, the session runs anew: the old row stays closed, and
    // output tells the state until a row of the new run comes.
    panel.activateSession('panel-1');
    vi.advanceTimersByTime(FRAME);
    panel.updateTrackedTasks([exitRow(2)]);
    fire('pty-output', { id: 'panel-1', data: bytes('$ ') });
    expect(s.state).toBe('working');
    vi.advanceTimersByTime(QUIET_MS);
    expect(s.state).toBe('idle');
    panel.updateTrackedTasks([exitRow(2), { id: 'panel-1.9', kind: 'shell', panelId: 'panel-1', state: 'working', label: 'make', updated: 9 }]);
    expect([s.state, s.name]).toEqual(['working', 'make']);
  });

  it('a tracked row that says working keeps the session working through quiet output', async () => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'zsh', cmd: '' }] });
    // Output first (the command echoes), then the row of the command.
    fire('pty-output', { id: 'panel-1', data: bytes('npm install\r\n') });
    panel.updateTrackedTasks([{ id: 'panel-1.5', kind: 'shell', panelId: 'panel-1', state: 'working', label: 'npm install', updated: 5 }]);
    vi.advanceTimersByTime(QUIET_MS * 5);
    expect(session('panel-1').state).toBe('working');
    expect(published.at(-1)[0]).toMatchObject({ state: 'working', name: 'npm install' });
  });

  it.each([
    // The task list hands each row in with its status text (`panelDetail`).
    ['a shell command: its name says it', { kind: 'shell', state: 'working', label: 'sleep 2', panelDetail: 'sleep 2' }, 'sleep 2', null],
    [
      'a long command cut to the same name',
      { kind: 'shell', state: 'working', label: `make ${'x'.repeat(60)}`, panelDetail: `make ${'x'.repeat(60)}` },
      `make ${'x'.repeat(34)}…`,
      null,
    ],
    ['a finished command: the detail adds the result', { kind: 'shell', state: 'done', label: 'sleep 2', dur: 2, panelDetail: '✓ 2s' }, 'sleep 2', '✓ 2s'],
    ['an agent at work', { kind: 'agent', state: 'working', label: 'Claude Code', panelDetail: 'Bash: ls…' }, 'zsh', 'Bash: ls…'],
  ])('the header shows the detail only when it adds something: %s', async (_label, row, name, detail) => {
    await setup();
    fire('pty-list-result', { sessions: [{ id: 'panel-1', exited: false, label: 'zsh', cmd: '' }] });
    panel.updateTrackedTasks([{ id: 'panel-1.5', panelId: 'panel-1', updated: 5, ...row }]);
    const title = document.querySelector('.term-title');
    expect(title.querySelector('.name').textContent).toBe(name);
    expect(title.querySelector('.detail')?.textContent ?? null).toBe(detail);
    expect(title.title).toBe(detail ? `${name} · ${detail}` : name);
  });
});

describe('folders', () => {
  it('shows an unsaved last folder selected without storing it', async () => {
    await setup({ storage: { 'qv-ask-folders': [{ label: 'api', path: '/src/api' }], 'qv-ask-last-combo': { path: '/tmp/scratch', cmd: 'codex' } } });
    panel.resume();
    const chip = document.querySelector('.term-context-seg[data-part="folder"]');
    expect(chip.textContent).toBe('scratch');
    expect(chip.getAttribute('aria-label')).toBe('Scope: scratch');
    expect(JSON.parse(localStorage.getItem('qv-ask-folders'))).toEqual([{ label: 'api', path: '/src/api' }]);
    key(session('panel-1').promptInput, 'ArrowLeft');
    expect([...document.querySelectorAll('.term-option')].map((o) => o.textContent)).toEqual([
      'No project',
      'api',
      'scratch',
      'Choose folder...',
    ]);
    expect(document.querySelector('.term-option-active').textContent).toBe('scratch');
  });

  it('shows folder names as text', async () => {
    await setup({ storage: { 'qv-ask-folders': [{ label: '<b>bold</b>', path: '/src/x' }], 'qv-ask-last-combo': { path: '/tmp/<i>it', cmd: '' } } });
    panel.resume();
    key(session('panel-1').promptInput, 'ArrowLeft');
    const chip = document.querySelector('.term-context-seg[data-part="folder"]');
    expect(chip.textContent).toBe('<i>it');
    expect([...document.querySelectorAll('.term-option-name')].map((n) => n.textContent)).toEqual([
      'No project',
      '<b>bold</b>',
      '<i>it',
      'Choose folder...',
    ]);
    expect(document.querySelector('.term-compose b, .term-compose i')).toBeNull();
  });

  it('adds a folder from the dialog, dropping the oldest saved one past six', async () => {
    const saved = Array.from({ length: 6 }, (_, i) => ({ label: `f${i}`, path: `/f/${i}` }));
    await setup({ storage: { 'qv-ask-folders': saved } });
    panel.resume();
    const s = session('panel-1');
    key(s.promptInput, 'ArrowLeft');
    expect(s.compose.dataset.mode).toBe('folder');
    key(s.compose, 'ArrowUp'); // wraps onto "Choose folder...", which opens the dialog
    expect(pickerEvents).toEqual([true]);
    expect(sent('choose-folder')).toEqual([]);
    vi.advanceTimersByTime(FRAME);
    expect(sent('choose-folder')).toEqual([{}]);
    fire('scope-folder-chosen', { path: '/home/ada/new' });
    expect(pickerEvents).toEqual([true, false]);
    expect(JSON.parse(localStorage.getItem('qv-ask-folders')).map((f) => f.path)).toEqual([
      '/f/1', '/f/2', '/f/3', '/f/4', '/f/5', '/home/ada/new',
    ]);
    expect(s.compose.dataset.mode).toBe('input');
    expect(document.querySelector('.term-context-seg[data-part="folder"]').textContent).toBe('new');
    expect(panel.folders()[0]).toEqual({ label: 'No project', path: '', icon: 'folder-plus' });

    // Cancelling keeps the selection; an answer nobody waits for changes nothing.
    key(s.promptInput, 'ArrowLeft');
    key(s.compose, 'ArrowDown'); // from the last folder onto "Choose folder..."
    expect(pickerEvents).toEqual([true, false, true]);
    vi.advanceTimersByTime(FRAME);
    fire('scope-folder-chosen', { path: null });
    fire('scope-folder-chosen', { path: '/late' });
    expect(document.querySelector('.term-context-seg[data-part="folder"]').textContent).toBe('new');
    expect(panel.folders()).toHaveLength(7);
    launchDraft('go');
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')[0].cwd).toBe('/home/ada/new');
  });

  it('ends the dialog state when the request cannot be sent', async () => {
    await setup();
    panel.resume();
    bridge.emit = () => Promise.reject(new Error('gone'));
    const s = session('panel-1');
    key(s.promptInput, 'ArrowLeft');
    key(s.compose, 'ArrowUp');
    vi.advanceTimersByTime(FRAME);
    await flush();
    expect(pickerEvents).toEqual([true, false]);
    fire('scope-folder-chosen', { path: '/x' });
    expect(pickerEvents).toEqual([true, false]);
  });

  it('moves through folders with the arrows and types back into the prompt', async () => {
    await setup({ storage: { 'qv-ask-folders': [{ label: 'api', path: '/src/api' }, { label: 'web', path: '/src/web' }] } });
    panel.resume();
    const s = session('panel-1');
    const chip = document.querySelector('.term-context-seg[data-part="folder"]');
    // Arrow Left only at the very start of the prompt.
    s.promptInput.value = 'ab';
    s.promptInput.setSelectionRange(1, 1);
    key(s.promptInput, 'ArrowLeft');
    expect(s.compose.dataset.mode).toBe('input');
    s.promptInput.value = '';
    s.promptInput.setSelectionRange(0, 0);
    key(s.promptInput, 'ArrowLeft');
    expect(s.compose.dataset.mode).toBe('folder');
    expect(chip.classList.contains('is-active')).toBe(true);
    expect(document.activeElement).toBe(chip);
    key(s.compose, 'ArrowDown');
    key(s.compose, 'ArrowDown');
    expect(chip.textContent).toBe('web');
    key(s.compose, 'ArrowUp');
    expect(chip.textContent).toBe('api');
    // A typed letter goes back to the prompt with that letter.
    const e = key(chip, 'g');
    expect(e.defaultPrevented).toBe(true);
    expect(s.compose.dataset.mode).toBe('input');
    expect(s.promptInput.value).toBe('g');
    expect(document.activeElement).toBe(s.promptInput);
    // Modified keys in folder mode do not type.
    key(s.promptInput, 'ArrowLeft');
    s.promptInput.setSelectionRange(0, 0);
    key(chip, 'c', { ctrlKey: true });
    expect(s.promptInput.value).toBe('g');
    key(chip, 'ArrowRight');
    expect(s.compose.dataset.mode).toBe('input');
    expect(document.activeElement).toBe(s.promptInput);
  });
});

describe('keys of the compose bar', () => {
  it('Shift+Enter keeps the line; Enter launches', async () => {
    await setup();
    panel.resume();
    const s = session('panel-1');
    const e = key(s.promptInput, 'Enter', { shiftKey: true });
    expect(e.defaultPrevented).toBe(false);
    expect(s.committed).toBe(false);
    const ctrl = key(s.promptInput, 'Enter', { ctrlKey: true });
    expect(ctrl.defaultPrevented).toBe(true);
    expect(s.committed).toBe(false);
    key(s.promptInput, 'Enter');
    expect(s.committed).toBe(true);
  });

  it('the Ask badge switches between Claude Code and Codex and remembers it', async () => {
    await setup({ storage: { 'qv-ask-last-combo': { path: '', cmd: 'claude' } } });
    panel.resume();
    const ask = () => document.querySelector('.term-agent-ask');
    expect(ask().getAttribute('aria-label')).toBe('Ask (harness: Claude Code)');
    expect(ask().classList.contains('is-active')).toBe(true);
    ask().querySelector('.term-seat-harness-badge').click();
    const options = [...document.querySelectorAll('.term-seat-harness-option')];
    expect(options.map((o) => [o.textContent, o.classList.contains('is-active')])).toEqual([
      ['Claude Code', true],
      ['Codex', false],
    ]);
    options[1].click();
    expect(document.querySelector('.term-seat-harness-menu')).toBeNull();
    expect(ask().getAttribute('aria-label')).toBe('Ask (harness: Codex)');
    expect(JSON.parse(localStorage.getItem('qv-ask-last-combo'))).toEqual({ path: '', cmd: 'codex' });
    // Shell, then Ask again: Ask keeps Codex.
    document.querySelector('.term-agent-shell').click();
    expect(document.querySelector('.term-agent-shell').classList.contains('is-active')).toBe(true);
    expect(ask().classList.contains('is-active')).toBe(false);
    expect(ask().querySelector('.term-seat-harness-badge')).toBeNull();
    ask().click();
    launchDraft('hi');
    vi.advanceTimersByTime(FRAME);
    expect(sent('pty-spawn')[0]).toMatchObject({ cmd: 'codex', args: ['--', 'hi'] });
  });

  it('types the hint one character every 42 ms and moves on every 2,800 ms', async () => {
    await setup();
    panel.resume();
    const hint = document.querySelector('.term-prompt-hint');
    expect(hint.textContent).toBe("What's next? @");
    vi.advanceTimersByTime(42 * 6);
    expect(hint.textContent).toBe("What's next? @skills");
    vi.advanceTimersByTime(2800 - 42 * 6);
    expect(hint.classList.contains('term-prompt-hint-fade')).toBe(true);
    vi.advanceTimersByTime(180);
    expect(hint.classList.contains('term-prompt-hint-fade')).toBe(false);
    expect(hint.textContent).toBe("What's next? @");
    vi.advanceTimersByTime(42 * 7);
    expect(hint.textContent).toBe("What's next? @folders");
    const prompt = session('panel-1').promptInput;
    prompt.value = ' ';
    prompt.dispatchEvent(new Event('input'));
    expect(hint.hidden).toBe(true);
    const form = session('panel-1').compose;
    expect([form.classList.contains('term-compose-has-input'), form.classList.contains('term-compose-has-text')]).toEqual([true, false]);
  });
});

describe('the rail feed', () => {
  it('carries only committed sessions, in order, with positions, faces and states', async () => {
    await setup();
    panel.resume();
    const seen = published.length;
    fire('pty-list-result', { sessions: [{ id: 'panel-4', exited: false, label: '', cmd: 'codex' }] });
    const a = panel.openclawAgentSession({ handle: 'scout', name: 'Scout' });
    expect(published.length).toBeGreaterThan(seen);
    expect(published.at(-1)).toEqual([
      { id: 'panel-4', label: '1', name: 'Terminal 1', character: '', characterFace: '', avatarUrl: '', agent: 'codex', state: 'idle', detail: 'idle', active: false },
      { id: a, label: '2', name: 'Scout · Scout', character: 'Scout', characterFace: '', avatarUrl: '', agent: 'openclaw', state: 'off', detail: 'off', active: true },
    ]);
  });
});
