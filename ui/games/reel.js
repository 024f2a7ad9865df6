// The games reel: a snap-scrolling column of canvas games, one per card, of
// which only the card in view runs, with the coach hint above it and the rail
// cat beside it.

import { keyGoesToGames, keyTarget } from '../shell/keys.js';
import { createCat } from './cat.js';
import { createCoach } from './coach.js';

export const CARD_SIZE = 234;
export const VISIBLE_RATIO = 0.6;
export const RESIZE_SLACK = 2;
const GAME_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', ' ']);

function safely(fn) {
  try {
    return fn();
  } catch {
    return undefined;
  }
}

/**
 * @param {object} o
 * @param {HTMLElement} o.reelEl   the element "reel"
 * @param {HTMLElement} o.hintEl   the element "play-hint"
 * @param {Array<{meta, create}>} o.games   game modules in reel order
 * @param {object} o.env   clock, frames, timers, randomness, storage (env.js)
 * @param {Function} [o.listen]   the bridge's listen (the cat follows "qv-cursor")
 */
export function createReel({ reelEl, hintEl, games, env, listen, doc = reelEl.ownerDocument }) {
  const win = doc.defaultView;
  const cat = createCat({ doc, env, listen });
  const coach = createCoach({ hintEl, env });
  let selected = null;
  let running = false;
  const cards = games.map((game, index) => {
    const el = doc.createElement('section');
    el.className = 'card';
    el.dataset.index = String(index);
    const canvas = doc.createElement('canvas');
    el.append(canvas);
    reelEl.append(el);
    return { el, canvas, game, index, size: null, instance: null };
  });

  const call = (card, name) => {
    const inst = card?.instance;
    if (inst && typeof inst[name] === 'function') safely(() => inst[name]());
  };

  function select(k) {
    if (k === selected || !cards[k]) return;
    if (selected !== null) call(cards[selected], 'pause');
    selected = k;
    if (running) call(cards[k], 'resume');
  }

  function sizeOf(card) {
    return {
      width: card.el.clientWidth || CARD_SIZE,
      height: card.el.clientHeight || CARD_SIZE,
    };
  }

  function start(card) {
    card.instance = safely(() => card.game.create(card.canvas, card.size, env)) ?? null;
  }

  env.raf(() => {
    for (const card of cards) {
      card.size = sizeOf(card);
      start(card);
    }
    if (typeof win?.IntersectionObserver === 'function') {
      const seen = new win.IntersectionObserver(
        (entries) => {
          for (const e of entries) {
            if (e.isIntersecting && e.intersectionRatio >= VISIBLE_RATIO) select(Number(e.target.dataset.index));
          }
        },
        { root: reelEl, threshold: VISIBLE_RATIO },
      );
      for (const card of cards) seen.observe(card.el);
    }
    select(0);
    if (typeof win?.ResizeObserver === 'function') {
      for (const card of cards) {
        new win.ResizeObserver(() => resized(card)).observe(card.el);
      }
    }
    if (!running && selected !== null) call(cards[selected], 'pause');
  });

  /** A card whose size changed by 2 pixels or more starts its game over at the new size. */
  function resized(card) {
    const w = card.el.clientWidth;
    const h = card.el.clientHeight;
    if (!w || !h || !card.size) return;
    if (Math.abs(w - card.size.width) < RESIZE_SLACK && Math.abs(h - card.size.height) < RESIZE_SLACK) return;
    card.size = { width: w, height: h };
    call(card, 'pause');
    start(card);
    if (card.index === selected && running) call(card, 'resume');
  }

  const toDone = () => {
    if (coach.step === 1) coach.advance(2);
  };
  reelEl.addEventListener('scroll', toDone, { passive: true });
  reelEl.addEventListener('wheel', toDone, { passive: true });

  return {
    catEl: cat.el,
    resume() {
      coach.show();
      // A second resume must not start a game's loops and timers twice.
      if (running) return;
      running = true;
      if (selected !== null) call(cards[selected], 'resume');
    },
    pause() {
      running = false;
      if (selected !== null) call(cards[selected], 'pause');
    },
    onKey(e) {
      // Keys typed into fields and editable elements are never the games'.
      if (!e || !keyGoesToGames(keyTarget(e, doc))) return;
      const gameKey = GAME_KEYS.has(e.key);
      // The page never scrolls from the games' keys.
      if (gameKey) e.preventDefault();
      // Only the showing games view plays: a key pressed meanwhile is dropped,
      // not kept for when the games come back.
      if (!running) return;
      if (gameKey) coach.advance(1);
      const inst = selected !== null ? cards[selected].instance : null;
      if (inst && typeof inst.onKey === 'function') safely(() => inst.onKey(e));
    },
    setMood(mood) {
      cat.setMood(mood);
    },
    // For tests and the page's own checks.
    get selected() {
      return selected;
    },
    get running() {
      return running;
    },
    cards,
    coach,
    cat,
    select,
  };
}
