// The compose bar's state without its elements: the folder list, which folder
// is chosen and which one is highlighted, who runs (the Ask harness or Shell;
// a selected seat is the seats slot's), whether the prompt or the folder list
// has the keys, the hint's next example, and what a launch hands the
// session. compose.js draws it and turns the user's keys and clicks into it.

import { HARNESSES, harnessByCmd, harnessById } from '../shared/harness.js';
import { lastSegment } from '../shell/text.js';

export const HINT_EXAMPLES = Object.freeze(['@skills', '@folders', '@agents']);

/**
 * @param {object} o
 * @param {() => {label, path}[]} o.folders   the panel's folder list ("No project" first)
 * @param {{path: string, cmd: string}} o.last   the folder and command of the last launch
 */
export function createComposeState({ folders, last }) {
  // The last launch's folder stays on offer even when it is not saved.
  const extraFolder = last.path && !folders().some((f) => f.path === last.path)
    ? { label: lastSegment(last.path), path: last.path }
    : null;
  let selectedPath = last.path;
  let highlight = 0;
  let harnessId = harnessByCmd(last.cmd)?.id ?? HARNESSES[0].id;
  let askId = last.cmd === 'claude' || last.cmd === 'codex' ? last.cmd : 'claude';
  let mode = 'input';
  let launched = false;
  let hintIndex = 0;

  function folderList() {
    const list = folders().map((f) => ({ ...f }));
    if (extraFolder && !list.some((f) => f.path === extraFolder.path)) list.push({ ...extraFolder });
    return list;
  }

  function selectedIndex(list = folderList()) {
    const i = list.findIndex((f) => f.path === selectedPath);
    return i >= 0 ? i : 0;
  }

  function selectedFolder() {
    const list = folderList();
    return list[selectedIndex(list)];
  }

  highlight = selectedIndex();

  return {
    folderList,
    selectedIndex,
    selectedFolder,
    /** 'input' (the prompt has the keys) or 'folder' (the folder list is open). */
    mode: () => mode,
    /** Opening the folder list highlights the chosen folder. */
    setMode(next) {
      const changed = mode !== next;
      mode = next;
      if (next === 'folder' && changed) highlight = selectedIndex();
    },
    highlight: () => highlight,
    setHighlight(i) {
      highlight = i;
    },
    /** Chooses the i-th folder of the list; gives it, or null past the end. */
    selectFolder(i) {
      const entry = folderList()[i];
      if (!entry) return null;
      selectedPath = entry.path;
      highlight = i;
      return entry;
    },
    /**
     * Moves the highlight through the folders and "Choose folder..." after
     * them, wrapping around; true when it lands on "Choose folder...".
     */
    moveHighlight(step) {
      const n = folderList().length + 1;
      highlight = (((highlight + step) % n) + n) % n;
      return highlight === n - 1;
    },
    harnessId: () => harnessId,
    askId: () => askId,
    selectHarness(id) {
      if (harnessById(id)) harnessId = id;
    },
    /** The Ask badge's choice: Ask runs it from now on. */
    chooseAsk(id) {
      askId = id;
      harnessId = id;
    },
    useAsk() {
      harnessId = askId;
    },
    useShell() {
      harnessId = 'shell';
    },
    /** The hint's examples, one after the other, round and round. */
    nextExample() {
      const example = HINT_EXAMPLES[hintIndex % HINT_EXAMPLES.length];
      hintIndex += 1;
      return example;
    },
    launched: () => launched,
    /** A launch has begun: the bar launches only once. */
    launching() {
      launched = true;
    },
    /** The harness a launch runs: a seat's own (by id), else the bar's choice; Claude Code for an unknown id. */
    harnessToRun(seat, seatHarnessId) {
      return (seat ? harnessById(seatHarnessId) : harnessById(harnessId)) ?? HARNESSES[0];
    },
    /**
     * What a launch hands on: what the session takes (`fields`),
     * the folder and command the next bar starts from (`combo`) and the
     * suffix of the session's name.
     * @param {{seat: object|null, harness: object, plan: object|null, text: string}} l
     *   plan: where and with what a seat runs ({folderPath, agentArgs})
     */
    launchFields({ seat, harness, plan, text }) {
      const folder = selectedFolder();
      const fields = {
        folderPath: seat ? (typeof plan.folderPath === 'string' ? plan.folderPath : '') : folder.path,
        agentCmd: harness.cmd,
        prompt: text,
      };
      if (seat) {
        fields.character = typeof seat.name === 'string' ? seat.name : '';
        fields.characterFace = typeof seat.face === 'string' ? seat.face : '';
        fields.seatDir = typeof seat.dir === 'string' ? seat.dir : '';
        if (Array.isArray(plan.agentArgs)) fields.agentArgs = plan.agentArgs.filter((a) => typeof a === 'string');
      }
      // A seat runs its own harness; the bar's own choice (the Ask badge's
      // agent) is what the next bar starts from.
      const combo = { path: folder.path, cmd: seat ? (harnessById(harnessId) ?? harness).cmd : harness.cmd };
      return { fields, combo, suffix: text || (harness.cmd ? 'Ask' : 'Shell') };
    },
  };
}
