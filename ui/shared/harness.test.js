import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { HARNESSES, createDetection, harnessByCmd, harnessOfTask, installCommand, launchArgs, logoElement } from './harness.js';

async function flush() {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
}

afterEach(() => setTransport(null));

describe('harness table', () => {
  it('lists the harnesses in order, the shell with the empty command', () => {
    expect(HARNESSES.map((h) => [h.id, h.label, h.cmd])).toEqual([
      ['claude', 'Claude Code', 'claude'],
      ['codex', 'Codex', 'codex'],
      ['gemini', 'Gemini', 'gemini'],
      ['openclaw', 'OpenClaw', 'openclaw'],
      ['shell', 'Shell', ''],
    ]);
    expect(harnessByCmd('').id).toBe('shell');
    expect(harnessByCmd('vim')).toBeNull();
  });

  it.each([
    ['claude', 'fix it', ['--', 'fix it']],
    ['codex', 'fix it', ['--', 'fix it']],
    ['claude', '', []],
    ['gemini', 'plan', ['--prompt-interactive', 'plan']],
    ['gemini', '', []],
    ['openclaw', 'hi', ['chat', '--message', 'hi']],
    ['openclaw', '', ['chat']],
    ['', 'ls -la', []],
    ['codex', '   ', []],
    ['claude', '--help', ['--', '--help']],
  ])('launch arguments of %j with %j', (cmd, prompt, want) => {
    expect(launchArgs(cmd, prompt)).toEqual(want);
  });

  it('installs with the install command, and provisions OpenClaw after it', () => {
    expect(installCommand(HARNESSES[0])).toBe('npm install -g @anthropic-ai/claude-code');
    expect(installCommand(HARNESSES[3])).toBe(
      'npm install -g openclaw@latest && openclaw onboard --accept-risk --flow quickstart --skip-channels --skip-search --skip-skills --skip-hooks --skip-daemon --skip-health && openclaw config set tools.exec.mode auto',
    );
    expect(installCommand(HARNESSES[4])).toBe('');
  });
});

describe('the harness of a task', () => {
  it.each([
    ['claude-123', 'claude'],
    ['codex-9', 'codex'],
    ['claude', null],
    ['gemini-1', null],
    [undefined, null],
  ])('the harness of task %j is %j', (id, want) => {
    expect(harnessOfTask(id)).toBe(want);
  });
});

describe('logo element', () => {
  it.each([
    ['claude', 'IMG', 'term-agent-mark term-agent-image'],
    ['codex', 'IMG', 'term-agent-mark term-agent-image'],
    ['gemini', 'svg', 'term-agent-mark'],
    ['openclaw', 'SPAN', 'term-agent-letter'],
    ['shell', 'svg', 'term-agent-mark term-lucide-logo'],
  ])('%s shows its kind of mark', (id, tag, cls) => {
    const el = logoElement(HARNESSES.find((h) => h.id === id));
    expect(el.className).toBe('term-agent-logo');
    expect(el.children).toHaveLength(1);
    expect(el.firstElementChild.tagName).toBe(tag);
    expect(el.firstElementChild.getAttribute('class')).toBe(cls);
  });

  it('carries the colours and mark geometry as style variables, with fallbacks', () => {
    const codex = logoElement(HARNESSES[1]);
    expect(codex.style.getPropertyValue('--term-agent-icon')).toBe('#111827');
    expect(codex.style.getPropertyValue('--term-agent-ink')).toBe('#c9cdd6');
    expect(codex.style.getPropertyValue('--term-agent-icon-bg')).toBe('#f7f7f4');
    expect(codex.style.getPropertyValue('--term-agent-mark-size')).toBe('12px');
    expect(codex.style.getPropertyValue('--term-agent-mark-x')).toBe('0px');
    const claude = logoElement(HARNESSES[0]);
    expect(claude.style.getPropertyValue('--term-agent-ink')).toBe('#d97745');
    expect(claude.style.getPropertyValue('--term-agent-mark-x')).toBe('-0.15px');
    expect(logoElement(HARNESSES[2]).style.getPropertyValue('--term-agent-mark-y')).toBe('-0.35px');
    expect(logoElement(HARNESSES[3]).textContent).toBe('🦞');
    const bare = logoElement({ label: 'Zed' });
    expect(bare.textContent).toBe('Z');
    expect(bare.style.getPropertyValue('--term-agent-icon')).toBe('currentColor');
    expect(bare.style.getPropertyValue('--term-agent-icon-bg')).toBe('transparent');
    expect(bare.style.getPropertyValue('--term-agent-mark-size')).toBe('11px');
    expect(logoElement({}).textContent).toBe('?');
  });
});

describe('detection', () => {
  it('counts every harness usable until the first answer, then only installed ones and the shell', async () => {
    const bridge = createTestTransport();
    setTransport(bridge);
    const d = createDetection();
    await d.ready;
    let changes = 0;
    d.onChange(() => {
      changes += 1;
    });
    expect(['claude', 'codex', 'gemini', 'openclaw', 'shell'].every((id) => d.usable(id))).toBe(true);
    d.requestList();
    await flush();
    expect(bridge.sent('harnesses-list')).toEqual([{}]);
    bridge.fire('harnesses-list-result', { claude: true, codex: 0, gemini: 'yes', openclaw: null });
    expect(changes).toBe(1);
    expect(['claude', 'codex', 'gemini', 'openclaw', 'shell'].map((id) => d.usable(id))).toEqual([true, false, true, false, true]);
    // A missing answer body counts as nothing installed.
    bridge.fire('harnesses-list-result', undefined);
    expect(d.usable('claude')).toBe(false);
    expect(d.usable('shell')).toBe(true);
    expect(d.usable('vim')).toBe(false);
  });

  it('keeps one readiness request per harness in flight', async () => {
    const bridge = createTestTransport();
    setTransport(bridge);
    const d = createDetection();
    await d.ready;
    d.requestReady('openclaw');
    d.requestReady('openclaw');
    await flush();
    expect(bridge.sent('harness-ready')).toEqual([{ id: 'openclaw' }]);
    bridge.fire('harness-ready-result', { ready: true });
    expect(d.inFlight('openclaw')).toBe(true);
    bridge.fire('harness-ready-result', { id: 'openclaw', ready: false, reason: 'connect a model' });
    expect(d.readiness('openclaw')).toEqual({ ready: false, reason: 'connect a model' });
    expect(d.inFlight('openclaw')).toBe(false);
    d.requestReady('openclaw');
    await flush();
    expect(bridge.sent('harness-ready')).toHaveLength(2);
    bridge.fire('harness-ready-result', { id: 'openclaw', ready: 1, reason: 5 });
    expect(d.readiness('openclaw')).toEqual({ ready: true, reason: null });
  });

  it('frees the harness again when the request cannot be sent', async () => {
    const d = createDetection({
      emit: () => Promise.reject(new Error('no bridge')),
      listen: () => Promise.resolve(() => {}),
    });
    d.requestReady('gemini');
    expect(d.inFlight('gemini')).toBe(true);
    await flush();
    expect(d.inFlight('gemini')).toBe(false);
    const throwing = createDetection({
      emit: () => {
        throw new Error('gone');
      },
      listen: () => Promise.reject(new Error('gone')),
    });
    throwing.requestReady('gemini');
    await flush();
    expect(throwing.inFlight('gemini')).toBe(false);
    expect(() => throwing.requestList()).not.toThrow();
  });
});
