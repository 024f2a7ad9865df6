// Page state kept in local storage: the terminal view's size and the rail's
// offset. Whatever is stored, what comes back is a finite number inside the limits.

import {
  DEFAULT_OFFSET,
  TERM_DEFAULT_H,
  TERM_DEFAULT_W,
  TERM_MAX_H_UNKNOWN,
  TERM_MAX_W_UNKNOWN,
  TERM_MIN_H,
  TERM_MIN_W,
} from './constants.js';
import { safely } from './safely.js';

export const TERM_SIZE_KEY = 'qv-term-size';
export const RAIL_OFFSET_KEY = 'qv-rail-offset';

/** A screen dimension the page can use, or null when it cannot read one. */
function known(v) {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null;
}

export function availWidth(screen) {
  return known(screen?.availWidth);
}

export function availHeight(screen) {
  return known(screen?.availHeight);
}

function clampTo(value, fallback, min, max) {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return Math.min(Math.max(v, min), max);
}

export function clampTermWidth(w, screen) {
  const aw = availWidth(screen);
  const max = aw === null ? TERM_MAX_W_UNKNOWN : Math.max(TERM_MIN_W, aw - 38);
  return clampTo(w, TERM_DEFAULT_W, TERM_MIN_W, max);
}

export function clampTermHeight(h, screen) {
  const ah = availHeight(screen);
  const max = ah === null ? TERM_MAX_H_UNKNOWN : Math.max(TERM_MIN_H, ah - 40);
  return clampTo(h, TERM_DEFAULT_H, TERM_MIN_H, max);
}

export function clampOffset(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : DEFAULT_OFFSET;
}

/** The window's local storage, or null where the page may not use it. */
export function storageOf(win) {
  return safely('local storage', () => win.localStorage, null);
}

/** A stored text, or null when it is absent or the storage refuses. */
export function readStored(storage, key) {
  return safely(`read ${key}`, () => storage?.getItem(key) ?? null, null);
}

/** Stores a text; a full or refused storage only loses the preference. */
export function writeStored(storage, key, value) {
  safely(`store ${key}`, () => storage?.setItem(key, value));
}

/** A stored JSON value, or null when it is absent or unreadable. */
export function readStoredJson(storage, key) {
  const text = readStored(storage, key);
  return typeof text === 'string' ? safely(`parse ${key}`, () => JSON.parse(text), null) : null;
}

export function readTermSize(storage, screen) {
  const stored = readStoredJson(storage, TERM_SIZE_KEY);
  const obj = stored && typeof stored === 'object' ? stored : {};
  return { w: clampTermWidth(obj.w, screen), h: clampTermHeight(obj.h, screen) };
}

export function storeTermSize(storage, size) {
  writeStored(storage, TERM_SIZE_KEY, JSON.stringify({ w: size.w, h: size.h }));
}

export function readOffset(storage) {
  const raw = readStored(storage, RAIL_OFFSET_KEY);
  const text = typeof raw === 'string' ? raw.trim() : '';
  return clampOffset(text === '' ? NaN : Number(text));
}

export function storeOffset(storage, offset) {
  writeStored(storage, RAIL_OFFSET_KEY, String(clampOffset(offset)));
}
