import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawnRects, watchShape } from './shape.js';

const IDS = ['rail', 'term-panel', 'reel-wrap', 'rail-strip'];

/** Boxes by element id, as getBoundingClientRect reports them. */
let boxes;

function box(left, top, right, bottom) {
  return { left, top, right, bottom, x: left, y: top, width: right - left, height: bottom - top };
}

function mountPage(present = IDS) {
  document.body.className = '';
  document.body.replaceChildren();
  for (const id of present) {
    const el = document.createElement('div');
    el.id = id;
    document.body.append(el);
  }
}

beforeEach(() => {
  boxes = {};
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    return boxes[this.id] ?? box(0, 0, 0, 0);
  });
  mountPage();
});

describe('drawnRects', () => {
  const RAIL = box(584, 0, 618, 140);
  const CARD = box(0, 0, 580, 520);
  const STRIP = box(362, 54, 584, 82);

  it.each([
    [
      'the collapsed rail: its backdrop starts 40 px below its top',
      { rail: RAIL },
      {},
      [{ x: 584, y: 40, w: 34, h: 100, rl: 8, rr: 0 }],
    ],
    [
      'rail, card and strip, in that order',
      { rail: RAIL, 'term-panel': CARD, 'rail-strip': STRIP },
      {},
      [
        { x: 584, y: 40, w: 34, h: 100, rl: 8, rr: 0 },
        { x: 0, y: 0, w: 580, h: 520, rl: 8, rr: 8 },
        { x: 362, y: 54, w: 222, h: 28, rl: 6, rr: 6 },
      ],
    ],
    [
      'fractional edges move outwards to whole pixels',
      { 'term-panel': box(0.6, 10.4, 580.2, 520.5) },
      {},
      [{ x: 0, y: 10, w: 581, h: 511, rl: 8, rr: 8 }],
    ],
    [
      'edges left of and above the page',
      { 'rail-strip': box(-3.5, -0.5, 10, 20) },
      {},
      [{ x: -4, y: -1, w: 14, h: 21, rl: 6, rr: 6 }],
    ],
    ['a card of no width is left out', { rail: RAIL, 'term-panel': box(10, 10, 10, 500) }, {}, [{ x: 584, y: 40, w: 34, h: 100, rl: 8, rr: 0 }]],
    ['a strip of no height is left out', { 'rail-strip': box(0, 54, 200, 54) }, {}, []],
    ['a rail no taller than its top part is left out', { rail: box(584, 0, 618, 40) }, {}, []],
    ['a hidden strip is left out', { rail: RAIL, 'rail-strip': STRIP }, { 'rail-strip': { hidden: true } }, [{ x: 584, y: 40, w: 34, h: 100, rl: 8, rr: 0 }]],
    ['a card shown as nothing is left out', { 'term-panel': CARD }, { 'term-panel': { display: 'none' } }, []],
    ['an invisible card is left out', { 'term-panel': CARD }, { 'term-panel': { visibility: 'hidden' } }, []],
    [
      'the games view: rail and games card',
      { rail: box(240, 0, 272, 120), 'reel-wrap': box(0, 0, 234, 234) },
      {},
      [
        { x: 240, y: 40, w: 32, h: 80, rl: 8, rr: 0 },
        { x: 0, y: 0, w: 234, h: 234, rl: 8, rr: 8 },
      ],
    ],
    ['a games card shown as nothing is left out', { 'reel-wrap': box(0, 0, 234, 234) }, { 'reel-wrap': { display: 'none' } }, []],
  ])('%s', (_name, given, states, expected) => {
    Object.assign(boxes, given);
    for (const [id, s] of Object.entries(states)) {
      const el = document.getElementById(id);
      if (s.hidden) el.hidden = true;
      if (s.display) el.style.display = s.display;
      if (s.visibility) el.style.visibility = s.visibility;
    }
    expect(drawnRects(document, window)).toEqual(expected);
  });

  it('draws nothing for elements that are not mounted', () => {
    mountPage([]);
    expect(drawnRects(document, window)).toEqual([]);
    mountPage(['term-panel']);
    boxes['term-panel'] = CARD;
    expect(drawnRects(document, window)).toEqual([{ x: 0, y: 0, w: 580, h: 520, rl: 8, rr: 8 }]);
  });
});

describe('watchShape', () => {
  let sent;
  let watcher;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
    sent = [];
    boxes.rail = box(584, 0, 618, 140);
  });

  afterEach(() => {
    watcher?.stop();
    watcher = null;
    vi.useRealTimers();
  });

  const start = () => {
    watcher = watchShape({ doc: document, win: window, send: (name, payload) => sent.push([name, payload]) });
  };
  // MutationObserver callbacks run as microtasks.
  const settle = async () => {
    await Promise.resolve();
    vi.advanceTimersToNextFrame();
  };

  it('reports the shape on the first frame, and again only when it changed', () => {
    start();
    expect(sent).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(sent).toEqual([['panel-shape', { rects: [{ x: 584, y: 40, w: 34, h: 100, rl: 8, rr: 0 }] }]]);

    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersToNextFrame();
    expect(sent).toHaveLength(1);

    boxes['term-panel'] = box(0, 0, 580, 520);
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersToNextFrame();
    expect(sent).toHaveLength(2);
    expect(sent[1][1].rects).toHaveLength(2);
  });

  it('several changes within a frame make one report', async () => {
    start();
    vi.advanceTimersToNextFrame();
    boxes.rail = box(584, 0, 618, 200);
    window.dispatchEvent(new Event('resize'));
    document.body.classList.add('collapsed');
    document.getElementById('rail-strip').hidden = true;
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1][1].rects).toEqual([{ x: 584, y: 40, w: 34, h: 160, rl: 8, rr: 0 }]);
  });

  const el = (id) => document.getElementById(id);
  it.each([
    ['the strip hidden', () => (el('rail-strip').hidden = true)],
    ['the strip shown', () => (el('rail-strip').hidden = false), () => (el('rail-strip').hidden = true)],
    ['the strip made invisible by its style', () => (el('rail-strip').style.visibility = 'hidden')],
    [
      'the rail grown by a class of its own',
      () => {
        boxes.rail = box(584, 0, 618, 200);
        el('rail').classList.add('rail-focused');
      },
    ],
    [
      'the card shown by a class of the body',
      () => {
        boxes['term-panel'] = box(0, 0, 580, 520);
        document.body.classList.add('term-mode');
      },
    ],
    [
      'the games card shown',
      () => (el('reel-wrap').style.display = ''),
      () => {
        boxes['reel-wrap'] = box(0, 0, 234, 234);
        el('reel-wrap').style.display = 'none';
      },
    ],
  ])('hears a change of what is drawn: %s', async (_name, change, before = () => {}) => {
    boxes['rail-strip'] = box(362, 54, 584, 82);
    before();
    start();
    vi.advanceTimersToNextFrame();
    expect(sent).toHaveLength(1);
    change();
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1][1]).not.toEqual(sent[0][1]);
  });

  it('watches elements mounted later once refreshed', async () => {
    mountPage(['rail']);
    start();
    vi.advanceTimersToNextFrame();
    const card = document.createElement('div');
    card.id = 'term-panel';
    document.body.append(card);
    boxes['term-panel'] = box(0, 0, 580, 520);
    watcher.refresh();
    vi.advanceTimersToNextFrame();
    expect(sent.at(-1)[1].rects).toHaveLength(2);
    card.hidden = true;
    await settle();
    expect(sent.at(-1)[1].rects).toHaveLength(1);
  });

  it('reports nothing more once stopped, not even a frame already asked for', async () => {
    start();
    watcher.stop();
    vi.advanceTimersToNextFrame();
    window.dispatchEvent(new Event('resize'));
    document.body.classList.add('collapsed');
    await settle();
    expect(sent).toEqual([]);
  });
});
