// The coach hint above the reel: first how to play, then that there are more
// games below; it fades out for good once the user has scrolled.

import { readKey, writeKey } from './env.js';

export const COACH_KEY = 'qv-coach-step';
export const COACH_TEXTS = ['↑ ↓ ← → to play', 'Swipe for more games 👇'];
export const COACH_DONE = 2;
// The fade lasts 0.4 s; when its end never arrives (the view was hidden
// mid-fade, the transition was cancelled or never ran) this timer ends it.
export const FADE_FALLBACK_MS = 600;

export function readCoachStep(storage) {
  const raw = readKey(storage, COACH_KEY);
  const n = raw === null ? NaN : Number(raw);
  if (!Number.isFinite(n)) return 0;
  return Math.min(COACH_DONE, Math.max(0, Math.floor(n)));
}

export function createCoach({ hintEl, env }) {
  let step = readCoachStep(env.storage);
  let endFade = null;

  function cancelFade() {
    endFade?.cancel();
    endFade = null;
  }

  function show() {
    if (!hintEl) return;
    cancelFade();
    if (step >= COACH_DONE) {
      hintEl.hidden = true;
      return;
    }
    hintEl.textContent = COACH_TEXTS[step];
    hintEl.classList.remove('hide');
    hintEl.hidden = false;
  }

  function advance(n) {
    if (!hintEl || n <= step || hintEl.hidden) return;
    step = n;
    writeKey(env.storage, COACH_KEY, String(step));
    cancelFade();
    hintEl.classList.add('hide');
    let timer = null;
    const finish = () => {
      if (endFade !== handle) return;
      cancelFade();
      if (step >= COACH_DONE) {
        hintEl.hidden = true;
      } else {
        hintEl.textContent = COACH_TEXTS[step];
        hintEl.classList.remove('hide');
      }
    };
    const handle = {
      cancel() {
        hintEl.removeEventListener('transitionend', finish);
        hintEl.removeEventListener('transitioncancel', finish);
        if (timer !== null) env.clearTimeout(timer);
      },
    };
    endFade = handle;
    hintEl.addEventListener('transitionend', finish);
    hintEl.addEventListener('transitioncancel', finish);
    timer = env.setTimeout(finish, FADE_FALLBACK_MS);
  }

  return {
    show,
    advance,
    get step() {
      return step;
    },
  };
}
