// The reel: which game runs, keys, the coach hint and the rail cat.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createReel } from './reel.js';
import { COACH_KEY, readCoachStep } from './coach.js';
import { createCat, pupilOffset } from './cat.js';
import { fakeEnv, memoryStorage } from './test-env.js';

let observers;
class FakeIO {
  constructor(cb) {
    this.cb = cb;
    this.els = [];
    observers.io = this;
  }
  observe(el) {
    this.els.push(el);
  }
  show(index, ratio = 1) {
    this.cb([{ target: this.els[index], isIntersecting: ratio > 0, intersectionRatio: ratio }]);
  }
}
class FakeRO {
  constructor(cb) {
    this.cb = cb;
    observers.ro.push(this);
  }
  observe(el) {
    this.el = el;
  }
}

function fakeGame(id) {
  const made = [];
  return {
    meta: { id, name: id, author: 'you' },
    made,
    create: vi.fn(() => {
      const inst = { resume: vi.fn(), pause: vi.fn(), onKey: vi.fn() };
      made.push(inst);
      return inst;
    }),
  };
}

function setup({ storage = memoryStorage(), run = true } = {}) {
  document.body.innerHTML = '<div id="reel-wrap"><div id="reel"></div><div id="play-hint" hidden></div></div>';
  const reelEl = document.getElementById('reel');
  const hintEl = document.getElementById('play-hint');
  const env = fakeEnv({ storage });
  const games = [fakeGame('a'), fakeGame('b'), fakeGame('c')];
  let cursor = null;
  const listen = vi.fn((name, cb) => {
    if (name === 'qv-cursor') cursor = cb;
    return Promise.resolve(() => {});
  });
  const reel = createReel({ reelEl, hintEl, games, env, listen });
  if (run) env.frame(0);
  return { reel, env, games, reelEl, hintEl, storage, cursor: (p) => cursor?.({ payload: p }) };
}

const key = (k, target = document.body) => {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  Object.defineProperty(e, 'target', { value: target });
  return e;
};

beforeEach(() => {
  observers = { io: null, ro: [] };
  window.IntersectionObserver = FakeIO;
  window.ResizeObserver = FakeRO;
});
afterEach(() => {
  delete window.IntersectionObserver;
  delete window.ResizeObserver;
});

describe('reel', () => {
  it('creates every game on the next frame, paused, and runs only the card in view', () => {
    const { reel, env, games } = setup({ run: false });
    expect(games[0].create).not.toHaveBeenCalled();
    env.frame(0);
    expect(games.map((g) => g.create.mock.calls.length)).toEqual([1, 1, 1]);
    expect(games[0].create.mock.calls[0][1]).toEqual({ width: 234, height: 234 });
    const [a, b] = [games[0].made[0], games[1].made[0]];
    expect(a.pause).toHaveBeenCalled();
    reel.resume();
    expect(a.resume).toHaveBeenCalledTimes(1);
    observers.io.show(1, 0.5);
    expect(b.resume).not.toHaveBeenCalled();
    observers.io.show(1, 0.6);
    expect(a.pause).toHaveBeenCalledTimes(2);
    expect(b.resume).toHaveBeenCalledTimes(1);
    reel.pause();
    observers.io.show(0, 1);
    expect(b.pause).toHaveBeenCalled();
    expect(a.resume).toHaveBeenCalledTimes(1); // not while the reel is paused
  });

  it('resuming twice resumes the game once', () => {
    const { reel, games } = setup();
    reel.resume();
    reel.resume();
    expect(games[0].made[0].resume).toHaveBeenCalledTimes(1);
  });

  it('restarts a card whose size changes by 2 pixels or more, not by 1', () => {
    const { reel, games } = setup();
    reel.resume();
    const card = document.querySelector('.card');
    const resize = (w, h) => {
      Object.defineProperty(card, 'clientWidth', { value: w, configurable: true });
      Object.defineProperty(card, 'clientHeight', { value: h, configurable: true });
      observers.ro[0].cb();
    };
    resize(235, 234);
    expect(games[0].made).toHaveLength(1);
    resize(236, 234);
    expect(games[0].made).toHaveLength(2);
    expect(games[0].create.mock.calls[1][1]).toEqual({ width: 236, height: 234 });
    expect(games[0].made[0].pause).toHaveBeenCalled();
    expect(games[0].made[1].resume).toHaveBeenCalledTimes(1);
  });
});

describe('keys', () => {
  it('hands keys to the game in view only while the games view shows; nothing is kept for later', () => {
    const { reel, games } = setup();
    const e1 = key('ArrowLeft');
    reel.onKey(e1);
    expect(e1.defaultPrevented).toBe(true); // the page never scrolls from the games' keys
    expect(games[0].made[0].onKey).not.toHaveBeenCalled();
    reel.resume();
    const e2 = key('ArrowRight');
    reel.onKey(e2);
    expect(games[0].made[0].onKey).toHaveBeenCalledTimes(1);
    expect(games[0].made[0].onKey.mock.calls[0][0]).toBe(e2);
    reel.pause();
    reel.onKey(key(' '));
    reel.resume();
    expect(games[0].made[0].onKey).toHaveBeenCalledTimes(1);
  });

  it('never takes a key from a field or an editable element', () => {
    const { reel, games } = setup();
    reel.resume();
    const input = document.createElement('input');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    document.body.append(input, editable);
    for (const target of [input, editable]) {
      const e = key(' ', target);
      reel.onKey(e);
      expect(e.defaultPrevented).toBe(false);
    }
    expect(games[0].made[0].onKey).not.toHaveBeenCalled();
  });
});

describe('coach hint', () => {
  it('walks a fresh profile from the keys hint to the swipe hint to gone', () => {
    const { reel, env, hintEl, reelEl, storage } = setup();
    reel.onKey(key('ArrowUp')); // hidden before the first resume: no step
    expect(readCoachStep(storage)).toBe(0);
    reel.resume();
    expect([hintEl.hidden, hintEl.textContent]).toEqual([false, '↑ ↓ ← → to play']);
    reel.onKey(key('a'));
    expect(hintEl.classList.contains('hide')).toBe(false);
    reel.onKey(key('ArrowDown'));
    expect(hintEl.classList.contains('hide')).toBe(true);
    expect(storage.getItem(COACH_KEY)).toBe('1');
    hintEl.dispatchEvent(new Event('transitionend'));
    expect([hintEl.classList.contains('hide'), hintEl.textContent]).toEqual([false, 'Swipe for more games 👇']);
    reelEl.dispatchEvent(new Event('scroll'));
    // The fade's end never comes (the view was hidden meanwhile): it still ends.
    env.advance(1000);
    expect(hintEl.hidden).toBe(true);
    expect(storage.getItem(COACH_KEY)).toBe('2');
    reel.pause();
    reel.resume();
    expect(hintEl.hidden).toBe(true);
  });

  it.each([
    ['7', 2],
    ['-4', 0],
    ['1.6', 1],
    ['x', 0],
  ])('reads a stored step of %s as %i', (raw, step) => {
    expect(readCoachStep(memoryStorage({ [COACH_KEY]: raw }))).toBe(step);
  });
});

describe('rail cat', () => {
  it('is the shell’s cat element with lids and pupils, and blinks for 130 ms every 4.2 to 9.4 s', () => {
    const { reel, env } = setup();
    const cat = reel.catEl;
    expect(cat.id).toBe('cat');
    expect([...cat.children].map((el) => el.tagName.toLowerCase() + (el.className ? `.${el.className}` : ''))).toEqual([
      'img',
      'div.cat-eyelid',
      'div.cat-pupil',
      'div.cat-eyelid',
      'div.cat-pupil',
    ]);
    expect(cat.dataset.mood).toBe('idle');
    reel.setMood('working');
    expect(cat.dataset.mood).toBe('working');
    env.advance(4199);
    expect(cat.classList.contains('cat-blink')).toBe(false);
    let blinks = 0;
    for (let t = 0; t < 60000; t += 10) {
      const before = cat.classList.contains('cat-blink');
      env.advance(10);
      if (!before && cat.classList.contains('cat-blink')) blinks += 1;
    }
    expect(blinks).toBeGreaterThanOrEqual(6);
    expect(blinks).toBeLessThanOrEqual(15);
  });

  it('moves a pupil at most 1.5 px towards the cursor', () => {
    const far = pupilOffset(300, 400);
    expect([far.x, far.y].map((v) => Number(v.toFixed(9)))).toEqual([0.9, 1.2]);
    const near = pupilOffset(0.6, 0.8);
    expect([near.x, near.y].map((v) => Number(v.toFixed(9)))).toEqual([0.6, 0.8]);
    expect(pupilOffset(0, 0)).toEqual({ x: 0, y: 0 });
  });
});

describe('rail cat and the bridge', () => {
  it('follows "qv-cursor", and a cat gone before its listen is answered lets go of it all the same', async () => {
    document.body.innerHTML = '';
    const env = fakeEnv({ storage: memoryStorage() });
    let answer;
    const off = vi.fn();
    let cursor = null;
    const listen = vi.fn((name, cb) => {
      cursor = cb;
      return new Promise((resolve) => {
        answer = () => resolve(off);
      });
    });
    const cat = createCat({ doc: document, env, listen });
    expect(listen).toHaveBeenCalledWith('qv-cursor', expect.any(Function));
    cat.destroy();
    answer();
    await Promise.resolve();
    await Promise.resolve();
    expect(off).toHaveBeenCalledTimes(1);
    // A late event for a gone cat moves nothing.
    const pupil = cat.el.querySelector('.cat-pupil');
    const before = pupil?.style.transform ?? '';
    cursor({ payload: { x: 500, y: 500 } });
    expect(pupil?.style.transform ?? '').toBe(before);
  });
});
