// The page as this build assembles it: the shell, and every feature plugged
// into it through its folder's index.js. This is the only file that knows all
// the features; a new feature adds one import and one entry to FEATURES.
//
// ---- The slot contract ----
//
// A feature is a folder under ui/ whose index.js exports `plug(page)`. Each
// plug is called once, in FEATURES order, before the shell is mounted, and
// returns the feature's slots. A slot that two features both fill, or a slot
// name this contract does not know, stops the page at start-up.
//
// What `plug` receives, `page`:
//   page.bridge         { listen, emit, emitQuietly, invoke, subscriptions } (ui/shell/bridge.js),
//                       the one road to the back end; `subscriptions(label)` groups listeners
//                       that end together
//   page.shell()        the shell's operations once mounted, else null: requestBounds(), expand(),
//                       collapse(), switchView(view), openAndExpand(id?, options?),
//                       activateRowTarget(index), renderRail(), appFlags() → {version, terminal,
//                       board, panelOwner}, isExpanded(), view()
//   page.terminal()     the terminal panel once mounted, else null: pause, resume, newSession,
//                       startPrompt, activateSession, updateTrackedTasks, closeSession, sessions,
//                       and the further entries of ui/terminal/panel.js
//   page.feature(name)  another feature's public interface (its `api` slot), else null
//   page.webHost        the product web host, or '' when the build names none
// Features plug in one after another: ask page.shell(), page.terminal() and
// page.feature() when the answer is needed, not while plugging.
//
// What `plug` returns (every slot optional):
//   name            the feature's name (what page.feature finds it by)
//   api             its public interface for the other features
//   createGames     ({reelEl, hintEl}) → {catEl, pause, resume, onKey, setMood}: the games view
//                   (ui/games/index.js); without it the shell keeps a hidden cat          [one]
//   createTerminal  ({root, shell}, {board, slots}) → the terminal panel: the terminal view  [one]
//   board           the board's interface object handed to the terminal panel: enabled,
//                   render, capture, edit, cycle, addNote, synthesize, focusFirst
//                   (ui/board/index.js)                                                   [one]
//   terminalSlots   parts of the terminal panel and its compose bar, by name: seats, atMenu,
//                   composeBoard, onFolderSelected (ui/terminal/compose.js), tabs, avatarUrl,
//                   showSession, sessionClosed (ui/terminal/panel.js)           [one per name]
//   faces           the rail's faces, by name: character(name, face), agent(harnessId),
//                   modelIcon(model) (ui/shell/faces.js)                        [one per name]
//   railActivity    () → {rows, others}: the rail's activity rows and the tasks that set
//                   its mood (ui/shell/rail.js)                                           [one]
//   railActions     () → [{name, detail, label, icon(), run()}]: rows above "New terminal";
//                   every feature's rows, in FEATURES order                            [many]
//   mounted         (shell) → void: runs once the page is assembled, in FEATURES order [many]
// Each feature keeps its glue in its own folder; the shell, the terminal panel
// and the compose bar know only these slots.

import { emit, emitQuietly, invoke, listen, subscriptions } from './shell/bridge.js';
import { mountShell, setFaceProvider, watchShape } from './shell/index.js';
import { safely } from './shell/safely.js';
import { plug as update } from './update/index.js';
import { plug as tracking } from './tracking/index.js';
import { plug as terminal } from './terminal/index.js';
import { plug as roster } from './roster/index.js';
import { plug as tools } from './tools/index.js';
import { plug as avatar } from './avatar/index.js';
import { plug as board } from './board/index.js';
import { plug as games } from './games/index.js';

/** The features, in the order their slots are gathered (rail actions keep it). */
const FEATURES = [update, tracking, terminal, roster, tools, avatar, board, games];

/* global __QV_WEB_HOST__ */
// The product web host, or '' when the build names none.
export const WEB_HOST = typeof __QV_WEB_HOST__ === 'string' ? __QV_WEB_HOST__ : '';

const ONE = ['createGames', 'createTerminal', 'board', 'railActivity'];
const ONE_PER_NAME = ['terminalSlots', 'faces'];
const MANY = ['railActions', 'mounted'];
const KNOWN = new Set(['name', 'api', ...ONE, ...ONE_PER_NAME, ...MANY]);

/**
 * Gathers the slots the features returned, in their order. Throws when two
 * features fill the same slot, share a name, or fill a slot that is not part
 * of the contract.
 */
export function gatherSlots(list) {
  const slots = { apis: new Map(), terminalSlots: {}, faces: {}, railActions: [], mounted: [] };
  const owners = new Map();
  const claim = (slot, who) => {
    if (owners.has(slot)) throw new Error(`page: ${who} and ${owners.get(slot)} both fill the slot ${slot}`);
    owners.set(slot, who);
  };
  list.forEach((s, i) => {
    if (!s || typeof s !== 'object') return;
    const who = typeof s.name === 'string' && s.name !== '' ? s.name : `feature ${i + 1}`;
    for (const key of Object.keys(s)) {
      if (!KNOWN.has(key)) throw new Error(`page: ${who} fills the unknown slot ${key}`);
    }
    if (s.name !== undefined) {
      claim(`name ${who}`, who);
      slots.apis.set(who, s.api ?? null);
    }
    for (const key of ONE) {
      if (s[key] === undefined) continue;
      claim(key, who);
      slots[key] = s[key];
    }
    for (const key of ONE_PER_NAME) {
      for (const [name, value] of Object.entries(s[key] ?? {})) {
        claim(`${key}.${name}`, who);
        slots[key][name] = value;
      }
    }
    for (const key of MANY) {
      if (typeof s[key] === 'function') slots[key].push({ who, fn: s[key] });
    }
  });
  return slots;
}

/**
 * Mounts the page; `extra` adds or replaces shell options (test pages add rail
 * actions), and `extra.features` plugs further features after the page's own
 * (test pages reach a feature's api that way).
 */
export function startPage({ features = [], ...extra } = {}) {
  let shell = null;
  let panel = null;
  let apis = new Map();
  const page = {
    bridge: { listen, emit, emitQuietly, invoke, subscriptions },
    shell: () => shell,
    terminal: () => panel,
    feature: (name) => apis.get(name) ?? null,
    webHost: WEB_HOST,
  };
  const slots = gatherSlots([...FEATURES, ...features].map((plug) => plug(page)));
  apis = slots.apis;
  setFaceProvider(slots.faces);
  const plugged = { board: slots.board ?? null, slots: slots.terminalSlots };
  const railActions = ({ who, fn }) => {
    const rows = safely(`${who}: rail actions`, fn, null);
    return Array.isArray(rows) ? rows : [];
  };
  shell = mountShell({
    webHost: WEB_HOST,
    createGames: slots.createGames,
    createTerminal: slots.createTerminal && ((ctx) => (panel = slots.createTerminal(ctx, plugged))),
    railActions: () => slots.railActions.flatMap(railActions),
    railActivity: slots.railActivity,
    ...extra,
  });
  // What the page draws, for the window's shape where nothing composites.
  watchShape();
  for (const { who, fn } of slots.mounted) safely(`${who}: mounted`, () => fn(shell));
  return shell;
}
