import { describe, expect, it } from 'vitest';
import { BUTTON_EVENTS, createAimedClicks } from './aimed-clicks.js';

// The rail (34 wide) and the open panel (618 wide) on a screen 1440 wide.
const RAIL = { x: 1406, y: 64, w: 34, h: 92 };
const OPEN = { x: 822, y: 64, w: 618, h: 700 };
const press = (screenX, clientX, isTrusted = true) => ({ isTrusted, screenX, clientX });

describe('clicks made for another size of the panel', () => {
  const cases = [
    // [what, frames told, event, width laid out now, dropped]
    ['made on the rail, reaching the open panel', [RAIL, OPEN], press(1422, 16), 618, true],
    ['made in the open panel, reaching the rail', [RAIL, OPEN], press(1422, 600), 34, true],
    ['made on the rail, reaching the rail', [RAIL, OPEN], press(1422, 16), 34, false],
    ['made in the open panel, reaching it', [OPEN, RAIL], press(1422, 600), 618, false],
    ['half a pixel off at scale 2', [{ ...OPEN, x: 822.5 }, RAIL], press(1422, 600), 618, false],
    ['made by a script (no position)', [RAIL, OPEN], press(0, 0, false), 618, false],
    ['nothing told yet', [], press(1422, 16), 618, false],
    // The screen changed under the panel: no size it had explains the
    // event, so nothing is dropped on a guess.
    ['a left edge no size had', [RAIL, OPEN], press(1000, 16), 618, false],
    // A size told again replaces what was known of it.
    ['the open panel moved since', [RAIL, OPEN, { ...OPEN, x: 1406 }], press(1422, 16), 618, false],
  ];
  it.each(cases)('%s', (_, frames, event, width, dropped) => {
    const aimed = createAimedClicks();
    for (const f of frames) aimed.placed(f);
    expect(aimed.madeForAnotherSize(event, width)).toBe(dropped);
  });

  it('ignores answers without a place', () => {
    const aimed = createAimedClicks();
    for (const p of [null, undefined, {}, { x: '1406', w: 34 }, { x: 1406 }, { x: NaN, w: 34 }]) aimed.placed(p);
    aimed.placed(OPEN);
    expect(aimed.madeForAnotherSize(press(1422, 16), 618)).toBe(false);
  });

  it('stops a dropped event before every other listener, and lets others through', () => {
    const listeners = [];
    const win = { innerWidth: 618, addEventListener: (type, fn, opts) => listeners.push({ type, fn, opts }) };
    const aimed = createAimedClicks();
    aimed.attach(win, undefined);
    aimed.placed(RAIL);
    aimed.placed(OPEN);
    expect(listeners.map((l) => l.type)).toEqual([...BUTTON_EVENTS]);
    expect(listeners.every((l) => l.opts.capture === true)).toBe(true);

    const event = (screenX, clientX) => {
      const e = { isTrusted: true, screenX, clientX, stopped: false, prevented: false };
      e.preventDefault = () => (e.prevented = true);
      e.stopImmediatePropagation = () => (e.stopped = true);
      return e;
    };
    const stale = event(1422, 16);
    const fresh = event(1422, 600);
    for (const l of listeners) {
      l.fn(stale);
      l.fn(fresh);
    }
    expect([stale.prevented, stale.stopped]).toEqual([true, true]);
    expect([fresh.prevented, fresh.stopped]).toEqual([false, false]);
  });
});
