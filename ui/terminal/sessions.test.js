// @vitest-environment node
// The session model runs without a DOM: these tests give it a recording
// bridge and writer, fake timers, and no document at all.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EXIT_LINE, PROMPT_SETTLE_MS, QUIET_MS, createSessionModel } from './sessions.js';

let model;
let sent;
let written;
let heard;

/** A storage that keeps its items in a Map (the seat sessions live there). */
function memoryStorage(items = {}) {
  const m = new Map(Object.entries(items));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    items: m,
  };
}

function setup(o = {}) {
  sent = [];
  written = [];
  heard = { added: [], rows: [], change: 0 };
  model = createSessionModel({
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (t) => clearTimeout(t) },
    emit: (name, payload) => sent.push([name, payload]),
    writer: { write: (s, data) => written.push([s.id, typeof data === 'string' ? data : new TextDecoder().decode(data)]) },
    storage: o.storage ?? null,
    seatInfo: o.seatInfo,
    avatarUrl: o.avatarUrl,
  });
  model.on('added', (s) => heard.added.push(s.id));
  model.on('rows', (list) => heard.rows.push(list));
  model.on('change', () => (heard.change += 1));
  return model;
}

function sentNamed(name) {
  return sent.filter(([n]) => n === name).map(([, p]) => p);
}

const bytes = (text) => [...new TextEncoder().encode(text)];

beforeEach(() => {
  vi.useFakeTimers();
  setup();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a session’s state', () => {
  // Each step acts on one committed session, panel-1.
  const steps = {
    start: () => model.spawn(model.get('panel-1'), { cols: 80, rows: 24 }),
    output: () => model.output({ id: 'panel-1', data: bytes('x') }),
    wait: (ms) => vi.advanceTimersByTime(ms),
    row: (state, id = 'panel-1.1') => model.updateTrackedTasks([{ id, panelId: 'panel-1', state, updated: 1 }]),
    exit: (code) => model.exit({ id: 'panel-1', code }),
    rerun: () => model.rerun(model.get('panel-1')),
  };
  const cases = [
    ['a new session is off', [], 'off'],
    ['started, it is idle', [['start']], 'idle'],
    ['output makes it working', [['start'], ['output']], 'working'],
    ['still working just before the quiet time', [['start'], ['output'], ['wait', QUIET_MS - 1]], 'working'],
    ['quiet for the quiet time, it is idle', [['start'], ['output'], ['wait', QUIET_MS]], 'idle'],
    ['more output starts the quiet again', [['start'], ['output'], ['wait', 1000], ['output'], ['wait', 1000]], 'working'],
    ['a tracked row that says working keeps it working through quiet output',
      [['start'], ['row', 'working'], ['output'], ['wait', QUIET_MS * 3]], 'working'],
    ['a tracked row stops the quiet already counting',
      [['start'], ['output'], ['row', 'working'], ['wait', QUIET_MS * 3]], 'working'],
    ['a tracked row that waits is not made working by output',
      [['start'], ['row', 'waiting'], ['output'], ['wait', QUIET_MS]], 'waiting'],
    ['exit code 0 is done', [['start'], ['exit', 0]], 'done'],
    ['an exit without a code is done', [['start'], ['exit', null]], 'done'],
    ['a non-zero exit code fails', [['start'], ['exit', 2]], 'fail'],
    ['an exit while working stays failed after the quiet time',
      [['start'], ['output'], ['exit', 1], ['wait', QUIET_MS * 2]], 'fail'],
    ['a row that says working after the exit leaves it done',
      [['start'], ['exit', 0], ['row', 'working'], ['wait', QUIET_MS]], 'done'],
    ['a row that ended with a run does not speak for the next run',
      [['start'], ['row', 'working'], ['exit', 0], ['rerun'], ['start'], ['row', 'working']], 'idle'],
    ['a new row speaks for the next run',
      [['start'], ['row', 'working'], ['exit', 0], ['rerun'], ['start'], ['row', 'working', 'panel-1.2']], 'working'],
  ];
  it.each(cases)('%s', (_name, sequence, expected) => {
    model.create({ committed: true });
    for (const [step, ...args] of sequence) steps[step](...args);
    expect(model.get('panel-1').state).toBe(expected);
    expect(model.rows()[0].state).toBe(expected);
  });

  it('publishes the rail rows only when they change', () => {
    const s = model.create({ committed: true });
    model.spawn(s, { cols: 80, rows: 24 });
    const before = heard.rows.length;
    for (let i = 0; i < 20; i += 1) model.output({ id: s.id, data: bytes('y') });
    expect(heard.rows.length).toBe(before + 1);
    expect(heard.rows.at(-1)[0].state).toBe('working');
    vi.advanceTimersByTime(QUIET_MS);
    expect(heard.rows.length).toBe(before + 2);
    expect(heard.rows.at(-1)[0].state).toBe('idle');
  });
});

describe('output routing', () => {
  it('writes output and the exit line to the session it names, and ignores the rest', () => {
    const a = model.create({ committed: true });
    const b = model.create({ committed: true });
    model.output({ id: b.id, data: bytes('to b') });
    model.output({ id: a.id, data: new Uint8Array(bytes('to a')) });
    model.output({ id: 'panel-9', data: bytes('nobody') });
    model.output({ id: a.id, data: 'not bytes' });
    model.output({ id: a.id, data: [] });
    model.output(null);
    model.exit({ id: a.id, code: 0 });
    model.exit({ code: 0 });
    expect(written).toEqual([
      ['panel-2', 'to b'],
      ['panel-1', 'to a'],
      ['panel-1', EXIT_LINE],
    ]);
  });

  it("drops a restored session's output that came before its replay, and writes the replay once", () => {
    model.list({ sessions: [{ id: 'panel-4', label: 'kept' }] });
    expect(sentNamed('pty-replay')).toEqual([{ id: 'panel-4' }]);
    model.output({ id: 'panel-4', data: bytes('early') });
    model.replay({ id: 'panel-4', data: bytes('replay') });
    model.replay({ id: 'panel-4', data: bytes('again') });
    model.output({ id: 'panel-4', data: bytes('late') });
    expect(written).toEqual([
      ['panel-4', 'replay'],
      ['panel-4', 'late'],
    ]);
  });

  it("sends keys only to a committed session's running process", () => {
    const draft = model.create({});
    const s = model.create({ committed: true });
    model.input(draft, 'a');
    model.input(s, 'b');
    model.spawn(s, { cols: 80, rows: 24 });
    model.input(s, 'c');
    model.exit({ id: s.id, code: 0 });
    model.input(s, 'd');
    expect(sentNamed('pty-input')).toEqual([{ id: s.id, data: 'c' }]);
  });

  it("types a Shell launch's prompt once its output has settled", () => {
    const s = model.create({ committed: true });
    Object.assign(s, { agentCmd: '', prompt: 'ls' });
    model.spawn(s, { cols: 90, rows: 30 });
    expect(sentNamed('pty-spawn')).toEqual([{ id: s.id, cols: 90, rows: 30 }]);
    model.output({ id: s.id, data: bytes('$ ') });
    vi.advanceTimersByTime(PROMPT_SETTLE_MS - 1);
    model.output({ id: s.id, data: bytes('$ ') });
    vi.advanceTimersByTime(PROMPT_SETTLE_MS - 1);
    expect(sentNamed('pty-input')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sentNamed('pty-input')).toEqual([{ id: s.id, data: 'ls\r' }]);
  });
});

describe('ids and order', () => {
  it('numbers new sessions and keeps them in creation order', () => {
    model.create({});
    model.create({ committed: true });
    model.create({ committed: true });
    expect(model.ids()).toEqual(['panel-1', 'panel-2', 'panel-3']);
    expect(heard.added).toEqual(['panel-1', 'panel-2', 'panel-3']);
    // The rail numbers only the committed ones, in order.
    expect(model.rows().map((r) => [r.id, r.label, r.name])).toEqual([
      ['panel-2', '1', 'Terminal 1'],
      ['panel-3', '2', 'Terminal 2'],
    ]);
  });

  it('restores listed sessions in their order, moves a draft off a taken id in place, and numbers above them', () => {
    const draft = model.create({});
    model.setActive(draft.id);
    model.list({
      sessions: [
        { id: 'panel-1', label: 'first', cmd: 'codex' },
        { id: 'panel-5', exited: true },
        { id: '' },
        'junk',
      ],
    });
    expect(model.ids()).toEqual(['panel-2', 'panel-1', 'panel-5']);
    expect(draft.id).toBe('panel-2');
    expect(model.activeId()).toBe('panel-2');
    expect(model.get('panel-1')).toMatchObject({ name: 'first', agentCmd: 'codex', state: 'idle', committed: true });
    expect(model.get('panel-5')).toMatchObject({ state: 'done', exited: true, spawned: false });
    expect(model.create({}).id).toBe('panel-6');
  });

  it('keeps a session it already has when the list names it again', () => {
    model.list({ sessions: [{ id: 'panel-3', label: 'one' }] });
    const s = model.get('panel-3');
    model.list({ sessions: [{ id: 'panel-3', label: 'two' }] });
    expect(model.get('panel-3')).toBe(s);
    expect(s.name).toBe('one');
    expect(model.ids()).toEqual(['panel-3']);
  });

  it('makes the first restored session active when none is', () => {
    model.list({ sessions: [{ id: 'panel-2' }, { id: 'panel-3' }] });
    expect(model.activeId()).toBe('panel-2');
    expect(model.rows().map((r) => r.active)).toEqual([true, false]);
  });
});

describe('closing', () => {
  it('closing the active session leaves none active and names the first one left', () => {
    const a = model.create({ committed: true });
    const b = model.create({ committed: true });
    const c = model.create({ committed: true });
    model.setActive(b.id);
    expect(model.close(b.id)).toEqual({ wasActive: true, next: a });
    expect(model.activeId()).toBe(null);
    expect(model.ids()).toEqual([a.id, c.id]);
    expect(sentNamed('pty-kill')).toEqual([{ id: b.id }]);
    expect(model.closed(b)).toBe(true);
  });

  it('closing another session keeps the active one', () => {
    const a = model.create({ committed: true });
    const b = model.create({ committed: true });
    model.setActive(b.id);
    expect(model.close(a.id)).toEqual({ wasActive: false, next: b });
    expect(model.activeId()).toBe(b.id);
  });

  it('closing the last one leaves nothing to show; an unknown id closes nothing', () => {
    const a = model.create({ committed: true });
    model.setActive(a.id);
    expect(model.close(a.id)).toEqual({ wasActive: true, next: null });
    expect(model.close(a.id)).toBe(null);
    expect(model.close(undefined)).toBe(null);
    expect(sentNamed('pty-kill')).toHaveLength(1);
  });

  it('a closed session neither turns idle later nor types its prompt', () => {
    const s = model.create({ committed: true });
    Object.assign(s, { agentCmd: '', prompt: 'ls' });
    model.spawn(s, { cols: 80, rows: 24 });
    model.output({ id: s.id, data: bytes('$ ') });
    const rows = heard.rows.length;
    model.close(s.id);
    vi.advanceTimersByTime(QUIET_MS * 5);
    expect(s.state).toBe('working');
    expect(heard.rows.length).toBe(rows);
    expect(sentNamed('pty-input')).toEqual([]);
  });
});

describe('names and seats', () => {
  it('names a session from its folder, who runs and the suffix', () => {
    const s = model.create({});
    Object.assign(s, { folderPath: '/home/me/proj/', agentCmd: 'codex' });
    model.nameSession(s, 'fix   the\ntests');
    expect(s.name).toBe('proj · Codex · fix the tests');
    expect(s.committed).toBe(false);
    model.commit(s);
    expect(model.rows()[0].name).toBe('proj · Codex · fix the tests');
  });

  it("a tracked row's label retitles a shell session; an agent's row does not", () => {
    const shell = model.create({ committed: true });
    const agent = model.create({ committed: true });
    shell.name = 'Shell';
    agent.name = 'Claude Code';
    model.updateTrackedTasks([
      { id: `${shell.id}.1`, label: 'npm test', state: 'working' },
      { id: `${agent.id}.1`, kind: 'agent', label: 'claude', state: 'working' },
    ]);
    expect([shell.name, agent.name]).toEqual(['npm test', 'Claude Code']);
  });

  it('a restored seat session takes its stored seat and follows a rename; the seats are stored again', () => {
    const storage = memoryStorage({
      'qv-term-seats': JSON.stringify({ 'panel-2': { dir: '/seats/ada', character: 'Ada', name: 'proj · Ada · hi' } }),
    });
    let seatName = 'Ada';
    setup({ storage, seatInfo: () => ({ name: seatName, face: 'f1' }), avatarUrl: (dir) => `avatar:${dir}` });
    model.list({ sessions: [{ id: 'panel-2', label: 'ignored' }] });
    expect(model.rows()[0]).toMatchObject({ name: 'proj · Ada · hi', character: 'Ada', avatarUrl: 'avatar:/seats/ada' });
    seatName = 'Bea';
    model.publish();
    expect(model.rows()[0]).toMatchObject({ name: 'proj · Bea · hi', character: 'Bea', characterFace: 'f1' });
    expect(JSON.parse(storage.getItem('qv-term-seats'))).toEqual({
      'panel-2': { dir: '/seats/ada', character: 'Bea', name: 'proj · Bea · hi' },
    });
  });
});
