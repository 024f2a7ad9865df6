// The seat tool sync as the assembled page runs it: the roster's catalogue
// hears "skills-list-result", and the tools feature syncs each seat it names
// once per page load. The two features meet only through what ui/page.js hands
// them, so this test sits beside it.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, emitQuietly, invoke, listen, setTransport, subscriptions } from './shell/bridge.js';
import { createTestTransport } from './shell/test-transport.js';
import { plug as roster } from './roster/index.js';
import { plug as tools } from './tools/index.js';

let transport;

/** The roster and the tools plugged as page.js plugs them, then mounted. */
async function plugBoth() {
  const apis = new Map();
  const page = {
    bridge: { listen, emit, emitQuietly, invoke, subscriptions },
    shell: () => null,
    terminal: () => null,
    feature: (name) => apis.get(name) ?? null,
    webHost: '',
  };
  const plugged = [roster(page), tools(page)];
  for (const p of plugged) apis.set(p.name, p.api);
  await apis.get('roster').ready;
  for (const p of plugged) p.mounted?.(null);
  await vi.advanceTimersByTimeAsync(0);
}

const seat = (dir, name = 'Scout') => ({ name, type: 'agent', dir, scope: 'global' });

beforeEach(() => {
  vi.useFakeTimers();
  transport = createTestTransport();
  setTransport(transport);
});

afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  document.body.replaceChildren();
});

describe('seat tool sync on catalogue answers', () => {
  it('asks for the tool status of each seat once per page load, whichever folder the answer is for', async () => {
    await plugBoth();
    transport.fire('skills-list-result', {
      folder: '',
      skills: [seat('/s/a'), { name: 'lint', type: 'skill', path: '/k/lint' }, seat('/s/b', 'Bee')],
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(transport.sent('composio-status')).toEqual([{ dir: '/s/a' }, { dir: '/s/b' }]);

    transport.fire('skills-list-result', { folder: '/p', skills: [seat('/s/b', 'Bee'), seat('/s/c', 'Cy')] });
    transport.fire('skills-list-result', { folder: '', skills: [seat('/s/a')] });
    await vi.advanceTimersByTimeAsync(0);
    expect(transport.sent('composio-status')).toEqual([{ dir: '/s/a' }, { dir: '/s/b' }, { dir: '/s/c' }]);
  });

  it('leaves items without a seat folder and answers that are not lists alone', async () => {
    await plugBoth();
    transport.fire('skills-list-result', { folder: '', skills: [{ name: 'review', type: 'command', path: '/c' }, seat('')] });
    transport.fire('skills-list-result', { folder: '', skills: 'nope' });
    transport.fire('skills-list-result', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(transport.sent('composio-status')).toEqual([]);
  });
});
