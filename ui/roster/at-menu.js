// The compose bar's @-menu: typing "@" in the prompt lists folders, harnesses,
// the selected folder's capabilities, staff seats, OpenClaw's "New agent" and
// discovery links; picking one changes the bar's selection, starts a special
// session, inserts a mention, or opens something outside.

import { el } from '../shell/dom.js';
import { safely } from '../shell/safely.js';
import { HARNESSES, harnessById, logoElement } from '../shared/harness.js';
import { lineIcon, svgIcon } from '../shared/logos.js';
import { CONFIG_ROOT_HARNESSES, TYPES, TYPE_ICONS, harnessForItem } from './catalogue.js';
import { atTrigger, buildAtItems } from './at-model.js';
import { faceElement } from '../shell/character-faces.js';
import { MARKETPLACE_LINKS } from './marketplace.js';

export const MENU_MAX_PX = 340;
// Every row and group header has a fixed height (roster.css), so where an
// entry sits follows from the list alone and only the rows in sight are drawn.
export const ROW_PX = 28;
export const GROUP_PX = 22;
const MENU_PAD_PX = 4;
// Rows drawn beyond either edge of the visible part, so a short scroll or an
// arrow key never shows a gap.
export const OVERSCAN_ROWS = 4;

const ICONS = {
  caret: [['polyline', { points: '9 6 15 12 9 18' }]],
  compass: [
    ['circle', { cx: 12, cy: 12, r: 9 }],
    ['path', { d: 'M15.5 8.5 13.5 13.5 8.5 15.5 10.5 10.5z' }],
  ],
  file: [
    ['path', { d: 'M6 3.5h8l4 4v13H6z' }],
    ['polyline', { points: '13.5 3.5 13.5 8 18 8' }],
  ],
  gear: [
    ['circle', { cx: 12, cy: 12, r: 3 }],
    ['path', { d: 'M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1' }],
  ],
};

const MIRRORED = [
  'boxSizing', 'width', 'fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'letterSpacing', 'textTransform',
  'textAlign', 'textIndent', 'wordSpacing', 'lineHeight', 'tabSize', 'whiteSpace', 'wordBreak', 'overflowWrap',
  'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft',
  'borderTopWidth', 'borderRightWidth', 'borderBottomWidth', 'borderLeftWidth',
  'borderTopStyle', 'borderRightStyle', 'borderBottomStyle', 'borderLeftStyle',
];

/**
 * Where the "@" at `index` sits inside `form`: an invisible copy of the prompt
 * holds the text up to it and a zero-width marker.
 */
export function caretPoint(prompt, form, index, doc = document, win = window) {
  const mirror = doc.createElement('div');
  const cs = win.getComputedStyle(prompt);
  for (const k of MIRRORED) mirror.style[k] = cs[k];
  mirror.style.position = 'absolute';
  mirror.style.visibility = 'hidden';
  mirror.style.pointerEvents = 'none';
  mirror.style.whiteSpace = 'pre-wrap';
  mirror.style.overflowWrap = 'break-word';
  mirror.style.height = 'auto';
  mirror.style.overflow = 'hidden';
  const p = prompt.getBoundingClientRect();
  const f = form.getBoundingClientRect();
  mirror.style.left = `${p.left - f.left}px`;
  mirror.style.top = `${p.top - f.top}px`;
  mirror.style.width = `${p.width}px`;
  mirror.textContent = prompt.value.slice(0, index);
  const marker = doc.createElement('span');
  marker.textContent = '\u200b';
  mirror.append(marker);
  form.append(mirror);
  const m = marker.getBoundingClientRect();
  mirror.remove();
  return { x: m.left - f.left - prompt.scrollLeft, bottom: m.bottom - f.top - prompt.scrollTop };
}

/**
 * @param {object} bar   the compose bar's face for its slots (ui/terminal/compose.js)
 * @param {object} o
 * @param {object} o.catalogue
 * @param {Function} o.send   (event, payload): emits and forgets
 * @param {(bar, item) => void} o.selectSeat   makes a seat row the bar's selected seat
 */
export function createAtMenu(bar, { catalogue, send, selectSeat, links = MARKETPLACE_LINKS }) {
  const doc = bar.form.ownerDocument;
  const win = doc.defaultView;
  const prompt = bar.prompt;
  const detection = bar.detection ?? { usable: bar.usable, readiness: () => null, onChange: () => () => {}, requestList() {}, requestReady() {} };
  const menu = el('div', 'term-options term-at-menu', '', doc);
  menu.setAttribute('role', 'listbox');
  menu.hidden = true;
  /** Pack states, for the life of this compose bar. */
  const expansion = new Map();
  let state = null; // {start, query, index, items}
  let offs = [];
  let disposed = false;
  // Where each entry of the list sits: built once per list of items.
  let layoutOf = { items: null, entries: [], rowAt: [], height: 0 };
  let pending = null; // a rebuild asked for by a catalogue or detection change
  const padTop = el('div', 'term-at-pad', '', doc);
  const padBottom = el('div', 'term-at-pad', '', doc);
  padTop.setAttribute('aria-hidden', 'true');
  padBottom.setAttribute('aria-hidden', 'true');
  menu.addEventListener('scroll', () => {
    if (state && !menu.hidden) draw(menu.scrollTop);
  });
  // One listener for every row: rows are made again for other items as the
  // list changes, so a row asks, when pressed, which item it shows now.
  menu.addEventListener('mousedown', (e) => {
    const b = e.target?.closest?.('.term-option');
    if (!b) return;
    // The prompt keeps the focus.
    e.preventDefault();
    const i = drawnIndex.get(b);
    const item = i === undefined || !state ? null : state.items[i];
    if (!item) return;
    if (e.target.closest('.term-option-source')) {
      e.stopPropagation();
      sourceOf(item)?.act();
      return;
    }
    if (item.kind === 'discover') {
      send('open-marketplace', { url: item.url });
      return;
    }
    pick(i);
  });
  menu.addEventListener('click', (e) => {
    if (!e.target?.closest?.('.term-option')) return;
    e.preventDefault();
    if (e.target.closest('.term-option-source')) e.stopPropagation();
  });

  function folderPath() {
    return safely('@-menu: selected folder', () => bar.selectedFolder().path, '') ?? '';
  }

  function build(query) {
    const folder = folderPath();
    catalogue.request(folder);
    const items = buildAtItems({
      query,
      folders: bar.folders(),
      harnesses: HARNESSES,
      usable: (id) => detection.usable(id),
      readiness: (id) => detection.readiness?.(id) ?? null,
      items: catalogue.items(folder),
      folder,
      harnessId: bar.selectedHarness()?.id ?? HARNESSES[0].id,
      expansion,
      links,
    });
    // Why the folder's agents and skills are missing, shown above the rows.
    items.note = catalogue.error?.(folder) ?? null;
    return items;
  }

  // Several sources answer the same "@" (the catalogue, the harness list, a
  // readiness probe): their changes are gathered into one rebuild, and a
  // rebuild that lists the same rows as before draws nothing.
  function rebuild() {
    pending = null;
    if (!state) return;
    const items = build(state.query);
    const same = sameItems(items, state.items) && items.note === state.items.note;
    state.items = items;
    state.index = Math.min(state.index, Math.max(0, items.length - 1));
    if (!same) render(false);
  }

  function scheduleRebuild() {
    if (pending || !state) return;
    const frame = typeof win.requestAnimationFrame === 'function';
    const handle = frame ? win.requestAnimationFrame(rebuild) : win.setTimeout(rebuild, 0);
    pending = { cancel: () => (frame ? win.cancelAnimationFrame(handle) : win.clearTimeout(handle)) };
  }

  function cancelRebuild() {
    if (!pending) return;
    pending.cancel();
    pending = null;
  }

  function follow() {
    offs = [catalogue.onChange(scheduleRebuild), detection.onChange(scheduleRebuild)];
  }

  function stopFollowing() {
    cancelRebuild();
    for (const off of offs.splice(0)) safely('@-menu: unsubscribe', off);
  }

  function close() {
    if (!state) return;
    state = null;
    stopFollowing();
    render(false);
  }

  function input() {
    if (disposed) return;
    const t = atTrigger(prompt.value, prompt.selectionStart, prompt.selectionEnd);
    if (!t) {
      close();
      return;
    }
    if (!state) {
      detection.requestList();
      detection.requestReady('openclaw');
      catalogue.clearRequests();
      state = { start: t.start, query: t.query, index: 0, items: [] };
      follow();
    }
    cancelRebuild(); // this build sees every change so far
    state.start = t.start;
    state.query = t.query;
    state.items = build(t.query);
    state.index = Math.min(state.index, Math.max(0, state.items.length - 1));
    render(false);
  }

  // ---- Rendering ----

  function iconOf(item) {
    switch (item.kind) {
      case 'agent':
        return logoElement(item.harness, doc);
      case 'new-agent':
        return lineIcon('plus', 'term-option-icon', doc);
      case 'pack': {
        const caret = svgIcon(ICONS.caret, 'term-icon term-option-icon term-option-caret', doc);
        if (item.expanded) caret.classList.add('is-open');
        return caret;
      }
      case 'reference': {
        if (item.refType === 'agent') return faceElement(item.label, 'term-char-face term-option-face', item.face, doc);
        const icon = svgIcon(TYPE_ICONS[item.refType] ?? [], 'term-icon term-option-icon term-option-type', doc);
        const colour = TYPES[item.refType]?.color;
        if (colour) icon.style.color = colour;
        return icon;
      }
      case 'discover':
        return svgIcon(ICONS.compass, 'term-icon term-option-icon', doc);
      default:
        return lineIcon(item.folder?.choose ? 'folder-open' : item.folder?.path ? 'folder' : 'folder-plus', 'term-option-icon', doc);
    }
  }

  function harnessMarks(text) {
    const marks = [];
    for (const part of String(text ?? '').split('·')) {
      const id = part.trim();
      if (!id) continue;
      const h = harnessById(id.toLowerCase());
      if (h) {
        const logo = logoElement(h, doc);
        logo.classList.add('term-option-harness');
        logo.title = h.label;
        marks.push(logo);
      } else {
        marks.push(el('span', 'term-option-harness-text', id, doc));
      }
    }
    return marks;
  }

  /** The row's button that opens where the item comes from, if it has one. */
  function sourceOf(item) {
    if (item.kind === 'reference' && item.path) {
      return { key: 'file', title: 'Open source', icon: ICONS.file, act: () => send('open-capability-source', { path: item.path, folder: item.folder }) };
    }
    if (item.kind === 'agent' && CONFIG_ROOT_HARNESSES.includes(item.harness.id)) {
      return { key: 'gear', title: 'Open config folder', icon: ICONS.gear, act: () => send('open-harness-root', { harness: item.harness.id }) };
    }
    return null;
  }

  function sourceButton(src) {
    const b = el('span', 'term-option-source', '', doc);
    b.setAttribute('role', 'button');
    b.title = src.title;
    b.setAttribute('aria-label', src.title);
    b.append(svgIcon(src.icon, 'term-icon', doc));
    return b;
  }

  /** What tells one row's icon from another's. */
  function iconKey(item) {
    switch (item.kind) {
      case 'agent':
        return `agent\u0000${item.harness?.id ?? ''}`;
      case 'pack':
        return `pack\u0000${item.expanded ? 1 : 0}`;
      case 'reference':
        return item.refType === 'agent' ? `face\u0000${item.label}\u0000${item.face ?? ''}` : `type\u0000${item.refType}`;
      case 'new-agent':
      case 'discover':
        return item.kind;
      default:
        return `folder\u0000${item.folder?.choose ? 'choose' : item.folder?.path ? 'path' : 'new'}`;
    }
  }

  const marksOf = (item) => ((item.kind === 'reference' || item.kind === 'new-agent') && item.harness ? String(item.harness) : '');

  /** Marks a drawn row as the highlighted one or not. */
  function markActive(b, active) {
    if (b.classList.contains('term-option-active') === active) return;
    b.setAttribute('aria-selected', String(active));
    // The highlight's class comes right after the row's own, as when it is made.
    const rest = b.className.split(' ').filter((c) => c !== 'term-option' && c !== 'term-option-active');
    b.className = ['term-option', ...(active ? ['term-option-active'] : []), ...rest].join(' ');
  }

  // A row's parts, so that a row made for one item can show another: only
  // the parts that differ are touched (a new name is a text change; the
  // icon, marks and buttons are made again only when they differ).
  const partsOf = new WeakMap();

  function row(item) {
    // Not a button: the menu sits in the compose form, and thousands of form
    // controls there made every render cost seconds.
    const b = el('div', 'term-option', '', doc);
    b.setAttribute('role', 'option');
    b.setAttribute('aria-selected', 'false');
    const label = el('span', 'term-option-label', '', doc);
    const name = el('span', 'term-option-name', '', doc);
    label.append(name);
    b.append(label);
    partsOf.set(b, { label, name, icon: null, iconKey: null, marks: [], marksKey: '', meta: null, source: null, sourceKey: '' });
    fill(b, item);
    return b;
  }

  /** Makes row `b` show `item` (not highlighted). */
  function fill(b, item) {
    const p = partsOf.get(b);
    let cls = 'term-option';
    if (item.child) cls += ' term-option-child';
    if (item.needsInstall || item.notReady) cls += ' term-option-uninstalled';
    if (item.disabled) cls += ' term-option-disabled';
    if (item.kind === 'reference' && item.dir && !item.born) cls += ' term-option-empty-seat';
    if (b.className !== cls) b.className = cls;
    if (b.getAttribute('aria-selected') !== 'false') b.setAttribute('aria-selected', 'false');
    const title = item.title ?? '';
    if (b.title !== title) b.title = title;
    const ik = iconKey(item);
    if (ik !== p.iconKey) {
      const icon = iconOf(item);
      if (p.icon) p.icon.replaceWith(icon);
      else p.label.prepend(icon);
      p.icon = icon;
      p.iconKey = ik;
    }
    const mk = marksOf(item);
    if (mk !== p.marksKey) {
      for (const m of p.marks) m.remove();
      p.marks = mk ? harnessMarks(mk) : [];
      p.name.before(...p.marks);
      p.marksKey = mk;
    }
    const text = String(item.label ?? '');
    if (p.name.textContent !== text) p.name.textContent = text;
    const meta = item.meta ? String(item.meta) : '';
    if (meta && !p.meta) {
      p.meta = el('span', 'term-option-meta', '', doc);
      p.label.after(p.meta);
    } else if (!meta && p.meta) {
      p.meta.remove();
      p.meta = null;
    }
    if (p.meta && p.meta.textContent !== meta) p.meta.textContent = meta;
    const src = sourceOf(item);
    const sk = src?.key ?? '';
    if (sk !== p.sourceKey) {
      p.source?.remove();
      p.source = src ? sourceButton(src) : null;
      if (p.source) b.append(p.source);
      p.sourceKey = sk;
    }
  }

  // Rows drawn last time, by what they show: a keystroke or a scroll that
  // leaves a row in sight moves it rather than making it again, since making
  // and laying out fresh rows is most of what a keystroke costs the web view.
  let drawnRows = new Map(); // signature → row element
  let drawnGroups = new Map(); // group label → header element
  const drawnIndex = new WeakMap(); // row element → index of the item it shows

  /** Where the menu goes: under the "@", inside the form. Reads only. */
  function placement() {
    const formBox = bar.form.getBoundingClientRect();
    const formW = formBox.width;
    const w = Math.min(MENU_MAX_PX, formW - 8);
    const pt = safely('@-menu: caret', () => caretOf(formBox), { x: 0, bottom: 0 });
    const left = Math.min(Math.max(pt.x, 0), Math.max(0, formW - w - 4));
    return { width: `${w}px`, left: `${Math.round(left)}px`, top: `${Math.round(Math.max(0, pt.bottom + 2))}px` };
  }

  // Typing after the "@" leaves it where it was: the copy of the prompt that
  // finds it is made again only when the text before it or the prompt moved.
  let caretKept = { key: null, pt: null };

  function caretOf(formBox) {
    const p = prompt.getBoundingClientRect();
    const key = [
      state.start,
      prompt.value.slice(0, state.start),
      p.left - formBox.left,
      p.top - formBox.top,
      p.width,
      prompt.scrollLeft,
      prompt.scrollTop,
      win.getComputedStyle(prompt).font,
    ].join('\u0000');
    if (caretKept.key !== key) caretKept = { key, pt: caretPoint(prompt, bar.form, state.start, doc, win) };
    return caretKept.pt;
  }

  function setStyle(k, v) {
    if (menu.style[k] !== v) menu.style[k] = v;
  }

  /** Entries (group headers and rows) with their offsets from the top of the list. */
  function layout(items) {
    if (layoutOf.items === items) return layoutOf;
    const entries = [];
    const rowAt = new Array(items.length);
    let y = 0;
    let category = null;
    if (items.note) {
      entries.push({ group: items.note, top: y });
      y += GROUP_PX;
    }
    items.forEach((item, i) => {
      if (item.category !== category) {
        category = item.category;
        entries.push({ group: category, top: y });
        y += GROUP_PX;
      }
      rowAt[i] = entries.length;
      entries.push({ index: i, top: y });
      y += ROW_PX;
    });
    layoutOf = { items, entries, rowAt, height: y };
    return layoutOf;
  }

  function viewHeight() {
    const h = menu.clientHeight;
    return h > 0 ? h : MENU_MAX_PX;
  }

  /** The first entry whose bottom lies below `y`. */
  function entryAt(entries, y) {
    let lo = 0;
    let hi = entries.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const e = entries[mid];
      if (e.top + (e.group === undefined ? ROW_PX : GROUP_PX) <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /**
   * Draws the entries in sight (and a few beyond) of the list scrolled to
   * `scrollTop`, with pads standing for the rest. The menu is never taller
   * than MENU_MAX_PX, so that much is drawn without asking the web view.
   */
  function draw(scrollTop) {
    const { entries, height } = layout(state.items);
    const top = scrollTop - MENU_PAD_PX;
    const first = Math.max(0, entryAt(entries, top) - OVERSCAN_ROWS);
    const last = Math.min(entries.length - 1, entryAt(entries, top + MENU_MAX_PX) + OVERSCAN_ROWS);
    const sigs = [];
    for (let k = first; k <= last; k += 1) {
      const e = entries[k];
      sigs.push(e.group !== undefined ? null : signature(state.items[e.index]));
    }
    // Rows and headers no longer in sight are made to show the new ones, in
    // the order they stand, so that the menu's children mostly keep theirs.
    const wanted = new Set(sigs);
    for (let k = first; k <= last; k += 1) if (entries[k].group !== undefined) wanted.add(entries[k].group);
    const spareRows = [];
    for (const [sig, b] of drawnRows) if (!wanted.has(sig)) spareRows.push(b);
    const spareGroups = [];
    for (const [label, g] of drawnGroups) if (!wanted.has(label)) spareGroups.push(g);
    const nodes = [padTop];
    const rows = new Map();
    const groups = new Map();
    for (let k = first; k <= last; k += 1) {
      const e = entries[k];
      if (e.group !== undefined) {
        let g = drawnGroups.get(e.group);
        if (g) drawnGroups.delete(e.group);
        else if ((g = spareGroups.shift())) g.textContent = e.group;
        else g = el('div', 'term-option-group', e.group, doc);
        groups.set(e.group, g);
        nodes.push(g);
        continue;
      }
      const item = state.items[e.index];
      const sig = sigs[k - first];
      let b = drawnRows.get(sig);
      if (b) drawnRows.delete(sig);
      else if ((b = spareRows.shift())) fill(b, item);
      else b = row(item);
      if (!rows.has(sig)) rows.set(sig, b);
      drawnIndex.set(b, e.index);
      markActive(b, e.index === state.index);
      nodes.push(b);
    }
    nodes.push(padBottom);
    drawnRows = rows;
    drawnGroups = groups;
    const end = last + 1 < entries.length ? entries[last + 1].top : height;
    setHeight(padTop, entries[first].top);
    setHeight(padBottom, height - end);
    // Only what changed is touched: a row already in its place stays there
    // (taking every row out and back would lay them all out again).
    const now = menu.childNodes;
    for (let k = 0; k < nodes.length; k += 1) {
      if (now[k] !== nodes[k]) menu.insertBefore(nodes[k], now[k] ?? null);
    }
    while (now.length > nodes.length) menu.lastChild.remove();
  }

  function setHeight(node, px) {
    const h = `${px}px`;
    if (node.style.height !== h) node.style.height = h;
  }

  function forgetDrawn() {
    drawnRows = new Map();
    drawnGroups = new Map();
  }

  /**
   * Scrolls so the highlighted row (and its group header, when it opens a
   * group) is in sight of a menu `h` tall scrolled to `pos`; gives the new place.
   */
  function reveal(pos, h) {
    const { entries, rowAt } = layout(state.items);
    const at = rowAt[state.index];
    if (at === undefined) return pos;
    const above = at > 0 && entries[at - 1].group !== undefined ? entries[at - 1].top : entries[at].top;
    const bottom = entries[at].top + ROW_PX + 2 * MENU_PAD_PX;
    let to = pos;
    if (above < pos) to = above;
    else if (bottom > pos + h) to = bottom - h;
    if (to !== pos) menu.scrollTop = to;
    return to;
  }

  function render(scroll) {
    if (!state || state.items.length === 0) {
      menu.hidden = true;
      menu.replaceChildren();
      forgetDrawn();
      return;
    }
    // What is read from the page is read before anything is written: a read
    // after a write would make the web view lay the page out once more
    // within the same keystroke.
    const keep = menu.scrollTop;
    const h = scroll ? viewHeight() : 0;
    const wasHidden = menu.hidden;
    const where = placement();
    menu.hidden = false;
    if (wasHidden) {
      // Pads of the right size first, so the kept scroll position can hold.
      padTop.style.height = '0px';
      padBottom.style.height = `${layout(state.items).height}px`;
      menu.replaceChildren(padTop, padBottom);
      menu.scrollTop = keep;
    }
    setStyle('width', where.width);
    setStyle('left', where.left);
    setStyle('top', where.top);
    draw(scroll ? reveal(keep, h) : keep);
  }

  /** Scrolls the menu to show item `k` (for other parts and tests). */
  function scrollToItem(k) {
    if (!state || k < 0 || k >= state.items.length) return;
    const { entries, rowAt } = layout(state.items);
    menu.scrollTop = entries[rowAt[k]].top;
    draw(menu.scrollTop);
  }

  // ---- Picking ----

  function setPrompt(text, caret) {
    prompt.value = text;
    safely('@-menu: caret', () => prompt.setSelectionRange(caret, caret));
  }

  function pick(k) {
    if (!state) return;
    const item = state.items[k];
    if (!item || item.disabled) return;
    if (item.kind === 'pack') {
      expansion.set(item.packKey, !item.expanded);
      state.index = k;
      state.items = build(state.query);
      render(false);
      bar.focusPrompt();
      return;
    }
    if (item.kind === 'discover') {
      send('open-marketplace', { url: item.url });
      close();
      bar.focusPrompt();
      return;
    }
    const caretAt = prompt.selectionEnd;
    const r = prompt.value.slice(0, state.start);
    const a = prompt.value.slice(caretAt);
    close();
    if (item.kind === 'new-agent') {
      setPrompt(r + a, r.length);
      bar.layout();
      bar.newOpenclawAgent?.();
      return;
    }
    if (item.kind === 'reference' && item.handle) {
      bar.openclawAgent?.({ handle: item.handle, name: item.label, prompt: (r + a).trim(), face: item.face });
      return;
    }
    if (item.kind === 'reference' && item.dir) {
      selectSeat(bar, item.item);
      setPrompt(r + a, r.length);
      bar.render();
      bar.layout();
      bar.focusPrompt();
      setPrompt(prompt.value, r.length);
      return;
    }
    if (item.kind === 'reference') {
      if (item.refType === 'agent') {
        const current = bar.selectedHarness()?.id ?? HARNESSES[0].id;
        const idx = harnessForItem(item.item, current, (id) => detection.usable(id));
        if (idx >= 0) bar.selectHarness(HARNESSES[idx].id);
      }
      const text = `${r}@${item.token} `;
      setPrompt(text + a, text.length);
      bar.render();
      bar.layout();
      bar.focusPrompt();
      return;
    }
    // A folder, "Choose folder..." or a harness.
    setPrompt(r + a, r.length);
    if (item.kind === 'folder') {
      if (item.folder.choose) {
        bar.openFolderDialog();
        return;
      }
      bar.selectFolderPath(item.folder.path);
    } else if (item.kind === 'agent') {
      if (!detection.usable(item.harness.id)) {
        bar.startInstall(item.harness);
        return;
      }
      bar.selectHarness(item.harness.id);
    }
    bar.render();
    bar.layout();
    bar.focusPrompt();
    setPrompt(prompt.value, r.length);
  }

  function key(e) {
    if (!state || state.items.length === 0) return false;
    const n = state.items.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      state.index = (state.index + (e.key === 'ArrowDown' ? 1 : -1) + n) % n;
      render(true);
      return true;
    }
    if ((e.key === 'Enter' && !e.shiftKey) || e.key === 'Tab') {
      e.preventDefault();
      pick(state.index);
      return true;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
      return true;
    }
    return false;
  }

  return {
    el: menu,
    open: () => !!state && state.items.length > 0,
    key,
    input,
    blur: () => close(),
    close,
    /** For tests and other parts: the items now listed. */
    items: () => (state ? [...state.items] : []),
    scrollToItem,
    dispose() {
      disposed = true;
      close();
    },
  };
}

const SAME_KEYS = ['kind', 'category', 'label', 'meta', 'title', 'expanded', 'child', 'disabled', 'needsInstall', 'notReady', 'token', 'path', 'face', 'born', 'url', 'packKey'];

/**
 * What a row shows and does, as one text: two items with the same signature
 * draw the same row (the highlight aside).
 */
function signature(item) {
  let sig = '';
  for (const k of SAME_KEYS) sig += `${item[k] ?? ''}\u0000`;
  return `${sig}${item.harness?.id ?? item.harness ?? ''}\u0000${item.refType ?? ''}\u0000${item.folder?.path ?? item.folder ?? ''}\u0000${item.folder?.choose ? 1 : 0}\u0000${item.dir ?? ''}`;
}

/** Whether two lists of items would draw the same rows. */
function sameItems(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (signature(a[i]) !== signature(b[i])) return false;
  return true;
}
