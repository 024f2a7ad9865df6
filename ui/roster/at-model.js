// What the compose bar's @-menu lists for a query: project folders, harnesses,
// the selected folder's capabilities by type (long packs folded into one row),
// OpenClaw's "New agent" and the discovery links. Pure functions, so the rules
// are tested without a page.

import { TYPES, TYPE_ORDER, compatibilityText, groupLabel, itemOrder } from './catalogue.js';

export const CHOOSE_FOLDER_LABEL = 'Choose folder...';
export const NEW_AGENT_LABEL = 'New agent';
export const NEW_AGENT_TITLE = 'Create an OpenClaw agent — runs `openclaw agents add` in a terminal';
/** A pack of this many items or fewer starts unfolded. */
export const PACK_OPEN_MAX = 6;

/**
 * Where the menu's query starts, or null for no menu: the last "@" before a
 * collapsed caret, at the start or after white space, with no white space
 * between it and the caret.
 */
export function atTrigger(text, selStart, selEnd) {
  if (typeof text !== 'string' || selStart !== selEnd) return null;
  const before = text.slice(0, selStart);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { start: at, query };
}

export function packKeyOf(folder, type, pack) {
  return `${folder}\u0000${type}\u0000${pack}`;
}

// Each keystroke in the menu walks every capability of the folder (thousands
// of them): the order of each type and the lower-cased texts it is searched
// by are kept between keystrokes, checked against the items' own names,
// tokens and packs in case one was renamed in place (a seat). The last match
// of each type is kept too: a query that extends the last one can only match
// fewer items ("sk" matches whatever "ski" matches), so it searches those
// alone, and they stand in the same order as in the whole list.
const sortedCache = new WeakMap(); // items array → Map(type → kept)

function keptOfType(items, type) {
  let byType = sortedCache.get(items);
  if (!byType) {
    byType = new Map();
    sortedCache.set(items, byType);
  }
  const kept = byType.get(type);
  if (kept && stillNamed(kept, type)) return kept;
  const list = items.filter((i) => i.type === type).sort(itemOrder);
  const fresh = {
    list,
    names: list.map((i) => i.name),
    tokens: list.map((i) => i.token),
    packs: list.map((i) => i.pack),
    nameLower: list.map((i) => String(i.name ?? '').toLowerCase()),
    packLower: list.map((i) => String(i.pack ?? '').toLowerCase()),
    lastQuery: null,
    lastMatch: null, // positions in `list`
  };
  byType.set(type, fresh);
  return fresh;
}

function stillNamed(kept, type) {
  const { list, names, tokens, packs } = kept;
  for (let i = 0; i < list.length; i += 1) {
    const item = list[i];
    if (item.name !== names[i] || item.token !== tokens[i] || item.pack !== packs[i] || item.type !== type) return false;
  }
  return true;
}

/** The items of the kept list whose name, token or pack holds `q` (lower-cased, not empty). */
function matchesOf(kept, q) {
  const from = kept.lastQuery !== null && q.startsWith(kept.lastQuery) ? kept.lastMatch : null;
  const { list, tokens, nameLower, packLower } = kept;
  const match = [];
  const n = from ? from.length : list.length;
  for (let k = 0; k < n; k += 1) {
    const i = from ? from[k] : k;
    if (nameLower[i].includes(q) || tokens[i].includes(q) || packLower[i].includes(q)) match.push(i);
  }
  kept.lastQuery = q;
  kept.lastMatch = match;
  return match.map((i) => list[i]);
}

// The reason an item does not suit a harness depends on its harness text
// alone: the few distinct texts of thousands of items are worded once per
// harness table and selected harness.
const compatCache = new WeakMap(); // harness table → Map(harnessId → Map(harness text → text))

function compatibilityOf(item, harnessId, table) {
  let byHarness = compatCache.get(table);
  if (!byHarness) {
    byHarness = new Map();
    compatCache.set(table, byHarness);
  }
  let byText = byHarness.get(harnessId);
  if (!byText) {
    byText = new Map();
    byHarness.set(harnessId, byText);
  }
  let text = byText.get(item.harness);
  if (text === undefined) {
    text = compatibilityText(item, harnessId, table);
    if (byText.size >= 512) byText.clear();
    byText.set(item.harness, text);
  }
  return text;
}

function referenceTitle(item) {
  if (item.handle) return item.description ? `Launch ${item.name} — ${item.description}` : `Launch ${item.name}`;
  if (item.dir) return item.born ? `Set ${item.name} as the agent` : `Meet ${item.name}`;
  return item.description || `Mention @${item.token} — kept in the prompt`;
}

function referenceOf(item, folder, harnessId, table, child) {
  const compat = item.type === 'agent' ? '' : compatibilityOf(item, harnessId, table);
  return {
    kind: 'reference',
    category: TYPES[item.type].label,
    refType: item.type,
    token: item.token,
    handle: item.handle,
    dir: item.dir,
    scope: item.scope,
    characterBody: item.characterBody,
    face: item.face,
    born: item.born,
    label: item.name,
    harness: item.harness,
    meta: compat || (child ? '' : groupLabel(item)),
    path: item.path,
    folder,
    child,
    disabled: compat !== '',
    title: referenceTitle(item),
    item,
  };
}

/**
 * @param {object} o
 * @param {string} o.query   the text typed after "@"
 * @param {{label: string, path: string}[]} o.folders   the compose bar's folder list
 * @param {object[]} o.harnesses   the harness table
 * @param {(id: string) => boolean} o.usable
 * @param {(id: string) => ({ready: boolean, reason: string|null}|null)} o.readiness
 * @param {object[]} o.items   the selected folder's catalogue (normalised items)
 * @param {string} o.folder   that folder ('' for the global catalogue)
 * @param {string} o.harnessId   the selected harness
 * @param {Map<string, boolean>} o.expansion   remembered pack states
 * @param {{name: string, tag: string, url: string}[]} o.links   discovery links
 */
export function buildAtItems(o) {
  const q = String(o.query ?? '').toLowerCase();
  const has = (text) => String(text ?? '').toLowerCase().includes(q);
  const out = [];

  for (const f of o.folders) {
    if (has(f.label)) out.push({ kind: 'folder', category: 'Project', folder: f, label: f.label, title: f.path || f.label });
  }
  if (has(CHOOSE_FOLDER_LABEL)) {
    out.push({ kind: 'folder', category: 'Project', folder: { label: CHOOSE_FOLDER_LABEL, choose: true }, label: CHOOSE_FOLDER_LABEL, title: CHOOSE_FOLDER_LABEL });
  }

  for (const h of o.harnesses) {
    if (!has(h.label)) continue;
    const needsInstall = !o.usable(h.id);
    const ready = needsInstall ? null : o.readiness(h.id);
    const notReady = !!ready && ready.ready === false;
    out.push({
      kind: 'agent',
      category: 'Agents',
      harness: h,
      label: h.label,
      needsInstall,
      notReady,
      meta: needsInstall ? 'Install' : notReady ? (ready.reason ?? '') : '',
      title: h.label,
    });
  }

  for (const type of TYPE_ORDER) {
    const t = TYPES[type];
    const typeMatches = q === '' || has(t.label) || has(type) || t.keywords.some(has);
    const kept = keptOfType(o.items, type);
    const list = typeMatches ? kept.list : matchesOf(kept, q);
    for (let at = 0; at < list.length; ) {
      let end = at + 1;
      while (end < list.length && list[end].pack === list[at].pack) end += 1;
      const run = list.slice(at, end);
      const pack = run[0].pack;
      if (pack !== '' && run.length > 1) {
        const key = packKeyOf(o.folder, type, pack);
        const expanded = q !== '' ? true : (o.expansion.get(key) ?? run.length <= PACK_OPEN_MAX);
        out.push({
          kind: 'pack',
          category: t.label,
          packKey: key,
          label: pack,
          meta: String(run.length),
          expanded,
          title: `${pack} — ${run.length} capabilities`,
        });
        if (expanded) for (const item of run) out.push(referenceOf(item, o.folder, o.harnessId, o.harnesses, true));
      } else {
        for (const item of run) out.push(referenceOf(item, o.folder, o.harnessId, o.harnesses, false));
      }
      at = end;
    }
    if (type === 'agent' && o.usable('openclaw') && (typeMatches || has(NEW_AGENT_LABEL))) {
      out.push({ kind: 'new-agent', category: t.label, label: NEW_AGENT_LABEL, harness: 'openclaw', meta: '', title: NEW_AGENT_TITLE });
    }
  }

  for (const link of o.links) {
    if (q === '' || has('discover') || has(link.name) || has(link.tag)) {
      out.push({ kind: 'discover', category: 'Discover', label: link.name, url: link.url, meta: link.tag, title: `Open ${link.url}` });
    }
  }
  return out;
}
