// The tracker's task rows on the real terminal panel: the two features meet
// only on the assembled page, so this test sits beside ui/page.js.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './shell/bridge.js';
import { setFaceProvider } from './shell/faces.js';
import { createTestTransport } from './shell/test-transport.js';
import { createDetection } from './shared/harness.js';
import { railFaces } from './shared/rail-faces.js';
import { createTerminalPanel } from './terminal/panel.js';
import { createTaskTracking } from './tracking/tasks.js';

let bridge;

beforeEach(() => {
  document.body.innerHTML = '';
  bridge = createTestTransport();
  setTransport(bridge);
  setFaceProvider(railFaces);
});

afterEach(() => {
  setTransport(null);
  setFaceProvider(null);
  vi.useRealTimers();
});

async function flush() {
  for (let i = 0; i < 8; i += 1) await Promise.resolve();
}

/** A terminal that does nothing, enough for the panel's session records. */
function fakeTerm() {
  return {
    cols: 80,
    rows: 24,
    onData: () => ({ dispose() {} }),
    write() {},
    clear() {},
    focus() {},
    dispose() {},
  };
}

/** The real terminal panel with sessions restored from the back end, and the task tracking beside it. */
async function mountPanel(ids, { owner = '4242', activityList } = {}) {
  const root = document.createElement('div');
  document.body.append(root);
  const panel = createTerminalPanel({
    root,
    createTerm: () => ({ term: fakeTerm(), fit: { fit() {} } }),
    detection: createDetection(),
    storage: null,
    observeSize: () => () => {},
    hostSize: () => ({ w: 0, h: 0 }),
  });
  await panel.ready;
  bridge.fire('pty-list-result', { sessions: ids.map((id) => ({ id, exited: false, label: id, cmd: 'claude' })) });
  const redraw = vi.fn();
  let ownerNow = owner;
  const tracking = createTaskTracking({ terminal: () => panel, panelOwner: () => ownerNow, redraw, activityList });
  await tracking.ready;
  return {
    panel,
    tracking,
    redraw,
    setOwner: (v) => (ownerNow = v),
    session: (id) => panel.session(id),
  };
}

describe('"tasks" on the terminal panel', () => {
  it('gives each session the latest of its own tasks, never a longer id’s', async () => {
    const { session, tracking, redraw } = await mountPanel(['panel-1', 'panel-10']);
    bridge.fire('tasks', [
      { id: 'claude-a', kind: 'agent', state: 'working', detail: 'Bash: ls', panelId: 'panel-1', owner: '4242', updated: 100 },
      { id: 'panel-1.200', kind: 'shell', state: 'done', label: 'npm test', dur: 2.4, panelId: 'panel-1', owner: '4242', updated: 200 },
      { id: 'panel-10.300', kind: 'shell', state: 'fail', label: 'make', dur: 3, panelId: 'panel-10', owner: '4242', updated: 300 },
      { id: 'claude-b', kind: 'agent', state: 'waiting', panelId: 'panel-10', owner: '999', updated: 900 },
    ]);
    expect([session('panel-1').state, session('panel-1').detail, session('panel-1').name]).toEqual(['done', '✓ 2s', 'npm test']);
    expect([session('panel-10').state, session('panel-10').detail]).toEqual(['fail', '✕ 3s']);
    expect(redraw).toHaveBeenCalledTimes(1);
    // The other program's task is activity elsewhere.
    expect(tracking.railActivity()).toEqual({ rows: [], others: [expect.objectContaining({ id: 'claude-b' })] });
  });

  it('matches a session by the point after its id (latest update; ties keep the earliest)', async () => {
    const { panel, session } = await mountPanel(['panel-1', 'panel-10']);
    panel.updateTrackedTasks([
      { id: 'claude-a', kind: 'agent', state: 'working', panelId: 'panel-1', updated: 100 },
      { id: 'panel-1.1734', kind: 'shell', state: 'done', label: 'ls', updated: 200 },
      { id: 'panel-10.9', kind: 'shell', state: 'fail', label: 'make', updated: 900 },
    ]);
    expect(session('panel-1').state).toBe('done');
    expect(session('panel-10').state).toBe('fail');
    panel.updateTrackedTasks([
      { id: 'codex-a', kind: 'agent', state: 'waiting', panelId: 'panel-1' },
      { id: 'codex-b', kind: 'agent', state: 'compacting', panelId: 'panel-1', updated: 0 },
    ]);
    expect(session('panel-1').state).toBe('waiting');
  });

  it('shows a detail with markup characters as typed', async () => {
    const { session } = await mountPanel(['panel-1']);
    bridge.fire('tasks', [{ id: 'claude-a', kind: 'agent', state: 'waiting', detail: 'Bash: a < b && c', panelId: 'panel-1', updated: 1 }]);
    expect(session('panel-1').detail).toBe('Bash: a < b && c');
    const title = document.querySelector('.term-title');
    expect(title.querySelector('.detail').textContent).toBe('Bash: a < b && c');
  });

  it('keeps the last tracked state when "tasks" comes without rows', async () => {
    const { session, tracking } = await mountPanel(['panel-1']);
    bridge.fire('tasks', [{ id: 'claude-a', kind: 'agent', state: 'waiting', panelId: 'panel-1', updated: 1 }]);
    for (const payload of [undefined, null, {}, 'x']) {
      bridge.fire('tasks', payload);
      expect([session('panel-1').state, session('panel-1').tracked]).toEqual(['waiting', true]);
    }
    expect(tracking.tasks()).toEqual([]);
  });

  it('takes the owner as it is when the tasks come', async () => {
    const { session, setOwner, tracking } = await mountPanel(['panel-1'], { owner: null });
    const task = { id: 'claude-a', kind: 'agent', state: 'waiting', panelId: 'panel-1', owner: '999', updated: 1 };
    bridge.fire('tasks', [task]);
    expect(session('panel-1').state).toBe('waiting');
    setOwner('4242');
    expect(tracking.railActivity().others).toEqual([task]);
  });

  it('hands the rows again to a session restored after they came', async () => {
    const { session } = await mountPanel(['panel-1']);
    bridge.fire('tasks', [{ id: 'claude-z', kind: 'agent', state: 'waiting', panelId: 'panel-2', updated: 1 }]);
    bridge.fire('pty-list-result', { sessions: [{ id: 'panel-2', exited: false, label: 'two', cmd: 'claude' }] });
    await flush();
    expect([session('panel-2').state, session('panel-2').tracked]).toEqual(['waiting', true]);
  });
});
