// @vitest-environment node
// The compose bar's state runs without a DOM.
import { describe, expect, it } from 'vitest';
import { HINT_EXAMPLES, createComposeState } from './compose-state.js';
import { harnessById } from '../shared/harness.js';

const SAVED = [
  { label: 'No project', path: '' },
  { label: 'app', path: '/w/app' },
  { label: 'lib', path: '/w/lib' },
];

function stateOf(last, folders = SAVED) {
  return createComposeState({ folders: () => folders, last });
}

describe('what a new bar starts from', () => {
  it.each([
    ['a saved folder and Codex', { path: '/w/lib', cmd: 'codex' }, 2, 3, 'codex', 'codex'],
    ['no project and Claude Code', { path: '', cmd: 'claude' }, 0, 3, 'claude', 'claude'],
    ['an unsaved folder, offered last', { path: '/w/other/', cmd: 'claude' }, 3, 4, 'claude', 'claude'],
    ['the shell: Ask keeps Claude Code', { path: '', cmd: '' }, 0, 3, 'shell', 'claude'],
    ['an unknown command: Claude Code', { path: '', cmd: 'vim' }, 0, 3, 'claude', 'claude'],
  ])('%s', (_name, last, selected, count, harness, ask) => {
    const st = stateOf(last);
    expect(st.selectedIndex()).toBe(selected);
    expect(st.highlight()).toBe(selected);
    expect(st.folderList()).toHaveLength(count);
    expect(st.harnessId()).toBe(harness);
    expect(st.askId()).toBe(ask);
    expect(st.mode()).toBe('input');
  });

  it('names an unsaved last folder by its last segment and hands out copies', () => {
    const st = stateOf({ path: '/w/other/', cmd: 'claude' });
    expect(st.selectedFolder()).toEqual({ label: 'other', path: '/w/other/' });
    st.folderList()[0].label = 'changed';
    expect(st.folderList()[0].label).toBe('No project');
  });

  it('drops the unsaved folder from the end once it is saved', () => {
    const folders = [...SAVED];
    const st = createComposeState({ folders: () => folders, last: { path: '/w/new', cmd: 'claude' } });
    expect(st.folderList().map((f) => f.path)).toEqual(['', '/w/app', '/w/lib', '/w/new']);
    folders.splice(1, 0, { label: 'new', path: '/w/new' });
    expect(st.folderList().map((f) => f.path)).toEqual(['', '/w/new', '/w/app', '/w/lib']);
    expect(st.selectedIndex()).toBe(1);
  });
});

describe('the folder list', () => {
  it('moves the highlight round the folders and "Choose folder..." after them', () => {
    const st = stateOf({ path: '/w/app', cmd: 'claude' });
    const seen = [];
    for (let i = 0; i < 5; i += 1) seen.push([st.moveHighlight(1), st.highlight()]);
    expect(seen).toEqual([
      [false, 2],
      [true, 3],
      [false, 0],
      [false, 1],
      [false, 2],
    ]);
    expect(st.moveHighlight(-3)).toBe(true);
    expect(st.highlight()).toBe(3);
  });

  it('chooses a folder by index; past the end chooses nothing', () => {
    const st = stateOf({ path: '', cmd: 'claude' });
    expect(st.selectFolder(2)).toEqual({ label: 'lib', path: '/w/lib' });
    expect(st.selectedFolder().path).toBe('/w/lib');
    expect(st.selectFolder(3)).toBe(null);
    expect(st.selectedFolder().path).toBe('/w/lib');
  });

  it('opening the list highlights the chosen folder; staying in it keeps the highlight', () => {
    const st = stateOf({ path: '/w/app', cmd: 'claude' });
    st.setHighlight(0);
    st.setMode('folder');
    expect(st.highlight()).toBe(1);
    st.setHighlight(2);
    st.setMode('folder');
    expect(st.highlight()).toBe(2);
    st.setMode('input');
    expect(st.mode()).toBe('input');
  });
});

describe('who runs', () => {
  it('the Ask badge, Ask and Shell switch the harness; an unknown id changes nothing', () => {
    const st = stateOf({ path: '', cmd: 'claude' });
    st.chooseAsk('codex');
    expect([st.harnessId(), st.askId()]).toEqual(['codex', 'codex']);
    st.useShell();
    expect(st.harnessId()).toBe('shell');
    st.useAsk();
    expect(st.harnessId()).toBe('codex');
    st.selectHarness('nope');
    expect(st.harnessId()).toBe('codex');
    st.selectHarness('gemini');
    expect(st.harnessId()).toBe('gemini');
  });

  it("runs a seat's own harness, or Claude Code for one it does not know", () => {
    const st = stateOf({ path: '', cmd: '' });
    expect(st.harnessToRun(null, 'codex').id).toBe('shell');
    expect(st.harnessToRun({ name: 'Ada' }, 'codex').id).toBe('codex');
    expect(st.harnessToRun({ name: 'Ada' }, undefined).id).toBe('claude');
  });
});

describe('a launch', () => {
  const seat = { name: 'Ada', face: '^^', dir: '/seats/ada' };
  it.each([
    [
      'Ask in the chosen folder',
      { seat: null, harness: 'claude', plan: null, text: 'fix it' },
      { folderPath: '/w/lib', agentCmd: 'claude', prompt: 'fix it' },
      { path: '/w/lib', cmd: 'claude' },
      'fix it',
    ],
    [
      'Ask without a prompt',
      { seat: null, harness: 'codex', plan: null, text: '' },
      { folderPath: '/w/lib', agentCmd: 'codex', prompt: '' },
      { path: '/w/lib', cmd: 'codex' },
      'Ask',
    ],
    [
      'Shell without a prompt',
      { seat: null, harness: 'shell', plan: null, text: '' },
      { folderPath: '/w/lib', agentCmd: '', prompt: '' },
      { path: '/w/lib', cmd: '' },
      'Shell',
    ],
    [
      "a seat runs where its plan says, and the next bar keeps the bar's own harness",
      { seat, harness: 'codex', plan: { folderPath: '/seats/ada', agentArgs: ['--x', 3, 'y'] }, text: 'hi' },
      {
        folderPath: '/seats/ada',
        agentCmd: 'codex',
        prompt: 'hi',
        character: 'Ada',
        characterFace: '^^',
        seatDir: '/seats/ada',
        agentArgs: ['--x', 'y'],
      },
      { path: '/w/lib', cmd: 'claude' },
      'hi',
    ],
    [
      'a seat with an empty plan runs in no folder',
      { seat: { name: 7 }, harness: 'claude', plan: {}, text: '' },
      { folderPath: '', agentCmd: 'claude', prompt: '', character: '', characterFace: '', seatDir: '' },
      { path: '/w/lib', cmd: 'claude' },
      'Ask',
    ],
  ])('%s', (_name, l, fields, combo, suffix) => {
    const st = stateOf({ path: '/w/lib', cmd: 'claude' });
    expect(st.launchFields({ ...l, harness: harnessById(l.harness) })).toEqual({ fields, combo, suffix });
  });

  it('launches once', () => {
    const st = stateOf({ path: '', cmd: 'claude' });
    expect(st.launched()).toBe(false);
    st.launching();
    expect(st.launched()).toBe(true);
  });
});

it('the hint shows its examples in turn, round and round', () => {
  const st = stateOf({ path: '', cmd: 'claude' });
  const seen = Array.from({ length: HINT_EXAMPLES.length + 2 }, () => st.nextExample());
  expect(seen).toEqual([...HINT_EXAMPLES, HINT_EXAMPLES[0], HINT_EXAMPLES[1]]);
});
