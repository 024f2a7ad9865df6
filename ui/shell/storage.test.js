import { describe, expect, it } from 'vitest';
import {
  RAIL_OFFSET_KEY,
  TERM_SIZE_KEY,
  clampTermWidth,
  readOffset,
  readTermSize,
  storeOffset,
} from './storage.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    map,
  };
}

const throwingStorage = {
  getItem() {
    throw new Error('SecurityError');
  },
  setItem() {
    throw new Error('QuotaExceededError');
  },
};

describe('rail offset', () => {
  it.each([
    [null, 64],
    ['-20', 0],
    ['abc', 64],
    ['', 64],
    ['  120 ', 120],
    ['12.5', 12.5],
    ['Infinity', 64],
    ['1e400', 64],
  ])('stored %j reads as %d', (stored, offset) => {
    const s = memoryStorage(stored === null ? {} : { [RAIL_OFFSET_KEY]: stored });
    expect(readOffset(s)).toBe(offset);
  });

  it('falls back when storage refuses', () => {
    expect(readOffset(throwingStorage)).toBe(64);
    expect(() => storeOffset(throwingStorage, 10)).not.toThrow();
  });
});

describe('terminal size', () => {
  const screen = { availWidth: 1512, availHeight: 900 };
  it.each([
    ['missing', null, { w: 580, h: 520 }],
    ['not JSON', '{w:600', { w: 580, h: 520 }],
    ['JSON but not an object', '42', { w: 580, h: 520 }],
    ['texts instead of numbers', '{"w":"700","h":"400"}', { w: 580, h: 520 }],
    ['in range', '{"w":700,"h":400}', { w: 700, h: 400 }],
    ['too small', '{"w":100,"h":10}', { w: 380, h: 280 }],
    ['too large for the screen', '{"w":5000,"h":5000}', { w: 1474, h: 860 }],
    ['null members', '{"w":null,"h":null}', { w: 580, h: 520 }],
  ])('%s', (_label, stored, size) => {
    const s = memoryStorage(stored === null ? {} : { [TERM_SIZE_KEY]: stored });
    expect(readTermSize(s, screen)).toEqual(size);
  });

  it('uses fixed bounds when the screen is unknown', () => {
    const s = memoryStorage({ [TERM_SIZE_KEY]: '{"w":5000,"h":5000}' });
    expect(readTermSize(s, undefined)).toEqual({ w: 1400, h: 1200 });
    expect(readTermSize(s, { availWidth: 0, availHeight: NaN })).toEqual({ w: 1400, h: 1200 });
  });

  it('never exceeds the available width less the rail', () => {
    for (const w of [1474, 1475, 1512, 9999]) expect(clampTermWidth(w, { availWidth: 1512 })).toBe(1474);
  });

  it('keeps the minimum on a screen narrower than the minimum', () => {
    expect(clampTermWidth(700, { availWidth: 300 })).toBe(380);
  });
});
