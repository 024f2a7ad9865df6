// The rail cat: a small black cat whose pupils follow the cursor and which
// blinks now and then. Its mood is kept on the element for whoever styles it.

import { subscriptions } from '../shell/bridge.js';
import { catUrl } from './cat-picture.js';

// Eye centres as fractions of the picture's width and height.
export const EYES = [
  [0.2835, 0.3192],
  [0.5551, 0.3154],
];
export const PUPIL_REACH = 1.5;
export const BLINK_BASE_MS = 4200;
export const BLINK_SPREAD_MS = 5200;
export const BLINK_MS = 130;

/** The pupil's offset from its eye centre towards the point (dx, dy) away. */
export function pupilOffset(dx, dy) {
  const len = Math.hypot(dx, dy) || 1;
  const off = Math.min(len, PUPIL_REACH);
  return { x: (dx / len) * off, y: (dy / len) * off };
}

export function createCat({ doc, env, listen }) {
  const el = doc.createElement('div');
  el.id = 'cat';
  el.dataset.mood = 'idle';
  const img = doc.createElement('img');
  img.src = catUrl;
  img.alt = '';
  img.draggable = false;
  el.append(img);
  const eyes = EYES.map(([fx, fy]) => {
    const lid = doc.createElement('div');
    lid.className = 'cat-eyelid';
    const pupil = doc.createElement('div');
    pupil.className = 'cat-pupil';
    el.append(lid, pupil);
    return { fx, fy, lid, pupil, x: 0, y: 0 };
  });

  function place() {
    const w = img.offsetWidth;
    const h = img.offsetHeight;
    if (!w) return;
    for (const eye of eyes) {
      eye.x = img.offsetLeft + eye.fx * w;
      eye.y = img.offsetTop + eye.fy * h;
      for (const part of [eye.lid, eye.pupil]) {
        part.style.left = `${eye.x}px`;
        part.style.top = `${eye.y}px`;
      }
    }
  }
  const placeSoon = () => env.raf(place);
  if (img.complete && img.naturalWidth) placeSoon();
  else img.addEventListener('load', placeSoon, { once: true });

  function follow(x, y) {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    const box = el.getBoundingClientRect();
    for (const eye of eyes) {
      const d = pupilOffset(x - (box.left + eye.x), y - (box.top + eye.y));
      eye.pupil.style.transform = `translate(-50%, -50%) translate(${d.x}px, ${d.y}px)`;
    }
  }
  // The bridge's listener group: a cat destroyed before its listen is
  // answered still lets go of it, and a failed listen is reported.
  const subs = listen ? subscriptions('games: cat', { listen }) : null;
  subs?.hear('qv-cursor', (p) => {
    if (p && typeof p === 'object') follow(Number(p.x), Number(p.y));
  });

  // Each blink schedules the next one as it starts.
  let blinkTimer = null;
  let openTimer = null;
  function scheduleBlink() {
    blinkTimer = env.setTimeout(blink, BLINK_BASE_MS + env.random() * BLINK_SPREAD_MS);
  }
  function blink() {
    scheduleBlink();
    el.classList.add('cat-blink');
    openTimer = env.setTimeout(() => el.classList.remove('cat-blink'), BLINK_MS);
  }
  scheduleBlink();

  return {
    el,
    place,
    follow,
    setMood(mood) {
      el.dataset.mood = String(mood);
    },
    destroy() {
      env.clearTimeout(blinkTimer);
      env.clearTimeout(openTimer);
      subs?.stop();
    },
  };
}
