// Daily usage beacon of the page served by the product web host: at most the
// day's first beat and one later "used" beat per day. The embedded page never
// sends it (its host name is never the web host).

import { safely } from './safely.js';
import { readStored, storageOf, writeStored } from './storage.js';

export const BEAT_DAY_KEY = 'qv-beat-day';
export const BEAT_USED_KEY = 'qv-beat-used';
const FIRST_BEAT_MS = 15_000;
const BEAT_EVERY_MS = 900_000;
const ANALYTICS_SCRIPT = '/_vercel/insights/script.js';

function pad(n, width) {
  return String(n).padStart(width, '0');
}

/** The local date as YYYY-MM-DD. */
export function localDay(date) {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

export function beatPath(version, kind) {
  return `/beat/v${version || 'unknown'}/${kind}`;
}

/**
 * The beat's bookkeeping. Returns the kind of page view to record ("new",
 * "used", "idle") or null when today needs none.
 */
export function beat(storage, today, active) {
  // Without storage every beat counts as the day's first; nothing breaks.
  const get = (k) => readStored(storage, k);
  const set = (k, v) => writeStored(storage, k, v);
  const day = get(BEAT_DAY_KEY);
  if (day !== today) {
    set(BEAT_DAY_KEY, today);
    if (active) set(BEAT_USED_KEY, today);
    if (day === null) return 'new';
    return active ? 'used' : 'idle';
  }
  if (active && get(BEAT_USED_KEY) !== today) {
    set(BEAT_USED_KEY, today);
    return 'used';
  }
  return null;
}

/** Starts the beacon when the page is served by `webHost`; returns whether it did. */
export function startBeacon({ win, doc, webHost, version }) {
  if (!webHost || win.location.hostname !== webHost) return false;
  win.va =
    win.va ||
    function queue(...params) {
      (win.vaq = win.vaq || []).push(params);
    };
  const script = doc.createElement('script');
  script.defer = true;
  script.src = ANALYTICS_SCRIPT;
  script.dataset.disableAutoTrack = '1';
  doc.head.append(script);

  const run = (active) => {
    const storage = storageOf(win);
    if (!storage) return;
    const kind = beat(storage, localDay(new Date()), active);
    if (!kind) return;
    const path = beatPath(version(), kind);
    // Analytics failing is never the user's problem.
    safely('beacon: page view', () => win.va('pageview', { route: path, path }));
  };
  doc.addEventListener('pointerdown', () => run(true), true);
  doc.addEventListener('keydown', () => run(true), true);
  win.setTimeout(() => {
    run(false);
    win.setInterval(() => run(false), BEAT_EVERY_MS);
  }, FIRST_BEAT_MS);
  return true;
}
