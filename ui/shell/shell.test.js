import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './bridge.js';
import { mountShell } from './shell.js';
import { createTestTransport } from './test-transport.js';

const PAGE = `<div id="reel-wrap"><div id="reel"></div><div id="play-hint" hidden></div></div>`;

let bridge;
let shell;
let terminal;
let games;
let screenStub;

function fakeTerminal() {
  return {
    pause: vi.fn(),
    resume: vi.fn(),
    newSession: vi.fn(() => 'panel-9'),
    activateSession: vi.fn(),
    sessions: vi.fn(() => []),
  };
}

function fakeGames() {
  const catEl = document.createElement('div');
  catEl.id = 'cat';
  return { catEl, pause: vi.fn(), resume: vi.fn(), onKey: vi.fn(), setMood: vi.fn() };
}

async function flush() {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

/** Mounts a fresh shell on a fresh document. */
async function mount({ storage = {}, actions = null, transport = null, railHeight = null } = {}) {
  document.body.className = 'collapsed';
  document.body.innerHTML = PAGE;
  document.documentElement.removeAttribute('style');
  localStorage.clear();
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  bridge = transport ?? createTestTransport();
  setTransport(bridge);
  terminal = fakeTerminal();
  games = fakeGames();
  if (railHeight !== null) {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const h = this.id === 'rail' ? railHeight : 0;
      return { top: 0, left: 0, right: 0, bottom: h, width: 0, height: h, x: 0, y: 0 };
    });
  }
  shell = mountShell({
    doc: document,
    win: window,
    createGames: () => games,
    createTerminal: () => terminal,
    railActions: actions ? () => actions : undefined,
  });
  await flush();
}

function appVersion(payload = {}) {
  bridge.fire('app-version', { boardFiles: true, enableTracking: true, newTerminal: true, panelOwner: '4242', terminal: true, version: '0.2.54', ...payload });
}

function sessions(list) {
  window.dispatchEvent(new CustomEvent('qv-term-sessions', { detail: { sessions: list } }));
}

function session(id, extra = {}) {
  return { id, label: id.slice(-1), name: '', character: '', characterFace: '', avatarUrl: '', agent: 'claude', state: 'idle', detail: 'idle', active: false, ...extra };
}

const rows = () => [...document.getElementById('rail-dots').children];
const lastBounds = () => bridge.sent('set-panel-bounds').at(-1);
const lastExpandRows = () => bridge.sent('rail-expand-row').at(-1)?.indices;
const strip = () => document.getElementById('rail-strip');

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  screenStub = vi.spyOn(window, 'screen', 'get').mockReturnValue({ availWidth: 1512, availHeight: 900 });
});

afterEach(() => {
  shell?.destroy();
  shell = null;
  setTransport(null);
  vi.useRealTimers();
});

describe('start-up', () => {
  it('sends "ui-ready" only once the "app-version" listener is registered', async () => {
    const t = createTestTransport();
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    const listen = t.listen.bind(t);
    t.listen = (name, cb) => (name === 'app-version' ? gate.then(() => listen(name, cb)) : listen(name, cb));
    await mount({ transport: t });
    expect(bridge.sent('ui-ready')).toEqual([]);
    release();
    await flush();
    expect(bridge.sent('ui-ready')).toHaveLength(1);
    expect(bridge.listening('app-version')).toBe(true);
  });

  it('starts collapsed in the terminal view and asks for the rail alone', async () => {
    await mount();
    expect(document.body.classList.contains('collapsed')).toBe(true);
    expect(document.body.classList.contains('term-mode')).toBe(true);
    expect(document.body.dataset.view).toBe('terminal');
    expect(bridge.sent('set-panel-bounds')).toEqual([{ w: 34, h: 28, offset: 64 }]);
    expect(lastExpandRows()).toEqual([]);
    const children = [...document.body.children].map((el) => el.id || el.className);
    expect(children).toEqual(['reel-wrap', 'rail', 'version', 'term-panel']);
    expect(document.querySelector('#term-panel > .term-resize-corner')).not.toBeNull();
    expect(document.documentElement.style.getPropertyValue('--term-w')).toBe('580px');
  });

  it('shows the version and the "New terminal" row after "app-version"', async () => {
    await mount();
    appVersion();
    expect(document.querySelector('.version').textContent).toBe('v0.2.54');
    expect(rows().map((r) => r.dataset.railKey)).toEqual(['panel-create']);
    expect(lastExpandRows()).toEqual([0]);
    appVersion({ version: '<b>1</b>', terminal: false });
    expect(document.querySelector('.version').textContent).toBe('v<b>1</b>');
    expect(document.querySelector('.version b')).toBeNull();
    expect(rows()).toEqual([]);
    expect(lastExpandRows()).toEqual([]);
  });

  it('survives app-version payloads of any shape', async () => {
    await mount();
    for (const p of [null, 'text', 7, [], { version: 12, terminal: 'yes' }]) {
      expect(() => bridge.fire('app-version', p)).not.toThrow();
    }
    expect(document.querySelector('.version').textContent).toBe('v12');
  });
});

describe('rail rows', () => {
  it('lists "New terminal" then the sessions newest first', async () => {
    await mount();
    appVersion();
    sessions([
      session('panel-1', { name: 'A', state: 'working' }),
      session('panel-2', { name: '', label: '2', state: 'waiting' }),
      session('panel-3', { name: 'C', active: true, state: '' }),
    ]);
    const r = rows();
    expect(r.map((x) => x.dataset.name)).toEqual(['New terminal', 'C', 'Terminal 2', 'A']);
    expect(lastExpandRows()).toEqual([0, 1, 2, 3]);
    expect(r[0].className).toBe('rail-embed-term');
    expect(r[0].getAttribute('aria-label')).toBe('New embedded terminal');
    expect({ ...r[0].dataset }).toEqual({ railKey: 'panel-create', name: 'New terminal', detail: 'embedded' });
    expect(r[1].className).toBe('rail-dot rail-term-session rail-term-active');
    expect({ ...r[1].dataset }).toMatchObject({ railKey: 'panel:panel-3', termId: 'panel-3', detail: 'ready' });
    expect(r[2].dataset.detail).toBe('waiting');
    expect(r[3].dataset.detail).toBe('running');
    expect(r[3].classList.contains('rail-term-active')).toBe(false);
  });

  it('draws dots by state, and a face turns a working dot into a ring', async () => {
    await mount();
    appVersion();
    sessions([
      session('panel-1', { state: 'working' }),
      session('panel-2', { state: 'waiting' }),
      session('panel-3', { state: 'fail' }),
      session('panel-4', { state: 'working', character: 'scout' }),
      session('panel-5', { state: 'compacting', character: 'ada', characterFace: '🦊' }),
    ]);
    const [, five, four, three, two, one] = rows();
    const dot = (row) => row.querySelector('.dot');
    expect(dot(one).className).toBe('dot spin');
    expect(dot(two).className).toBe('dot pulse');
    expect(dot(two).style.getPropertyValue('--dot-color')).toBe('#d9b06b');
    expect(dot(three).className).toBe('dot');
    expect(dot(three).style.getPropertyValue('--dot-color')).toBe('#d98a8a');
    expect(dot(four)).toBeNull();
    expect(four.querySelector('.rail-face').classList.contains('rail-face-working')).toBe(true);
    expect(four.querySelector('.rail-face').textContent).toBe('S');
    expect(dot(five).className).toBe('dot dot-corner pulse');
    expect(five.querySelector('.rail-face').textContent).toBe('🦊');
  });

  it('rebuilds only when what a row shows changes, faces included', async () => {
    await mount();
    appVersion();
    const list = [session('panel-1', { character: 'ada' })];
    sessions(list);
    const first = rows()[1];
    const sends = bridge.sent('rail-expand-row').length;
    sessions(structuredClone(list));
    expect(rows()[1]).toBe(first);
    expect(bridge.sent('rail-expand-row')).toHaveLength(sends);

    sessions([{ ...list[0], characterFace: '🐼' }]);
    expect(rows()[1]).not.toBe(first);
    expect(rows()[1].querySelector('.rail-face').textContent).toBe('🐼');

    sessions([{ ...list[0], characterFace: '🐼', avatarUrl: 'qv-asset://avatar.png' }]);
    expect(rows()[1].querySelector('.rail-face-avatar img').getAttribute('src')).toBe('qv-asset://avatar.png');
  });

  it('falls back from a missing avatar to the character face', async () => {
    await mount();
    appVersion();
    sessions([session('panel-1', { character: 'ada', avatarUrl: 'missing.png', state: 'idle' })]);
    const row = rows()[1];
    row.querySelector('img').dispatchEvent(new Event('error'));
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('.rail-face').textContent).toBe('A');
    expect(row.querySelector('.dot').classList.contains('dot-corner')).toBe(true);
  });

  it('treats malformed session lists as empty and skips entries without an id', async () => {
    await mount();
    appVersion();
    window.dispatchEvent(new CustomEvent('qv-term-sessions', { detail: {} }));
    expect(rows()).toHaveLength(1);
    sessions([null, 'x', { name: 'no id' }, session('panel-1', { name: '<img src=x onerror=alert(1)>' })]);
    expect(rows()).toHaveLength(2);
    expect(rows()[1].dataset.name).toBe('<img src=x onerror=alert(1)>');
    expect(document.querySelector('#rail img')).toBeNull();
  });

  it('moves the highlight from "New terminal" to the session that became active', async () => {
    await mount();
    appVersion();
    bridge.fire('qv-rail-hover', { index: 0 });
    expect(rows()[0].classList.contains('rail-item-hover')).toBe(true);
    sessions([session('panel-1', { active: true })]);
    expect(rows()[1].classList.contains('rail-item-hover')).toBe(true);
    expect(rows()[0].classList.contains('rail-item-hover')).toBe(false);
  });

  it('clicking rows opens the terminal view', async () => {
    await mount();
    appVersion();
    sessions([session('panel-1')]);
    rows()[0].click();
    expect(terminal.newSession).toHaveBeenCalledWith({ silent: true });
    expect(shell.isExpanded()).toBe(true);
    expect(lastBounds()).toEqual({ w: 618, h: 560, offset: 64 });
    bridge.fire('qv-collapse');
    rows()[1].click();
    expect(terminal.activateSession).toHaveBeenCalledWith('panel-1', { silent: true });
    expect(shell.isExpanded()).toBe(true);
  });
});

describe('highlight and hover strip', () => {
  const update = { name: 'Update', detail: 'v0.3.0 <b>·</b> restart', label: 'Restart to update', run: vi.fn() };
  const other = { name: 'Other / thing', detail: '', label: 'Other', run: vi.fn() };

  it('highlights at once and shows the strip after 55 ms, hides it 260 ms after leaving', async () => {
    await mount({ actions: [update, other] });
    appVersion();
    expect(lastExpandRows()).toEqual([2]);
    bridge.fire('qv-rail-hover', { index: 0 });
    expect(document.getElementById('rail').classList.contains('rail-focused')).toBe(true);
    expect(rows()[0].classList.contains('rail-item-hover')).toBe(true);
    vi.advanceTimersByTime(54);
    expect(strip().hidden).toBe(true);
    expect(lastBounds().w).toBe(34);
    vi.advanceTimersByTime(1);
    expect(strip().hidden).toBe(false);
    expect(document.body.classList.contains('rail-strip-open')).toBe(true);
    expect(lastBounds().w).toBe(256);
    expect(strip().querySelector('.name').textContent).toBe('Update');
    expect(strip().querySelector('.detail').textContent).toBe('v0.3.0 <b>·</b> restart');
    expect(strip().querySelector('b')).toBeNull();
    expect(rows()[0].classList.contains('rail-dot-hover')).toBe(true);

    // Another row within the hide delay: the strip moves at once.
    bridge.fire('qv-rail-hover', { index: -1 });
    vi.advanceTimersByTime(100);
    bridge.fire('qv-rail-hover', { index: 1 });
    expect(strip().hidden).toBe(false);
    expect([...strip().querySelectorAll('.name .sep')].map((s) => s.textContent)).toEqual(['/']);
    expect(strip().querySelector('.name').textContent).toBe('Other/thing');
    expect(strip().querySelector('.detail')).toBeNull();

    bridge.fire('qv-rail-hover', { index: -1 });
    vi.advanceTimersByTime(259);
    expect(strip().hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(strip().hidden).toBe(true);
    expect(lastBounds().w).toBe(34);
  });

  it('a pass quicker than 55 ms never opens the strip', async () => {
    await mount({ actions: [update] });
    appVersion();
    bridge.fire('qv-rail-hover', { index: 0 });
    vi.advanceTimersByTime(30);
    bridge.fire('qv-rail-hover', { index: -1 });
    vi.advanceTimersByTime(500);
    expect(strip().hidden).toBe(true);
    expect(bridge.sent('set-panel-bounds').every((b) => b.w === 34)).toBe(true);
  });

  it('never shows the strip for "New terminal", sessions or the grip', async () => {
    await mount();
    appVersion();
    sessions([session('panel-1')]);
    for (const i of [0, 1, -3, -2, 7]) {
      bridge.fire('qv-rail-hover', { index: i });
      vi.advanceTimersByTime(400);
      expect(strip().hidden).toBe(true);
    }
    expect(document.getElementById('rail-grip').classList.contains('rail-grip-hover')).toBe(false);
    bridge.fire('qv-rail-hover', { index: -3 });
    expect(document.getElementById('rail-grip').classList.contains('rail-grip-hover')).toBe(true);
    expect(document.getElementById('rail').classList.contains('rail-focused')).toBe(false);
    bridge.fire('qv-rail-hover', { index: -2 });
    expect(document.getElementById('cat').classList.contains('rail-item-hover')).toBe(true);
  });

  it('"qv-collapse" on a strip-widened rail hides the strip until the hover changes', async () => {
    await mount({ actions: [update] });
    appVersion();
    bridge.fire('qv-rail-hover', { index: 0 });
    vi.advanceTimersByTime(55);
    expect(lastBounds().w).toBe(256);
    bridge.fire('qv-collapse');
    expect(rows()[0].classList.contains('rail-item-hover')).toBe(true);
    vi.advanceTimersByTime(260);
    expect(strip().hidden).toBe(true);
    expect(lastBounds().w).toBe(34);
  });

  it('leaving the rail clears highlight and strip', async () => {
    await mount({ actions: [update] });
    appVersion();
    bridge.fire('qv-rail-hover', { index: 0 });
    vi.advanceTimersByTime(55);
    document.getElementById('rail').dispatchEvent(new Event('mouseleave'));
    expect(document.getElementById('rail').classList.contains('rail-focused')).toBe(false);
    vi.advanceTimersByTime(260);
    expect(strip().hidden).toBe(true);
  });
});

describe('expand and collapse', () => {
  it('"qv-expand" −2 opens the terminal view; a second one while expanded does nothing', async () => {
    await mount();
    appVersion();
    bridge.fire('qv-expand', { index: -2 });
    expect(shell.isExpanded()).toBe(true);
    expect(document.body.classList.contains('collapsed')).toBe(false);
    expect(lastBounds()).toEqual({ w: 618, h: 560, offset: 64 });
    const count = bridge.sent('set-panel-bounds').length;
    bridge.fire('qv-expand', { index: -2 });
    expect(bridge.sent('set-panel-bounds')).toHaveLength(count);
    expect(terminal.newSession).not.toHaveBeenCalled();
  });

  it('resumes the view once the bounds are applied, pauses it on collapse', async () => {
    await mount();
    bridge.fire('qv-expand', {});
    vi.advanceTimersByTime(100);
    expect(terminal.resume).not.toHaveBeenCalled();
    bridge.fire('qv-panel-bounds-applied');
    vi.advanceTimersToNextFrame();
    expect(terminal.resume).toHaveBeenCalledTimes(1);
    bridge.fire('qv-collapse');
    expect(terminal.pause).toHaveBeenCalledTimes(1);
    expect(lastBounds().w).toBe(34);
    bridge.fire('qv-toggle');
    vi.advanceTimersByTime(250);
    vi.advanceTimersToNextFrame();
    expect(terminal.resume).toHaveBeenCalledTimes(2);
  });

  it('"qv-expand" on a session row activates it without restarting', async () => {
    await mount();
    appVersion();
    sessions([session('panel-1'), session('panel-2')]);
    bridge.fire('qv-expand', { index: 2 });
    expect(terminal.activateSession).toHaveBeenCalledWith('panel-1', { restart: false, silent: true });
    bridge.fire('qv-collapse');
    bridge.fire('qv-rail-hover', { index: 0 });
    bridge.fire('qv-expand', {});
    expect(terminal.newSession).toHaveBeenCalledWith({ silent: true });
  });

  it('hover while expanded opens the row 60 ms later', async () => {
    await mount();
    appVersion();
    sessions([session('panel-1')]);
    bridge.fire('qv-expand', { index: -2 });
    bridge.fire('qv-rail-hover', { index: 1 });
    vi.advanceTimersByTime(59);
    expect(terminal.activateSession).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(terminal.activateSession).toHaveBeenCalledWith('panel-1', { restart: false, silent: true });
  });

  it('ignores "qv-collapse" while the folder picker is open and for 900 ms after', async () => {
    await mount();
    const picker = (active) => window.dispatchEvent(new CustomEvent('scope-folder-picker', { detail: { active } }));
    picker(true);
    expect(shell.isExpanded()).toBe(true);
    bridge.fire('qv-collapse');
    expect(shell.isExpanded()).toBe(true);
    picker(false);
    vi.advanceTimersByTime(899);
    bridge.fire('qv-collapse');
    expect(shell.isExpanded()).toBe(true);
    vi.advanceTimersByTime(1);
    bridge.fire('qv-collapse');
    expect(shell.isExpanded()).toBe(false);
  });

  it('a second picker closing restarts the grace', async () => {
    await mount();
    const picker = (active) => window.dispatchEvent(new CustomEvent('scope-folder-picker', { detail: { active } }));
    picker(true);
    picker(false);
    vi.advanceTimersByTime(800);
    picker(false);
    vi.advanceTimersByTime(800);
    bridge.fire('qv-collapse');
    expect(shell.isExpanded()).toBe(true);
  });
});

describe('grip drag', () => {
  function pointer(type, target, screenY) {
    const e = new MouseEvent(type, { bubbles: true, button: 0, screenY });
    target.dispatchEvent(e);
  }

  it('keeps the panel on the screen and stores the offset it was moved to', async () => {
    await mount({ storage: { 'qv-rail-offset': '850' }, railHeight: 120 });
    expect(lastBounds()).toEqual({ w: 34, h: 120, offset: 780 });
    const grip = document.getElementById('rail-grip');
    pointer('pointerdown', grip, 500);
    expect(bridge.sent('rail-drag-start')).toEqual([{}]);
    expect(grip.classList.contains('rail-grip-drag')).toBe(true);
    pointer('pointermove', grip, 520);
    pointer('pointerup', grip, 520);
    expect(bridge.sent('rail-drag-end')).toEqual([{}]);
    expect(localStorage.getItem('qv-rail-offset')).toBe('780');
    expect(grip.classList.contains('rail-grip-drag')).toBe(false);
  });

  it('moves the panel once past the dead zone, at most once a frame', async () => {
    await mount({ railHeight: 120 });
    const grip = document.getElementById('rail-grip');
    const before = bridge.sent('set-panel-bounds').length;
    pointer('pointerdown', grip, 500);
    pointer('pointermove', grip, 502);
    vi.advanceTimersToNextFrame();
    expect(bridge.sent('set-panel-bounds')).toHaveLength(before);
    pointer('pointermove', grip, 540);
    pointer('pointermove', grip, 550);
    vi.advanceTimersToNextFrame();
    expect(bridge.sent('set-panel-bounds').slice(before)).toEqual([{ w: 34, h: 120, offset: 114 }]);
    pointer('pointermove', grip, 420);
    pointer('pointerup', grip, 420);
    expect(lastBounds().offset).toBe(0);
    expect(localStorage.getItem('qv-rail-offset')).toBe('0');
  });

  it('a press without moving 3 pixels changes nothing', async () => {
    await mount({ storage: { 'qv-rail-offset': '100' } });
    const grip = document.getElementById('rail-grip');
    const before = bridge.sent('set-panel-bounds').length;
    pointer('pointerdown', grip, 500);
    pointer('pointermove', grip, 502);
    pointer('pointerup', grip, 502);
    expect(bridge.sent('rail-drag-start')).toHaveLength(1);
    expect(bridge.sent('rail-drag-end')).toHaveLength(1);
    expect(bridge.sent('set-panel-bounds')).toHaveLength(before);
    expect(localStorage.getItem('qv-rail-offset')).toBe('100');
  });
});

describe('terminal resize corner', () => {
  it('widens to the left up to the screen, grows down, stores the size', async () => {
    await mount();
    bridge.fire('qv-expand', { index: -2 });
    const corner = document.querySelector('.term-resize-corner');
    const at = (type, screenX, screenY) =>
      corner.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, screenX, screenY }));
    at('pointerdown', 1000, 500);
    at('pointermove', -2000, 520);
    vi.advanceTimersToNextFrame();
    expect(document.documentElement.style.getPropertyValue('--term-w')).toBe('1474px');
    expect(document.documentElement.style.getPropertyValue('--term-h')).toBe('540px');
    expect(lastBounds()).toMatchObject({ w: 1474 + 38, h: 580 });
    at('pointerup', -2000, 520);
    expect(JSON.parse(localStorage.getItem('qv-term-size'))).toEqual({ w: 1474, h: 540 });
  });

  it('rests the hover watch during the drag and gives the keys back to what had them', async () => {
    await mount();
    bridge.fire('qv-expand', { index: -2 });
    const input = document.createElement('textarea');
    document.querySelector('#term-panel').append(input);
    input.focus();
    const corner = document.querySelector('.term-resize-corner');
    const at = (type, screenX, screenY) => {
      const e = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, screenX, screenY });
      corner.dispatchEvent(e);
      return e;
    };
    expect(at('pointerdown', 1000, 500).defaultPrevented).toBe(true);
    expect(bridge.sent('rail-drag-start')).toHaveLength(1);
    expect(bridge.sent('rail-drag-end')).toHaveLength(0);
    at('pointermove', 900, 560);
    document.body.focus();
    input.blur();
    at('pointerup', 900, 560);
    expect(bridge.sent('rail-drag-end')).toHaveLength(1);
    expect(document.activeElement).toBe(input);
  });
});

describe('keys for the games', () => {
  function press(target, key = ' ') {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }

  it.each([
    ['the page itself', true, () => document.body],
    ['a plain div', true, () => document.createElement('div')],
    ['an input', false, () => document.createElement('input')],
    ['a textarea', false, () => document.createElement('textarea')],
    ['a select', false, () => document.createElement('select')],
    ['a button', false, () => document.createElement('button')],
    ['inside a button', false, () => {
      const b = document.createElement('button');
      const s = document.createElement('span');
      b.append(s);
      return s;
    }],
    ['inside an editable element', false, () => {
      const d = document.createElement('div');
      d.setAttribute('contenteditable', 'true');
      const p = document.createElement('p');
      d.append(p);
      return p;
    }],
    ['inside the terminal card', false, () => {
      const card = document.createElement('div');
      card.className = 'term-card';
      const inner = document.createElement('div');
      card.append(inner);
      return inner;
    }],
  ])('%s → games: %s', async (_label, reaches, make) => {
    await mount();
    const target = make();
    if (!target.isConnected) document.body.append(target.closest('.term-card, [contenteditable], button') ?? target);
    press(target);
    expect(games.onKey).toHaveBeenCalledTimes(reaches ? 1 : 0);
  });
});
