import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge.js';
import { setFaceProvider } from '../shell/faces.js';
import { createRail } from '../shell/rail.js';
import { createTestTransport } from '../shell/test-transport.js';
import { railFaces } from '../shared/rail-faces.js';
import {
  activityKey,
  activityName,
  activityRow,
  belongsToPanel,
  createTaskTracking,
  focusPayload,
  isOpenable,
  modelOf,
  statusText,
  taskList,
} from './tasks.js';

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

describe('which tasks are this panel’s', () => {
  it.each([
    ['own panel session, same owner', { panelId: 'panel-1', owner: '4242' }, '4242', true],
    ['another copy of the program', { panelId: 'panel-1', owner: '999' }, '4242', false],
    ['panel session without owner', { panelId: 'panel-1' }, '4242', true],
    ['owner before "app-version" told ours', { panelId: 'panel-1', owner: '999' }, null, true],
    ['owner as a number', { panelId: 'panel-1', owner: 4242 }, '4242', true],
    ['no panel id: a terminal elsewhere', { id: 'panel-1.5', owner: '4242' }, '4242', false],
    ['empty panel id', { panelId: '', owner: '4242' }, '4242', false],
    ['panel id that is not text', { panelId: 7 }, '4242', false],
  ])('%s', (_label, task, owner, want) => {
    expect(belongsToPanel(task, owner)).toBe(want);
  });

  it('takes only a list of objects from "tasks"', () => {
    expect(taskList(undefined)).toEqual([]);
    expect(taskList({ id: 'x' })).toEqual([]);
    expect(taskList([null, 'x', 3, [], { id: 'a' }])).toEqual([{ id: 'a' }]);
  });
});

describe('model of a task', () => {
  it.each([
    [{ id: 'claude-abc', kind: 'agent' }, 'claude'],
    [{ id: 'codex-abc', kind: 'agent' }, 'codex'],
    [{ id: 'claude-abc' }, 'claude'],
    [{ id: 'claude-abc', kind: 'shell' }, null],
    [{ id: 'gemini-abc', kind: 'agent' }, null],
    [{ id: 'panel-1.17', kind: 'shell' }, null],
    [{ kind: 'agent' }, null],
  ])('%j → %s', (task, want) => {
    expect(modelOf(task)).toBe(want);
  });
});

describe('status text', () => {
  const agent = (fields) => ({ id: 'claude-1', kind: 'agent', ...fields });
  const shell = (fields) => ({ id: '4242.17', kind: 'shell', label: 'npm test', ...fields });
  it.each([
    ['agent waiting with detail', agent({ state: 'waiting', detail: 'Permission: Bash' }), 'Permission: Bash'],
    ['agent waiting without detail', agent({ state: 'waiting', detail: null }), 'waiting for you'],
    ['shell waiting', shell({ state: 'waiting' }), 'waiting for you'],
    ['agent compacting', agent({ state: 'compacting', detail: 'x' }), 'compacting…'],
    ['shell compacting', shell({ state: 'compacting' }), 'compacting…'],
    ['agent working on a tool', agent({ state: 'working', detail: 'Bash: git status' }), 'Bash: git status…'],
    ['agent working without detail', agent({ state: 'working', detail: null }), 'working…'],
    ['agent working, empty detail', agent({ state: 'working', detail: '' }), 'working…'],
    ['shell working', shell({ state: 'working' }), 'npm test'],
    ['shell working without label', shell({ state: 'working', label: '' }), 'working'],
    ['agent idle', agent({ state: 'idle' }), 'idle'],
    ['shell idle', shell({ state: 'idle' }), 'idle'],
    ['agent done', agent({ state: 'done', dur: 4 }), 'done'],
    ['agent fail', agent({ state: 'fail' }), 'failed'],
    ['shell done, 5.4 s', shell({ state: 'done', dur: 5.4 }), '✓ 5s'],
    ['shell done, 59.6 s', shell({ state: 'done', dur: 59.6 }), '✓ 1m0s'],
    ['shell done, 125.4 s', shell({ state: 'done', dur: 125.4 }), '✓ 2m5s'],
    ['shell done without duration', shell({ state: 'done', dur: null }), '✓ '],
    ['shell fail, 3 s', shell({ state: 'fail', dur: 3 }), '✕ 3s'],
    ['shell fail without duration', shell({ state: 'fail' }), '✕ '],
    ['shell done, duration as text', shell({ state: 'done', dur: '3' }), '✓ '],
    ['a kind of agent the page does not know', { id: 'gemini-1', kind: 'agent', state: 'working', label: 'Gemini' }, 'Gemini'],
    ['unknown state', agent({ state: 'sleeping', detail: 'x' }), ''],
    ['no state', {}, ''],
  ])('%s', (_label, task, want) => {
    expect(statusText(task)).toBe(want);
  });
});

describe('activity rows', () => {
  it.each([
    ['terminal and folder', { term: 'Terminal', source: 'api' }, 'Terminal / api'],
    ['same name in another case', { term: 'Warp', source: 'warp' }, 'Warp'],
    ['the folder in capitals', { term: 'iTerm2', source: 'ITERM2' }, 'iTerm2'],
    ['the plain shell is no terminal name', { term: 'shell', source: 'api' }, 'api'],
    ['nor is the panel', { term: 'Panel', source: 'Panel' }, 'Panel'],
    ['terminal only', { term: 'iTerm2', source: null }, 'iTerm2'],
    ['nothing known', {}, ''],
  ])('name: %s', (_label, task, want) => {
    expect(activityName(task)).toBe(want);
  });

  it.each([
    ['a bundle', { term: 'shell', bundle: 'com.apple.Terminal' }, true],
    ['a terminal program', { term: 'Terminal' }, true],
    ['the plain shell without bundle', { term: 'shell' }, false],
    ['empty bundle and term', { term: '', bundle: '' }, false],
    ['nothing', {}, false],
  ])('openable with %s: %s', (_label, task, want) => {
    expect(isOpenable(task)).toBe(want);
  });

  it('keys a row by its drawn fields, in order, with the fallbacks', () => {
    const key = activityKey({ id: 'claude-9', state: 'working', detail: 'Read: a.js', updated: 5 });
    expect(Object.entries(key)).toEqual([
      ['id', 'claude-9'],
      ['kind', ''],
      ['state', 'working'],
      ['source', 'shell'],
      ['detail', 'Read: a.js…'],
      ['openable', false],
      ['term', null],
      ['tty', null],
    ]);
    expect(focusPayload({ id: 'a', term: '', tty: '' })).toEqual({ id: 'a', term: null, tty: null });
  });

  it('draws an openable row whose click raises its terminal', () => {
    const task = {
      id: 'claude-7',
      kind: 'agent',
      state: 'waiting',
      detail: 'Approve <rm -rf>?',
      source: 'api',
      term: 'Terminal',
      tty: '/dev/ttys003',
    };
    const el = activityRow(task).element();
    const parent = document.createElement('div');
    const parentClicks = vi.fn();
    parent.addEventListener('click', parentClicks);
    parent.append(el);
    document.body.append(parent);
    expect([el.tagName, el.type, el.className, el.disabled]).toEqual(['BUTTON', 'button', 'rail-dot', false]);
    expect({ ...el.dataset }).toEqual({
      railKey: 'task:claude-7',
      name: 'Terminal / api',
      model: 'claude',
      detail: 'Approve <rm -rf>?',
    });
    // The Claude Code logo face with an empty alternative text, and a pulsing dot in its corner.
    const [face, dot] = el.children;
    expect(face.classList.contains('rail-face')).toBe(true);
    expect(face.getAttribute('aria-hidden')).toBe('true');
    expect(face.querySelector('img').getAttribute('alt')).toBe('');
    expect(dot.className).toBe('dot dot-corner pulse');
    expect(el.querySelector('rm')).toBeNull();
    el.click();
    expect(bridge.sent('focus-terminal')).toEqual([{ id: 'claude-7', term: 'Terminal', tty: '/dev/ttys003' }]);
    expect(parentClicks).not.toHaveBeenCalled();
  });

  it('disables a row whose terminal cannot be raised', () => {
    const el = activityRow({ id: '4242.1', kind: 'shell', state: 'done', term: 'shell', dur: 2 }).element();
    document.body.append(el);
    expect(el.disabled).toBe(true);
    expect(el.dataset.name).toBe('');
    expect(el.dataset.model).toBe('');
    expect(el.dataset.detail).toBe('✓ 2s');
    el.click();
    expect(bridge.sent('focus-terminal')).toEqual([]);
  });

  it('draws the shell face for a task without model, spinning while working', () => {
    const el = activityRow({ id: '4242.1', kind: 'shell', state: 'working', term: 'Terminal', label: 'make' }).element();
    const face = el.firstElementChild;
    expect(el.children).toHaveLength(1);
    expect(face.classList.contains('rail-face-working')).toBe(true);
    const svg = face.querySelector('svg');
    expect([svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.getAttribute('stroke-width')]).toEqual([
      'none',
      '#7ee787',
      '2.2',
    ]);
    expect(svg.querySelector('polyline').getAttribute('points')).toBe('4 17 10 11 4 5');
  });

  it('ignores a failing emit', () => {
    const el = activityRow({ id: 'a', term: 'Terminal' }, { emit: () => { throw new Error('gone'); } }).element();
    expect(() => el.click()).not.toThrow();
  });
});

describe('the rail', () => {
  function mountRail(tracking) {
    vi.useFakeTimers();
    const setMood = vi.fn();
    const rail = createRail({
      doc: document,
      catEl: document.createElement('div'),
      timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (t) => clearTimeout(t) },
      isExpanded: () => false,
      flags: () => ({ terminal: true, board: false }),
      requestBounds: () => {},
      onNewTerminal: () => {},
      onOpenSession: () => {},
      setMood,
      actions: () => [],
      activity: () => tracking.railActivity(),
    });
    document.body.append(rail.el);
    return { rail, setMood };
  }

  it('takes its mood from the tasks elsewhere and draws no activity rows in this build', async () => {
    const tracking = createTaskTracking({ terminal: () => null, panelOwner: () => '4242' });
    await tracking.ready;
    const { rail, setMood } = mountRail(tracking);
    const moods = [];
    for (const tasks of [
      [{ id: 'a', state: 'working', panelId: 'panel-1', owner: '4242' }],
      [{ id: 'a', state: 'compacting', term: 'Terminal' }],
      [
        { id: 'a', state: 'working', term: 'Terminal' },
        { id: 'b', state: 'waiting', panelId: 'panel-1', owner: '999' },
      ],
    ]) {
      bridge.fire('tasks', tasks);
      rail.render();
      moods.push(setMood.mock.calls.at(-1)[0]);
    }
    expect(moods).toEqual(['idle', 'working', 'waiting']);
    expect(rail.dots.querySelectorAll('.rail-divider, [data-rail-key^="task:"]')).toHaveLength(0);
  });

  it('names a drawn activity row in the hover strip as text', async () => {
    const tracking = createTaskTracking({ terminal: () => null, panelOwner: () => '4242', activityList: (others) => others });
    await tracking.ready;
    const { rail } = mountRail(tracking);
    bridge.fire('tasks', [
      { id: 'claude-1', kind: 'agent', state: 'waiting', detail: 'Edit <b>x</b> & "y"', term: 'Terminal', source: 'api', tty: '/dev/ttys1' },
    ]);
    rail.render();
    const rows = [...rail.dots.children];
    expect(rows.map((r) => r.className)).toEqual(['rail-embed-term', 'rail-divider', 'rail-dot']);
    rail.stripFor(2);
    vi.advanceTimersByTime(60);
    expect(rail.strip.hidden).toBe(false);
    expect(rail.strip.querySelector('.name').textContent).toBe('Terminal/api');
    expect(rail.strip.querySelector('.model-icon').getAttribute('alt')).toBe('Claude Code');
    expect(rail.strip.querySelector('.detail').textContent).toBe('Edit <b>x</b> & "y"');
    expect(rail.strip.querySelector('b')).toBeNull();
    expect(rail.strip.querySelector('.detail').innerHTML).toBe('Edit &lt;b&gt;x&lt;/b&gt; &amp; "y"');
  });
});
