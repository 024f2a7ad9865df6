import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, subscriptions, emit, listen } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { plug } from './index.js';

let bridge;
beforeEach(() => {
  document.body.innerHTML = '';
  bridge = createTestTransport();
  setTransport(bridge);
});
afterEach(() => setTransport(null));

function fakePage(flags, roster) {
  return {
    bridge: { emit, listen, subscriptions },
    shell: () => ({ appFlags: () => flags }),
    feature: (name) => (name === 'roster' ? roster : null),
  };
}

function fakeBar() {
  return { prompt: document.createElement('textarea'), boardEl: document.createElement('div'), render: vi.fn(), layout() {} };
}

describe('the board feature', () => {
  it('hands the panel the interface object and the compose slot', () => {
    const slots = plug(fakePage({ board: true }, null));
    expect(slots.name).toBe('board');
    expect(Object.keys(slots.board).slice(0, 8)).toEqual([
      'enabled', 'render', 'capture', 'edit', 'cycle', 'addNote', 'synthesize', 'focusFirst',
    ]);
    const part = slots.terminalSlots.composeBoard(fakeBar(), slots.board);
    for (const key of ['enabled', 'capture', 'focusFirst', 'dispose']) expect(typeof part[key]).toBe('function');
    expect(part.enabled()).toBe(true);
    expect(part.focusFirst()).toBe(false);
  });

  it('is off until "app-version" says boardFiles, then redraws the open bars', async () => {
    vi.useFakeTimers();
    const flags = { board: false };
    const seatFns = [];
    const roster = { selectedSeat: () => ({ dir: '/seat' }), onSeatChange: (fn) => seatFns.push(fn) };
    const slots = plug(fakePage(flags, roster));
    const bar = fakeBar();
    const part = slots.terminalSlots.composeBoard(bar, slots.board);
    expect(part.enabled()).toBe(false);
    expect(seatFns).toHaveLength(1);
    slots.mounted();
    await vi.advanceTimersByTimeAsync(0);
    flags.board = true;
    bridge.fire('app-version', { boardFiles: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.render).toHaveBeenCalledTimes(1);
    expect(part.enabled()).toBe(true);
    expect(bridge.sent('board-file-load')).toEqual([{ path: '/seat', kind: 'tasks', id: 'board-1' }]);
    // A bar that was launched is not drawn again.
    part.dispose();
    bridge.fire('app-version', { boardFiles: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(bar.render).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it('shows no board without the roster', () => {
    const slots = plug(fakePage({ board: true }, null));
    const bar = fakeBar();
    slots.terminalSlots.composeBoard(bar, slots.board);
    expect(bar.boardEl.querySelector('.term-board-todos-section').hidden).toBe(true);
  });
});
