import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBoundsNegotiator, panelSize, sentOffset } from './bounds.js';

describe('panelSize', () => {
  it.each([
    ['collapsed', { expanded: false, railHeight: 50 }, { w: 34, h: 50 }],
    ['collapsed with the hover strip', { expanded: false, railHeight: 50, stripShown: true }, { w: 256, h: 50 }],
    ['collapsed, rail not laid out', { expanded: false, railHeight: 0 }, { w: 34, h: 28 }],
    ['rail height rounded up', { expanded: false, railHeight: 91.2 }, { w: 34, h: 92 }],
    ['terminal', { expanded: true, view: 'terminal', termW: 580, termH: 520, railHeight: 120 }, { w: 618, h: 560 }],
    ['terminal, rail taller', { expanded: true, view: 'terminal', termW: 600, termH: 300, railHeight: 400 }, { w: 638, h: 400 }],
    ['games', { expanded: true, view: 'games', railHeight: 120 }, { w: 272, h: 234 }],
  ])('%s', (_label, state, size) => {
    expect(panelSize(state)).toEqual(size);
  });
});

describe('sentOffset', () => {
  it.each([
    [850, 120, 900, 780],
    [64, 120, 900, 64],
    [850, 120, null, 850],
    [100, 1000, 900, 0],
    [-5, 100, 900, 0],
    [NaN, 100, 900, 64],
  ])('offset %d, height %d, screen %j → %d', (offset, h, avail, out) => {
    expect(sentOffset(offset, h, avail)).toBe(out);
  });
});

describe('bounds negotiation', () => {
  let sent;
  let state;
  let negotiator;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    sent = [];
    state = { w: 34, h: 120, offset: 850, avail: 900 };
    negotiator = createBoundsNegotiator({
      send: (name, payload) => sent.push({ name, payload }),
      size: () => ({ w: state.w, h: state.h }),
      offset: () => state.offset,
      availHeight: () => state.avail,
      timers: { setTimeout, clearTimeout, requestAnimationFrame, cancelAnimationFrame },
    });
  });
  afterEach(() => vi.useRealTimers());

  it('sends only changed bounds, with the offset pulled onto the screen', () => {
    expect(negotiator.request()).toBe(true);
    expect(negotiator.request()).toBe(false);
    expect(sent).toEqual([{ name: 'set-panel-bounds', payload: { w: 34, h: 120, offset: 780 } }]);
    expect(negotiator.effectiveOffset).toBe(780);
    state.w = 618;
    expect(negotiator.request()).toBe(true);
    state.offset = 851; // still clamps to 780: same request
    expect(negotiator.request()).toBe(false);
    expect(sent.map((s) => s.payload.w)).toEqual([34, 618]);
  });

  it('never sends a number that is not finite', () => {
    state = { w: NaN, h: Infinity, offset: NaN, avail: NaN };
    negotiator.request();
    const p = sent[0].payload;
    expect([p.w, p.h, p.offset].every(Number.isFinite)).toBe(true);
  });

  it('resumes on the frame after "qv-panel-bounds-applied"', () => {
    const resume = vi.fn();
    negotiator.afterApplied(negotiator.request(), resume);
    vi.advanceTimersByTime(100);
    expect(resume).not.toHaveBeenCalled();
    negotiator.applied();
    expect(resume).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(resume).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it('resumes after 250 ms when no answer comes', () => {
    const resume = vi.fn();
    negotiator.afterApplied(negotiator.request(), resume);
    vi.advanceTimersByTime(249);
    expect(resume).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.advanceTimersToNextFrame();
    expect(resume).toHaveBeenCalledTimes(1);
    negotiator.applied(); // the late answer changes nothing
    vi.advanceTimersByTime(100);
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it('waits only for a frame when nothing was sent', () => {
    negotiator.request();
    const resume = vi.fn();
    negotiator.afterApplied(negotiator.request(), resume);
    vi.advanceTimersToNextFrame();
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it('one answer releases every waiting resume', () => {
    const a = vi.fn();
    const b = vi.fn();
    negotiator.afterApplied(negotiator.request(), a);
    state.w = 618;
    negotiator.afterApplied(negotiator.request(), b);
    negotiator.applied();
    vi.advanceTimersToNextFrame();
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(1);
  });
});
