import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, listen, setTransport, subscriptions } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { openHarnessMenu } from '../shared/harness-menu.js';
import { createTools } from './tools.js';

const SEAT = '/home/u/.quillvane/staff/agent-1';
const bridge = { listen, emit, subscriptions };
const flush = () => vi.advanceTimersByTimeAsync(0);

/**
 * A fake back end: answers each emit through `answers[name](payload)` (no
 * answer when it gives undefined); the emits named in `refuse` fail.
 */
function backend(answers = {}, { refuse = [] } = {}) {
  const t = createTestTransport();
  const record = t.emit;
  t.emit = (name, payload) => {
    const sent = record(name, payload);
    if (refuse.includes(name)) return Promise.reject(new Error(`bridge closed: ${name}`));
    const answer = answers[name]?.(payload);
    if (answer !== undefined) queueMicrotask(() => t.fire(`${name}-result`, answer));
    return sent;
  };
  setTransport(t);
  return t;
}

function status(overrides = {}) {
  return (p) => ({
    dir: p.dir,
    user_id: 'u1',
    connections: { gmail: { connection_id: 'c1', status: 'ACTIVE' }, notion: { connection_id: 'c2', status: 'ACTIVE' } },
    enabled_tools: ['gmail', 'slack'],
    ...overrides,
  });
}

const json = (body, ok = true, status = 200) => Promise.resolve({ ok, status, json: () => Promise.resolve(body) });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  document.body.replaceChildren();
});

describe('seat tool sync', () => {
  it('asks for a session over the switched-on, connected apps and writes its description', async () => {
    const t = backend({ 'composio-status': status({ enabled_tools: ['slack', 'notion', 'gmail'] }) });
    const fetchFn = vi.fn(() => json({ mcp: { url: 'https://mcp.example/x' } }));
    const tools = createTools({ bridge, fetchFn });
    await tools.syncSeat(SEAT);
    expect(fetchFn).toHaveBeenCalledTimes(1);
    const [url, init] = fetchFn.mock.calls[0];
    expect(url).toBe('/api/composio-session');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(init.body)).toEqual({ userId: 'u1', toolkits: ['gmail', 'notion'] }); // table order
    expect(t.sent('composio-configs-write')).toEqual([{ dir: SEAT, mcp: { url: 'https://mcp.example/x' } }]);
  });

  it.each([
    ['no app switched on and connected', { enabled_tools: ['slack'] }, { dir: SEAT, mcp: null }],
    ['enabled tools not a list', { enabled_tools: 'gmail' }, { dir: SEAT, mcp: null }],
    ['no user id', { user_id: '' }, undefined],
  ])('%s', async (_name, overrides, write) => {
    const t = backend({ 'composio-status': status(overrides) });
    const fetchFn = vi.fn(() => json({ mcp: { url: 'u' } }));
    await createTools({ bridge, fetchFn }).syncSeat(SEAT);
    expect(fetchFn).not.toHaveBeenCalled();
    expect(t.sent('composio-configs-write')).toEqual(write ? [write] : []);
  });

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), []],
    ['a non-2xx answer', () => json({ mcp: { url: 'u' } }, false, 502), []],
    ['a body that is not JSON', () => Promise.resolve({ ok: true, json: () => Promise.reject(new SyntaxError('x')) }), []],
    ['an answer without a description', () => json({}), [{ dir: SEAT, mcp: null }]],
  ])('a session request with %s', async (_name, fetchFn, writes) => {
    const t = backend({ 'composio-status': status() });
    await createTools({ bridge, fetchFn }).syncSeat(SEAT);
    expect(t.sent('composio-configs-write')).toEqual(writes);
  });

  it('stops when the status answer does not come within 4 s, and only the answer for its seat counts', async () => {
    const t = backend();
    const fetchFn = vi.fn();
    const done = createTools({ bridge, fetchFn }).syncSeat(SEAT);
    await flush();
    expect(t.sent('composio-status')).toEqual([{ dir: SEAT }]);
    t.fire('composio-status-result', status()({ dir: '/other' }));
    await vi.advanceTimersByTimeAsync(3999);
    expect(t.listening('composio-status-result')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(t.listening('composio-status-result')).toBe(false);
    expect(t.sent('composio-configs-write')).toEqual([]);
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it('lets only the latest of overlapping syncs of a seat write', async () => {
    const t = backend({ 'composio-status': status() });
    const slow = [];
    const fetchFn = vi.fn(() => new Promise((resolve) => slow.push(resolve)));
    const tools = createTools({ bridge, fetchFn });
    const first = tools.syncSeat(SEAT);
    const second = tools.syncSeat(SEAT);
    await flush();
    expect(slow).toHaveLength(2);
    slow[1]({ ok: true, json: () => Promise.resolve({ mcp: { url: 'new' } }) });
    slow[0]({ ok: true, json: () => Promise.resolve({ mcp: { url: 'old' } }) });
    await Promise.all([first, second]);
    expect(t.sent('composio-configs-write')).toEqual([{ dir: SEAT, mcp: { url: 'new' } }]);
  });

  it('syncs each catalogue seat once per page load', async () => {
    const t = backend({ 'composio-status': status({ enabled_tools: [] }) });
    const tools = createTools({ bridge, fetchFn: vi.fn() });
    for (let i = 0; i < 2; i += 1) {
      tools.syncOnce({ type: 'agent', dir: SEAT });
      tools.syncOnce({ type: 'skill', path: '/x' });
      tools.syncOnce({ type: 'agent', dir: '/s2' });
      await flush();
    }
    expect(t.sent('composio-status')).toEqual([{ dir: SEAT }, { dir: '/s2' }]);
  });

  it('fans a new connection out to every seat that has the app on', async () => {
    const t = backend({
      'composio-status': status({ enabled_tools: [] }),
      'composio-fanout-seats': (p) => ({ app: p.app, dirs: ['/a', 7, '/b'] }),
    });
    await createTools({ bridge, fetchFn: vi.fn() }).fanOut('gmail');
    await flush();
    expect(t.sent('composio-fanout-seats')).toEqual([{ app: 'gmail' }]);
    expect(t.sent('composio-status')).toEqual([{ dir: '/a' }, { dir: '/b' }]);
  });
});

describe('tools modal', () => {
  const rowOf = (app) => document.querySelector(`.term-tools-row[data-app="${app}"]`);
  const parts = (app) => {
    const row = rowOf(app);
    return {
      status: row.querySelector('.term-tools-row-status').textContent,
      connect: row.querySelector('.term-tools-connect'),
      enable: row.querySelector('.term-tools-enable'),
    };
  };

  async function openModal(answers, fetchFn = vi.fn(() => Promise.reject(new TypeError('offline')))) {
    const t = backend(answers);
    const tools = createTools({ bridge, fetchFn });
    const subs = subscriptions('test');
    subs.hear('composio-status-result', tools.onStatus);
    await flush();
    tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null);
    return { t, tools, fetchFn };
  }

  it('shows nine rows, every button disabled until the status comes, then the connections', async () => {
    const t = backend();
    const tools = createTools({ bridge, fetchFn: vi.fn() });
    subscriptions('test').hear('composio-status-result', tools.onStatus);
    await flush();
    tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null);
    expect(document.querySelector('.term-tools-title').textContent).toBe('Add tools for Ada');
    expect([...document.querySelectorAll('.term-tools-row-name')].map((n) => n.textContent)).toEqual([
      'Gmail', 'Notion', 'Google Calendar', 'GitHub', 'Slack', 'Linear', 'Reddit', 'ElevenLabs', 'Twitter',
    ]);
    expect([...document.querySelectorAll('.term-tools-modal button')].every((b) => b.disabled)).toBe(true);
    expect(t.sent('composio-status')).toEqual([{ dir: SEAT }]);

    t.fire('composio-status-result', status({ enabled_tools: ['gmail'] })({ dir: '/other' }));
    expect(parts('gmail').enable.disabled).toBe(true);
    t.fire('composio-status-result', status({ enabled_tools: ['gmail'] })({ dir: SEAT }));
    const gmail = parts('gmail');
    expect(gmail.status).toBe('Connected');
    expect(gmail.connect.hidden).toBe(true);
    expect(gmail.enable.disabled).toBe(false);
    expect(gmail.enable.textContent).toBe('Enabled');
    expect(gmail.enable.classList.contains('is-active')).toBe(true);
    const notion = parts('notion');
    expect(notion.enable.textContent).toBe('Enable');
    expect(notion.enable.classList.contains('is-active')).toBe(false);
    const slack = parts('slack');
    expect(slack.connect.hidden).toBe(false);
    expect(slack.connect.disabled).toBe(false);
    expect(slack.enable.disabled).toBe(true);
  });

  it('switching an app on toggles it, then syncs the seat after the echo', async () => {
    const { t, fetchFn } = await openModal({
      'composio-status': status({ enabled_tools: [] }),
      'composio-tools-toggle': (p) => p,
    }, vi.fn(() => json({ mcp: { url: 'm' } })));
    await flush();
    parts('gmail').enable.click();
    expect(parts('gmail').enable.textContent).toBe('Enabled');
    await flush();
    expect(t.sent('composio-tools-toggle')).toEqual([{ dir: SEAT, tool: 'gmail', enabled: true }]);
    expect(t.sent('composio-status')).toHaveLength(2);
    // The sync's own status answer is rendered too (gmail still reads as off there).
    expect(fetchFn).not.toHaveBeenCalled();
    expect(t.sent('composio-configs-write')).toEqual([{ dir: SEAT, mcp: null }]);
  });

  it('connects: opens the link, polls every 2.5 s, saves, and fans out', async () => {
    let polls = 0;
    const fetchFn = vi.fn((url) => {
      if (url === '/api/composio-connect') return json({ redirectUrl: 'https://connect.composio.dev/l/1', connectionId: 'c 9' });
      if (url.startsWith('/api/composio-status')) return json({ status: ++polls < 2 ? 'INITIATED' : 'ACTIVE' });
      return json({});
    });
    const { t } = await openModal({
      'composio-status': status({ enabled_tools: [] }),
      'composio-connection-save': () => ({ connections: {} }),
      'composio-fanout-seats': (p) => ({ app: p.app, dirs: [] }),
    }, fetchFn);
    await flush();
    parts('slack').connect.click();
    expect(parts('slack').status).toBe('Connecting…');
    expect(parts('slack').connect.disabled).toBe(true);
    await flush();
    expect(JSON.parse(fetchFn.mock.calls[0][1].body)).toEqual({ userId: 'u1', app: 'slack' });
    expect(t.sent('open-composio-connect')).toEqual([{ url: 'https://connect.composio.dev/l/1' }]);
    expect(parts('slack').status).toBe('Waiting for you to finish in the browser…');
    await vi.advanceTimersByTimeAsync(2500);
    expect(fetchFn.mock.calls[1][0]).toBe('/api/composio-status?connectionId=c%209');
    expect(t.sent('composio-connection-save')).toEqual([]);
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.sent('composio-connection-save')).toEqual([{ app: 'slack', connection_id: 'c 9', status: 'ACTIVE' }]);
    await flush();
    expect(parts('slack').status).toBe('Connected');
    expect(parts('slack').connect.hidden).toBe(true);
    expect(parts('slack').enable.disabled).toBe(false);
    expect(parts('slack').enable.textContent).toBe('Enable');
    expect(t.sent('composio-fanout-seats')).toEqual([{ app: 'slack' }]);
  });

  it.each([
    ['offline', () => Promise.reject(new TypeError('Failed to fetch')), false, "you're offline"],
    ['out of reach', () => Promise.reject(new TypeError('Failed to fetch')), true, 'the tool service is out of reach'],
    ['no service behind the page', () => json({}, false, 404), true, 'no tool service here'],
    ['refused', () => json({}, false, 403), true, 'the tool service refused'],
    ['failing', () => json({}, false, 502), true, 'the tool service failed'],
    ['no link in the answer', () => json({ connectionId: 'c' }), true, 'no connect link came back'],
  ])('without a usable connect answer (%s) says why, keeps the name and offers Connect again', async (_n, fetchFn, online, why) => {
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online);
    await openModal({ 'composio-status': status() }, vi.fn(fetchFn));
    await flush();
    parts('slack').connect.click();
    await flush();
    await flush();
    expect(parts('slack').status).toBe(`Couldn't connect: ${why} — try again`);
    expect(rowOf('slack').querySelector('.term-tools-row-name').textContent).toBe('Slack');
    expect(parts('slack').connect.disabled).toBe(false);
    onLine.mockRestore();
  });

  it('a refused switch goes back and says why', async () => {
    const { t } = await openModal({
      'composio-status': status({ enabled_tools: [] }),
      'composio-tools-toggle': (p) => ({ ...p, error: 'gmail.json is a link' }),
    });
    await flush();
    parts('gmail').enable.click();
    await flush();
    await flush();
    expect(parts('gmail').enable.textContent).toBe('Enable');
    expect(parts('gmail').status).toBe('Not switched: gmail.json is a link');
    expect(t.sent('composio-configs-write')).toEqual([]);
  });

  it('says when the back end refused to write the agents\' settings', async () => {
    const { tools } = await openModal({ 'composio-status': status() });
    await flush();
    const note = document.querySelector('.term-tools-note');
    expect(note.hidden).toBe(true);
    tools.onConfigsWritten({ dir: '/other', ok: false, error: 'x' });
    expect(note.hidden).toBe(true);
    tools.onConfigsWritten({ dir: SEAT, ok: false, error: '.mcp.json is a link' });
    expect(note.hidden).toBe(false);
    expect(note.textContent).toBe("The agents' settings were not changed: .mcp.json is a link");
    tools.onConfigsWritten({ dir: SEAT, ok: true });
    expect(note.hidden).toBe(true);
  });

  describe('a web host request that gives no answer', () => {
    let warn;
    beforeEach(() => {
      warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    });
    afterEach(() => warn.mockRestore());
    const warnings = () => warn.mock.calls.map((args) => args.join(' '));

    it.each([
      ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'the tool service is out of reach', 'Failed to fetch'],
      ['no service behind the page', () => json({}, false, 404), 'no tool service here', 'HTTP 404'],
      ['a failing service', () => json({}, false, 502), 'the tool service failed', 'HTTP 502'],
      ['a body that is not JSON', () => Promise.resolve({ ok: true, json: () => Promise.reject(new SyntaxError('Unexpected token <')) }),
        'the tool service gave no usable answer', 'Unexpected token <'],
      ['an answer that is not an object', () => json(7), 'the tool service gave no usable answer', 'an answer of type number'],
      ['an answer of null', () => json(null), 'the tool service gave no usable answer', 'an answer of type null'],
    ])('for a seat sync (%s) is reported, and the open modal of the seat says why', async (_n, fetchFn, why, cause) => {
      const { t, tools } = await openModal({ 'composio-status': status() }, vi.fn(fetchFn));
      await flush();
      const note = document.querySelector('.term-tools-note');
      expect(note.hidden).toBe(true);
      await tools.syncSeat(SEAT);
      expect(t.sent('composio-configs-write')).toEqual([]);
      expect(warnings()).toEqual([`quillvane: tools: request /api/composio-session: ${why} (${cause})`]);
      expect(note.hidden).toBe(false);
      expect(note.textContent).toBe(`The agents' settings were not changed: ${why}`);
    });

    it('for another seat\'s sync is reported but leaves the open modal alone', async () => {
      const { tools } = await openModal({ 'composio-status': status() }, vi.fn(() => json({}, false, 502)));
      await flush();
      await tools.syncSeat('/other');
      expect(warnings()).toEqual(['quillvane: tools: request /api/composio-session: the tool service failed (HTTP 502)']);
      expect(document.querySelector('.term-tools-note').hidden).toBe(true);
    });

    it('for a connect link is reported beside the reason the row shows', async () => {
      await openModal({ 'composio-status': status() }, vi.fn(() => json({}, false, 403)));
      await flush();
      parts('slack').connect.click();
      await flush();
      await flush();
      expect(parts('slack').status).toBe("Couldn't connect: the tool service refused — try again");
      expect(warnings()).toEqual(['quillvane: tools: request /api/composio-connect: the tool service refused (HTTP 403)']);
    });

    it('while polling a connection is reported once per new reason, without the connection id, and the polling goes on', async () => {
      const polls = [json({}, false, 502), json({}, false, 502), json({}, false, 429), json({ status: 'INITIATED' }), json({}, false, 502)];
      const fetchFn = vi.fn((url) =>
        url === '/api/composio-connect' ? json({ redirectUrl: 'https://x', connectionId: 'c 9' }) : polls.shift() ?? json({ status: 'ACTIVE' }));
      const { t } = await openModal({
        'composio-status': status({ enabled_tools: [] }),
        'composio-connection-save': () => ({ connections: {} }),
        'composio-fanout-seats': (p) => ({ app: p.app, dirs: [] }),
      }, fetchFn);
      await flush();
      parts('slack').connect.click();
      await flush();
      await vi.advanceTimersByTimeAsync(6 * 2500);
      await flush();
      expect(warnings()).toEqual([
        'quillvane: tools: request /api/composio-status: the tool service failed (HTTP 502)',
        'quillvane: tools: request /api/composio-status: the tool service is busy (HTTP 429)',
        'quillvane: tools: request /api/composio-status: the tool service failed (HTTP 502)',
      ]);
      expect(t.sent('composio-connection-save')).toEqual([{ app: 'slack', connection_id: 'c 9', status: 'ACTIVE' }]);
      expect(parts('slack').status).toBe('Connected');
    });
  });

  it('shares the templates picker\'s backdrop and title', async () => {
    await openModal({ 'composio-status': status() });
    expect(document.querySelector('.term-tools-backdrop').classList.contains('term-staff-template-backdrop')).toBe(true);
    expect(document.querySelector('.term-tools-title').classList.contains('term-staff-template-title')).toBe(true);
  });

  it('gives up after 90 s, and a closed modal stops the polling at the next tick', async () => {
    const fetchFn = vi.fn((url) =>
      url === '/api/composio-connect' ? json({ redirectUrl: 'https://x', connectionId: 'c' }) : json({ status: 'INITIATED' }));
    const { tools } = await openModal({ 'composio-status': status() }, fetchFn);
    await flush();
    parts('slack').connect.click();
    await flush();
    await vi.advanceTimersByTimeAsync(90000);
    expect(parts('slack').status).toBe('Still waiting — try again');
    expect(parts('slack').connect.disabled).toBe(false);
    const polls = fetchFn.mock.calls.length - 1;
    expect(polls).toBe(36);

    parts('slack').connect.click();
    await flush();
    const before = fetchFn.mock.calls.length;
    tools.closeToolsModal();
    await vi.advanceTimersByTimeAsync(10000);
    expect(fetchFn.mock.calls.length).toBe(before);
  });

  it.each([
    ['every poll failing', () => json({}, false, 502), "Couldn't confirm: the tool service failed — try again"],
    ['every poll out of reach', () => Promise.reject(new TypeError('Failed to fetch')), "Couldn't confirm: the tool service is out of reach — try again"],
  ])('giving up after %s says why', async (_n, poll, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const onLine = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
    const fetchFn = vi.fn((url) => (url === '/api/composio-connect' ? json({ redirectUrl: 'https://x', connectionId: 'c' }) : poll()));
    await openModal({ 'composio-status': status() }, fetchFn);
    await flush();
    parts('slack').connect.click();
    await flush();
    await vi.advanceTimersByTimeAsync(90000);
    expect(parts('slack').status).toBe(text);
    expect(rowOf('slack').querySelector('.term-tools-row-status').title).toBe(text);
    expect(parts('slack').connect.disabled).toBe(false);
    onLine.mockRestore();
    warn.mockRestore();
  });

  it.each([
    ['an error', { connections: {}, error: 'connections.json is not valid JSON' }, 'connections.json is not valid JSON'],
    ['ok false', { ok: false }, 'it was not saved'],
  ])('a connection the back end did not save (%s) is not shown as connected and says why', async (_n, answer, why) => {
    const fetchFn = vi.fn((url) =>
      url === '/api/composio-connect' ? json({ redirectUrl: 'https://x', connectionId: 'c' }) : json({ status: 'ACTIVE' }));
    const { t } = await openModal({
      'composio-status': status({ enabled_tools: [] }),
      'composio-connection-save': () => answer,
      'composio-fanout-seats': (p) => ({ app: p.app, dirs: [] }),
    }, fetchFn);
    await flush();
    parts('slack').connect.click();
    await flush();
    await vi.advanceTimersByTimeAsync(2500);
    await flush();
    expect(t.sent('composio-connection-save')).toHaveLength(1);
    expect(parts('slack').status).toBe(`Couldn't save the connection: ${why} — try again`);
    expect(parts('slack').connect.hidden).toBe(false);
    expect(parts('slack').connect.disabled).toBe(false);
    expect(parts('slack').enable.disabled).toBe(true);
    expect(t.sent('composio-fanout-seats')).toEqual([]);
  });

  it('opens in the card of its anchor and closes the seat menu', async () => {
    const card = document.createElement('div');
    card.className = 'term-card';
    const badge = document.createElement('span');
    card.append(badge);
    document.body.append(card);
    openHarnessMenu({ anchor: badge, choices: ['claude'], current: 'claude', onChoose: () => {} });
    expect(document.querySelector('.term-seat-harness-menu')).not.toBeNull();
    const { tools } = await openModal({});
    tools.openToolsModal({ dir: SEAT, name: 'Ada' }, badge);
    expect(document.querySelector('.term-seat-harness-menu')).toBeNull();
    expect(card.querySelector(':scope > .term-tools-modal')).not.toBeNull();
    expect(document.querySelectorAll('.term-tools-modal')).toHaveLength(1);
  });

  it('closes on Escape and on a mouse-down outside, not inside', async () => {
    const { tools } = await openModal({ 'composio-status': status() });
    await vi.advanceTimersByTimeAsync(1);
    document.querySelector('.term-tools-row').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(tools.isOpen()).toBe(true);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(tools.isOpen()).toBe(false);
    expect(document.querySelector('.term-tools-modal')).toBeNull();
    expect(document.querySelector('.term-tools-backdrop')).toBeNull();

    tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null);
    await vi.advanceTimersByTimeAsync(1);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(tools.isOpen()).toBe(false);
  });
});

describe('a refused emit', () => {
  const warned = (spy) => spy.mock.calls.map(([label, err]) => `${label} ${err?.message}`);
  let warn;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => warn.mockRestore());

  it.each([
    [
      'the modal\'s status request: the modal still opens',
      'composio-status',
      async (tools) => {
        tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null);
        await flush();
        expect(tools.isOpen()).toBe(true);
      },
    ],
    [
      'a sync\'s status request: the sync ends after the wait, writing nothing',
      'composio-status',
      async (tools, t) => {
        const done = tools.syncSeat(SEAT);
        await vi.advanceTimersByTimeAsync(4000);
        await done;
        expect(t.sent('composio-configs-write')).toEqual([]);
      },
    ],
    [
      'the configuration write: the sync still ends',
      'composio-configs-write',
      async (tools, t) => {
        await tools.syncSeat(SEAT);
        await flush();
        expect(t.sent('composio-configs-write')).toEqual([{ dir: SEAT, mcp: null }]);
      },
    ],
    [
      'the connect link: the row still waits for the browser',
      'open-composio-connect',
      async (tools) => {
        tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null);
        await flush();
        document.querySelector('.term-tools-row[data-app="slack"] .term-tools-connect').click();
        await flush();
        expect(document.querySelector('.term-tools-row[data-app="slack"] .term-tools-row-status').textContent)
          .toBe('Waiting for you to finish in the browser…');
        tools.closeToolsModal();
      },
    ],
  ])('is reported, not swallowed — %s', async (_name, refused, act) => {
    const t = backend({ 'composio-status': status({ enabled_tools: [] }) }, { refuse: [refused] });
    const fetchFn = vi.fn(() => json({ redirectUrl: 'https://x', connectionId: 'c' }));
    const tools = createTools({ bridge, fetchFn });
    subscriptions('test').hear('composio-status-result', tools.onStatus);
    await flush();
    await act(tools, t);
    expect(warned(warn)).toContain(`quillvane: tools: emit ${refused}: bridge closed: ${refused}`);
  });

  it('is reported when the bridge throws instead of refusing', async () => {
    const throwing = { ...bridge, emit: () => { throw new Error('no bridge'); } };
    setTransport(createTestTransport());
    const tools = createTools({ bridge: throwing, fetchFn: vi.fn() });
    expect(() => tools.openToolsModal({ dir: SEAT, name: 'Ada' }, null)).not.toThrow();
    expect(warned(warn)).toContain('quillvane: tools: emit composio-status: no bridge');
  });
});
