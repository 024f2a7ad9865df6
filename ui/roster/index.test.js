import { afterEach, describe, expect, it } from 'vitest';
import { emit, invoke, listen, setTransport, subscriptions } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { createRoster } from './index.js';

async function flush() {
  for (let i = 0; i < 8; i += 1) await Promise.resolve();
}

const seat = (dir, name, face = '') => ({ type: 'agent', name, dir, face });

afterEach(() => setTransport(null));

describe("the terminal's seat lookup", () => {
  it('follows every catalogue change, also for a publish heard on that change', async () => {
    const t = createTestTransport();
    setTransport(t);
    // What the terminal would show: each publish looks its seat up again.
    const seen = [];
    let info = null;
    const terminal = { publish: () => seen.push(info?.('/s/one')?.name ?? null) };
    const page = {
      bridge: { emit, listen, invoke, subscriptions },
      terminal: () => terminal,
      feature: () => null,
    };
    const roster = createRoster(page, window);
    info = roster.terminalSlots.seatInfo;
    await roster.api.ready;
    await flush();

    expect(info('/s/one')).toBeNull();
    t.fire('skills-list-result', { folder: '', skills: [seat('/s/one', 'Ada', 'f1'), seat('/s/two', 'Bo')] });
    expect(info('/s/one')).toEqual({ name: 'Ada', face: 'f1' });
    expect(info('/s/two')).toEqual({ name: 'Bo', face: '' });

    t.fire('skills-list-result', { folder: '', skills: [seat('/s/one', 'Ada Two'), seat('/s/three', 'Cy')] });
    expect([info('/s/one')?.name, info('/s/two'), info('/s/three')?.name]).toEqual(['Ada Two', null, 'Cy']);

    roster.catalogue.updateSeat('/s/one', { name: 'Renamed' });
    expect(info('/s/one')?.name).toBe('Renamed');
    roster.api.putSeat(seat('/s/four', 'Di'));
    expect(info('/s/four')?.name).toBe('Di');
    // A folder's own scan is not the global catalogue.
    t.fire('skills-list-result', { folder: '/p', skills: [seat('/s/five', 'Ed')] });
    expect(info('/s/five')).toBeNull();

    expect(seen).toEqual(['Ada', 'Ada Two', 'Renamed', 'Renamed', 'Renamed']);
  });
});
