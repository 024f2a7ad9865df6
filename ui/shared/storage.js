// What the terminal panel keeps in local storage, which the roster reads too:
// the saved project folders, the last folder and command the user launched
// with, and the seat of each running session. Whatever is stored, reading
// gives well-formed values; writing never throws.

import { readStoredJson, writeStored } from '../shell/storage.js';
import { lastSegment } from '../shell/text.js';

export const ASK_FOLDERS_KEY = 'qv-ask-folders';
export const LAST_COMBO_KEY = 'qv-ask-last-combo';
export const MAX_SAVED_FOLDERS = 6;
export const NO_PROJECT = Object.freeze({ label: 'No project', path: '', icon: 'folder-plus' });

/** A full or refused storage only loses the remembered choice. */
function writeJson(storage, key, value) {
  writeStored(storage, key, JSON.stringify(value));
}

/** The saved folders: at most six {label, path} with a non-empty path. */
export function readAskFolders(storage) {
  const list = readStoredJson(storage, ASK_FOLDERS_KEY);
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => e && typeof e === 'object' && typeof e.path === 'string' && e.path !== '')
    .slice(0, MAX_SAVED_FOLDERS)
    .map((e) => ({
      label: typeof e.label === 'string' && e.label !== '' ? e.label : lastSegment(e.path),
      path: e.path,
    }));
}

export function storeAskFolders(storage, folders) {
  const list = (Array.isArray(folders) ? folders : [])
    .filter((e) => e && typeof e.path === 'string' && e.path !== '')
    .slice(0, MAX_SAVED_FOLDERS)
    .map((e) => ({ label: typeof e.label === 'string' ? e.label : lastSegment(e.path), path: e.path }));
  writeJson(storage, ASK_FOLDERS_KEY, list);
}

/** The last launch: `path` (empty for none) and `cmd` ("claude" unless a text was stored). */
export function readLastCombo(storage) {
  const v = readStoredJson(storage, LAST_COMBO_KEY);
  const o = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  return {
    path: typeof o.path === 'string' ? o.path : '',
    cmd: typeof o.cmd === 'string' ? o.cmd : 'claude',
  };
}

export function storeLastCombo(storage, path, cmd) {
  writeJson(storage, LAST_COMBO_KEY, {
    path: typeof path === 'string' ? path : '',
    cmd: typeof cmd === 'string' ? cmd : '',
  });
}

export const SEAT_SESSIONS_KEY = 'qv-term-seats';

/**
 * Which running sessions belong to a seat: session id → {dir, character,
 * name} (the seat folder, the seat name the session was titled with, and
 * that title). The back end
 * keeps a session's title but not its seat, so a reloaded page finds the
 * seat here and shows the seat's current name and portrait again.
 */
export function readSeatSessions(storage) {
  const map = readStoredJson(storage, SEAT_SESSIONS_KEY);
  const out = new Map();
  if (!map || typeof map !== 'object' || Array.isArray(map)) return out;
  for (const [id, v] of Object.entries(map)) {
    if (v && typeof v === 'object' && typeof v.dir === 'string' && v.dir !== '') {
      out.set(id, {
        dir: v.dir,
        character: typeof v.character === 'string' ? v.character : '',
        name: typeof v.name === 'string' ? v.name : '',
      });
    }
  }
  return out;
}

export function storeSeatSessions(storage, map) {
  writeJson(storage, SEAT_SESSIONS_KEY, Object.fromEntries(map));
}
