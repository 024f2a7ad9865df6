import { describe, expect, it, vi } from 'vitest';
import { gatherSlots } from './page.js';

// xterm.js probes a canvas when it loads, which jsdom lacks; no terminal is opened here.
vi.mock('./terminal/xterm-term.js', () => ({ createXterm: () => null }));

describe('gathering the features\' slots', () => {
  it('merges named parts from several features and keeps every rail action source in order', () => {
    const seats = () => ({});
    const tabs = () => {};
    const actionsA = () => [];
    const actionsB = () => [];
    const slots = gatherSlots([
      { name: 'roster', api: { seats: 1 }, terminalSlots: { seats }, railActions: actionsA },
      { name: 'apps', terminalSlots: { tabs }, railActions: actionsB },
    ]);
    expect(slots.terminalSlots).toEqual({ seats, tabs });
    expect(slots.railActions.map((a) => a.fn)).toEqual([actionsA, actionsB]);
    expect(slots.apis.get('roster')).toEqual({ seats: 1 });
    expect(slots.apis.get('apps')).toBeNull();
  });

  it.each([
    ['a view given twice', [{ name: 'a', createGames: () => {} }, { name: 'b', createGames: () => {} }], /b and a both fill the slot createGames/],
    ['a compose part given twice', [{ name: 'a', terminalSlots: { seats: 1 } }, { name: 'b', terminalSlots: { seats: 2 } }], /terminalSlots\.seats/],
    ['a face given twice', [{ name: 'a', faces: { agent: 1 } }, { name: 'b', faces: { agent: 2 } }], /faces\.agent/],
    ['one name for two features', [{ name: 'a' }, { name: 'a' }], /name a/],
    ['a slot the contract does not know', [{ name: 'a', terminalSlot: {} }], /a fills the unknown slot terminalSlot/],
  ])('refuses %s', (_label, list, message) => {
    expect(() => gatherSlots(list)).toThrow(message);
  });
});
