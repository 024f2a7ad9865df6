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
// of them): the order of each type and the lower-cased texts are kept between
// keystrokes, checked against the items' own names and packs in case one was
// renamed in place (a seat).
const sortedCache = new WeakMap(); // items array → Map(type → {list, names, packs})

function sortedOfType(items, type) {
  let byType = sortedCache.get(items);
  if (!byType) {
    byType = new Map();
    sortedCache.set(items, byType);
  }
  const kept = byType.get(type);
  if (kept && kept.list.every((item, i) => item.name === kept.names[i] && item.pack === kept.packs[i] && item.type === type)) {
    return kept.list;
  }
  const list = items.filter((i) => i.type === type).sort(itemOrder);
  byType.set(type, { list, names: list.map((i) => i.name), packs: list.map((i) => i.pack) });
  return list;
}

const lowerCache = new WeakMap(); // item → {name, pack, nameLower, packLower}

function lowered(item) {
  const kept = lowerCache.get(item);
  if (kept && kept.name === item.name && kept.pack === item.pack) return kept;
  const fresh = {
    name: item.name,
    pack: item.pack,
    nameLower: String(item.name ?? '').toLowerCase(),
    packLower: String(item.pack ?? '').toLowerCase(),
  };
  lowerCache.set(item, fresh);
  return fresh;
}

function referenceTitle(item) {
  if (item.handle) return item.description ? `Launch ${item.name} — ${item.description}` : `Launch ${item.name}`;
  if (item.dir) return item.born ? `Set ${item.name} as the agent` : `Meet ${item.name}`;
  return item.description || `Mention @${item.token} — kept in the prompt`;
}

function referenceOf(item, folder, harnessId, table, child) {
  const compat = item.type === 'agent' ? '' : compatibilityText(item, harnessId, table);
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
    const sorted = sortedOfType(o.items, type);
    const list = typeMatches
      ? sorted
      : sorted.filter((i) => {
          const l = lowered(i);
          return l.nameLower.includes(q) || i.token.includes(q) || l.packLower.includes(q);
        });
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
