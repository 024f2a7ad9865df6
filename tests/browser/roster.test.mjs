// The roster in a real browser with a fake bridge: the @-menu (keys, caret
// placement, picks), the seat strip and its menu, the "New" picker and a
// seat's creation, and seat apps in their tabs and on the compose board.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { expandToTerminal, fire, openPage, ROOT, screenshot, sent, SHOTS, usePage } from './harness.mjs';

// The page with a test feature that uses the roster's api (fixtures/roster-page.js).
const suite = usePage({ entry: path.join(ROOT, 'tests', 'browser', 'fixtures', 'roster-page.js') });

async function shot(page, name, t) {
  const file = path.join(SHOTS, `${name}.png`);
  writeFileSync(file, await screenshot(page));
  t.diagnostic(`screenshot: ${file}`);
}

const PORTRAIT =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
const SEATS = [
  { name: 'Nova', type: 'agent', dir: '/h/.quillvane/staff/agent-2', author: 'Staff', born: true, created_ms: 200, scope: '/w/site', character_body: 'You are Nova.', path: '/h/.quillvane/staff/agent-2/character.md' },
  { name: 'Scout', type: 'agent', dir: '/h/.quillvane/staff/agent-1', author: 'Staff', born: true, created_ms: 100, face: '🦉' },
  { name: 'Unnamed', type: 'agent', dir: '/h/.quillvane/staff/agent-3', author: 'Staff', born: false, created_ms: 300 },
];
const SKILLS = [
  { name: 'pdf', type: 'skill', harness: 'claude · codex', author: 'Anthropic', path: '/h/.claude/skills/pdf/SKILL.md', description: 'Read & <b>write</b> PDFs' },
  { name: 'deploy', type: 'command', harness: 'codex', path: '/h/.codex/prompts/deploy.md' },
  { name: 'Plugin', type: 'plugin' },
  ...Array.from({ length: 7 }, (_, i) => ({ name: `doc-${i + 1}`, type: 'skill', pack: 'documents', harness: 'claude' })),
];

/** Opens the page on the terminal view with the given catalogue answered. */
async function openRoster({ storage = {}, skills = [...SEATS, ...SKILLS], commands = {} } = {}) {
  const { page, errors } = await openPage(suite.browser.context, suite.server.url);
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
  if (Object.keys(storage).length > 0) {
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
  }
  await installCommands(page, commands);
  await expandToTerminal(page);
  await fire(page, 'skills-list-result', { folder: '', skills });
  return { page, errors };
}

/** Answers the given commands from the fake bridge: {name: result or "!error"}. */
async function installCommands(page, commands) {
  await page.evaluate((table) => {
    const bridge = window.__QUILLVANE__;
    bridge.invoke = (cmd, args) => {
      window.__qvTest.invokes.push({ cmd, args });
      if (!(cmd in table)) return Promise.reject(`unknown command ${cmd}`);
      const r = table[cmd];
      return typeof r === 'string' && r.startsWith('!') ? Promise.reject(r.slice(1)) : Promise.resolve(r);
    };
  }, commands);
}

const invokes = (page) => page.evaluate(() => window.__qvTest.invokes);

// The menu draws only the rows in sight: its whole list is read by scrolling
// it from top to bottom (each entry keyed by where it sits), then put back.
function menuState(page) {
  return page.evaluate(async () => {
    const menu = document.querySelector('.term-at-menu');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const text = (c) =>
      c.classList.contains('term-option-group')
        ? `# ${c.textContent}`
        : `${c.classList.contains('term-option-active') ? '>' : ' '}${c.querySelector('.term-option-name').textContent}`;
    const seen = new Map();
    const collect = () => {
      for (const c of menu.querySelectorAll(':scope > .term-option-group, :scope > .term-option')) seen.set(c.offsetTop, text(c));
    };
    if (!menu.hidden) {
      const keep = menu.scrollTop;
      for (let top = 0; ; top += Math.max(1, Math.floor(menu.clientHeight / 2))) {
        menu.scrollTop = top;
        await frame();
        collect();
        if (menu.scrollTop + menu.clientHeight >= menu.scrollHeight) break;
      }
      menu.scrollTop = keep;
      await frame();
    }
    return { hidden: menu.hidden, rows: [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, t]) => t) };
  });
}

/** Scrolls the menu until the row whose name is `name` is drawn. */
function scrollMenuTo(page, name) {
  return page.evaluate(async (n) => {
    const menu = document.querySelector('.term-at-menu');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const find = () => [...menu.querySelectorAll('.term-option-name')].find((e) => e.textContent === n);
    for (let top = 0; !find() && top < menu.scrollHeight; top += Math.max(1, Math.floor(menu.clientHeight / 2))) {
      menu.scrollTop = top;
      await frame();
    }
    find()?.scrollIntoView({ block: 'nearest' });
    await frame();
  }, name);
}

const promptValue = (page) => page.evaluate(() => [document.querySelector('.term-prompt').value, document.querySelector('.term-prompt').selectionStart]);

describe('@-menu', () => {
  it('opens on "@" after a blank, moves with the arrows, picks with Enter and Tab, and closes on Escape', async (t) => {
    const { page, errors } = await openRoster();
    await page.keyboard.type('mail me@');
    assert.equal((await menuState(page)).hidden, true);
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('fix @');
    await page.waitForSelector('.term-at-menu:not([hidden])');
    assert.ok((await sent(page, 'harnesses-list')).length >= 2);
    assert.deepEqual(await sent(page, 'harness-ready'), [{ id: 'openclaw' }]);
    const { rows } = await menuState(page);
    assert.deepEqual(rows.slice(0, 13), ['# Project', '>No project', ' Choose folder...', '# Agents', ' Claude Code', ' Codex', ' Gemini', ' OpenClaw', ' Shell', ' Nova', ' Scout', ' Unnamed', ' New agent']);
    assert.ok(rows.includes('# Discover'));
    assert.ok(rows.includes(' documents'));
    assert.ok(!rows.includes(' doc-1'), 'a pack of seven starts folded');
    assert.ok(!rows.includes(' Plugin'));
    await page.waitForTimeout(200);
    await shot(page, 'roster-at-menu', t);

    await page.keyboard.type('pd');
    assert.deepEqual((await menuState(page)).rows, ['# Skill', '>pdf']);
    assert.equal(
      await page.evaluate(() => document.querySelector('.term-at-menu .term-option').title),
      'Read & <b>write</b> PDFs',
    );
    await page.keyboard.press('Enter');
    assert.deepEqual(await promptValue(page), ['fix @pdf ', 9]);
    assert.equal((await menuState(page)).hidden, true);
    assert.deepEqual(await sent(page, 'pty-spawn'), []);

    // Up from the first row wraps to the last; Tab picks like Enter.
    await page.keyboard.type('@doc');
    let state = await menuState(page);
    assert.deepEqual(state.rows.slice(0, 3), ['# Skill', '>documents', ' doc-1']);
    await page.keyboard.press('ArrowUp');
    state = await menuState(page);
    assert.equal(state.rows.filter((r) => r.startsWith('>')).length, 1);
    assert.equal(state.rows.at(-1).startsWith('>'), true);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal((await menuState(page)).rows.find((r) => r.startsWith('>')), '>doc-1');
    await page.keyboard.press('Tab');
    assert.deepEqual(await promptValue(page), ['fix @pdf @doc-1 ', 16]);

    await page.keyboard.type('@');
    assert.equal((await menuState(page)).hidden, false);
    await page.keyboard.press('Escape');
    assert.equal((await menuState(page)).hidden, true);
    await page.keyboard.type('x ');
    assert.equal((await menuState(page)).hidden, true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('sits under the "@" it belongs to, clamped to the form', async () => {
    const { page, errors } = await openRoster();
    const measure = () =>
      page.evaluate(() => {
        const prompt = document.querySelector('.term-prompt');
        const form = document.querySelector('.term-compose');
        const menu = document.querySelector('.term-at-menu');
        const cs = getComputedStyle(prompt);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = `${cs.fontSize} ${cs.fontFamily}`;
        const at = prompt.value.lastIndexOf('@');
        const f = form.getBoundingClientRect();
        const p = prompt.getBoundingClientRect();
        const m = menu.getBoundingClientRect();
        return {
          expectX: p.left - f.left + parseFloat(cs.paddingLeft) + parseFloat(cs.borderLeftWidth) + ctx.measureText(prompt.value.slice(0, at)).width,
          expectTop: p.top - f.top + parseFloat(cs.paddingTop) + parseFloat(cs.borderTopWidth) + parseFloat(cs.lineHeight) + 2,
          left: m.left - f.left,
          top: m.top - f.top,
          width: m.width,
          maxLeft: f.width - m.width - 4,
          formWidth: f.width,
        };
      });
    await page.keyboard.type('@');
    let m = await measure();
    assert.equal(m.width, Math.min(340, m.formWidth - 8));
    assert.ok(Math.abs(m.left - m.expectX) <= 2, `left ${m.left} vs ${m.expectX}`);
    assert.ok(Math.abs(m.top - m.expectTop) <= 3, `top ${m.top} vs ${m.expectTop}`);
    await page.keyboard.press('Backspace');
    await page.keyboard.type('look at this one @');
    m = await measure();
    assert.ok(m.left > 100 && Math.abs(m.left - m.expectX) <= 2, `left ${m.left} vs ${m.expectX}`);
    await page.keyboard.press('Backspace');
    await page.keyboard.type('and a much longer line of text @');
    m = await measure();
    assert.ok(m.expectX > m.maxLeft);
    assert.ok(Math.abs(m.left - m.maxLeft) <= 1, `clamped ${m.left} vs ${m.maxLeft}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('selects a seat, opens a source without touching the prompt, folds a pack and opens a link', async () => {
    const { page, errors } = await openRoster();
    await page.keyboard.type('hello @sco');
    await page.keyboard.press('Enter');
    assert.deepEqual(await promptValue(page), ['hello ', 6]);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('.term-agent-seat.is-active')].map((b) => b.getAttribute('aria-label'))),
      ['Agent: Scout'],
    );
    await page.keyboard.type('@pdf');
    await page.dispatchEvent('.term-at-menu .term-option-source', 'mousedown');
    assert.deepEqual(await sent(page, 'open-capability-source'), [{ path: '/h/.claude/skills/pdf/SKILL.md', folder: '' }]);
    assert.deepEqual(await promptValue(page), ['hello @pdf', 10]);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await scrollMenuTo(page, 'documents');
    await page.click('.term-at-menu .term-option:has-text("documents")');
    assert.ok((await menuState(page)).rows.includes(' doc-7'));
    assert.equal(await page.evaluate(() => document.activeElement.className), 'term-prompt term-prompt-active');
    await scrollMenuTo(page, 'Smithery');
    await page.click('.term-at-menu .term-option:has-text("Smithery")');
    assert.deepEqual(await sent(page, 'open-marketplace'), [{ url: 'https://smithery.ai' }]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('with thousands of items draws only the rows in sight, yet keys, picks and scrolling reach every item', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ name: `skill-${String(i).padStart(4, '0')}`, type: 'skill', path: `/h/.claude/skills/s${i}/SKILL.md` }));
    const { page, errors } = await openRoster({ skills: [...SEATS, ...many] });
    await page.keyboard.type('@');
    await page.waitForSelector('.term-at-menu:not([hidden])');
    const view = () =>
      page.evaluate(() => {
        const menu = document.querySelector('.term-at-menu');
        const box = menu.getBoundingClientRect();
        const rows = [...menu.querySelectorAll('.term-option')];
        const seen = rows.filter((r) => {
          const b = r.getBoundingClientRect();
          return b.bottom > box.top + 1 && b.top < box.bottom - 1;
        });
        const active = menu.querySelector('.term-option-active');
        const a = active?.getBoundingClientRect();
        return {
          drawn: rows.length,
          seen: seen.map((r) => r.querySelector('.term-option-name').textContent),
          active: active?.querySelector('.term-option-name').textContent ?? null,
          activeInSight: !!a && a.top >= box.top - 1 && a.bottom <= box.bottom + 1,
          scrollHeight: menu.scrollHeight,
          buttons: document.querySelectorAll('.term-compose button.term-option, .term-at-menu button').length,
        };
      });
    let v = await view();
    const total = await page.evaluate(() => document.querySelector('.term-at-menu').scrollHeight);
    assert.ok(total > 5000 * 28, `the list keeps its full height (${total})`);
    assert.ok(v.drawn <= 30, `${v.drawn} rows drawn`);
    assert.ok(v.seen.length >= 8);
    assert.equal(v.buttons, 0, 'no row is a control of the compose form');

    // Up from the first row wraps to the last item, which comes into sight.
    await page.keyboard.press('ArrowUp');
    v = await view();
    assert.ok(v.activeInSight);
    assert.ok(v.drawn <= 30);
    const lastLink = await page.evaluate(() => [...document.querySelectorAll('.term-at-menu .term-option-name')].at(-1).textContent);
    assert.equal(v.active, lastLink);
    // Up again walks back into the skills.
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('ArrowUp');
    v = await view();
    assert.ok(v.activeInSight);

    // Scrolling to the middle draws the rows there.
    await page.evaluate(() => {
      const menu = document.querySelector('.term-at-menu');
      menu.scrollTop = menu.scrollHeight / 2;
    });
    await page.waitForFunction(() => {
      const menu = document.querySelector('.term-at-menu');
      const box = menu.getBoundingClientRect();
      return [...menu.querySelectorAll('.term-option')].some((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= box.top && b.bottom <= box.bottom && /skill-2[45]/.test(r.textContent);
      });
    });
    v = await view();
    assert.ok(v.drawn <= 30);
    const target = v.seen.find((n) => n.startsWith('skill-'));
    await page.dispatchEvent(`.term-at-menu .term-option:has-text("${target}")`, 'mousedown');
    assert.deepEqual(await promptValue(page), [`@${target} `, target.length + 2]);

    // A query narrows the list; Enter picks the one item.
    await page.keyboard.type('@skill-4321');
    assert.deepEqual((await menuState(page)).rows, ['# Skill', '>skill-4321']);
    await page.keyboard.press('Enter');
    assert.deepEqual((await promptValue(page))[0], `@${target} @skill-4321 `);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps the rows a keystroke leaves in sight, and a kept row picks the item it shows now', async () => {
    const deploy = { name: 'deploy', type: 'command', path: '/h/.claude/commands/deploy.md' };
    const { page, errors } = await openRoster({ skills: [...SEATS, deploy, ...SKILLS.filter((i) => i.name !== 'deploy')] });
    await page.keyboard.type('@');
    await page.waitForSelector('.term-at-menu:not([hidden])');
    const row = (name) =>
      `[...document.querySelectorAll('.term-at-menu .term-option')].find((r) => r.querySelector('.term-option-name').textContent === ${JSON.stringify(name)})`;
    // Marks on the drawn "deploy" and "No project" rows: they stay in sight as the query grows.
    await page.evaluate(`(${row('deploy')}).dataset.mark = 'kept'; (${row('No project')}).dataset.mark = 'kept'`);
    assert.equal(await page.evaluate(`(${row('No project')}).classList.contains('term-option-active')`), true);
    await page.keyboard.type('p');
    assert.deepEqual((await menuState(page)).rows.slice(0, 2), ['# Project', '>No project']);
    assert.equal(await page.evaluate(`(${row('deploy')}).dataset.mark ?? null`), 'kept');
    assert.equal(await page.evaluate(`(${row('No project')}).dataset.mark ?? null`), 'kept');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('deploy');
    assert.deepEqual((await menuState(page)).rows, ['# Command', '>deploy']);
    assert.equal(await page.evaluate(`(${row('deploy')}).dataset.mark ?? null`), 'kept');
    // The highlight moved onto the kept row as it does onto a new one.
    assert.equal(await page.evaluate(`(${row('deploy')}).getAttribute('aria-selected')`), 'true');
    assert.equal(await page.evaluate(`(${row('deploy')}).className`), 'term-option term-option-active');
    // It stands at another place in the list than when it was made, and picks what it shows now.
    await page.dispatchEvent('.term-at-menu .term-option:has-text("deploy")', 'mousedown');
    assert.deepEqual(await promptValue(page), ['@deploy ', 8]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('draws once per "@" however many sources answer, and again only when the rows change', async () => {
    const { page, errors } = await openRoster();
    await page.evaluate(() => {
      window.__renders = 0;
      const menu = document.querySelector('.term-at-menu');
      new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes].some((n) => n.classList?.contains('term-option')))) window.__renders += 1;
      }).observe(menu, { childList: true });
    });
    const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20)))));
    await page.keyboard.type('@');
    await page.waitForSelector('.term-at-menu:not([hidden])');
    // The answers "@" asked for, each the same as what the page already knew.
    await fire(page, 'skills-list-result', { folder: '', skills: [...SEATS, ...SKILLS] });
    await fire(page, 'harnesses-list-result', { claude: true, codex: true, gemini: true, openclaw: true });
    await fire(page, 'harness-ready-result', { id: 'openclaw', ready: true, reason: null });
    await settle();
    // The first detection answer changed nothing the rows show (every harness was usable before it).
    assert.equal(await page.evaluate(() => window.__renders), 1);
    // A catalogue answer with one more skill and a readiness change in the same frame: one more draw.
    await page.evaluate(() => {
      window.__qvTest.fire('skills-list-result', { folder: '', skills: [{ name: 'zz-new', type: 'skill' }] });
      window.__qvTest.fire('harness-ready-result', { id: 'openclaw', ready: false, reason: 'not set up' });
    });
    await settle();
    assert.equal(await page.evaluate(() => window.__renders), 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens the folder dialog, and an uninstalled harness opens its install session instead of being chosen', async () => {
    const { page, errors } = await openRoster();
    await fire(page, 'harnesses-list-result', { claude: true, codex: false, gemini: false, openclaw: false });
    await page.keyboard.type('go @choo');
    await page.keyboard.press('Enter');
    assert.deepEqual(await promptValue(page), ['go ', 3]);
    await page.waitForFunction(() => window.__qvTest.sent('choose-folder').length === 1);
    await fire(page, 'scope-folder-chosen', { path: '' });
    await page.click('.term-prompt');
    await page.keyboard.type('@codex');
    assert.deepEqual((await menuState(page)).rows, ['# Agents', '>Codex']);
    assert.equal(await page.evaluate(() => document.querySelector('.term-at-menu .term-option').className), 'term-option term-option-active term-option-uninstalled');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.deepEqual([spawn.cmd, spawn.label], [undefined, 'Shell · Install Codex']);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('seat strip', () => {
  it('shows the seats oldest first with faces and portraits, and its menu sets the harness, renames and opens the folder', async (t) => {
    const seats = SEATS.map((s) => (s.name === 'Nova' ? { ...s, avatar: true } : s));
    const { page, errors } = await openRoster({
      skills: [...seats, ...SKILLS],
      storage: { 'qv-seat-harness': { '/h/.quillvane/staff/agent-1': 7 } },
      commands: { set_seat_name: null, 'opener:open_path': null },
    });
    await page.waitForFunction(() => window.__qvTest.sent('seat-avatar-content').length === 1);
    assert.deepEqual(await sent(page, 'seat-avatar-content'), [{ dir: '/h/.quillvane/staff/agent-2' }]);
    await fire(page, 'seat-avatar-content-result', { dir: '/h/.quillvane/staff/agent-2', base64: PORTRAIT });
    const strip = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.term-agent-seg > .term-agent-seat')].map((b) => [
          b.className,
          b.title,
          b.getAttribute('aria-label'),
          b.querySelector(':scope > img') ? 'img' : b.querySelector(':scope > .term-char-face')?.textContent ?? '',
        ]),
      );
    assert.deepEqual(await strip(), [
      ['term-context-seg term-agent-seat term-agent-ask is-active', 'Ask', 'Ask (harness: Claude Code)', '^_^'],
      ['term-context-seg term-agent-seat', 'Scout', 'Agent: Scout', '🦉'],
      ['term-context-seg term-agent-seat', 'Nova', 'Agent: Nova', 'img'],
      ['term-context-seg term-agent-seat is-empty', 'Meet Unnamed', 'Meet Unnamed', '🐷'],
      ['term-context-seg term-agent-seat term-agent-add', 'New agent', 'New agent', ''],
      ['term-context-seg term-agent-seat term-agent-shell', 'Shell', 'Agent: Shell', ''],
    ]);
    assert.equal(await page.evaluate(() => document.querySelector('.term-agent-seat > img.term-char-avatar').src.startsWith('data:image/png;base64,')), true);

    await page.click('[aria-label="Agent: Scout"]');
    const badge = '.term-agent-seat.is-active .term-seat-harness-badge';
    assert.equal(await page.getAttribute(badge, 'aria-label'), 'Scout seat options, harness: Claude Code');
    await page.click(badge);
    await page.waitForSelector('.term-seat-harness-menu');
    const menu = await page.evaluate(() =>
      [...document.querySelector('.term-seat-harness-menu').children].map((c) => (c.className.includes('divider') ? '---' : `${c.textContent}${c.classList.contains('is-active') ? ' *' : ''}`)),
    );
    assert.deepEqual(menu, ['Claude Code *', 'Codex', 'Shell', '---', 'Edit Tools', '---', 'Edit Avatar', '---', 'Pin', '---', 'Unpin', 'Edit Name', 'Open Folder']);
    await page.waitForTimeout(150);
    await shot(page, 'roster-seat-menu', t);
    await page.click('.term-seat-harness-option:has-text("Codex")');
    assert.equal(await page.$('.term-seat-harness-menu'), null);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qv-seat-harness'))), { '/h/.quillvane/staff/agent-1': 'codex' });
    assert.equal(await page.getAttribute(badge, 'aria-label'), 'Scout seat options, harness: Codex');

    // Edit Name: blanks and the same name send nothing; a new name renames every copy.
    await page.click(badge);
    await page.click('.term-seat-harness-edit-name');
    await page.waitForSelector('.term-seat-harness-name-input');
    assert.equal(await page.evaluate(() => [document.activeElement.value, document.activeElement.selectionEnd - document.activeElement.selectionStart]).then((v) => v.join()), 'Scout,5');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.term-seat-harness-edit-name'), 'Edit Name');
    await page.click('.term-seat-harness-edit-name');
    await page.keyboard.type('Ada <i>');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.term-seat-harness-menu'));
    assert.deepEqual((await invokes(page)).filter((i) => i.cmd === 'set_seat_name'), [
      { cmd: 'set_seat_name', args: { dir: '/h/.quillvane/staff/agent-1', name: 'Ada <i>' } },
    ]);
    assert.equal(await page.textContent('.term-agent-seat.is-active .term-agent-seat-label'), 'Ada <i>');
    await page.click('.term-prompt');
    await page.keyboard.type('@ada');
    assert.deepEqual((await menuState(page)).rows, ['# Agents', '>Ada <i>']);
    await page.keyboard.press('Escape');

    await page.click(badge);
    await page.click('.term-seat-harness-option:has-text("Open Folder")');
    await page.waitForFunction(() => window.__qvTest.invokes.some((i) => i.cmd === 'opener:open_path'));
    assert.deepEqual((await invokes(page)).at(-1), { cmd: 'opener:open_path', args: { path: '/h/.quillvane/staff/agent-1' } });

    // Escape and a press outside close the menu.
    await page.click(badge);
    await page.waitForTimeout(20);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.term-seat-harness-menu'), null);
    await page.click(badge);
    await page.waitForTimeout(20);
    await page.mouse.click(300, 400);
    assert.equal(await page.$('.term-seat-harness-menu'), null);

    // A seat launched under Codex runs in its folder with its scope added (Scout has none).
    await page.click('.term-prompt');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('hi');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.deepEqual([spawn.cmd, spawn.cwd, spawn.args, spawn.label], ['codex', '/h/.quillvane/staff/agent-1', ['--', 'hi'], 'agent-1 · Ada <i> · hi']);
    assert.deepEqual(await sent(page, 'seat-files-list'), [{ dir: '/h/.quillvane/staff/agent-1' }]);
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it('other features add menu entries; a saved portrait and a failed rename show everywhere they should', async () => {
    const { page, errors } = await openRoster({ commands: { set_seat_name: '!character.md has no frontmatter block' } });
    await page.click('[aria-label="Agent: Scout"]');
    assert.deepEqual(await page.evaluate(() => [window.__qvRoster.selectedSeat()?.dir, window.__qvSeatChanges]), ['/h/.quillvane/staff/agent-1', ['Scout']]);
    const badge = '.term-agent-seat.is-active .term-seat-harness-badge';
    await page.click(badge);
    const menu = await page.evaluate(() =>
      [...document.querySelector('.term-seat-harness-menu').children].map((c) => (c.className.includes('divider') ? '---' : c.textContent)),
    );
    assert.deepEqual(menu, ['Claude Code', 'Codex', 'Shell', '---', 'Edit Tools', '---', 'Edit Avatar', '---', 'Pin', '---', 'Unpin', 'Edit Name', 'Open Folder']);
    await page.click('.term-seat-harness-option:has-text("Pin")');
    assert.equal(await page.$('.term-seat-harness-menu'), null);
    assert.deepEqual(await page.evaluate(() => window.__qvMenuRuns), [['pin', '/h/.quillvane/staff/agent-1', 'term-seat-harness-badge']]);

    // The tools and avatar features' entries open their modals in the session card.
    await page.click(badge);
    await page.click('.term-seat-harness-option:has-text("Edit Tools")');
    await page.waitForSelector('.term-card > .term-tools-modal');
    assert.equal(await page.$('.term-seat-harness-menu'), null);
    assert.equal(await page.textContent('.term-tools-modal .term-staff-template-title'), 'Add tools for Scout');
    assert.deepEqual((await sent(page, 'composio-status')).at(-1), { dir: '/h/.quillvane/staff/agent-1' });
    await page.waitForTimeout(20);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.term-tools-modal'), null);
    await page.click(badge);
    await page.click('.term-seat-harness-option:has-text("Edit Avatar")');
    await page.waitForSelector('.term-avatar-modal');
    assert.equal(await page.textContent('.term-avatar-modal-title'), 'Edit Avatar — Scout');
    await page.waitForTimeout(20);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.term-avatar-modal'), null);

    // The avatar editor saves a portrait: the strip shows it at once.
    const url = `data:image/png;base64,${PORTRAIT}`;
    await page.evaluate((u) => window.__qvRoster.setSeatAvatar('/h/.quillvane/staff/agent-1', u), url);
    assert.equal(await page.evaluate(() => document.querySelector('.term-agent-seat.is-active > img.term-char-avatar')?.src), url);
    assert.equal(await page.evaluate(() => window.__qvRoster.catalogueItems('').find((i) => i.name === 'Scout').avatar), true);
    assert.deepEqual(await sent(page, 'seat-avatar-content'), []);

    await page.click(badge);
    await page.click('.term-seat-harness-edit-name');
    await page.keyboard.type('Bob');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.term-seat-harness-edit-name')?.textContent === 'Edit Name');
    assert.equal(await page.textContent('.term-agent-seat.is-active .term-agent-seat-label'), 'Scout');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('new seat', () => {
  it('the picker lists eleven cards; a card creates a seat, selects it and launches its starter prompt', async (t) => {
    const { page, errors } = await openRoster();
    const newButton = () =>
      page.evaluate(() => {
        const b = document.querySelector('.term-agent-add');
        return [b.getAttribute('title'), b.getAttribute('aria-label')];
      });
    assert.deepEqual(await newButton(), ['New agent', 'New agent']);
    await page.click('.term-agent-add');
    await page.waitForSelector('.term-staff-template-menu');
    // Its tooltip does not come up over the picker it opened.
    assert.deepEqual(await newButton(), [null, 'New agent']);
    const cards = await page.evaluate(() => ({
      title: document.querySelector('.term-staff-template-title').textContent,
      names: [...document.querySelectorAll('.term-staff-template-card .term-staff-template-name')].map((n) => n.textContent),
      inCard: !!document.querySelector('.term-card > .term-staff-template-backdrop'),
    }));
    assert.equal(cards.title, 'Meet your next agent');
    assert.equal(cards.names.length, 11);
    assert.deepEqual(cards.names.slice(0, 3), ['Custom', 'Companion', 'Meditation Coach']);
    assert.equal(cards.inCard, true);
    await page.waitForTimeout(100);
    await shot(page, 'roster-templates', t);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.term-staff-template-menu'), null);
    assert.deepEqual(await newButton(), ['New agent', 'New agent']);

    await page.click('.term-agent-add');
    await page.click('.term-staff-template-card:has-text("Tax Helper")');
    assert.equal(await page.$('.term-staff-template-menu'), null);
    assert.deepEqual(await sent(page, 'staff-agent-create'), [{}]);
    assert.deepEqual(
      await page.evaluate(() => {
        const b = document.querySelector('.term-agent-add');
        return [b.className, b.disabled, b.title, b.getAttribute('aria-label')];
      }),
      ['term-context-seg term-agent-seat term-agent-add is-busy', true, 'Creating…', 'Creating new agent'],
    );
    const before = (await sent(page, 'skills-list')).length;
    await fire(page, 'staff-agent-created', {
      harness: '', type: 'agent', name: 'Unnamed', description: 'Mid-birth', author: 'Staff', path: '/h/.quillvane/staff/agent-4/character.md',
      source_format: 'markdown', pack: '', dir: '/h/.quillvane/staff/agent-4', character_body: 'Interview the user.', born: false, created_ms: 400, avatar: false,
    });
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.deepEqual([spawn.cmd, spawn.cwd, spawn.args], ['claude', '/h/.quillvane/staff/agent-4', ['--append-system-prompt', 'Interview the user.', '--', 'I want help understanding and organizing my taxes.']]);
    assert.ok((await sent(page, 'skills-list')).length > before, 'a fresh scan is asked for');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('seat choices, names and reasons that stick', () => {
  const NEW_SEAT = {
    harness: '', type: 'agent', name: 'Unnamed', description: 'Mid-birth', author: 'Staff', path: '/h/.quillvane/staff/agent-4/character.md',
    source_format: 'markdown', pack: '', dir: '/h/.quillvane/staff/agent-4', character_body: 'Interview the user.', born: false, created_ms: 400, avatar: false,
  };

  it('a failed creation says why in the bar, keeps the starter prompt and launches nothing', async (t) => {
    const { page, errors } = await openRoster();
    await page.click('.term-agent-add');
    await page.click('.term-staff-template-card:has-text("Tax Helper")');
    await fire(page, 'staff-agent-created', { error: 'all 999 seat names are taken' });
    await page.waitForSelector('.term-seat-notice');
    assert.equal(await page.textContent('.term-seat-notice'), "Couldn't create the agent: all 999 seat names are taken");
    assert.equal(await page.evaluate(() => document.querySelector('.term-prompt').value), 'I want help understanding and organizing my taxes.');
    assert.equal(await page.evaluate(() => document.querySelector('.term-agent-add').classList.contains('is-busy')), false);
    assert.deepEqual(await sent(page, 'pty-spawn'), []);
    await shot(page, 'roster-create-failed', t);
    // The next try clears it.
    await page.click('.term-agent-add');
    await page.click('.term-staff-template-card:has-text("Custom")');
    assert.equal(await page.$('.term-seat-notice'), null);
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it('creating a seat keeps the Ask badge\'s agent for the next bar', async () => {
    const { page, errors } = await openRoster({ storage: { 'qv-ask-last-combo': { path: '', cmd: 'codex' } } });
    assert.equal(await page.getAttribute('.term-agent-ask', 'aria-label'), 'Ask (harness: Codex)');
    await page.click('.term-agent-add');
    await page.click('.term-staff-template-card:has-text("Tax Helper")');
    await fire(page, 'staff-agent-created', NEW_SEAT);
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    assert.equal((await sent(page, 'pty-spawn'))[0].cmd, 'claude'); // the seat's own harness
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('qv-ask-last-combo'))).cmd, 'codex');
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it('a selected seat that is still unnamed shows at full strength', async () => {
    const { page } = await openRoster();
    const opacity = () => page.evaluate(() => getComputedStyle(document.querySelector('[aria-label="Meet Unnamed"]')).opacity);
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[aria-label="Meet Unnamed"]')).opacity === '0.34');
    await page.click('[aria-label="Meet Unnamed"]');
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.term-agent-seat.is-active.is-empty')).opacity === '1');
    assert.equal(await opacity(), '1');
    await page.close();
  });

  it('a renamed seat retitles its running session, and a reload keeps its seat, name and portrait', async () => {
    const seats = SEATS.map((s) => (s.name === 'Scout' ? { ...s, avatar: true } : s));
    const { page, errors } = await openRoster({ skills: [...seats, ...SKILLS] });
    await page.click('[aria-label="Agent: Scout"]');
    await page.click('.term-prompt');
    await page.keyboard.type('hi');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.equal(spawn.label, 'agent-1 · Scout · hi');
    await fire(page, 'pty-list-result', { sessions: [] });
    const title = () => page.evaluate(() => document.querySelector('.term-title .name').textContent);
    assert.equal(await title(), 'agent-1 · Scout · hi');

    // The seat is renamed (by the user, or by its agent after the interview): a rescan tells.
    const renamed = seats.map((s) => (s.name === 'Scout' ? { ...s, name: 'Ada', face: '🦊' } : s));
    await fire(page, 'skills-list-result', { folder: '', skills: [...renamed, ...SKILLS] });
    await page.waitForFunction(() => document.querySelector('.term-title .name').textContent === 'agent-1 · Ada · hi');
    assert.equal(await page.textContent('.term-title .term-char-face'), '🦊');

    // After a reload the back end lists the session under its old label.
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
    await expandToTerminal(page);
    await page.evaluate(() => {
      window.__qvSessions = [];
      window.addEventListener('qv-term-sessions', (e) => window.__qvSessions.push(e.detail.sessions));
    });
    await fire(page, 'pty-list-result', { sessions: [{ id: spawn.id, exited: false, label: 'agent-1 · Scout · hi', cmd: 'codex' }] });
    await fire(page, 'skills-list-result', { folder: '', skills: [...renamed, ...SKILLS] });
    await page.waitForFunction(() => window.__qvTest.sent('seat-avatar-content').some((p) => p.dir === '/h/.quillvane/staff/agent-1'));
    await fire(page, 'seat-avatar-content-result', { dir: '/h/.quillvane/staff/agent-1', base64: PORTRAIT });
    await page.waitForFunction(() => (window.__qvSessions.at(-1) ?? []).some((s) => s.avatarUrl.startsWith('data:image/png')));
    const [session] = await page.evaluate(() => window.__qvSessions.at(-1));
    assert.deepEqual([session.name, session.character, session.characterFace], ['agent-1 · Ada · hi', 'Ada', '🦊']);
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});

const APP = '/h/.quillvane/staff/agent-2/app/index.html';
const APP_HTML = `<!doctype html><html><body><p id="out">app</p><script>
const n = Number(localStorage.getItem('count') || '0') + 1;
localStorage.setItem('count', String(n));
localStorage.other = 'x';
let reach = 'blocked';
try { reach = parent.document.title; } catch (e) { reach = 'blocked'; }
document.documentElement.dataset.count = String(n);
document.documentElement.dataset.reach = reach;
window.open('https://example.com/docs');
window.open('javascript:alert(1)');
</script></body></html>`;

async function appFrame(page, cls) {
  await page.waitForFunction((c) => document.querySelector(`iframe.${c}`)?.src.startsWith('blob:'), cls);
  const handle = await page.$(`iframe.${cls}`);
  const frame = await handle.contentFrame();
  await frame.waitForFunction(() => document.documentElement.dataset.count);
  return frame;
}

describe('seat apps', () => {
  it('a seat session shows its app in a tab; the app keeps its storage across reloads and cannot reach the page', async (t) => {
    const { page, errors } = await openRoster({ commands: { 'opener:open_url': null } });
    await page.click('[aria-label="Agent: Nova"]');
    await page.waitForFunction(() => window.__qvTest.sent('seat-files-list').length === 1);
    await page.keyboard.type('build it');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.deepEqual([spawn.cwd, spawn.args], ['/w/site', ['--append-system-prompt', 'You are Nova.', '--add-dir', '/h/.quillvane/staff/agent-2', '--', 'build it']]);
    // Asked once, by the compose board; the launch shares that request.
    assert.deepEqual(await sent(page, 'seat-files-list'), [{ dir: '/h/.quillvane/staff/agent-2' }]);
    assert.equal(await page.evaluate(() => document.querySelector('.term-card').classList.contains('term-has-tabs')), false);

    await fire(page, 'seat-files-list-result', { dir: '/h/.quillvane/staff/agent-2', apps: [{ name: 'App', path: APP }, { name: 5, path: 'x' }] });
    const tabs = () => page.evaluate(() => [...document.querySelectorAll('.term-tabbar > *')].map((b) => `${b.textContent}${b.classList.contains('is-active') ? ' *' : ''}`));
    assert.deepEqual(await tabs(), ['Agent *', 'App']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.term-stage')).top), '64px');
    await page.click('.term-tab:has-text("App")');
    assert.deepEqual(await tabs(), ['Agent', 'App *', '↻']);
    assert.deepEqual(await sent(page, 'seat-app-content'), [{ path: APP }]);
    assert.equal(
      await page.evaluate(() => document.querySelector('iframe.term-app-frame').getAttribute('sandbox')),
      'allow-scripts allow-modals',
    );
    await fire(page, 'seat-app-content-result', { path: APP, html: APP_HTML });
    let frame = await appFrame(page, 'term-app-frame');
    assert.deepEqual(await frame.evaluate(() => ({ ...document.documentElement.dataset })), { count: '1', reach: 'blocked' });
    assert.equal(await page.evaluate(() => document.querySelector('.term-host').hidden), true);
    await page.waitForFunction(() => window.__qvTest.invokes.some((i) => i.cmd === 'opener:open_url'));
    assert.deepEqual((await invokes(page)).filter((i) => i.cmd === 'opener:open_url'), [{ cmd: 'opener:open_url', args: { url: 'https://example.com/docs' } }]);
    await page.waitForTimeout(200);
    await shot(page, 'roster-app-tab', t);

    // The tab's reload loads the app again; it reads what it wrote.
    const firstUrl = await page.evaluate(() => document.querySelector('iframe.term-app-frame').src);
    await page.click('.term-tab-reload');
    await fire(page, 'seat-app-content-result', { path: APP, html: APP_HTML });
    await page.waitForFunction((u) => document.querySelector('iframe.term-app-frame').src !== u, firstUrl);
    frame = await appFrame(page, 'term-app-frame');
    assert.equal(await frame.evaluate(() => document.documentElement.dataset.count), '2');
    assert.equal(await page.evaluate((u) => fetch(u).then(() => 'alive', () => 'revoked'), firstUrl), 'revoked');
    assert.deepEqual(
      await page.evaluate((p) => Object.keys(localStorage).filter((k) => k.startsWith('qv-app:')).sort().map((k) => [k, localStorage.getItem(k)]), APP),
      [[`qv-app:${APP}:count`, '2'], [`qv-app:${APP}:other`, 'x']],
    );

    // Back to the agent; closing the session releases the app's document.
    await page.click('.term-tab:has-text("Agent")');
    assert.deepEqual(await tabs(), ['Agent *', 'App']);
    assert.equal(await page.evaluate(() => [document.querySelector('.term-host').hidden, document.querySelector('iframe.term-app-frame').hidden].join()), 'false,true');
    const url = await page.evaluate(() => document.querySelector('iframe.term-app-frame').src);
    await page.click('.term-close');
    await page.click('.term-close-ask-end');
    assert.equal(await page.$('iframe.term-app-frame'), null);
    assert.equal(await page.evaluate((u) => fetch(u).then(() => 'alive', () => 'revoked'), url), 'revoked');

    // After a page reload the compose board shows the same app with its data.
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
    await expandToTerminal(page);
    await fire(page, 'skills-list-result', { folder: '', skills: [...SEATS, ...SKILLS] });
    await page.click('[aria-label="Agent: Nova"]');
    await fire(page, 'seat-files-list-result', { dir: '/h/.quillvane/staff/agent-2', apps: [{ name: 'App', path: APP }] });
    // The apps area sits in the board's scrolling list, after the to-do section.
    await page.waitForSelector('.term-board > .term-board-list > .term-board-todos-section + .term-board-apps:not([hidden]) iframe.term-board-app-frame');
    await fire(page, 'seat-app-content-result', { path: APP, html: APP_HTML });
    frame = await appFrame(page, 'term-board-app-frame');
    assert.equal(await frame.evaluate(() => document.documentElement.dataset.count), '3');
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('.term-board-apps-head > *')].map((b) => [b.textContent, b.title, b.hidden])),
      [['Apps', '', false], ['↻', 'Reload app', false], ['', 'New app', false]],
    );
    await page.waitForTimeout(200);
    await shot(page, 'roster-board-app', t);
    // Another seat without apps hides the area; "New app" starts a plain session in the seat's scope.
    await page.click('[aria-label="Agent: Scout"]');
    await fire(page, 'seat-files-list-result', { dir: '/h/.quillvane/staff/agent-1', apps: [] });
    assert.equal(await page.evaluate(() => document.querySelector('.term-board-apps').hidden), true);
    await page.click('[aria-label="Agent: Nova"]');
    await page.click('.term-board-apps-add');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [made] = await sent(page, 'pty-spawn');
    assert.deepEqual([made.cmd, made.cwd, made.args], ['claude', '/w/site', ['--', "Let's build a new app"]]);
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });

  it('two seat sessions each keep their own tab bar and chosen tab', async () => {
    const { page, errors } = await openRoster();
    const launchSeat = async (label, prompt) => {
      await page.click(`[aria-label="${label}"]`);
      await page.click('.term-prompt');
      await page.keyboard.type(prompt);
      await page.keyboard.press('Enter');
    };
    await launchSeat('Agent: Nova', 'one');
    await fire(page, 'seat-files-list-result', { dir: '/h/.quillvane/staff/agent-2', apps: [{ name: 'App', path: APP }] });
    await page.click('.term-tab:has-text("App")');
    await fire(page, 'seat-app-content-result', { path: APP, html: '<p>nova</p>' });
    await page.click('#rail-dots .rail-embed-term');
    await page.waitForSelector('.term-prompt', { state: 'visible' });
    await launchSeat('Agent: Scout', 'two');
    await fire(page, 'seat-files-list-result', { dir: '/h/.quillvane/staff/agent-1', apps: [] });
    const view = () =>
      page.evaluate(() => ({
        tabs: [...document.querySelectorAll('.term-tabbar > *')].map((b) => `${b.textContent}${b.classList.contains('is-active') ? ' *' : ''}`),
        stageTop: getComputedStyle(document.querySelector('.term-stage')).top,
        hosts: [...document.querySelectorAll('.term-host')].map((h) => h.hidden),
        frame: document.querySelector('iframe.term-app-frame').hidden,
      }));
    assert.deepEqual(await view(), { tabs: [], stageTop: '36px', hosts: [true, false], frame: true });
    await page.click('#rail-dots [data-term-id="panel-1"]');
    await page.waitForFunction(() => document.querySelectorAll('.term-tabbar > *').length > 0);
    assert.deepEqual(await view(), { tabs: ['Agent', 'App *', '↻'], stageTop: '64px', hosts: [true, true], frame: false });
    await page.click('#rail-dots [data-term-id="panel-2"]');
    await page.waitForFunction(() => document.querySelectorAll('.term-tabbar > *').length === 0);
    assert.deepEqual(await view(), { tabs: [], stageTop: '36px', hosts: [true, false], frame: true });
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
});
