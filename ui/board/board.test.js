import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { composeBoard, PICK_A_SEAT, seatFolder } from './frame.js';
import { drawList } from './list.js';
import { collapse, createBoard, nextId, tasksText } from './ops.js';
import { noteTime, openTaskNotes } from './notes.js';

const DIR = '/home/u/proj';

/**
 * The back end's part: folders with their Tasks.json text (or a failure), answered
 * a moment after each request, as the real bridge does.
 */
function fakeBackEnd() {
  const bridge = createTestTransport();
  const files = new Map();
  const failures = new Map();
  const saveFailures = new Map();
  const emit = bridge.emit;
  bridge.emit = (name, payload) => {
    const sent = emit(name, payload);
    setTimeout(() => {
      const { id, path, kind } = payload;
      if (name === 'board-file-load') {
        if (failures.has(path)) bridge.fire('board-file-result', { error: failures.get(path), id, kind, ok: false, path });
        else {
          if (!files.has(path)) files.set(path, '[]');
          bridge.fire('board-file-result', { content: files.get(path), file: `${path}/Tasks.json`, id, kind, ok: true, path });
        }
      } else if (name === 'board-file-save' && saveFailures.has(path)) {
        bridge.fire('board-file-result', { error: saveFailures.get(path), id, kind, ok: false, path });
      } else if (name === 'board-file-save') {
        files.set(path, payload.content);
        bridge.fire('board-file-result', { file: `${path}/Tasks.json`, id, kind, ok: true, path });
      }
    }, 0);
    return sent;
  };
  return { bridge, files, failures, saveFailures };
}

let be;
let on;

function board(extra = {}) {
  return createBoard({ enabled: () => on, now: () => new Date('2026-12-16T17:29:49.123Z'), ...extra });
}

const stored = (dir = DIR) => JSON.parse(be.files.get(dir));

beforeEach(() => {
  document.body.innerHTML = '';
  be = fakeBackEnd();
  setTransport(be.bridge);
  on = true;
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe('board operations', () => {
  it('captures into a folder without tasks: one collapsed title, keys in order, two-space JSON', async () => {
    const b = board();
    expect(await b.capture(DIR, '  buy\nmilk   now  ')).toEqual({ ok: true });
    expect(be.files.get(DIR)).toBe(
      '[\n  {\n    "id": 1,\n    "title": "buy milk now",\n    "status": "todo",\n    "createdBy": "user",\n    "notes": []\n  }\n]',
    );
    const [load, save] = be.bridge.emitted;
    expect(load).toEqual({ name: 'board-file-load', payload: { path: DIR, kind: 'tasks', id: 'board-1' } });
    expect(save.name).toBe('board-file-save');
    expect(save.payload.id).toBe('board-2');
  });

  it('gives a new task one more than the largest numeric id, first in the list', async () => {
    be.files.set(DIR, JSON.stringify([{ id: 3 }, { id: '7' }, { title: 'no id' }]));
    await board().capture(DIR, 'next');
    const list = stored();
    expect(list.map((t) => t.id)).toEqual([8, 3, '7', undefined]);
    expect(nextId([])).toBe(1);
    expect(nextId([null, 'x', { id: 'abc' }])).toBe(1);
  });

  it('cycles todo → doing → done → todo, sends others to todo, and finds ids by type and value', async () => {
    be.files.set(DIR, JSON.stringify([{ id: 3, status: 'todo' }, { id: 4, status: 'weird' }]));
    const b = board();
    const statuses = [];
    for (let i = 0; i < 3; i += 1) {
      await b.cycle(DIR, 3);
      statuses.push(stored()[0].status);
    }
    expect(statuses).toEqual(['doing', 'done', 'todo']);
    await b.cycle(DIR, 4);
    expect(stored()[1].status).toBe('todo');
    const saves = be.bridge.sent('board-file-save').length;
    await b.cycle(DIR, '3');
    expect(be.bridge.sent('board-file-save').length).toBe(saves);
  });

  it('renames in place keeping other keys, deletes on a blank title, and rewrites when nothing matched', async () => {
    be.files.set(DIR, JSON.stringify([{ id: 1, title: 'a', extra: { k: 1 }, status: 'doing' }, { id: 2, title: 'b' }]));
    const b = board();
    await b.edit(DIR, 1, '  new\ttitle ');
    expect(be.files.get(DIR)).toBe(tasksText([{ id: 1, title: 'new title', extra: { k: 1 }, status: 'doing' }, { id: 2, title: 'b' }]));
    await b.edit(DIR, 2, '   ');
    expect(stored().map((t) => t.id)).toEqual([1]);
    const saves = be.bridge.sent('board-file-save').length;
    await b.edit(DIR, 99, 'x');
    expect(be.bridge.sent('board-file-save').length).toBe(saves + 1);
    expect(stored().map((t) => t.id)).toEqual([1]);
  });

  it('appends notes with the time, "user" and the trimmed text; gives the task', async () => {
    be.files.set(DIR, JSON.stringify([{ id: 5, title: 'n' }]));
    const task = await board().addNote(DIR, 5, '  line one\n  line two  ');
    const note = { at: '2026-12-16T17:29:49.123Z', by: 'user', text: 'line one\n  line two' };
    expect(task).toEqual({ id: 5, title: 'n', notes: [note] });
    expect(stored()[0].notes).toEqual([note]);
    expect(await board().addNote(DIR, 6, 'x')).toBeUndefined();
    expect(await board().addNote(DIR, 5, '   ')).toBeUndefined();
  });

  it('never writes back a list it could not read; empty text is an empty list', async () => {
    const b = board();
    for (const [setup, why] of [
      [() => be.failures.set(DIR, 'stream did not contain valid UTF-8'), /could not be read: stream did not contain valid UTF-8/],
      [() => be.files.set(DIR, '{"tasks": []}'), /does not hold a list/],
      [() => be.files.set(DIR, '[{"id": 1,'), /does not hold a list/],
    ]) {
      be.failures.clear();
      setup();
      const before = be.files.get(DIR);
      expect((await b.capture(DIR, 'x')).error).toMatch(why);
      expect((await b.edit(DIR, 1, 'y')).error).toMatch(why);
      expect(await b.addNote(DIR, 1, 'z')).toBeUndefined();
      expect(be.files.get(DIR)).toBe(before);
    }
    expect(be.bridge.sent('board-file-save')).toEqual([]);
    be.failures.clear();
    be.files.set(DIR, '');
    expect(await b.capture(DIR, 'from empty')).toEqual({ ok: true });
    expect(stored().map((t) => t.title)).toEqual(['from empty']);
  });

  it('gives a refused save back with its reason instead of answering done', async () => {
    const b = board();
    be.files.set(DIR, JSON.stringify([{ id: 1, title: 'a', status: 'todo', notes: [] }]));
    be.saveFailures.set(DIR, 'Tasks.json is a link');
    const errors = [];
    expect(await b.capture(DIR, 'new')).toEqual({
      ok: false,
      error: 'Tasks.json could not be saved: Tasks.json is a link; the to-do was not saved',
    });
    expect(await b.cycle(DIR, 1)).toEqual({ ok: false, error: 'Tasks.json could not be saved: Tasks.json is a link' });
    expect((await b.edit(DIR, 1, 'b')).error).toBe(
      'Tasks.json could not be saved: Tasks.json is a link; the change was not saved',
    );
    expect(await b.addNote(DIR, 1, 'n', (e) => errors.push(e))).toBeUndefined();
    expect(errors).toEqual(['Tasks.json could not be saved: Tasks.json is a link; the note was not saved']);
    be.saveFailures.clear();
    expect(await b.cycle(DIR, 1)).toEqual({ ok: true });
  });

  it('runs operations on one folder one after another, so quick ones do not lose each other', async () => {
    const b = board();
    await Promise.all([b.capture(DIR, 'one'), b.capture(DIR, 'two'), b.capture(DIR, 'three')]);
    expect(stored().map((t) => [t.id, t.title])).toEqual([
      [3, 'three'],
      [2, 'two'],
      [1, 'one'],
    ]);
  });

  it('does nothing while off, without a folder or without text', async () => {
    const b = board();
    on = false;
    expect(await b.capture(DIR, 'x')).toEqual({ ok: false });
    expect(await b.synthesize(DIR)).toEqual({ ok: false, error: 'Pick a folder' });
    on = true;
    await b.capture('', 'x');
    await b.capture(DIR, ' \n ');
    await b.cycle(DIR, undefined);
    expect(be.bridge.emitted).toEqual([]);
    expect(await b.synthesize('')).toEqual({ ok: false, error: 'Pick a folder' });
  });

  it('pairs replies by id, ignores strangers, and completes at once when the emit fails', async () => {
    const b = board();
    const text = b.loadText(DIR);
    be.bridge.fire('board-file-result', { id: 'board-77', ok: true, content: '[1]' });
    expect(await text).toBe('[]');
    be.bridge.emit = () => Promise.reject(new Error('bridge gone'));
    expect(await b.loadText(DIR)).toBe('');
  });

  it('starts the synthesis with its own id, the default agent and a progress callback', async () => {
    const storage = new Map();
    const b = board({ storage: () => ({ getItem: (k) => storage.get(k) ?? null }) });
    await b.loadText(DIR);
    const labels = [];
    const result = b.synthesize(DIR, undefined, (l) => labels.push(l));
    await vi.waitFor(() => expect(be.bridge.sent('board-synthesize').length).toBe(1));
    expect(be.bridge.sent('board-synthesize')[0]).toEqual({ path: DIR, agent: 'claude', id: 'synth-2' });
    be.bridge.fire('board-synthesize-progress', { id: 'synth-2', label: 'Describing d3…' });
    be.bridge.fire('board-synthesize-progress', { id: 'synth-2', label: '' });
    be.bridge.fire('board-synthesize-result', { added: 1, agent: 'claude', id: 'synth-2', ok: true, path: DIR });
    expect(await result).toMatchObject({ ok: true, added: 1 });
    expect(labels).toEqual(['Describing d3…']);
    // A late progress for a finished job reaches nobody.
    be.bridge.fire('board-synthesize-progress', { id: 'synth-2', label: 'late' });
    expect(labels).toHaveLength(1);

    for (const [combo, agent] of [
      ['{"path":"/p","cmd":"gemini"}', 'gemini'],
      ['{"cmd":"codex"}', 'claude'],
      ['not json', 'claude'],
    ]) {
      storage.set('qv-ask-last-combo', combo);
      b.synthesize(DIR);
      await vi.waitFor(() => expect(be.bridge.sent('board-synthesize').at(-1).agent).toBe(agent));
    }
  });

  it('collapses white space the way titles are stored', () => {
    expect(collapse('  a \n\t b  ')).toBe('a b');
  });
});

describe('the list', () => {
  function draw(tasks, o = {}) {
    const listEl = document.createElement('div');
    document.body.append(listEl);
    drawList(listEl, JSON.stringify(tasks), { onEdit: () => {}, ...o });
    return listEl;
  }

  it('keeps the rows of unchanged tasks, moves them with the list and keeps their focus', () => {
    const tasks = [1, 2, 3, 4].map((id) => ({ id, title: `t${id}`, status: 'todo' }));
    const listEl = draw(tasks);
    const rows = () => [...listEl.querySelectorAll('.board-task-row')];
    const before = rows();
    before[2].querySelector('.board-task-title').focus();
    // A new task at the front, the second renamed, the fourth gone.
    const next = [{ id: 5, title: 't5' }, tasks[0], { ...tasks[1], title: 'renamed' }, tasks[2]];
    drawList(listEl, JSON.stringify(next), { onEdit: () => {} });
    const after = rows();
    expect(after.map((r) => r.dataset.handle)).toEqual(['5', '1', '2', '3']);
    expect(after[1]).toBe(before[0]);
    expect(after[3]).toBe(before[2]);
    expect(after[2]).not.toBe(before[1]);
    expect(after[2].querySelector('.board-task-title').textContent).toBe('renamed');
    expect(document.activeElement).toBe(after[3].querySelector('.board-task-title'));
    // Keys follow a kept row to its new place.
    const keys = (t, key) => t.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    keys(after[3].querySelector('.board-task-title'), 'ArrowUp');
    expect(document.activeElement).toBe(after[2].querySelector('.board-task-title'));
  });

  it('draws rows with their status, creator, notes and play parts; text stays text', () => {
    const listEl = draw([
      { id: 1, title: '<img src=x onerror=alert(1)>', status: 'odd', createdBy: 'user', notes: [{ text: 'a' }] },
      { id: 2, title: 'doing it', status: 'doing', createdBy: '<b>Rex</b>' },
      { id: 3, title: 'finished', status: 'done', createdBy: 'Mia', notes: 'broken' },
    ]);
    const rows = [...listEl.querySelectorAll('.board-task-row')];
    expect(listEl.getAttribute('role')).toBe('listbox');
    expect(rows.map((r) => r.className)).toEqual(['board-task-row is-todo', 'board-task-row is-doing', 'board-task-row is-done']);
    expect(rows.map((r) => r.dataset.handle)).toEqual(['1', '2', '3']);
    expect(listEl.querySelector('img')).toBeNull();
    expect(listEl.querySelector('b')).toBeNull();
    expect(rows[0].querySelector('.board-task-title').textContent).toBe('<img src=x onerror=alert(1)>');

    const marker = (r) => r.querySelector('.board-task-marker');
    expect(marker(rows[0]).className).toBe('board-task-marker is-circle');
    expect(marker(rows[1]).className).toBe('board-task-marker is-dot');
    expect(marker(rows[2]).textContent).toBe('✓');
    expect(marker(rows[0]).getAttribute('aria-label')).toBe('Status: todo, click to advance');
    expect(marker(rows[1]).title).toBe('doing — click to advance');

    const badge = (r) => r.querySelector('.board-task-createdby');
    expect(badge(rows[0]).title).toBe('Added by you');
    expect(badge(rows[1]).title).toBe('Added by <b>Rex</b>');
    expect(badge(rows[1]).classList.contains('is-agent')).toBe(true);

    const notes = (r) => r.querySelector('.board-task-notes-toggle');
    expect(notes(rows[0]).title).toBe('1 notes');
    expect(notes(rows[0]).querySelector('.board-task-notes-count').textContent).toBe('1');
    expect(notes(rows[2]).title).toBe('Add a note');
    expect(notes(rows[2]).querySelector('.board-task-notes-count')).toBeNull();

    expect(rows[0].querySelector('.board-task-play').getAttribute('aria-label')).toBe('Start <img src=x onerror=alert(1)> in terminal');
    expect(rows[2].querySelector('.board-task-play')).toBeNull();
    expect(rows[0].querySelector('.board-task-title').getAttribute('contenteditable')).toBe('plaintext-only');
    expect(rows[2].querySelector('.board-task-title').getAttribute('contenteditable')).toBeNull();
  });

  it('reports empty and shows the empty label; a text that is no list is empty', () => {
    const onEmpty = vi.fn();
    const listEl = document.createElement('div');
    drawList(listEl, '{"a":1}', { onEmpty, emptyLabel: 'Nothing yet' });
    expect(onEmpty).toHaveBeenCalledWith(true);
    expect(listEl.querySelector('.board-render-empty').textContent).toBe('Nothing yet');
    expect(listEl._boardFocus).toBeNull();
  });

  it('calls back on marker, notes and play clicks with the task', () => {
    const onCycle = vi.fn();
    const onOpenNotes = vi.fn();
    const onPlay = vi.fn();
    const task = { id: 9, title: 'go', notes: [] };
    const listEl = draw([task], { onCycle, onOpenNotes, onPlay });
    listEl.querySelector('.board-task-marker').click();
    listEl.querySelector('.board-task-notes-toggle').click();
    listEl.querySelector('.board-task-play').click();
    expect(onCycle).toHaveBeenCalledWith(9);
    expect(onOpenNotes).toHaveBeenCalledWith(task);
    expect(onPlay).toHaveBeenCalledWith('go');
  });
});

describe('render', () => {
  it('drops an answer for a folder that is no longer shown', async () => {
    be.files.set('/a', JSON.stringify([{ id: 1, title: 'from a' }]));
    be.files.set('/b', JSON.stringify([{ id: 2, title: 'from b' }]));
    const b = board();
    const listEl = document.createElement('div');
    const first = b.render(listEl, '/a', {});
    const second = b.render(listEl, '/b', {});
    await Promise.all([first, second]);
    expect([...listEl.querySelectorAll('.board-task-title')].map((t) => t.textContent)).toEqual(['from b']);
    expect(listEl.dataset.boardPath).toBe('/b');
  });

  it('hides the list and reports empty while the board is off', async () => {
    on = false;
    const onEmpty = vi.fn();
    const listEl = document.createElement('div');
    await board().render(listEl, DIR, { onEmpty });
    expect(listEl.hidden).toBe(true);
    expect(onEmpty).toHaveBeenCalledWith(true);
    expect(be.bridge.emitted).toEqual([]);
  });
});

describe('the compose frame', () => {
  function fakeBar() {
    const doc = document;
    const card = doc.createElement('div');
    card.className = 'term-card';
    const prompt = doc.createElement('textarea');
    const boardEl = doc.createElement('div');
    card.append(prompt, boardEl);
    doc.body.append(card);
    return {
      prompt,
      boardEl,
      layout: vi.fn(),
      inputMode: vi.fn(),
      startPrompt: vi.fn(),
      selectedHarness: () => ({ cmd: 'codex' }),
    };
  }

  it('takes its folder from the seat: scope, else its folder, else none', () => {
    expect(seatFolder({ dir: '/s', scope: '/p' })).toBe('/p');
    expect(seatFolder({ dir: '/s', scope: '' })).toBe('/s');
    expect(seatFolder(null)).toBe('');
  });

  it('says to pick a seat for 1,400 ms and keeps the prompt text', async () => {
    vi.useFakeTimers();
    const bar = fakeBar();
    const frame = composeBoard(bar, board(), { seat: () => null });
    bar.prompt.value = 'remember this';
    await frame.capture();
    const status = bar.boardEl.querySelector('.term-board-status');
    expect(status.textContent).toBe(PICK_A_SEAT);
    expect(status.hidden).toBe(false);
    expect(bar.prompt.value).toBe('remember this');
    vi.advanceTimersByTime(1399);
    expect(status.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(status.hidden).toBe(true);
    expect(be.bridge.sent('board-file-save')).toEqual([]);
  });

  it('captures once for two quick presses, empties the prompt and draws the list', async () => {
    const bar = fakeBar();
    const frame = composeBoard(bar, board(), { seat: () => ({ dir: '/seat', scope: DIR }) });
    bar.prompt.value = '  ship it ';
    const first = frame.capture();
    const second = frame.capture();
    await Promise.all([first, second]);
    expect(bar.prompt.value).toBe('');
    expect(bar.layout).toHaveBeenCalled();
    expect(stored().map((t) => t.title)).toEqual(['ship it']);
    await vi.waitFor(() =>
      expect([...bar.boardEl.querySelectorAll('.board-task-title')].map((t) => t.textContent)).toEqual(['ship it']),
    );
    expect(bar.boardEl.querySelector('.term-board-todos-section').hidden).toBe(false);
    expect(bar.boardEl.querySelector('.term-board-apps-title').textContent).toBe('Todo');
  });

  it('keeps the prompt text until the to-do is saved, and says why a save was refused', async () => {
    const bar = fakeBar();
    const frame = composeBoard(bar, board(), { seat: () => ({ dir: DIR }) });
    be.saveFailures.set(DIR, 'Tasks.json is a link');
    bar.prompt.value = 'do not lose me';
    const running = frame.capture();
    // While the capture runs the text stays where it was typed.
    expect(bar.prompt.value).toBe('do not lose me');
    await running;
    expect(bar.prompt.value).toBe('do not lose me');
    expect(bar.boardEl.querySelector('.term-board-status').textContent).toBe(
      'Tasks.json could not be saved: Tasks.json is a link; the to-do was not saved',
    );
    be.saveFailures.clear();
    await frame.capture();
    expect(bar.prompt.value).toBe('');
    expect(stored().map((t) => t.title)).toEqual(['do not lose me']);
  });

  it('redraws only the row a cycle changed: the other rows stay the same elements', async () => {
    be.files.set(
      DIR,
      JSON.stringify([1, 2, 3].map((id) => ({ id, title: `t${id}`, status: 'todo', createdBy: 'user', notes: [] }))),
    );
    const bar = fakeBar();
    composeBoard(bar, board(), { seat: () => ({ dir: DIR }) });
    const rows = () => [...bar.boardEl.querySelectorAll('.board-task-row')];
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
    const before = rows();
    before[1].querySelector('.board-task-marker').click();
    await vi.waitFor(() => expect(rows()[1].className).toBe('board-task-row is-doing'));
    const after = rows();
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
    expect(after[1]).not.toBe(before[1]);
    expect(stored()[1].status).toBe('doing');
  });

  it('says so in the status line when the list cannot be read, and leaves the file', async () => {
    be.files.set(DIR, 'not json at all');
    const bar = fakeBar();
    const frame = composeBoard(bar, board(), { seat: () => ({ dir: DIR }) });
    bar.prompt.value = 'x';
    await frame.capture();
    expect(bar.boardEl.querySelector('.term-board-status').textContent).toBe(
      'Tasks.json does not hold a list; the to-do was not saved',
    );
    expect(be.files.get(DIR)).toBe('not json at all');
  });

  it('plays a task in the seat folder with the bar harness, and follows seat changes', async () => {
    let seat = { dir: '/a' };
    let changed = null;
    be.files.set('/a', JSON.stringify([{ id: 1, title: 'task a' }]));
    be.files.set('/b', JSON.stringify([{ id: 1, title: 'task b' }]));
    const bar = fakeBar();
    const unsubscribe = vi.fn();
    const frame = composeBoard(bar, board(), {
      seat: () => seat,
      onSeatChange: (fn) => {
        changed = fn;
        return unsubscribe;
      },
    });
    const titles = () => [...bar.boardEl.querySelectorAll('.board-task-title')].map((t) => t.textContent);
    await vi.waitFor(() => expect(titles()).toEqual(['task a']));
    bar.boardEl.querySelector('.board-task-play').click();
    expect(bar.startPrompt).toHaveBeenCalledWith({ prompt: 'task a', folderPath: '/a', agentCmd: 'codex', launch: true });
    seat = { dir: '/b' };
    changed();
    await vi.waitFor(() => expect(titles()).toEqual(['task b']));
    seat = null;
    changed();
    await vi.waitFor(() => expect(titles()).toEqual([]));
    expect(bar.boardEl.querySelector('.term-board-todos-section').hidden).toBe(true);
    frame.dispose();
    expect(unsubscribe).toHaveBeenCalled();
  });
});

describe('the notes modal', () => {
  it('shows notes as text with author and time, adds one, and closes on Escape', async () => {
    vi.useFakeTimers();
    const card = document.createElement('div');
    document.body.append(card);
    const onAddNote = vi.fn(async (text) => ({ notes: [{ at: 'x', by: 'user', text }] }));
    const closeOverlays = vi.fn();
    openTaskNotes(
      {
        title: '<i>t</i>',
        notes: [
          { at: '2026-12-16T17:29:49.123Z', by: 'user', text: 'mine' },
          { text: '<script>x</script>' },
          { at: 'not a time', by: 'Rex', text: 'two\nlines' },
        ],
      },
      { card, onAddNote, closeOverlays },
    );
    expect(closeOverlays).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(20);
    const modal = card.querySelector('.term-task-notes-modal');
    expect(card.querySelector('.term-staff-template-backdrop')).not.toBeNull();
    expect(modal.querySelector('.term-task-notes-title').textContent).toBe('<i>t</i>');
    expect(modal.querySelector('script')).toBeNull();
    const by = [...modal.querySelectorAll('.term-task-note-by')].map((e) => e.textContent);
    expect(by).toEqual(['You', 'agent', 'Rex']);
    const at = [...modal.querySelectorAll('.term-task-note-at')].map((e) => e.textContent);
    expect(at[0]).toBe(noteTime('2026-12-16T17:29:49.123Z'));
    expect(at[2]).toBe('');
    expect(document.activeElement).toBe(modal.querySelector('.term-task-notes-input'));

    const input = modal.querySelector('.term-task-notes-input');
    input.value = '  new note ';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(input.value).toBe('');
    expect(input.disabled).toBe(true);
    await vi.runAllTimersAsync();
    expect(onAddNote).toHaveBeenCalledWith('new note');
    expect(input.disabled).toBe(false);
    expect([...modal.querySelectorAll('.term-task-note-text')].map((e) => e.textContent)).toEqual(['new note']);

    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(card.querySelector('.term-task-notes-modal')).toBeNull();
    expect(card.querySelector('.term-staff-template-backdrop')).toBeNull();
  });

  it('says "No notes yet." and formats times in the locale', () => {
    const card = document.createElement('div');
    document.body.append(card);
    const { close } = openTaskNotes({ title: 't' }, { card });
    expect(card.querySelector('.term-task-notes-empty').textContent).toBe('No notes yet.');
    close();
    expect(noteTime('2026-12-16T17:29:00Z', 'en-US')).toMatch(/^Dec 16, \d{1,2}:29 [AP]M$/);
  });
});
