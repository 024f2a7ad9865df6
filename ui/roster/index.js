// The roster on the page: the catalogue of what the agents have installed, the
// compose bar's @-menu, the staff seats with their menu and the "New" picker,
// seat portraits, and the seat apps in session tabs and on the compose board.
// Everything here plugs into the terminal panel and its compose bar through
// the slots of ui/page.js; other features reach it through `api`.

import { reported, report } from '../shell/safely.js';
import { storageOf } from '../shell/storage.js';
import { readLastCombo } from '../shared/storage.js';
import { createAppFrames } from './app-frames.js';
import { createSeatApps } from './apps.js';
import { createAtMenu } from './at-menu.js';
import {
  TYPES,
  TYPE_ORDER,
  compatibilityText,
  createCatalogue,
  groupLabel,
  harnessForItem,
  itemOrder,
  mentionToken,
} from './catalogue.js';
import { faceElement } from '../shell/character-faces.js';
import { MARKETPLACE_LINKS } from './marketplace.js';
import { createSeatPrefs } from './seat-prefs.js';
import { createAvatarCache, createSeats } from './seats.js';
import './roster.css';

/**
 * Builds the roster of one page.
 * @param {object} page   what ui/page.js hands a feature
 * @param {Window} [win]
 */
export function createRoster(page, win = window) {
  const { emit, listen, invoke, subscriptions } = page.bridge;
  const storage = storageOf(win);

  /** Emits and forgets: nothing here waits for an answer to an open request. */
  function send(name, payload) {
    const label = `roster: emit ${name}`;
    try {
      Promise.resolve(emit(name, payload)).catch(reported(label));
    } catch (err) {
      report(label, err);
    }
  }

  const catalogue = createCatalogue({ emit, listen });
  // The global catalogue's items by seat folder, for the terminal's lookups
  // (every publish asks for each seat session). Built again after a change;
  // heard first, so no listener that publishes reads it stale.
  let seatsByDir = null;
  catalogue.onChange(() => {
    seatsByDir = null;
  });
  function seatItem(dir) {
    if (seatsByDir === null) {
      seatsByDir = new Map();
      for (const item of catalogue.items('')) {
        if (item.dir && !seatsByDir.has(item.dir)) seatsByDir.set(item.dir, item);
      }
    }
    return seatsByDir.get(dir);
  }
  const avatars = createAvatarCache({ emit });
  const prefs = createSeatPrefs(storage);
  const frames = createAppFrames({
    send,
    storage,
    win,
    openUrl: (url) =>
      Promise.resolve()
        .then(() => invoke('opener:open_url', { url }))
        .catch(reported('roster: open an app link')),
  });
  const apps = createSeatApps({ send, frames, panel: page.terminal });
  const seats = createSeats({
    catalogue,
    avatars,
    prefs,
    apps,
    emit,
    invoke,
    closeOverlays: () => page.feature('tools')?.closeToolsModal?.(),
  });

  const subs = subscriptions('roster', { listen });
  const ready = Promise.all([
    catalogue.ready,
    subs.hear('seat-avatar-content-result', avatars.onResult),
    subs.hear('staff-agent-created', seats.onCreated),
    subs.hear('seat-files-list-result', apps.onList),
    subs.hear('seat-app-content-result', frames.onContent),
  ]);
  // The first answer is heard before the first question goes out.
  catalogue.ready.then(() => catalogue.request(readLastCombo(storage).path));
  win.addEventListener('focus', () => {
    catalogue.clearRequests();
    catalogue.request('');
  });
  avatars.onChange(() => page.terminal()?.publish?.());
  // A renamed seat, or one the reloaded page learns again, retitles its sessions.
  catalogue.onChange(() => page.terminal()?.publish?.());

  function activeBar() {
    const t = page.terminal();
    const id = t?.activeId?.();
    const s = id ? t.session(id) : null;
    return s ? seats.barOfSession(s) : null;
  }

  const api = {
    // The catalogue.
    requestCatalogue: (folder = '') => catalogue.request(folder),
    clearRequests: () => catalogue.clearRequests(),
    catalogueItems: (folder = '') => catalogue.items(folder),
    roster: (folder = '') => catalogue.roster(folder),
    putSeat: (item) => catalogue.putSeat(item),
    onCatalogue: (fn) => catalogue.onChange(fn),
    /** `fn(item)` hears every item of every answer (the tool sync acts on seats). */
    onCatalogueItem: (fn) => catalogue.onItem(fn),
    mentionToken,
    groupLabel,
    compatibilityText,
    harnessForItem,
    itemOrder,
    types: TYPES,
    typeOrder: TYPE_ORDER,
    marketplaceLinks: MARKETPLACE_LINKS,
    // Seats.
    /** The selected seat of a compose bar (default: the active draft's) as {name, dir, scope, characterBody, face}, or null. */
    selectedSeat: (bar) => {
      const b = bar ?? activeBar();
      return b ? seats.selectedOf(b) : null;
    },
    /** `fn(seat or null, bar)` after a compose bar's selected seat changes; gives the unsubscribe. */
    onSeatChange: (fn) => seats.onSeatChange(fn),
    /**
     * Adds a group of entries to the seat menu, between the harness choices
     * and "Edit Name", after the groups added before it (a divider precedes
     * each group): `fn(seat, anchor)` → [{label, run(seat, anchor)} or
     * "divider"], `anchor` being the seat's badge. The menu closes before
     * `run` is called. ("Edit Tools", then "Edit Avatar".)
     */
    addSeatMenuEntries: (fn) => seats.addMenuEntries(fn),
    seatHarness: (dir) => prefs.get(dir),
    /** The seat's portrait as a data URL, or null; `cb` is called once it is known. */
    seatAvatar: (dir, cb) => avatars.fetch(dir, cb),
    /** A newly saved portrait: every cached copy and every view shows it. */
    setSeatAvatar(dir, dataUrl) {
      avatars.set(dir, dataUrl);
      catalogue.updateSeat(dir, { avatar: typeof dataUrl === 'string' });
    },
    onAvatarChange: (fn) => avatars.onChange(fn),
    // Apps.
    requestApps: (dir, cb) => apps.requestList(dir, cb),
    ready,
  };

  const terminalSlots = {
    seats: (bar) => seats.slot(bar),
    atMenu: (bar) => createAtMenu(bar, { catalogue, send, selectSeat: (b, item) => seats.selectItem(b, item) }),
    onFolderSelected: (path) => catalogue.request(path),
    tabs: (ctx) => apps.tabs(ctx),
    showSession: (s) => apps.showSession(s),
    sessionClosed: (s) => apps.sessionClosed(s),
    seatInfo(dir) {
      const item = seatItem(dir);
      return item ? { name: item.name, face: typeof item.face === 'string' ? item.face : '' } : null;
    },
    avatarUrl(dir) {
      const url = avatars.get(dir);
      if (typeof url === 'string') return url;
      if (url === undefined) {
        avatars.fetch(dir, (got) => {
          if (typeof got === 'string') page.terminal()?.publish?.();
        });
      }
      return '';
    },
  };

  return { api, terminalSlots, catalogue, seats, apps, frames, avatars };
}

/** The roster's slots (the contract is at the top of ui/page.js). */
export function plug(page) {
  const roster = createRoster(page);
  return {
    name: 'roster',
    api: roster.api,
    terminalSlots: roster.terminalSlots,
    faces: { character: (name, face) => faceElement(name, 'rail-face-emoji', face) },
  };
}
