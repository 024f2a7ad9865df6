import { afterEach, describe, expect, it, vi } from 'vitest';
import { BEAT_DAY_KEY, BEAT_USED_KEY, beat, beatPath, localDay, startBeacon } from './beacon.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

describe('daily beat', () => {
  it.each([
    ['first beat ever, idle', {}, false, 'new', { day: '2025-03-04', used: undefined }],
    ['first beat ever, active', {}, true, 'new', { day: '2025-03-04', used: '2025-03-04' }],
    ['new day, active', { [BEAT_DAY_KEY]: '2025-03-03' }, true, 'used', { day: '2025-03-04', used: '2025-03-04' }],
    ['new day, idle', { [BEAT_DAY_KEY]: '2025-03-03' }, false, 'idle', { day: '2025-03-04', used: undefined }],
    ['same day, first use', { [BEAT_DAY_KEY]: '2025-03-04' }, true, 'used', { day: '2025-03-04', used: '2025-03-04' }],
    ['same day, used already', { [BEAT_DAY_KEY]: '2025-03-04', [BEAT_USED_KEY]: '2025-03-04' }, true, null, { day: '2025-03-04', used: '2025-03-04' }],
    ['same day, idle', { [BEAT_DAY_KEY]: '2025-03-04' }, false, null, { day: '2025-03-04', used: undefined }],
  ])('%s', (_label, stored, active, kind, after) => {
    const s = memoryStorage(stored);
    expect(beat(s, '2025-03-04', active)).toBe(kind);
    expect(s.map.get(BEAT_DAY_KEY)).toBe(after.day);
    expect(s.map.get(BEAT_USED_KEY)).toBe(after.used);
  });

  it('sends at most two page views a day', () => {
    const s = memoryStorage();
    const kinds = [false, true, true, false, true].map((active) => beat(s, '2025-03-04', active)).filter(Boolean);
    expect(kinds).toEqual(['new', 'used']);
  });

  it('formats the day and the path', () => {
    expect(localDay(new Date(2025, 0, 9))).toBe('2025-01-09');
    expect(beatPath('0.2.54', 'new')).toBe('/beat/v0.2.54/new');
    expect(beatPath(null, 'idle')).toBe('/beat/vunknown/idle');
  });
});

describe('startBeacon', () => {
  afterEach(() => {
    delete window.va;
    delete window.vaq;
    document.head.replaceChildren();
  });

  it('stays off on any other host', () => {
    expect(startBeacon({ win: window, doc: document, webHost: 'quillvane.app', version: () => '1' })).toBe(false);
    expect(document.head.querySelector('script')).toBeNull();
    expect(window.va).toBeUndefined();
  });

  it('queues the page views on the product host', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval'] });
    localStorage.clear();
    const host = window.location.hostname;
    expect(startBeacon({ win: window, doc: document, webHost: host, version: () => '0.2.54' })).toBe(true);
    const script = document.head.querySelector('script');
    expect(script.defer).toBe(true);
    expect(script.dataset.disableAutoTrack).toBe('1');
    document.dispatchEvent(new Event('pointerdown'));
    expect(window.vaq.map((q) => q[1].path)).toEqual(['/beat/v0.2.54/new']);
    vi.advanceTimersByTime(15_000 + 900_000 * 3);
    expect(window.vaq).toHaveLength(1);
    vi.useRealTimers();
  });
});
