// Which harness each staff seat runs with, kept in local storage as one JSON
// object from a seat's folder to "claude", "codex" or "shell".

import { readStored, writeStored } from '../shell/storage.js';
import { safely } from '../shell/safely.js';

export const SEAT_HARNESS_KEY = 'qv-seat-harness';
export const SEAT_HARNESS_CHOICES = Object.freeze(['claude', 'codex', 'shell']);
export const DEFAULT_SEAT_HARNESS = 'claude';

/** The stored map; anything unreadable gives an empty one, entries that are not text are dropped. */
export function parseSeatHarness(text) {
  if (typeof text !== 'string') return new Map();
  const v = safely('parse qv-seat-harness', () => JSON.parse(text), null);
  if (!v || typeof v !== 'object' || Array.isArray(v)) return new Map();
  return new Map(Object.entries(v).filter(([, h]) => typeof h === 'string'));
}

export function createSeatPrefs(storage) {
  const map = parseSeatHarness(readStored(storage, SEAT_HARNESS_KEY));
  return {
    get: (dir) => map.get(dir) ?? DEFAULT_SEAT_HARNESS,
    set(dir, id) {
      map.set(dir, id);
      writeStored(storage, SEAT_HARNESS_KEY, JSON.stringify(Object.fromEntries(map)));
    },
  };
}

/**
 * Where a seat session runs and with what: the seat's folder for Codex, else
 * its working scope (else the folder); Claude gets the persona and the seat
 * folder, Codex the scope. Without arguments of its own the session takes the
 * compose bar's usual launch arguments, once.
 *
 * @returns {{folderPath: string, agentArgs?: string[]}}
 */
export function seatPlan(seat, harnessId, prompt) {
  const p = String(prompt ?? '').trim();
  const dir = seat.dir ?? '';
  const scope = seat.scope ?? '';
  const folderPath = harnessId === 'codex' ? dir : scope || dir;
  const tail = p ? ['--', p] : [];
  if (harnessId === 'claude' && seat.characterBody) {
    const args = ['--append-system-prompt', seat.characterBody];
    if (scope) args.push('--add-dir', dir);
    return { folderPath, agentArgs: [...args, ...tail] };
  }
  if (harnessId === 'codex' && scope) return { folderPath, agentArgs: ['--add-dir', scope, ...tail] };
  return { folderPath };
}
