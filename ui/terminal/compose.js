// The compose bar of a draft session: pick who runs (Ask with its harness, the
// staff seats, Shell), a project folder, type a prompt, and launch. Launching
// names and commits the draft and starts it on the back end.
//
// Slots that later parts of the page fill (each optional, in `slots`):
//   seats(bar) → {
//     nodes(): Node[]          seat buttons and the "New" button, placed after "Ask"
//     selected(): seat | null  {name, dir, scope, characterBody, face}
//     clear()                  forgets the selected seat
//     harness(seat): string    the seat's harness id
//     plan(seat, harness, prompt): {folderPath, agentArgs}   where and with what the seat runs
//     launched(session)        the seat's session was committed (ask for its apps)
//     rendered()               the bar was drawn again (the board's apps follow the seat)
//     dispose()
//   }
//   atMenu(bar) → { el, open(): bool (open and has items), key(event): bool (handled),
//                   input(), blur(), dispose() }
//   composeBoard(bar, board) → { enabled(): bool, capture(), focusFirst(): bool, dispose() }
//                   fills bar.boardEl; `board` is the board's interface object. The seats
//                   slot keeps the selected seat's apps in bar.boardEl too (an element of
//                   class "term-board-apps", drawn after the to-do list)
//   onFolderSelected(path)    the catalogue of that folder is wanted

import { el } from '../shell/dom.js';
import { safely } from '../shell/safely.js';
import { modifierLabel } from '../shell/keys.js';
import { faceElement } from '../shell/character-faces.js';
import { closeHarnessMenu, openHarnessMenu } from '../shared/harness-menu.js';
import { harnessById, logoElement } from '../shared/harness.js';
import { lineIcon } from '../shared/logos.js';
import { readLastCombo } from '../shared/storage.js';
import { createComposeState } from './compose-state.js';

export { HINT_EXAMPLES } from './compose-state.js';
export const HINT_PREFIX = "What's next? ";
export const HINT_TYPE_MS = 42;
export const HINT_CYCLE_MS = 2800;
export const HINT_FADE_MS = 180;
export const PROMPT_MIN_PX = 44;
export const PROMPT_MAX_PX = 140;
const CHOOSE = Object.freeze({ label: 'Choose folder...', choose: true });
const ASK_CHOICES = Object.freeze(['claude', 'codex']);

function oneCharacter(key) {
  return typeof key === 'string' && Array.from(key).length === 1;
}

/**
 * @param {object} ctx   what the panel lends the bar: doc, win, session, timers, detection, slots,
 *   board, storage, folders(), addFolder(path), openFolderDialog(handler), startInstall(harness),
 *   nameAndCommit(session, suffix), start(session), focus(session), startPrompt(options),
 *   storeLastCombo(path, cmd), openclawAgent({handle, name, prompt, face}), newOpenclawAgent()
 */
export function createComposeBar(ctx) {
  const { doc, win, session: s, timers, detection } = ctx;
  const slots = ctx.slots ?? {};
  // What the bar holds (folders, who runs, the mode) is compose-state.js's; this draws it.
  const state = createComposeState({ folders: () => ctx.folders(), last: readLastCombo(ctx.storage) });
  let disposed = false;

  // ---- Elements ----
  const form = el('form', 'term-compose', '', doc);
  form.noValidate = true;
  form.setAttribute('autocomplete', 'off');

  const agentRow = el('div', 'term-agent-seg', '', doc);

  const inputBox = el('div', 'term-input-box', '', doc);
  const inputRow = el('div', 'term-input-row', '', doc);
  const hint = el('div', 'term-prompt-hint', '', doc);
  hint.setAttribute('aria-hidden', 'true');
  const hintExample = el('span', 'term-prompt-hint-example', '', doc);
  hint.append(doc.createTextNode(HINT_PREFIX), hintExample);
  const prompt = el('textarea', 'term-prompt', '', doc);
  prompt.rows = 2;
  prompt.setAttribute('autocomplete', 'off');
  prompt.setAttribute('autocorrect', 'off');
  prompt.setAttribute('autocapitalize', 'off');
  prompt.spellcheck = false;
  prompt.setAttribute('aria-label', 'Prompt');
  inputRow.append(hint, prompt);

  const contextRow = el('div', 'term-context', '', doc);
  const chip = el('button', 'term-context-seg', '', doc);
  chip.type = 'button';
  chip.dataset.part = 'folder';
  const chipLabel = el('span', 'term-context-label', '', doc);
  const actions = el('div', 'term-actions', '', doc);
  const todoBtn = el('button', 'term-action term-action-backlog', '', doc);
  todoBtn.type = 'button';
  todoBtn.title = `Create to-do (${modifierLabel(win.navigator)}↵)`;
  todoBtn.setAttribute('aria-label', 'Create to-do');
  const todoDot = el('span', 'term-action-dot', '', doc);
  todoDot.setAttribute('aria-hidden', 'true');
  todoBtn.append(todoDot);
  const launchBtn = el('button', 'term-action term-action-enter', '', doc);
  launchBtn.type = 'submit';
  launchBtn.title = 'Launch (↵)';
  launchBtn.setAttribute('aria-label', 'Launch');
  launchBtn.append(lineIcon('enter', null, doc));
  actions.append(todoBtn, launchBtn);
  contextRow.append(chip, actions);
  inputBox.append(inputRow, contextRow);

  const options = el('div', 'term-options', '', doc);
  options.setAttribute('role', 'listbox');
  options.hidden = true;

  const boardEl = el('div', 'term-board', '', doc);

  // ---- What the slots see ----
  const bar = {
    session: s,
    form,
    prompt,
    boardEl,
    contextRow,
    render,
    layout,
    focusPrompt,
    inputMode: () => setMode('input', true),
    mode: () => state.mode(),
    selectedFolder: () => ({ ...state.selectedFolder() }),
    folders: () => state.folderList(),
    selectFolderPath: (path) => {
      const i = state.folderList().findIndex((f) => f.path === path);
      if (i >= 0) selectFolder(i);
    },
    selectedHarness: () => harnessById(state.harnessId()),
    selectHarness: (id) => state.selectHarness(id),
    usable: (id) => detection.usable(id),
    openFolderDialog: () => openDialog(),
    launch: () => launch(),
    startInstall: (h) => ctx.startInstall(h),
    startPrompt: (opts) => ctx.startPrompt(opts),
    detection,
    openclawAgent: (opts) => ctx.openclawAgent?.(opts),
    newOpenclawAgent: () => ctx.newOpenclawAgent?.(),
  };

  const seats = safely('compose: seats slot', () => slots.seats?.(bar)) ?? null;
  const atMenu = safely('compose: atMenu slot', () => slots.atMenu?.(bar)) ?? null;
  const boardPart = safely('compose: composeBoard slot', () => slots.composeBoard?.(bar, ctx.board ?? null)) ?? null;

  const menuEl = atMenu?.el instanceof win.HTMLElement ? atMenu.el : doc.createElement('div');
  menuEl.classList.add('term-options', 'term-at-menu');
  if (!atMenu) menuEl.hidden = true;

  form.append(agentRow, inputBox, options, menuEl);

  // ---- Rendering ----
  function selectedSeat() {
    return seats ? (safely('compose: selected seat', () => seats.selected()) ?? null) : null;
  }

  function clearSeat() {
    if (seats) safely('compose: clear the seat', () => seats.clear());
  }

  function seatLabel(text) {
    return el('span', 'term-agent-seat-label', text, doc);
  }

  function askButton(seat) {
    const askId = state.askId();
    const ask = harnessById(askId);
    const btn = el('button', 'term-context-seg term-agent-seat term-agent-ask', '', doc);
    btn.type = 'button';
    btn.title = 'Ask';
    btn.setAttribute('aria-label', `Ask (harness: ${ask.label})`);
    const active = !seat && state.harnessId() === askId;
    btn.classList.toggle('is-active', active);
    btn.setAttribute('aria-pressed', String(active));
    btn.append(faceElement('Ask', 'term-char-face term-ask-face', '^_^', doc));
    if (active) {
      const badge = el('span', 'term-seat-harness-badge', '', doc);
      badge.setAttribute('role', 'button');
      badge.title = `Ask: harness (${ask.label})`;
      badge.setAttribute('aria-label', `Ask harness, currently ${ask.label}`);
      badge.append(logoElement(ask, doc));
      badge.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openHarnessMenu({
          anchor: badge,
          choices: ASK_CHOICES,
          current: state.askId(),
          doc,
          win,
          onChoose: (id) => {
            if (disposed) return;
            state.chooseAsk(id);
            clearSeat();
            ctx.storeLastCombo(state.selectedFolder().path, harnessById(id).cmd);
            render();
          },
        });
      });
      btn.append(badge);
    }
    btn.append(seatLabel('Ask'));
    btn.addEventListener('click', () => {
      state.useAsk();
      clearSeat();
      setMode('input', true);
    });
    btn.addEventListener('contextmenu', (e) => e.preventDefault());
    return btn;
  }

  function shellButton(seat) {
    const shell = harnessById('shell');
    const btn = el('button', 'term-context-seg term-agent-seat term-agent-shell', '', doc);
    btn.type = 'button';
    btn.title = 'Shell';
    btn.setAttribute('aria-label', 'Agent: Shell');
    const active = !seat && state.harnessId() === 'shell';
    btn.classList.toggle('is-active', active);
    btn.setAttribute('aria-pressed', String(active));
    btn.append(logoElement(shell, doc), seatLabel('Shell'));
    btn.addEventListener('click', () => {
      state.useShell();
      clearSeat();
      setMode('input', true);
    });
    return btn;
  }

  function renderAgentRow() {
    const seat = selectedSeat();
    const nodes = [askButton(seat)];
    const seatNodes = seats ? safely('compose: seat buttons', () => seats.nodes()) : null;
    if (Array.isArray(seatNodes)) nodes.push(...seatNodes.filter((n) => n && typeof n.nodeType === 'number'));
    const divider = el('span', 'term-agent-seg-divider', '', doc);
    divider.setAttribute('aria-hidden', 'true');
    nodes.push(divider, shellButton(seat));
    const scroll = agentRow.scrollLeft;
    agentRow.replaceChildren(...nodes);
    agentRow.scrollLeft = scroll;
  }

  function renderChip() {
    const mode = state.mode();
    const folder = state.selectedFolder();
    chip.replaceChildren(lineIcon(folder.path ? 'folder' : 'folder-plus', 'term-context-icon', doc), chipLabel);
    chipLabel.textContent = folder.label;
    chip.title = folder.label;
    chip.setAttribute('aria-label', `Scope: ${folder.label}`);
    chip.classList.toggle('is-active', mode === 'folder');
    chip.setAttribute('aria-expanded', String(mode === 'folder'));
  }

  function renderOptions() {
    if (state.mode() !== 'folder') {
      options.hidden = true;
      options.replaceChildren();
      return;
    }
    const highlight = state.highlight();
    const list = [...state.folderList(), CHOOSE];
    const items = list.map((entry, i) => {
      const opt = el('button', 'term-option', '', doc);
      opt.type = 'button';
      opt.setAttribute('role', 'option');
      opt.setAttribute('aria-selected', String(i === highlight));
      if (i === highlight) opt.classList.add('term-option-active');
      const icon = entry.choose ? 'folder-open' : entry.path ? 'folder' : 'folder-plus';
      const label = el('span', 'term-option-label', '', doc);
      label.append(lineIcon(icon, 'term-option-icon', doc), el('span', 'term-option-name', entry.label, doc));
      opt.append(label);
      if (entry.path) opt.title = entry.path;
      // Keep the focus where it is while the list is used with the pointer.
      opt.addEventListener('mousedown', (e) => e.preventDefault());
      opt.addEventListener('click', (e) => {
        e.preventDefault();
        if (entry.choose) {
          state.setHighlight(i);
          render();
          openDialog();
        } else {
          selectFolder(i);
          setMode('input', true);
        }
      });
      return opt;
    });
    options.replaceChildren(...items);
    options.hidden = false;
    const formBox = form.getBoundingClientRect();
    const chipBox = chip.getBoundingClientRect();
    const ctxBox = contextRow.getBoundingClientRect();
    options.style.left = `${Math.round(chipBox.left - formBox.left)}px`;
    options.style.top = `${Math.round(ctxBox.bottom - formBox.top + 2)}px`;
    options.style.minWidth = `${Math.max(Math.ceil(chipBox.width), 124)}px`;
    safely('compose: scroll to the folder', () => items[highlight]?.scrollIntoView({ block: 'nearest' }));
  }

  function renderActions() {
    const on = !!boardPart && safely('compose: board enabled', () => boardPart.enabled?.() ?? true) === true;
    todoBtn.hidden = !on;
  }

  function render() {
    if (disposed) return;
    renderAgentRow();
    renderChip();
    prompt.classList.toggle('term-prompt-active', state.mode() === 'input');
    form.dataset.mode = state.mode();
    renderActions();
    renderOptions();
    if (seats) safely('compose: seats rendered', () => seats.rendered?.());
  }

  /** The prompt follows its text; the board area sits right below the form. */
  function layout() {
    if (disposed) return;
    const text = prompt.value;
    prompt.style.height = 'auto';
    const content = prompt.scrollHeight || 0;
    const h = Math.min(PROMPT_MAX_PX, Math.max(PROMPT_MIN_PX, content));
    prompt.style.height = `${h}px`;
    prompt.style.overflowY = content > PROMPT_MAX_PX ? 'auto' : 'hidden';
    hint.hidden = text !== '';
    form.classList.toggle('term-compose-has-text', text.trim() !== '');
    form.classList.toggle('term-compose-has-input', text !== '');
    boardEl.style.top = `${form.offsetTop + form.offsetHeight}px`;
  }

  function focusPrompt() {
    if (disposed) return;
    safely('compose: focus the prompt', () => prompt.focus({ preventScroll: true }));
  }

  function setMode(next, focus) {
    if (disposed) return;
    state.setMode(next);
    render();
    if (next === 'input' && focus) focusPrompt();
    if (next === 'folder') safely('compose: focus the folder', () => chip.focus({ preventScroll: true }));
  }

  function selectFolder(i) {
    const entry = state.selectFolder(i);
    if (!entry) return;
    safely('compose: onFolderSelected slot', () => slots.onFolderSelected?.(entry.path));
  }

  function moveHighlight(step) {
    if (state.moveHighlight(step)) {
      render();
      openDialog();
      return;
    }
    selectFolder(state.highlight());
    render();
  }

  // ---- The native folder dialog ----
  function openDialog() {
    ctx.openFolderDialog((path) => {
      win.dispatchEvent(new win.CustomEvent('scope-folder-picker', { detail: { active: false } }));
      if (disposed) return;
      if (path) {
        ctx.addFolder(path);
        const i = state.folderList().findIndex((f) => f.path === path);
        if (i >= 0) selectFolder(i);
      } else {
        state.setHighlight(state.selectedIndex());
      }
      setMode('input', true);
    });
  }

  // ---- Prompt hint ----
  function reducedMotion() {
    const query = '(prefers-reduced-motion: reduce)';
    return safely('compose: reduced motion', () => win.matchMedia?.(query).matches) === true;
  }

  function typeExample() {
    const example = state.nextExample();
    hint.classList.remove('term-prompt-hint-fade');
    if (s.composeHintTypeTimer !== null) timers.clearTimeout(s.composeHintTypeTimer);
    s.composeHintTypeTimer = null;
    if (reducedMotion()) {
      hintExample.textContent = example;
      return;
    }
    let n = 1;
    hintExample.textContent = example.slice(0, n);
    const step = () => {
      s.composeHintTypeTimer = null;
      if (disposed) return;
      n += 1;
      hintExample.textContent = example.slice(0, n);
      if (n < example.length) s.composeHintTypeTimer = timers.setTimeout(step, HINT_TYPE_MS);
    };
    if (n < example.length) s.composeHintTypeTimer = timers.setTimeout(step, HINT_TYPE_MS);
  }

  function hintCycle() {
    s.composeHintTimer = timers.setTimeout(() => {
      s.composeHintTimer = null;
      if (disposed) return;
      hint.classList.add('term-prompt-hint-fade');
      s.composeHintFadeTimer = timers.setTimeout(() => {
        s.composeHintFadeTimer = null;
        if (!disposed) typeExample();
      }, HINT_FADE_MS);
      hintCycle();
    }, HINT_CYCLE_MS);
  }

  function stopHints() {
    for (const k of ['composeHintTimer', 'composeHintFadeTimer', 'composeHintTypeTimer']) {
      if (s[k] !== null) timers.clearTimeout(s[k]);
      s[k] = null;
    }
  }

  // ---- Launch ----
  function captureTodo() {
    const on = boardPart && safely('compose: board enabled', () => boardPart.enabled?.() ?? true) === true;
    if (on) safely('compose: board capture', () => boardPart.capture?.());
  }

  function launch() {
    if (disposed || state.launched()) return;
    const text = prompt.value.trim();
    const seat = selectedSeat();
    const harness = state.harnessToRun(seat, seat ? safely('compose: seat harness', () => seats.harness(seat)) : null);
    if (!detection.usable(harness.id)) {
      ctx.startInstall(harness);
      return;
    }
    state.launching();
    const plan = seat ? (safely('compose: seat plan', () => seats.plan(seat, harness, text)) ?? {}) : null;
    const { fields, combo, suffix } = state.launchFields({ seat, harness, plan, text });
    dispose();
    Object.assign(s, fields);
    ctx.storeLastCombo(combo.path, combo.cmd);
    ctx.nameAndCommit(s, suffix);
    if (seat) safely('compose: seat launched', () => seats.launched?.(s));
    ctx.start(s);
    // The prompt is gone with the bar: the keys now belong to the program.
    ctx.focus?.(s);
  }

  // ---- Keys and pointer ----
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    launch();
  });

  form.addEventListener('keydown', (e) => {
    if (disposed || e.isComposing) return;
    const key = e.key;
    const menuKey = key === 'ArrowDown' || key === 'ArrowUp' || key === 'Tab' || key === 'Escape' || (key === 'Enter' && !e.shiftKey);
    if (menuKey && atMenu && safely('compose: @-menu open', () => atMenu.open()) === true) {
      if (safely('compose: @-menu key', () => atMenu.key(e)) === true) return;
    }
    if (key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      e.stopPropagation();
      captureTodo();
      return;
    }
    const mode = state.mode();
    if (key === 'Enter' && !e.shiftKey && mode === 'input') {
      e.preventDefault();
      launch();
      return;
    }
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      if (mode === 'input') {
        const caretAtEnd =
          e.target === prompt &&
          prompt.selectionStart === prompt.selectionEnd &&
          !prompt.value.slice(prompt.selectionEnd).includes('\n');
        const toBoard = () => safely('compose: board focusFirst', () => boardPart.focusFirst?.()) === true;
        if (key === 'ArrowDown' && caretAtEnd && boardPart && toBoard()) {
          e.preventDefault();
        }
        return;
      }
      e.preventDefault();
      moveHighlight(key === 'ArrowDown' ? 1 : -1);
      return;
    }
    if (
      key === 'ArrowLeft' &&
      mode === 'input' &&
      e.target === prompt &&
      prompt.selectionStart === 0 &&
      prompt.selectionEnd === 0
    ) {
      e.preventDefault();
      setMode('folder');
      return;
    }
    if (key === 'ArrowRight' && mode === 'folder') {
      e.preventDefault();
      setMode('input', true);
      return;
    }
    if (mode === 'folder' && oneCharacter(key) && !e.metaKey && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      setMode('input', true);
      prompt.value += key;
      const end = prompt.value.length;
      safely('compose: caret', () => prompt.setSelectionRange(end, end));
      layout();
      if (atMenu) safely('compose: @-menu input', () => atMenu.input());
    }
  });

  chip.addEventListener('click', () => setMode('folder'));
  todoBtn.addEventListener('click', () => captureTodo());
  prompt.addEventListener('focus', () => {
    if (state.mode() !== 'input') setMode('input', false);
    layout();
  });
  prompt.addEventListener('input', () => {
    layout();
    if (atMenu) safely('compose: @-menu input', () => atMenu.input());
  });
  prompt.addEventListener('blur', () => {
    if (atMenu) safely('compose: @-menu blur', () => atMenu.blur());
  });

  function dispose() {
    if (disposed) return;
    disposed = true;
    stopHints();
    closeHarnessMenu();
    for (const part of [seats, atMenu, boardPart]) {
      if (part) safely('compose: dispose a slot', () => part.dispose?.());
    }
  }

  render();
  typeExample();
  hintCycle();

  return { form, boardEl, prompt, layout, render, dispose, bar };
}
