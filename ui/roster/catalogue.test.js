import { describe, expect, it } from 'vitest';
import { createTestTransport } from '../shell/test-transport.js';
import {
  compatibilityText,
  createCatalogue,
  groupLabel,
  harnessForItem,
  itemOrder,
  itemsOfAnswer,
  mentionToken,
  normaliseItem,
} from './catalogue.js';

async function flush() {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
}

const item = (fields) => normaliseItem({ type: 'skill', ...fields });

describe('catalogue helpers', () => {
  it.each([
    ['Code Review: PR #12', 'code-review-pr-12'],
    ['  snake_case and CAPS ', 'snake_case-and-caps'],
    ['Ünïcode—names', 'n-code-names'],
    ['::: !!!', ''],
  ])('mention token of %j is %j', (name, token) => {
    expect(mentionToken(name)).toBe(token);
  });

  it('normalises fields of the wrong type to their defaults and drops plugins and nameless items', () => {
    const items = itemsOfAnswer([
      { name: 'a', type: 'skill', description: 7, born: 'true', created_ms: '12', avatar: true, character_body: 'B' },
      { name: 'p', type: 'plugin' },
      { name: '', type: 'skill' },
      { type: 'skill' },
      'text',
      ['name', 'skill'],
      { name: 'x', type: 'thing' },
    ]);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ name: 'a', description: '', born: false, createdMs: 0, avatar: true, characterBody: 'B', token: 'a' });
    expect(itemsOfAnswer({ not: 'an array' })).toEqual([]);
  });

  it('gives the compatibility text and the harness to switch to', () => {
    const both = item({ harness: 'claude · codex' });
    const codex = item({ harness: 'codex' });
    const odd = item({ harness: 'Cursor' });
    const seat = item({ type: 'agent', harness: '' });
    expect(compatibilityText(both, 'claude')).toBe('');
    expect(compatibilityText(both, 'codex')).toBe('');
    expect(compatibilityText(both, 'gemini')).toBe('Unavailable for this model');
    expect(compatibilityText(codex, 'claude')).toBe('Requires Codex');
    expect(compatibilityText(odd, 'claude')).toBe('Requires cursor');
    expect(compatibilityText(seat, 'gemini')).toBe('');
    expect(harnessForItem(both, 'claude')).toBe(-1);
    expect(harnessForItem(both, 'gemini')).toBe(0);
    // The first usable one of those it names, else the first of them.
    expect(harnessForItem(both, 'gemini', (id) => id === 'codex')).toBe(1);
    expect(harnessForItem(both, 'gemini', () => false)).toBe(0);
    expect(harnessForItem(odd, 'claude')).toBe(-1);
  });

  it('orders items with a pack first, then by pack and name; groups by pack, author or Local', () => {
    const list = [item({ name: 'zeta' }), item({ name: 'Alpha' }), item({ name: 'mid', pack: 'Tools' }), item({ name: 'a', pack: 'Beta' })];
    expect(list.sort(itemOrder).map((i) => i.name)).toEqual(['a', 'mid', 'Alpha', 'zeta']);
    expect([item({ pack: 'P', author: 'A' }), item({ author: 'A' }), item({})].map(groupLabel)).toEqual(['P', 'A', 'Local']);
  });
});

describe('the catalogue cache', () => {
  function setup({ failFirst = false } = {}) {
    const bridge = createTestTransport();
    let fail = failFirst;
    const emit = (name, payload) => {
      if (fail) {
        fail = false;
        return Promise.reject(new Error('gone'));
      }
      return bridge.emit(name, payload);
    };
    const cat = createCatalogue({ emit, listen: bridge.listen });
    return { bridge, cat };
  }

  it('asks once per folder until the requests are cleared, and retries after a failed emit', async () => {
    const { bridge, cat } = setup({ failFirst: true });
    await cat.ready;
    cat.request('/p');
    await flush();
    expect(bridge.sent('skills-list')).toEqual([]);
    cat.request('/p');
    cat.request('/p');
    cat.request('');
    await flush();
    expect(bridge.sent('skills-list')).toEqual([{ folder: '/p' }, { folder: '' }]);
    cat.clearRequests();
    cat.request('');
    await flush();
    expect(bridge.sent('skills-list')).toHaveLength(3);
  });

  it('replaces a folder\'s entry with each answer, tells its listeners and hands every item to the sync', async () => {
    const { bridge, cat } = setup();
    await cat.ready;
    const heard = [];
    const synced = [];
    cat.onChange(() => heard.push(cat.items('/p').map((i) => i.name)));
    cat.onItem((i) => synced.push(i.name));
    bridge.fire('skills-list-result', { folder: '/p', skills: [{ name: 'one', type: 'skill' }, { name: 'two', type: 'agent' }] });
    bridge.fire('skills-list-result', { folder: '/p', skills: [{ name: 'three', type: 'memory' }] });
    bridge.fire('skills-list-result', { folder: 7, skills: 'nope' });
    expect(heard).toEqual([['one', 'two'], ['three'], ['three']]);
    expect(synced).toEqual(['one', 'two', 'three']);
    expect(cat.has('')).toBe(true);
    expect(cat.items('')).toEqual([]);
  });

  it('keeps the last good items when a scan fails, says why, and asks again once the requests are cleared', async () => {
    const { bridge, cat } = setup();
    await cat.ready;
    cat.request('/p');
    await flush();
    bridge.fire('skills-list-result', { folder: '/p', skills: [{ name: 'one', type: 'skill' }] });
    expect(cat.error('/p')).toBe(null);
    let heard = 0;
    cat.onChange(() => (heard += 1));
    bridge.fire('skills-list-result', { folder: '/p', error: 'the roster could not be scanned: no memory' });
    expect(heard).toBe(1);
    expect(cat.items('/p').map((i) => i.name)).toEqual(['one']);
    expect(cat.error('/p')).toBe('the roster could not be scanned: no memory');
    expect(cat.error('')).toBe(null);
    // A listener that asks again on the change does not start a loop.
    cat.request('/p');
    await flush();
    expect(bridge.sent('skills-list')).toEqual([{ folder: '/p' }]);
    cat.clearRequests();
    cat.request('/p');
    await flush();
    expect(bridge.sent('skills-list')).toEqual([{ folder: '/p' }, { folder: '/p' }]);
    bridge.fire('skills-list-result', { folder: '/p', skills: [{ name: 'two', type: 'skill' }] });
    expect(cat.error('/p')).toBe(null);
    expect(cat.items('/p').map((i) => i.name)).toEqual(['two']);
  });

  it('builds the roster of a folder: its agents, then the global seats it lacks, in item order', async () => {
    const { bridge, cat } = setup();
    await cat.ready;
    bridge.fire('skills-list-result', {
      folder: '',
      skills: [
        { name: 'Scout', type: 'agent', dir: '/s/agent-1', author: 'Staff' },
        { name: 'Nova', type: 'agent', dir: '/s/agent-2', author: 'Staff' },
        { name: 'global skill', type: 'skill' },
      ],
    });
    bridge.fire('skills-list-result', {
      folder: '/p',
      skills: [
        { name: 'reviewer', type: 'agent', pack: 'Kit' },
        { name: 'Nova', type: 'agent', dir: '/s/agent-2' },
        { name: 'helper', type: 'agent' },
        { name: 'lint', type: 'command' },
      ],
    });
    expect(cat.roster('/p').map((i) => i.name)).toEqual(['reviewer', 'helper', 'Nova', 'Scout']);
    expect(cat.requested('')).toBe(true);
  });

  it('puts a new seat into the global list once and changes a renamed seat in every cached copy', async () => {
    const { bridge, cat } = setup();
    await cat.ready;
    const seat = { name: 'Unnamed', type: 'agent', dir: '/s/agent-3' };
    bridge.fire('skills-list-result', { folder: '', skills: [seat] });
    bridge.fire('skills-list-result', { folder: '/p', skills: [seat] });
    cat.putSeat(normaliseItem({ ...seat, created_ms: 5 }));
    expect(cat.items('').map((i) => [i.dir, i.createdMs])).toEqual([['/s/agent-3', 5]]);
    expect(cat.updateSeat('/s/agent-3', { name: 'Ada Lovelace', born: true })).toBe(true);
    for (const folder of ['', '/p']) {
      expect(cat.items(folder)[0]).toMatchObject({ name: 'Ada Lovelace', token: 'ada-lovelace', born: true });
    }
    expect(cat.updateSeat('/elsewhere', { name: 'x' })).toBe(false);
  });
});
