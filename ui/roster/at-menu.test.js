import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createAtMenu } from './at-menu.js';
import { normaliseItem } from './catalogue.js';

// Rows are made again for other items as the query changes: whatever a row
// showed before, it must show exactly what a fresh menu shows for the same
// text, and act for the item it shows now.

const CATALOGUE = [
  { name: 'Scout', type: 'agent', dir: '/s/agent-1', author: 'Staff', born: true },
  { name: 'Unnamed', type: 'agent', dir: '/s/agent-2', author: 'Staff' },
  { name: 'deploy', type: 'command', harness: 'codex', path: '/c/deploy.md' },
  { name: 'pdf', type: 'skill', harness: 'claude · codex', author: 'Anthropic', path: '/k/pdf/SKILL.md' },
  { name: 'docs', type: 'skill', description: 'writes docs' },
  { name: 'github', type: 'mcp' },
  { name: 'notes', type: 'memory', description: 'project notes' },
  ...Array.from({ length: 30 }, (_, i) => ({
    name: `skill-${i}`,
    type: 'skill',
    path: i % 5 ? `/k/skill-${i}/SKILL.md` : '',
    author: i % 2 ? 'bench' : '',
    description: i % 3 ? `does ${i}` : '',
  })),
].map(normaliseItem);

function makeBar(sent, { error = () => null, items = () => CATALOGUE } = {}) {
  const form = document.createElement('form');
  const prompt = document.createElement('textarea');
  prompt.className = 'term-prompt';
  form.append(prompt);
  document.body.append(form);
  const bar = {
    form,
    prompt,
    usable: () => true,
    folders: () => [{ label: 'No project', path: '' }, { label: 'quill', path: '/w/quill' }],
    selectedFolder: () => ({ path: '/w/quill' }),
    selectedHarness: () => null,
    focusPrompt() {},
    render() {},
    layout() {},
    selectHarness() {},
    selectFolderPath() {},
    openFolderDialog() {},
    startInstall() {},
  };
  const listeners = new Set();
  const catalogue = {
    request() {},
    clearRequests() {},
    items,
    error,
    onChange: (fn) => (listeners.add(fn), () => listeners.delete(fn)),
  };
  const menu = createAtMenu(bar, { catalogue, send: (name, payload) => sent.push([name, payload]), selectSeat() {} });
  form.append(menu.el);
  /** The catalogue tells the menu it changed. */
  const changed = () => [...listeners].forEach((fn) => fn());
  return { bar, menu, changed };
}

function type(bar, menu, text) {
  bar.prompt.value = text;
  bar.prompt.setSelectionRange(text.length, text.length);
  menu.input();
}

/** The rows as markup, and the highlighted row's name. */
const drawn = (menu) => menu.el.innerHTML;

const rowNamed = (menu, name) =>
  [...menu.el.querySelectorAll('.term-option')].find((r) => r.querySelector('.term-option-name').textContent === name);

describe('the @-menu rows', () => {
  let sent;
  beforeEach(() => {
    document.body.innerHTML = '';
    sent = [];
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it.each([
    ['@', '@s'],
    ['@s', '@sk'],
    ['@', '@d'],
    ['@d', '@'],
    ['@skill-1', '@p'],
    ['@p', '@u'],
    ['@u', '@sc'],
    ['@no', '@g'],
    ['@', '@skill-2', '@co', '@'],
  ])('after %j then %j the rows are those a fresh menu draws', (...texts) => {
    const a = makeBar(sent);
    for (const t of texts) type(a.bar, a.menu, t);
    const b = makeBar(sent);
    type(b.bar, b.menu, texts.at(-1));
    expect(a.menu.el.querySelectorAll('.term-option').length).toBeGreaterThan(0);
    expect(drawn(a.menu)).toBe(drawn(b.menu));
  });

  it('a row made again for another item picks that item, and its source button opens that item', () => {
    const { bar, menu } = makeBar(sent);
    type(bar, menu, '@');
    const rows = new Set(menu.el.querySelectorAll('.term-option'));
    type(bar, menu, '@skill-1');
    const reused = [...menu.el.querySelectorAll('.term-option')].filter((r) => rows.has(r));
    // The rows are the ones "@" drew, now showing skills.
    expect(reused.length).toBeGreaterThan(0);
    const row = rowNamed(menu, 'skill-12');
    expect(rows.has(row)).toBe(true);
    row.querySelector('.term-option-source').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    expect(sent).toEqual([['open-capability-source', { path: '/k/skill-12/SKILL.md', folder: '/w/quill' }]]);
    expect(menu.open()).toBe(true);
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    rowNamed(menu, 'skill-12').dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(bar.prompt.value).toBe('@skill-12 ');
    expect(menu.open()).toBe(false);
  });

  it('a keystroke that changes every row in sight leaves the menu its children, in their order', () => {
    const { bar, menu } = makeBar(sent);
    type(bar, menu, '@skill-1');
    const before = [...menu.el.children];
    const moves = [];
    const mo = new MutationObserver((records) => moves.push(...records));
    mo.observe(menu.el, { childList: true });
    type(bar, menu, '@skill-2');
    const names = [...menu.el.querySelectorAll('.term-option-name')].map((n) => n.textContent);
    expect(names).toEqual(['skill-2', ...Array.from({ length: 10 }, (_, i) => `skill-2${i}`)]);
    expect(mo.takeRecords().concat(moves)).toEqual([]);
    expect([...menu.el.children]).toEqual(before);
  });

  // A catalogue change the open menu hears redraws a row whose item differs
  // in any way the row shows, as a fresh menu would draw it.
  it.each([
    ['a seat folder (an empty seat)', { name: 'Nova', type: 'agent', author: 'Staff', handle: 'nova' },
      { name: 'Nova', type: 'agent', author: 'Staff', handle: 'nova', dir: '/s/agent-3' }],
  ])('an item that gains only %s is drawn again', async (_n, before, after) => {
    let list = [normaliseItem(before)];
    const { bar, menu, changed } = makeBar(sent, { items: () => list });
    type(bar, menu, '@');
    const old = rowNamed(menu, before.name).outerHTML;
    list = [normaliseItem(after)];
    changed();
    await new Promise((resolve) => setTimeout(resolve, 50));
    const fresh = makeBar([], { items: () => list });
    type(fresh.bar, fresh.menu, '@');
    const want = rowNamed(fresh.menu, after.name).outerHTML;
    expect(want).not.toBe(old);
    expect(rowNamed(menu, after.name).outerHTML).toBe(want);
  });

  it('a press on a group header or past the rows picks nothing', () => {
    const { bar, menu } = makeBar(sent);
    type(bar, menu, '@');
    const header = menu.el.querySelector('.term-option-group');
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    menu.el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    expect([bar.prompt.value, menu.open(), sent]).toEqual(['@', true, []]);
  });
});

describe('a folder whose scan failed', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('shows why above the rows, and keys still reach the first row', () => {
    const sent = [];
    const { bar, menu } = makeBar(sent, { error: (folder) => (folder === '/w/quill' ? 'the roster could not be scanned: no thread for the scan' : null) });
    type(bar, menu, '@');
    const first = menu.el.querySelector('.term-option-group, .term-option');
    expect(first.className).toBe('term-option-group');
    expect(first.textContent).toBe('the roster could not be scanned: no thread for the scan');
    expect(menu.el.querySelector('.term-option-active')).not.toBe(null);
  });
});
