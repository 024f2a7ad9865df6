// Staff seats in the compose bar: the strip of portrait buttons after "Ask",
// the seat menu on the selected seat (harness, the entries other features add,
// Edit Name, Open Folder), the "New" button with its picker of starter prompts,
// the creation of a seat and its first launch, and the portraits' cache.

import { dismissOnOutside } from '../shell/dismiss.js';
import { el } from '../shell/dom.js';
import { report, safely } from '../shell/safely.js';
import { hideTooltip } from '../shell/tooltip.js';
import { closeHarnessMenu, openHarnessMenu } from '../shared/harness-menu.js';
import { HARNESSES, harnessById, logoElement } from '../shared/harness.js';
import { lineIcon } from '../shared/logos.js';
import { normaliseItem } from './catalogue.js';
import { faceElement } from '../shell/character-faces.js';
import { SEAT_HARNESS_CHOICES, seatPlan } from './seat-prefs.js';

export const STAFF_TEMPLATES = Object.freeze(
  [
    ['🫥', 'Custom', 'Start blank, no framing', 'hey'],
    ['💬', 'Companion', 'Check in and talk things through', "I'd like a companion to check in with and talk things through with regularly."],
    ['🧘', 'Meditation Coach', 'Build a daily meditation practice', 'I want a meditation coach to help me build a daily practice.'],
    ['🗣️', 'Language Tutor', 'Practice and learn a language', 'I want a language tutor to help me practice and learn a new language.'],
    ['🧾', 'Tax Helper', 'Untangle and organize your taxes', 'I want help understanding and organizing my taxes.'],
    ['💰', 'Wealth Agent', 'Track your finances and investments', 'I want an agent to help me track and think through my finances and investments.'],
    ['🏃', 'Health Coach', 'Better habits, fitness and sleep', 'I want a health coach to help me build better habits around fitness and sleep.'],
    ['🛍️', 'Shopping Agent', 'Find, compare, and track things to buy', 'I want a shopping agent to help me find, compare, and track things I want to buy.'],
    ['🪞', 'Personal Brand Agent', 'Shape how you show up publicly', 'I want a personal brand agent to help me shape and grow how I show up publicly.'],
    ['🙏', 'Faith Companion', 'Talk to God, however you picture them', "I'd like to talk to God, however I picture them — as Jesus or as the Buddha, say — the way I would talk to a father or a priest."],
    ['🪨', 'Obsidian Agent', 'Organize and connect your Obsidian notes', 'I want an agent to help me organize and connect notes in my Obsidian vault.'],
  ].map(([icon, label, description, prompt]) => Object.freeze({ icon, label, description, prompt })),
);

/** The record a compose bar keeps of its selected seat. */
export function seatRecord(item) {
  return { name: item.name, dir: item.dir, scope: item.scope, characterBody: item.characterBody, face: item.face };
}

/** Seats of a folder's catalogue, then the global ones it lacks, oldest first. */
export function stripSeats(catalogue, folder) {
  const own = catalogue.items(folder).filter((i) => i.type === 'agent' && i.dir);
  const dirs = new Set(own.map((i) => i.dir));
  const global = catalogue.items('').filter((i) => i.type === 'agent' && i.dir && !dirs.has(i.dir));
  return [...own, ...global]
    .map((item, i) => ({ item, i }))
    .sort((a, b) => a.item.createdMs - b.item.createdMs || a.i - b.i)
    .map((e) => e.item);
}

/**
 * Portraits of seats as data URLs, one cache per page: null means the seat has
 * no readable portrait. Requests for one seat share one answer.
 */
export function createAvatarCache({ emit }) {
  const cache = new Map();
  const waiters = new Map();
  const listeners = new Set();

  function fetch(dir, cb) {
    if (cache.has(dir)) {
      safely('avatars: callback', () => cb(cache.get(dir)));
      return;
    }
    const first = !waiters.has(dir);
    if (first) waiters.set(dir, new Set());
    waiters.get(dir).add(cb);
    if (!first) return;
    const failed = (err) => {
      report('avatars: emit seat-avatar-content', err);
      waiters.delete(dir);
    };
    try {
      Promise.resolve(emit('seat-avatar-content', { dir })).catch(failed);
    } catch (err) {
      failed(err);
    }
  }

  function onResult(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (typeof p.dir !== 'string') return;
    const url = typeof p.base64 === 'string' ? `data:image/png;base64,${p.base64}` : null;
    cache.set(p.dir, url);
    const list = waiters.get(p.dir) ?? new Set();
    waiters.delete(p.dir);
    for (const cb of list) safely('avatars: callback', () => cb(url));
  }

  return {
    fetch,
    onResult,
    /** undefined: not known yet; null: no portrait; else its data URL. */
    get: (dir) => cache.get(dir),
    /** A new portrait (the avatar editor saved one): every view draws it. */
    set(dir, url) {
      cache.set(dir, typeof url === 'string' ? url : null);
      for (const fn of [...listeners]) safely('avatars: listener', () => fn(dir));
    },
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

/**
 * The seats of every compose bar; one per page.
 * @param {object} o
 * @param {object} o.catalogue
 * @param {object} o.avatars   the portrait cache
 * @param {object} o.prefs   seat harness preferences
 * @param {object} o.apps   the seat apps (apps.js)
 * @param {Function} o.emit   bridge emit (a promise)
 * @param {Function} o.invoke   bridge invoke (a promise)
 * @param {Function} [o.closeOverlays]   closes other features' overlays (the tools modal)
 *                                        when the seat menu opens
 */
export function createSeats({ catalogue, avatars, prefs, apps, emit, invoke, closeOverlays = () => {} }) {
  /** The live compose bars: bar → state */
  const bars = new Map();
  const seatListeners = new Set();
  const menuProviders = [];
  let picker = null;

  function seatChanged(st) {
    const seat = st.selected ? { ...st.selected } : null;
    for (const fn of [...seatListeners]) safely('seats: seat listener', () => fn(seat, st.bar));
  }

  function select(st, item) {
    st.selected = item ? seatRecord(item) : null;
    seatChanged(st);
  }

  // ---- Portraits ----

  function avatarElement(item, doc) {
    const face = () => faceElement(item.name, 'term-char-face', item.face, doc);
    const cached = avatars.get(item.dir);
    if (!item.avatar || cached === null) return face();
    const img = doc.createElement('img');
    img.className = 'term-char-face term-char-avatar';
    img.alt = '';
    img.decoding = 'async';
    img.draggable = false;
    img.addEventListener('error', () => img.replaceWith(face()));
    if (typeof cached === 'string') {
      img.src = cached;
    } else {
      avatars.fetch(item.dir, (url) => {
        if (typeof url === 'string') img.src = url;
        else img.replaceWith(face());
      });
    }
    return img;
  }

  // ---- Rename, everywhere ----

  function rename(dir, name) {
    catalogue.updateSeat(dir, { name, born: name !== 'Unnamed' });
    for (const st of bars.values()) {
      if (st.selected?.dir !== dir) continue;
      st.selected = { ...st.selected, name };
      seatChanged(st);
      st.bar.render();
    }
  }

  // ---- The seat menu ----

  function option(doc, label, run) {
    const b = el('button', 'term-seat-harness-option', '', doc);
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.append(el('span', '', label, doc));
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      run();
    });
    return b;
  }

  function divider(doc) {
    const d = el('div', 'term-seat-harness-divider', '', doc);
    d.setAttribute('role', 'separator');
    return d;
  }

  function editNameOption(doc, seat, close, refused = () => {}) {
    const opt = el('div', 'term-seat-harness-option term-seat-harness-edit-name', 'Edit Name', doc);
    opt.setAttribute('role', 'menuitem');
    opt.tabIndex = 0;
    let input = null;
    const restore = () => {
      input = null;
      opt.textContent = 'Edit Name';
    };
    opt.addEventListener('click', (e) => {
      e.stopPropagation();
      if (input) return;
      input = el('input', 'term-seat-harness-name-input', '', doc);
      input.type = 'text';
      input.value = seat.name;
      input.setAttribute('aria-label', 'Seat name');
      input.spellcheck = false;
      const field = input;
      field.addEventListener('click', (ev) => ev.stopPropagation());
      field.addEventListener('mousedown', (ev) => ev.stopPropagation());
      field.addEventListener('keydown', (ev) => {
        ev.stopPropagation();
        if (ev.key !== 'Enter') return;
        ev.preventDefault();
        const name = field.value.trim();
        if (name === '' || name === seat.name) {
          restore();
          return;
        }
        field.disabled = true;
        Promise.resolve()
          .then(() => invoke('set_seat_name', { dir: seat.dir, name }))
          .then(
            () => {
              rename(seat.dir, name);
              close();
            },
            (err) => {
              report('seats: set_seat_name', err);
              if (input === field) restore();
              refused(typeof err === 'string' && err !== '' ? err : String(err?.message ?? err ?? ''));
            },
          );
      });
      opt.replaceChildren(field);
      field.focus();
      field.select();
    });
    return opt;
  }

  function openSeatMenu(st, badge, item) {
    closePicker();
    safely('seats: close other overlays', closeOverlays);
    const doc = badge.ownerDocument;
    const win = doc.defaultView;
    const seat = { ...item };
    openHarnessMenu({
      anchor: badge,
      choices: SEAT_HARNESS_CHOICES,
      current: prefs.get(seat.dir),
      doc,
      win,
      onChoose: (id) => {
        prefs.set(seat.dir, id);
        st.bar.render();
      },
      extend: (menu, close) => {
        // Each feature's entries form a group; a divider goes before every
        // group, so the harness choices and the groups stand apart.
        let grouped = false;
        for (const provide of menuProviders) {
          const entries = safely('seats: menu entries', () => provide({ ...seat }, badge), null);
          const group = [];
          for (const entry of Array.isArray(entries) ? entries : []) {
            if (entry === 'divider') {
              if (group.length > 0 && group.at(-1) !== 'divider') group.push('divider');
            } else if (entry && typeof entry.label === 'string' && typeof entry.run === 'function') {
              group.push(entry);
            }
          }
          if (group.at(-1) === 'divider') group.pop();
          if (group.length === 0) continue;
          grouped = true;
          menu.append(divider(doc));
          for (const entry of group) {
            if (entry === 'divider') {
              menu.append(divider(doc));
              continue;
            }
            // The menu closes first: the entry may open a modal of its own.
            menu.append(
              option(doc, entry.label, () => {
                close();
                safely(`seats: ${entry.label}`, () => entry.run({ ...seat }, badge));
              }),
            );
          }
        }
        if (!grouped) menu.append(divider(doc));
        menu.append(editNameOption(doc, seat, close, (why) => notice(st, `Couldn't rename the agent: ${why || 'no reason was given'}`)));
        menu.append(
          option(doc, 'Open Folder', () => {
            close();
            Promise.resolve()
              .then(() => invoke('opener:open_path', { path: seat.dir }))
              .catch((err) => report('seats: open the folder', err));
          }),
        );
      },
    });
  }

  // ---- The templates picker ----

  function closePicker() {
    const p = picker;
    picker = null;
    p?.close();
  }

  function openPicker(st, opener) {
    closePicker();
    // The button's tooltip would otherwise come up over the picker's title.
    const restoreTooltip = hideTooltip(opener);
    closeHarnessMenu();
    const doc = st.bar.form.ownerDocument;
    const win = doc.defaultView;
    const host = st.bar.form.closest('.term-card') ?? doc.body;
    const backdrop = el('div', 'term-staff-template-backdrop', '', doc);
    const panel = el('div', 'term-staff-template-menu', '', doc);
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Meet your next agent');
    const grid = el('div', 'term-staff-template-grid', '', doc);
    for (const t of STAFF_TEMPLATES) {
      const card = el('button', 'term-staff-template-card', '', doc);
      card.type = 'button';
      const icon = el('span', 'term-staff-template-icon', t.icon, doc);
      icon.setAttribute('aria-hidden', 'true');
      card.append(icon, el('span', 'term-staff-template-name', t.label, doc), el('span', 'term-staff-template-desc', t.description, doc));
      card.addEventListener('click', () => {
        closePicker();
        startCreation(st, t.prompt);
      });
      grid.append(card);
    }
    panel.append(el('div', 'term-staff-template-title', 'Meet your next agent', doc), grid);
    host.append(backdrop, panel);
    const disarm = dismissOnOutside(panel, closePicker, { doc, win, escape: 'stop' });
    picker = {
      st,
      close() {
        disarm();
        backdrop.remove();
        panel.remove();
        restoreTooltip();
      },
    };
  }

  // ---- Creation ----

  /**
   * A short line in the compose bar saying why something about seats did not
   * happen; empty text takes it away.
   */
  function notice(st, text) {
    const form = st.bar.form;
    let line = form?.querySelector?.(':scope > .term-seat-notice');
    if (!text) {
      line?.remove();
      return;
    }
    if (!line) {
      line = el('div', 'term-seat-notice', '', form.ownerDocument);
      line.setAttribute('role', 'status');
      const row = form.querySelector(':scope > .term-agent-seg');
      if (row) row.after(line);
      else form.prepend(line);
    }
    line.textContent = text;
    line.title = text;
  }

  function startCreation(st, starter) {
    if (st.creating) return;
    st.creating = true;
    st.starter = starter;
    notice(st, '');
    st.bar.render();
    const failed = (err) => {
      report('seats: emit staff-agent-create', err);
      st.creating = false;
      st.starter = '';
      notice(st, "Couldn't create the agent: the panel could not ask for it");
      st.bar.render();
    };
    try {
      Promise.resolve(emit('staff-agent-create', {})).catch(failed);
    } catch (err) {
      failed(err);
    }
  }

  function onCreated(payload) {
    const creators = [];
    for (const st of bars.values()) {
      if (st.creating) creators.push([st, st.starter]);
      st.creating = false;
      st.starter = '';
    }
    const item = payload && typeof payload === 'object' && typeof payload.dir === 'string' ? normaliseItem(payload) : null;
    if (item) catalogue.putSeat(item);
    catalogue.clearRequests();
    catalogue.request('');
    for (const [st, starter] of creators) {
      if (!item) {
        // No seat: say why, and leave the starter prompt in the field for the
        // user to send without a seat or to try again.
        const why = payload && typeof payload.error === 'string' && payload.error !== '' ? payload.error : 'no reason was given';
        notice(st, `Couldn't create the agent: ${why}`);
        st.bar.render();
        if (starter) {
          st.bar.prompt.value = starter;
          st.bar.layout();
        }
        st.bar.inputMode();
        continue;
      }
      notice(st, '');
      select(st, item);
      st.bar.render();
      if (starter) {
        st.bar.prompt.value = starter;
        st.bar.layout();
        st.bar.launch();
      } else {
        st.bar.inputMode();
      }
    }
  }

  // ---- The strip ----

  function seatButton(st, item, doc) {
    const active = st.selected?.dir === item.dir;
    const b = el('button', 'term-context-seg term-agent-seat', '', doc);
    b.type = 'button';
    b.classList.toggle('is-active', active);
    b.classList.toggle('is-empty', !item.born);
    b.setAttribute('aria-pressed', String(active));
    b.title = item.born ? item.name : `Meet ${item.name}`;
    b.setAttribute('aria-label', item.born ? `Agent: ${item.name}` : `Meet ${item.name}`);
    b.dataset.seatDir = item.dir;
    b.append(avatarElement(item, doc));
    if (active) {
      const h = harnessById(prefs.get(item.dir)) ?? HARNESSES[0];
      const badge = el('span', 'term-seat-harness-badge', '', doc);
      badge.setAttribute('role', 'button');
      badge.title = `${item.name}: seat options (harness: ${h.label})`;
      badge.setAttribute('aria-label', `${item.name} seat options, harness: ${h.label}`);
      badge.append(logoElement(h, doc));
      badge.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openSeatMenu(st, badge, item);
      });
      b.append(badge);
    }
    b.append(el('span', 'term-agent-seat-label', item.name, doc));
    b.addEventListener('click', () => {
      select(st, item);
      st.bar.inputMode();
    });
    b.addEventListener('contextmenu', (e) => e.preventDefault());
    return b;
  }

  function newButton(st, doc) {
    const b = el('button', 'term-context-seg term-agent-seat term-agent-add', '', doc);
    b.type = 'button';
    const busy = st.creating;
    b.classList.toggle('is-busy', busy);
    b.disabled = busy;
    b.title = busy ? 'Creating…' : 'New agent';
    b.setAttribute('aria-label', busy ? 'Creating new agent' : 'New agent');
    const mark = el('span', 'term-agent-add-mark', '', doc);
    mark.setAttribute('aria-hidden', 'true');
    mark.append(lineIcon('plus', '', doc));
    const spin = el('span', 'term-agent-add-spin', '', doc);
    spin.setAttribute('aria-hidden', 'true');
    b.append(mark, spin, el('span', 'term-agent-seat-label', 'New', doc));
    b.addEventListener('click', () => openPicker(st, b));
    return b;
  }

  function seatsOf(st) {
    const folder = safely('seats: folder', () => st.bar.selectedFolder().path, '') ?? '';
    if (!catalogue.has('')) catalogue.request('');
    return stripSeats(catalogue, folder);
  }

  function stripKey(list) {
    return JSON.stringify(list.map((i) => [i.dir, i.name, i.born, i.avatar, i.face]));
  }

  /** The compose bar's seats slot. */
  function slot(bar) {
    const st = { bar, selected: null, creating: false, starter: '', key: '', offs: [], board: null };
    bars.set(bar, st);
    st.board = apps.boardApps(
      bar,
      () => st.selected,
      (seat) => harnessById(prefs.get(seat.dir))?.cmd ?? '',
    );
    st.offs.push(
      catalogue.onChange(() => {
        if (stripKey(seatsOf(st)) !== st.key) bar.render();
      }),
      avatars.onChange(() => bar.render()),
    );
    return {
      nodes() {
        const doc = bar.form.ownerDocument;
        const list = seatsOf(st);
        st.key = stripKey(list);
        return [...list.map((item) => seatButton(st, item, doc)), newButton(st, doc)];
      },
      selected: () => (st.selected ? { ...st.selected } : null),
      clear() {
        if (st.selected) select(st, null);
      },
      harness: (seat) => prefs.get(seat.dir),
      plan: (seat, harness, prompt) => seatPlan(seat, harness.id, prompt),
      launched: (session) => apps.requestList(session.seatDir),
      rendered: () => st.board.update(),
      dispose() {
        bars.delete(bar);
        for (const off of st.offs.splice(0)) safely('seats: unsubscribe', off);
        st.board.dispose();
        if (picker?.st === st) closePicker();
      },
    };
  }

  return {
    slot,
    onCreated,
    rename,
    /** Makes an item (a seat row of the @-menu) the bar's selected seat. */
    selectItem(bar, item) {
      const st = bars.get(bar);
      if (st) select(st, item);
    },
    selectedOf(bar) {
      const st = bars.get(bar);
      return st?.selected ? { ...st.selected } : null;
    },
    /** The bar of a session, when that session is a draft with its compose bar. */
    barOfSession(session) {
      for (const st of bars.values()) if (st.bar.session === session) return st.bar;
      return null;
    },
    onSeatChange(fn) {
      seatListeners.add(fn);
      return () => seatListeners.delete(fn);
    },
    /**
     * `fn(seat, anchor)` → [{label, run(seat, anchor)} or "divider"]: one group
     * of the seat menu, after the harness choices and the groups added before
     * it; `anchor` is the seat's badge the menu hangs from.
     */
    addMenuEntries(fn) {
      if (typeof fn === 'function') menuProviders.push(fn);
    },
    redrawAll() {
      for (const st of bars.values()) st.bar.render();
    },
  };
}
