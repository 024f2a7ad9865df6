// The terminal view in a real browser with a fake bridge: the card and the
// compose bar as a person sees them, their keys, launching, xterm.js output,
// the install session, restore after a reload and closing.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { appVersion, applyBounds, expandToTerminal, fire, openPage, screenshot, sent, SHOTS, usePage } from './harness.mjs';

const suite = usePage();

async function shot(page, name, t) {
  const file = path.join(SHOTS, `${name}.png`);
  writeFileSync(file, await screenshot(page));
  t.diagnostic(`screenshot: ${file}`);
}

/** Opens the page, optionally with stored state, and expands it onto the terminal view. */
async function openTerminal({ storage = {} } = {}) {
  const { page, errors } = await openPage(suite.browser.context, suite.server.url);
  if (Object.keys(storage).length > 0) {
    await page.evaluate((entries) => {
      localStorage.clear();
      for (const [k, v] of entries) localStorage.setItem(k, v);
    }, Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
    await page.reload();
    await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
  }
  await expandToTerminal(page);
  await page.waitForFunction(() => document.activeElement?.classList.contains('term-prompt'));
  return { page, errors };
}

function bytes(text) {
  return [...Buffer.from(text, 'utf8')];
}

/** The visible rows of the active session's terminal, trailing blanks cut. */
function termRows(page) {
  return page.evaluate(() => {
    const host = [...document.querySelectorAll('.term-host')].find((h) => !h.hidden);
    return [...(host?.querySelectorAll('.xterm-rows > div') ?? [])].map((r) => r.textContent.replace(/\s+$/, ''));
  });
}

async function waitForRow(page, text) {
  await page.waitForFunction(
    (want) =>
      [...document.querySelectorAll('.term-host:not([hidden]) .xterm-rows > div')].some((r) => r.textContent.includes(want)),
    text,
  );
}

async function clearStorage(page) {
  await page.evaluate(() => localStorage.clear());
}

describe('compose bar', () => {
  it('lays out the draft: agents, prompt, folder chip and actions', async (t) => {
    const { page, errors } = await openTerminal();
    const dom = await page.evaluate(() => {
      const panel = document.getElementById('term-panel');
      const host = panel.querySelector('.term-host');
      const form = host.querySelector('form.term-compose');
      const prompt = form.querySelector('textarea.term-prompt');
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      };
      const cs = (el) => getComputedStyle(el);
      return {
        panel: [panel.className, box(panel), cs(panel).backgroundColor, cs(panel).borderTopLeftRadius],
        stageChildren: [...panel.querySelector('.term-stage').children].map((c) => c.className),
        hostChildren: [...host.children].map((c) => (c.classList.contains('xterm') ? 'xterm' : c.className)),
        hostPadding: cs(host).padding,
        formOrder: [...form.children].map((c) => c.className),
        formOffset: [box(form).left - box(host).left, box(host).left + box(host).width - box(form).left - box(form).width, box(form).top - box(host).top],
        agents: [...form.querySelectorAll('.term-agent-seg > *')].map((b) => [b.className, b.getAttribute('aria-label'), b.title]),
        seat: box(form.querySelector('.term-agent-ask')),
        askFace: [form.querySelector('.term-ask-face').className, form.querySelector('.term-ask-face').textContent, box(form.querySelector('.term-ask-face')).width],
        shellLogo: box(form.querySelector('.term-agent-shell .term-agent-logo')).width,
        badge: form.querySelector('.term-seat-harness-badge')?.getAttribute('aria-label'),
        inputBox: [cs(form.querySelector('.term-input-box')).backgroundColor, cs(form.querySelector('.term-input-box')).borderTopLeftRadius],
        prompt: [prompt.rows, prompt.spellcheck, prompt.getAttribute('autocomplete'), prompt.placeholder, cs(prompt).fontSize, cs(prompt).lineHeight, box(prompt).height, prompt.className],
        hint: form.querySelector('.term-prompt-hint').textContent.startsWith("What's next? @"),
        chip: [form.querySelector('[data-part="folder"]').className, form.querySelector('[data-part="folder"]').getAttribute('aria-label')],
        actions: [...form.querySelectorAll('.term-actions > *')].map((b) => [b.className, b.title, b.getAttribute('aria-label'), b.hidden]),
        options: form.querySelector('.term-options:not(.term-at-menu)').hidden,
        boardTop: box(host.querySelector('.term-board')).top - (box(form).top + box(form).height),
        header: cs(panel.querySelector('.term-header')).display,
        draftActive: panel.classList.contains('term-draft-active'),
      };
    });
    assert.deepEqual(dom.panel, ['term-card term-draft-active', { left: 0, top: 40, width: 580, height: 520 }, 'rgb(14, 15, 19)', '8px']);
    assert.deepEqual(dom.stageChildren, ['term-host term-host-compose']);
    assert.deepEqual(dom.hostChildren, ['xterm', 'term-compose', 'term-board']);
    assert.equal(dom.hostPadding, '2px 4px 6px 8px');
    assert.deepEqual(dom.formOrder, ['term-agent-seg', 'term-input-box', 'term-options', 'term-options term-at-menu']);
    assert.deepEqual(dom.formOffset, [11, 11, 4]);
    assert.deepEqual(dom.agents, [
      ['term-context-seg term-agent-seat term-agent-ask is-active', 'Ask (harness: Claude Code)', 'Ask'],
      ['term-context-seg term-agent-seat term-agent-add', 'New agent', 'New agent'],
      ['term-agent-seg-divider', null, ''],
      ['term-context-seg term-agent-seat term-agent-shell', 'Agent: Shell', 'Shell'],
    ]);
    assert.deepEqual([dom.seat.width, dom.seat.height], [60, 70]);
    assert.deepEqual(dom.askFace, ['term-char-face term-ask-face', '^_^', 48]);
    assert.equal(dom.shellLogo, 48);
    assert.equal(dom.badge, 'Ask harness, currently Claude Code');
    assert.deepEqual(dom.inputBox, ['rgb(27, 33, 44)', '8px']);
    assert.deepEqual(dom.prompt, [2, false, 'off', '', '13px', '20px', 44, 'term-prompt term-prompt-active']);
    assert.equal(dom.hint, true);
    assert.deepEqual(dom.chip, ['term-context-seg', 'Scope: No project']);
    assert.deepEqual(dom.actions, [
      // The board is on ("app-version" said so), so the button shows.
      // Ctrl is the key on Linux.
      ['term-action term-action-backlog', 'Create to-do (Ctrl+↵)', 'Create to-do', false],
      ['term-action term-action-enter', 'Launch (↵)', 'Launch', false],
    ]);
    assert.equal(dom.options, true);
    assert.equal(dom.boardTop, 0);
    assert.deepEqual([dom.header, dom.draftActive], ['none', true]);
    await page.waitForTimeout(400);
    await shot(page, 'terminal-draft', t);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('grows the prompt with its lines up to 140 px; Shift+Enter adds a line, Enter launches', async (t) => {
    const { page, errors } = await openTerminal();
    const height = () => page.evaluate(() => document.querySelector('.term-prompt').getBoundingClientRect().height);
    assert.equal(await height(), 44);
    await page.keyboard.type('first line');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('second line');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('third line');
    assert.equal(await page.evaluate(() => document.querySelector('.term-prompt').value), 'first line\nsecond line\nthird line');
    assert.equal(await height(), 64);
    const formState = await page.evaluate(() => ({
      cls: document.querySelector('.term-compose').className,
      hintHidden: document.querySelector('.term-prompt-hint').hidden,
      boardGap:
        document.querySelector('.term-board').getBoundingClientRect().top -
        document.querySelector('.term-compose').getBoundingClientRect().bottom,
    }));
    assert.deepEqual(formState, { cls: 'term-compose term-compose-has-text term-compose-has-input', hintHidden: true, boardGap: 0 });
    await shot(page, 'terminal-compose-text', t);
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.type(`line ${i}`);
    }
    assert.equal(await height(), 140);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.term-prompt')).overflowY), 'auto');
    assert.deepEqual(await sent(page, 'pty-spawn'), []);

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.equal(spawn.cmd, 'claude');
    assert.equal(spawn.args.length, 2);
    assert.equal(spawn.args[0], '--');
    assert.match(spawn.args[1], /^first line\nsecond line\nthird line\nline 0/);
    assert.equal(spawn.label, 'Claude Code · first line second line th…');
    assert.ok(spawn.cols > 40 && spawn.rows > 10, `size ${spawn.cols}x${spawn.rows}`);
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });

  it('Arrow Left at the start enters the folder list; typing returns with the letter; the dialog adds a folder', async (t) => {
    const { page, errors } = await openTerminal({
      storage: { 'qv-ask-folders': [{ label: 'api', path: '/home/ada/src/api' }] },
    });
    await page.keyboard.press('ArrowLeft');
    const list = await page.evaluate(() => {
      const chip = document.querySelector('[data-part="folder"]');
      const opts = document.querySelector('.term-options:not(.term-at-menu)');
      const c = chip.getBoundingClientRect();
      const o = opts.getBoundingClientRect();
      const ctx = document.querySelector('.term-context').getBoundingClientRect();
      return {
        focused: document.activeElement === chip,
        chip: chip.className,
        hidden: opts.hidden,
        left: o.left - c.left,
        top: o.top - ctx.bottom,
        width: o.width >= Math.max(124, c.width),
        items: [...opts.querySelectorAll('.term-option')].map((b) => [b.textContent, b.classList.contains('term-option-active')]),
        promptActive: document.querySelector('.term-prompt').classList.contains('term-prompt-active'),
      };
    });
    assert.deepEqual(list, {
      focused: true,
      chip: 'term-context-seg is-active',
      hidden: false,
      left: 0,
      top: 2,
      width: true,
      items: [
        ['No project', true],
        ['api', false],
        ['Choose folder...', false],
      ],
      promptActive: false,
    });
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('[data-part="folder"]'), 'api');
    await shot(page, 'terminal-folders', t);
    await page.keyboard.press('w');
    assert.deepEqual(
      await page.evaluate(() => [
        document.querySelector('.term-prompt').value,
        document.activeElement.className,
        document.querySelector('.term-options:not(.term-at-menu)').hidden,
      ]),
      ['w', 'term-prompt term-prompt-active', true],
    );

    // "Choose folder..." asks the back end for the native dialog; the panel stays open meanwhile.
    await page.click('[data-part="folder"]');
    await page.click('.term-option:has-text("Choose folder...")');
    await page.waitForFunction(() => window.__qvTest.sent('choose-folder').length === 1);
    await fire(page, 'qv-collapse');
    assert.equal(await page.evaluate(() => document.body.classList.contains('collapsed')), false);
    await fire(page, 'scope-folder-chosen', { path: '/home/ada/src/web' });
    assert.equal(await page.textContent('[data-part="folder"]'), 'web');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qv-ask-folders'))), [
      { label: 'api', path: '/home/ada/src/api' },
      { label: 'web', path: '/home/ada/src/web' },
    ]);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    assert.equal((await sent(page, 'pty-spawn'))[0].cwd, '/home/ada/src/web');
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });
});

describe('sessions', () => {
  it('blinks the cursor only of the terminal that has the keyboard, never in a collapsed panel', async () => {
    const { page, errors } = await openTerminal();
    await page.click('.term-agent-shell');
    await page.keyboard.type('true');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-input').length === 1);
    await fire(page, 'pty-output', { id: 'panel-1', data: bytes('$ ') });
    const cursor = () =>
      page.evaluate(() => {
        const host = [...document.querySelectorAll('.term-host')].find((h) => !h.hidden);
        const c = host?.querySelector('.xterm-cursor');
        return c ? { blink: c.classList.contains('xterm-cursor-blink'), keys: document.activeElement?.className } : null;
      });
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    await page.waitForFunction(() => !!document.querySelector('.term-host:not([hidden]) .xterm-cursor-blink'));

    // Elsewhere in the page, then back.
    await page.evaluate(() => document.activeElement.blur());
    await page.waitForFunction(() => !document.querySelector('.xterm-cursor-blink'));
    assert.equal((await cursor()).blink, false);
    await page.focus('.term-host:not([hidden]) .xterm-helper-textarea');
    await page.waitForFunction(() => !!document.querySelector('.term-host:not([hidden]) .xterm-cursor-blink'));
    assert.equal((await cursor()).blink, true);

    // Collapsed, the terminal gives the keyboard up; opened again, takes it.
    await fire(page, 'qv-collapse');
    await applyBounds(page);
    await page.waitForFunction(() => !document.querySelector('.xterm-cursor-blink'));
    assert.notEqual((await cursor()).keys, 'xterm-helper-textarea');
    await fire(page, 'qv-expand', { index: -2 });
    await applyBounds(page);
    await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
    await page.waitForFunction(() => !!document.querySelector('.term-host:not([hidden]) .xterm-cursor-blink'));
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });

  it('runs a shell: the prompt is typed in, output reaches xterm, keys go back', async (t) => {
    const { page, errors } = await openTerminal();
    await page.click('.term-agent-shell');
    await page.keyboard.type('echo hello');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-input').length === 1);
    const [spawn] = await sent(page, 'pty-spawn');
    assert.equal(spawn.id, 'panel-1');
    assert.equal(spawn.cmd, undefined);
    assert.equal(spawn.label, 'Shell · echo hello');
    const emits = await page.evaluate(() => window.__qvTest.emits.filter((e) => e.name.startsWith('pty-')));
    const typed = emits.find((e) => e.name === 'pty-input');
    const spawned = emits.find((e) => e.name === 'pty-spawn');
    assert.deepEqual(typed.payload, { id: 'panel-1', data: 'echo hello\r' });
    assert.ok(typed.at - spawned.at >= 119, `typed ${typed.at - spawned.at} ms after the start`);

    // Multi-byte characters split across chunks still arrive whole.
    const out = bytes('$ echo hello\r\nhello\r\nnaïve 🦊 done\r\n$ ');
    const cut1 = out.indexOf(0xc3) + 1;
    const cut2 = out.indexOf(0xf0) + 2;
    for (const part of [out.slice(0, cut1), out.slice(cut1, cut2), out.slice(cut2)]) {
      await fire(page, 'pty-output', { id: 'panel-1', data: part });
    }
    await waitForRow(page, 'done');
    const rows = await termRows(page);
    assert.deepEqual(rows.slice(0, 4), ['$ echo hello', 'hello', 'naïve 🦊 done', '$']);
    const header = await page.evaluate(() => ({
      text: document.querySelector('.term-title').textContent,
      state: document.querySelector('.term-header').dataset.state,
      colour: getComputedStyle(document.querySelector('.term-title .detail')).color,
      rail: [...document.querySelectorAll('#rail-dots .rail-term-session')].map((r) => [r.dataset.name, r.dataset.detail]),
    }));
    assert.deepEqual(header, {
      text: 'Shell · echo hello · running',
      state: 'working',
      colour: 'rgb(159, 209, 160)',
      rail: [['Shell · echo hello', 'running']],
    });
    await page.waitForFunction(() => document.querySelector('.term-header').dataset.state === 'idle');

    await page.keyboard.type('ls');
    await page.waitForFunction(() => window.__qvTest.sent('pty-input').length >= 3);
    assert.deepEqual((await sent(page, 'pty-input')).slice(1), [
      { id: 'panel-1', data: 'l' },
      { id: 'panel-1', data: 's' },
    ]);
    await shot(page, 'terminal-session', t);

    await fire(page, 'pty-exit', { id: 'panel-1', code: 127 });
    await waitForRow(page, '[process exited');
    assert.equal(await page.evaluate(() => document.querySelector('.term-header').dataset.state), 'fail');
    assert.equal(await page.textContent('.term-title .detail'), 'fail');
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });

  it('opens the install session for a harness that is not installed', async (t) => {
    const { page, errors } = await openTerminal();
    assert.deepEqual(await sent(page, 'harnesses-list'), [{}]);
    await fire(page, 'harnesses-list-result', { claude: false, codex: true, gemini: false, openclaw: false });
    await page.keyboard.type('hello');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-input').length === 1);
    const spawns = await sent(page, 'pty-spawn');
    assert.equal(spawns.length, 1);
    const [spawn] = spawns;
    assert.equal(spawn.id, 'panel-2');
    assert.equal(spawn.label, 'Shell · Install Claude Code');
    assert.equal(spawn.cmd, undefined);
    assert.deepEqual(await sent(page, 'pty-input'), [{ id: 'panel-2', data: 'npm install -g @anthropic-ai/claude-code\r' }]);
    assert.equal(await page.textContent('.term-title .name'), 'Shell · Install Claude Code');
    await fire(page, 'pty-output', { id: 'panel-2', data: bytes('$ npm install -g @anthropic-ai/claude-code\r\n') });
    await waitForRow(page, 'npm install');
    await shot(page, 'terminal-install', t);
    // The draft is still there with its prompt.
    const draft = await page.evaluate(() => {
      const hosts = [...document.querySelectorAll('.term-host')];
      return hosts.map((h) => [h.hidden, h.querySelector('.term-prompt')?.value ?? null]);
    });
    assert.deepEqual(draft, [
      [true, 'hello'],
      [false, null],
    ]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('restores running sessions with their scrollback after a reload', async (t) => {
    const { page, errors } = await openPage(suite.browser.context, suite.server.url);
    await page.waitForFunction(() => window.__qvTest.sent('pty-list').length === 1);
    await appVersion(page);
    await fire(page, 'pty-list-result', {
      sessions: [
        { id: 'panel-2', exited: false, label: 'api · Claude Code · tests', cmd: 'claude' },
        { id: 'panel-4', exited: false, label: 'Shell', cmd: '' },
      ],
    });
    assert.deepEqual(await sent(page, 'pty-replay'), [{ id: 'panel-2' }, { id: 'panel-4' }]);
    await fire(page, 'pty-replay-output', { id: 'panel-2', data: bytes('restored line one\r\nrestored line two\r\n') });
    await fire(page, 'pty-replay-output', { id: 'panel-4', data: bytes('$ make\r\n') });
    await applyBounds(page);
    const rail = await page.evaluate(() =>
      [...document.querySelectorAll('#rail-dots > *')].map((r) => [r.className, r.dataset.name ?? '']),
    );
    assert.deepEqual(rail, [
      ['rail-embed-term', 'New terminal'],
      ['rail-dot rail-term-session', 'Shell'],
      ['rail-dot rail-term-session rail-term-active', 'api · Claude Code · tests'],
    ]);
    await page.click('#rail-dots > .rail-term-active');
    await applyBounds(page);
    await waitForRow(page, 'restored line two');
    assert.deepEqual((await termRows(page)).slice(0, 2), ['restored line one', 'restored line two']);
    assert.equal(await page.textContent('.term-title .name'), 'api · Claude Code · tests');
    // The view was shown: the session is fitted and the back end hears its size.
    await page.waitForFunction(() => window.__qvTest.sent('pty-resize').length >= 1);
    const resize = (await sent(page, 'pty-resize')).at(-1);
    assert.equal(resize.id, 'panel-2');
    assert.deepEqual(await sent(page, 'pty-spawn'), []);
    await shot(page, 'terminal-restored', t);

    // The other row switches to the other session, and a new one continues above the restored ids.
    await page.click('#rail-dots > .rail-term-session:not(.rail-term-active)');
    await waitForRow(page, '$ make');
    await page.click('#rail-dots > .rail-embed-term');
    await page.waitForSelector('.term-host:not([hidden]) .term-prompt');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    assert.equal((await sent(page, 'pty-spawn'))[0].id, 'panel-5');
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });

  it('closing the only session kills it and leaves a fresh draft', async (t) => {
    const { page, errors } = await openTerminal();
    await page.keyboard.type('fix');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__qvTest.sent('pty-spawn').length === 1);
    await page.click('.term-close');
    // Its process still runs: the × asks first.
    await page.waitForSelector('.term-close-ask:not([hidden])');
    await shot(page, 'terminal-close-ask', t);
    assert.deepEqual(await sent(page, 'pty-kill'), []);
    await page.click('.term-close-ask-end');
    assert.deepEqual(await sent(page, 'pty-kill'), [{ id: 'panel-1' }]);
    await page.waitForFunction(() => document.activeElement?.classList.contains('term-prompt'));
    const after = await page.evaluate(() => ({
      hosts: [...document.querySelectorAll('.term-host')].map((h) => h.className),
      draft: document.getElementById('term-panel').classList.contains('term-draft-active'),
      rail: document.querySelectorAll('#rail-dots .rail-term-session').length,
    }));
    assert.deepEqual(after, { hosts: ['term-host term-host-compose'], draft: true, rail: 0 });
    await shot(page, 'terminal-after-close', t);
    assert.deepEqual(errors, []);
    await clearStorage(page);
    await page.close();
  });
});
