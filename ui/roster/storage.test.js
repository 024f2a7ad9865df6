import { describe, expect, it } from 'vitest';
import { APP_STORAGE_MAX_CHARS, appDocument, appSnapshot, applyAppStorage, openableUrl, parseAppMessage } from './app-frames.js';
import { createSeatPrefs, parseSeatHarness, seatPlan, SEAT_HARNESS_KEY } from './seat-prefs.js';

describe('seat harness preferences', () => {
  it.each([
    ['{"/s/a":7,"/s/b":"codex"}', { '/s/b': 'codex' }],
    ['not json', {}],
    ['["codex"]', {}],
    ['"codex"', {}],
    ['null', {}],
    [null, {}],
  ])('reads %j', (text, want) => {
    expect(Object.fromEntries(parseSeatHarness(text))).toEqual(want);
  });

  it('defaults to claude and writes the whole map after a change', () => {
    localStorage.clear();
    localStorage.setItem(SEAT_HARNESS_KEY, '{"/s/a":"shell","/s/b":1}');
    const prefs = createSeatPrefs(localStorage);
    expect([prefs.get('/s/a'), prefs.get('/s/b'), prefs.get('/s/c')]).toEqual(['shell', 'claude', 'claude']);
    prefs.set('/s/c', 'codex');
    expect(JSON.parse(localStorage.getItem(SEAT_HARNESS_KEY))).toEqual({ '/s/a': 'shell', '/s/c': 'codex' });
  });
});

describe('where and with what a seat runs', () => {
  const seat = { dir: '/s/agent-1', scope: '/w/proj', characterBody: 'You are Scout.' };
  it.each([
    ['claude with persona and scope', seat, 'claude', ' hi ', { folderPath: '/w/proj', agentArgs: ['--append-system-prompt', 'You are Scout.', '--add-dir', '/s/agent-1', '--', 'hi'] }],
    ['claude with persona, no scope, no prompt', { ...seat, scope: '' }, 'claude', '', { folderPath: '/s/agent-1', agentArgs: ['--append-system-prompt', 'You are Scout.'] }],
    ['claude without persona: the usual arguments', { ...seat, characterBody: '' }, 'claude', 'hi', { folderPath: '/w/proj' }],
    ['codex with scope', seat, 'codex', 'hi', { folderPath: '/s/agent-1', agentArgs: ['--add-dir', '/w/proj', '--', 'hi'] }],
    ['codex without scope', { ...seat, scope: '' }, 'codex', 'hi', { folderPath: '/s/agent-1' }],
    ['shell in the scope', seat, 'shell', 'ls', { folderPath: '/w/proj' }],
  ])('%s', (_label, s, harness, prompt, want) => {
    expect(seatPlan(s, harness, prompt)).toEqual(want);
  });
});

describe('app storage in the page', () => {
  it('checks the messages an app frame sends', () => {
    expect(parseAppMessage({ qvApp: 1, op: 'set', key: 'k', value: 'v' })).toEqual({ op: 'set', key: 'k', value: 'v' });
    expect(parseAppMessage({ qvApp: 1, op: 'remove', key: 'k' })).toEqual({ op: 'remove', key: 'k' });
    expect(parseAppMessage({ qvApp: 1, op: 'clear' })).toEqual({ op: 'clear' });
    expect(parseAppMessage({ qvApp: 1, op: 'open', url: 'https://x.y' })).toEqual({ op: 'open', url: 'https://x.y' });
    for (const bad of [null, 'set', { op: 'set', key: 'k', value: 'v' }, { qvApp: 1, op: 'set', key: 'k', value: 5 }, { qvApp: 1, op: 'eval' }, { qvApp: 1, op: 'open' }]) {
      expect(parseAppMessage(bad)).toBeNull();
    }
    expect(openableUrl('https://example.com/a?b')).toBe('https://example.com/a?b');
    expect(openableUrl('http://example.com')).toBe('http://example.com/');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'blob:x', 'not a url']) expect(openableUrl(bad)).toBeNull();
  });

  it('keeps each app\'s keys under its own prefix, clears only its own, and refuses an app over its share', () => {
    localStorage.clear();
    localStorage.setItem('qv-seat-harness', '{}');
    const a = '/s/agent-1/app/index.html';
    const b = '/s/agent-2/app/index.html';
    applyAppStorage(localStorage, a, { op: 'set', key: 'count', value: '3' });
    applyAppStorage(localStorage, a, { op: 'set', key: 'x:y', value: '' });
    applyAppStorage(localStorage, b, { op: 'set', key: 'count', value: '9' });
    expect(localStorage.getItem(`qv-app:${a}:count`)).toBe('3');
    expect(appSnapshot(localStorage, a)).toEqual({ count: '3', 'x:y': '' });
    applyAppStorage(localStorage, a, { op: 'remove', key: 'count' });
    expect(appSnapshot(localStorage, a)).toEqual({ 'x:y': '' });
    applyAppStorage(localStorage, a, { op: 'clear' });
    expect(appSnapshot(localStorage, a)).toEqual({});
    expect(appSnapshot(localStorage, b)).toEqual({ count: '9' });
    expect(localStorage.getItem('qv-seat-harness')).toBe('{}');
    expect(applyAppStorage(localStorage, a, { op: 'set', key: 'big', value: 'x'.repeat(APP_STORAGE_MAX_CHARS) })).toBe(false);
    expect(appSnapshot(localStorage, a)).toEqual({});
  });

  it('applies a write without looking at every key the page holds', () => {
    const n = 20000;
    let keyCalls = 0;
    // A storage that counts how often its keys are walked; 500 keys of the
    // page's own are there already.
    const map = new Map();
    const order = [];
    const counted = {
      get length() {
        return order.length;
      },
      key: (i) => {
        keyCalls += 1;
        return order[i] ?? null;
      },
      getItem: (k) => (map.has(k) ? map.get(k) : null),
      setItem: (k, v) => {
        if (!map.has(k)) order.push(k);
        map.set(k, v);
      },
      removeItem: (k) => {
        if (!map.delete(k)) return;
        order.splice(order.indexOf(k), 1);
      },
    };
    for (let i = 0; i < 500; i += 1) counted.setItem(`page-${i}`, 'x');
    const path = '/s/agent-1/app/index.html';
    let refused = 0;
    for (let i = 0; i < n; i += 1) if (!applyAppStorage(counted, path, { op: 'set', key: `k${i}`, value: 'v' })) refused += 1;
    expect(refused).toBe(0);
    // One walk to learn what the app already keeps, not one per write.
    expect(keyCalls).toBeLessThan(2 * n);
    expect(map.size).toBe(n + 500);
    // The share is still held: the tally follows overwrites, removals and a clear.
    applyAppStorage(counted, path, { op: 'set', key: 'k0', value: 'x'.repeat(10) });
    applyAppStorage(counted, path, { op: 'remove', key: 'k1' });
    expect(applyAppStorage(counted, path, { op: 'set', key: 'big', value: 'x'.repeat(APP_STORAGE_MAX_CHARS) })).toBe(false);
    applyAppStorage(counted, path, { op: 'clear' });
    expect(map.size).toBe(500);
    expect(applyAppStorage(counted, path, { op: 'set', key: 'big', value: 'x'.repeat(APP_STORAGE_MAX_CHARS - 3) })).toBe(true);
    expect(applyAppStorage(counted, path, { op: 'set', key: 'one', value: 'x' })).toBe(false);
  });

  it('puts the stand-in first, after a doctype, with a snapshot that cannot close its script', () => {
    const html = '<!DOCTYPE html><html><body>hi</body></html>';
    const doc = appDocument(html, { k: '</script><b>x</b>' });
    expect(doc.startsWith('<!DOCTYPE html><script>')).toBe(true);
    expect(doc.endsWith('<html><body>hi</body></html>')).toBe(true);
    expect(doc.match(/<\/script>/g)).toHaveLength(1);
    expect(appDocument('<p>x</p>', {}).startsWith('<script>')).toBe(true);
  });
});
