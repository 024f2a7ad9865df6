// The catalogue on the page: the answers of "skills-list" kept per folder, the
// item types the page shows with their labels, colours and keywords, a mention
// token per item, an item's compatibility with a harness, the order inside a
// group and the roster of agents of a folder.
//
// Items come from agent files the user installed; every text field is kept as
// text and reaches the DOM through textContent only.

import { emit as bridgeEmit, listen as bridgeListen, subscriptions } from '../shell/bridge.js';
import { report, safely } from '../shell/safely.js';
import { HARNESSES } from '../shared/harness.js';

/** The item types the page shows, in display order. */
export const TYPE_ORDER = Object.freeze(['agent', 'command', 'skill', 'mcp', 'memory']);

export const TYPES = Object.freeze({
  agent: Object.freeze({ label: 'Agents', keywords: Object.freeze(['agent', 'agents', 'subagent', 'subagents']), color: null }),
  command: Object.freeze({ label: 'Command', keywords: Object.freeze(['command', 'commands']), color: '#6cb6ff' }),
  skill: Object.freeze({ label: 'Skill', keywords: Object.freeze(['skill', 'skills']), color: '#e3b341' }),
  mcp: Object.freeze({ label: 'MCPs', keywords: Object.freeze(['mcp', 'tool', 'tools']), color: '#56b6c2' }),
  memory: Object.freeze({ label: 'Memory', keywords: Object.freeze(['memory', 'memories']), color: '#c678dd' }),
});

/** Harnesses whose configuration folder the back end may open. */
export const CONFIG_ROOT_HARNESSES = Object.freeze(['claude', 'codex', 'gemini']);

/** Line-art icons of the five types, in a 24-unit square. */
export const TYPE_ICONS = Object.freeze({
  agent: [
    ['circle', { cx: 12, cy: 8, r: 3.5 }],
    ['path', { d: 'M5 20a7 7 0 0 1 14 0' }],
  ],
  command: [
    ['rect', { x: 3.5, y: 4.5, width: 17, height: 15, rx: 2.5 }],
    ['polyline', { points: '7.5 10 10.5 12.5 7.5 15' }],
    ['line', { x1: 12.5, y1: 15, x2: 16.5, y2: 15 }],
  ],
  skill: [['path', { d: 'M13 2.5 5 13.5h6l-1 8 8-11h-6z' }]],
  mcp: [
    ['path', { d: 'M9 3.5v4M15 3.5v4' }],
    ['path', { d: 'M6.5 7.5h11v3.5a5.5 5.5 0 0 1-11 0z' }],
    ['line', { x1: 12, y1: 16.5, x2: 12, y2: 20.5 }],
  ],
  memory: [
    ['path', { d: 'M6 3.5h9l3.5 3.5v13.5H6z' }],
    ['polyline', { points: '14.5 3.5 14.5 7.5 18.5 7.5' }],
    ['line', { x1: 9, y1: 12, x2: 15, y2: 12 }],
    ['line', { x1: 9, y1: 15.5, x2: 15, y2: 15.5 }],
  ],
});

function str(v) {
  return typeof v === 'string' ? v : '';
}

/** "Review: PR #12" → "review-pr-12". */
export function mentionToken(text) {
  return str(text)
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** One item of an answer, every field of the expected type. */
export function normaliseItem(raw) {
  const r = raw && typeof raw === 'object' ? raw : {};
  const name = str(r.name);
  return {
    name,
    token: mentionToken(name),
    type: str(r.type),
    description: str(r.description),
    harness: str(r.harness),
    author: str(r.author),
    pack: str(r.pack),
    path: str(r.path),
    handle: str(r.handle),
    dir: str(r.dir),
    scope: str(r.scope),
    characterBody: str(r.character_body),
    face: str(r.face),
    born: r.born === true,
    createdMs: typeof r.created_ms === 'number' && Number.isFinite(r.created_ms) ? r.created_ms : 0,
    avatar: r.avatar === true,
  };
}

/** The items of an answer the page shows: objects with a name and a shown type. */
export function itemsOfAnswer(skills) {
  if (!Array.isArray(skills)) return [];
  return skills
    .filter((r) => r && typeof r === 'object' && !Array.isArray(r) && typeof r.name === 'string' && r.name !== '')
    .filter((r) => Object.hasOwn(TYPES, r.type))
    .map(normaliseItem);
}

export function groupLabel(item) {
  return item.pack || item.author || 'Local';
}

// The few distinct harness texts of thousands of items, each split once.
const partsOfText = new Map();

/** The harness ids an item names, lower-cased. */
export function harnessParts(item) {
  const text = str(item?.harness);
  let parts = partsOfText.get(text);
  if (!parts) {
    parts = text
      .split(/[^A-Za-z0-9_]+/)
      .map((p) => p.trim().toLowerCase())
      .filter((p) => p !== '');
    if (partsOfText.size >= 512) partsOfText.clear();
    partsOfText.set(text, parts);
  }
  return [...parts];
}

/** Empty when the item suits the harness; else why it does not. */
export function compatibilityText(item, harnessId, table = HARNESSES) {
  const parts = harnessParts(item);
  if (parts.length === 0 || parts.includes(harnessId)) return '';
  if (parts.length === 1) {
    const h = table.find((e) => e.id === parts[0]);
    return `Requires ${h ? h.label : parts[0]}`;
  }
  return 'Unavailable for this model';
}

/** The index in the harness table an item should run with, or -1 when the given one will do. */
export function harnessForItem(item, harnessId, usable = () => true, table = HARNESSES) {
  const parts = harnessParts(item);
  if (parts.length === 0 || parts.includes(harnessId)) return -1;
  const candidates = [];
  table.forEach((h, i) => {
    if (parts.includes(h.id)) candidates.push(i);
  });
  if (candidates.length === 0) return -1;
  return candidates.find((i) => usable(table[i].id)) ?? candidates[0];
}

// One collator for every comparison: the same order as localeCompare, without
// setting up the locale again for each pair (thousands of items sort per key).
const collator = new Intl.Collator();
const compareText = (a, b) => collator.compare(a, b);

/** Items with a pack first, then by pack, then by name. */
export function itemOrder(a, b) {
  const pa = a.pack !== '';
  const pb = b.pack !== '';
  if (pa !== pb) return pa ? -1 : 1;
  return compareText(a.pack, b.pack) || compareText(a.name, b.name);
}

/**
 * The page's catalogue: one per page.
 * @param {object} [o]
 * @param {Function} [o.emit]   bridge emit
 * @param {Function} [o.listen]   bridge listen
 */
export function createCatalogue({ emit = bridgeEmit, listen = bridgeListen } = {}) {
  /** @type {Map<string, object[]>} folder → items of its last answer; '' is the global catalogue */
  const cache = new Map();
  /** @type {Map<string, string>} folder → why its last scan gave nothing */
  const errors = new Map();
  const requested = new Set();
  const listeners = new Set();
  const itemSyncs = new Set();
  const subs = subscriptions('catalogue', { listen });

  function notify() {
    for (const fn of [...listeners]) safely('catalogue: listener', fn);
  }

  function request(folder = '') {
    const f = str(folder);
    if (requested.has(f)) return;
    requested.add(f);
    const failed = (err) => {
      report('catalogue: emit skills-list', err);
      requested.delete(f);
    };
    try {
      Promise.resolve(emit('skills-list', { folder: f })).catch(failed);
    } catch (err) {
      failed(err);
    }
  }

  function clearRequests() {
    requested.clear();
  }

  function onAnswer(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    const folder = str(p.folder);
    // A scan that failed says why: the items of the last good answer stay,
    // and the folder is asked for again once the requests are cleared (the
    // next "@"), not at once: a back end that keeps failing is not asked
    // in a loop by every listener that looks at the catalogue.
    if (typeof p.error === 'string' && p.error !== '') {
      errors.set(folder, p.error);
      notify();
      return;
    }
    errors.delete(folder);
    const items = itemsOfAnswer(p.skills);
    cache.set(folder, items);
    notify();
    for (const item of items) for (const fn of [...itemSyncs]) safely('catalogue: item sync', () => fn(item));
  }

  function putSeat(item) {
    const list = (cache.get('') ?? []).filter((i) => i.dir !== item.dir);
    list.push(item);
    cache.set('', list);
    notify();
  }

  /** Changes a seat in every cached list that holds it; true when one was found. */
  function updateSeat(dir, fields) {
    if (!dir) return false;
    let found = false;
    for (const list of cache.values()) {
      for (const item of list) {
        if (item.dir !== dir) continue;
        Object.assign(item, fields);
        if (typeof fields.name === 'string') item.token = mentionToken(fields.name);
        found = true;
      }
    }
    if (found) notify();
    return found;
  }

  function items(folder = '') {
    return cache.get(str(folder)) ?? [];
  }

  /** The agents of a folder: its own, then the seats of the global catalogue it lacks. */
  function roster(folder = '') {
    request('');
    const f = str(folder);
    const list = [...items(f)];
    if (f !== '') {
      const dirs = new Set(list.map((i) => i.dir).filter((d) => d !== ''));
      for (const item of items('')) if (item.dir && !dirs.has(item.dir)) list.push(item);
    }
    return list.filter((i) => i.type === 'agent').sort(itemOrder);
  }

  const ready = subs.hear('skills-list-result', onAnswer);

  return {
    ready,
    request,
    clearRequests,
    requested: (folder = '') => requested.has(str(folder)),
    has: (folder = '') => cache.has(str(folder)),
    /** Why the last scan of a folder gave nothing, or null. */
    error: (folder = '') => errors.get(str(folder)) ?? null,
    items,
    roster,
    putSeat,
    updateSeat,
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    /** `fn(item)` hears every item that arrives (the tools sync acts on seats). */
    onItem(fn) {
      itemSyncs.add(fn);
      return () => itemSyncs.delete(fn);
    },
    dispose() {
      subs.stop();
      listeners.clear();
      itemSyncs.clear();
    },
  };
}
