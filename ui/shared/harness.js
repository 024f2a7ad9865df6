// The harnesses a session can run (the four agent commands and the user's
// shell), their look, the arguments a launch hands them, and what the back end
// told this page about which of them are installed and ready.

import { emit as bridgeEmit, listen as bridgeListen, subscriptions } from '../shell/bridge.js';
import { el } from '../shell/dom.js';
import { report, reported, safely } from '../shell/safely.js';
import { CLAUDE_IMAGE, CLAUDE_PATH, CODEX_IMAGE, CODEX_PATH, GEMINI_PATH, LINE_ICONS, pathIcon, svgIcon } from './logos.js';

export const HARNESSES = Object.freeze([
  Object.freeze({
    id: 'claude',
    label: 'Claude Code',
    cmd: 'claude',
    install: 'npm install -g @anthropic-ai/claude-code',
    logoImage: CLAUDE_IMAGE,
    logoPath: CLAUDE_PATH,
    iconColor: '#d97745',
    iconBg: '#fff1e8',
    iconSize: 12,
    iconX: -0.15,
  }),
  Object.freeze({
    id: 'codex',
    label: 'Codex',
    cmd: 'codex',
    install: 'npm install -g @openai/codex',
    logoImage: CODEX_IMAGE,
    logoPath: CODEX_PATH,
    iconColor: '#111827',
    inkColor: '#c9cdd6',
    iconBg: '#f7f7f4',
    iconSize: 12,
  }),
  Object.freeze({
    id: 'gemini',
    label: 'Gemini',
    cmd: 'gemini',
    install: 'npm install -g @google/gemini-cli',
    logoPath: GEMINI_PATH,
    iconColor: '#7c5cff',
    iconBg: '#eef2ff',
    iconSize: 11,
    iconY: -0.35,
  }),
  Object.freeze({
    id: 'openclaw',
    label: 'OpenClaw',
    cmd: 'openclaw',
    install: 'npm install -g openclaw@latest',
    provision:
      'openclaw onboard --accept-risk --flow quickstart --skip-channels --skip-search --skip-skills --skip-hooks --skip-daemon --skip-health && openclaw config set tools.exec.mode auto',
    logo: '🦞',
    iconColor: '#e0492f',
    iconBg: '#fdecea',
    iconSize: 12,
  }),
  Object.freeze({
    id: 'shell',
    label: 'Shell',
    cmd: '',
    lucide: LINE_ICONS['terminal-prompt'],
    iconColor: '#7ee787',
    iconBg: '#14251b',
    iconSize: 12,
    iconY: 0.15,
  }),
]);

export const AGENT_IDS = Object.freeze(['claude', 'codex', 'gemini', 'openclaw']);

export function harnessById(id) {
  return HARNESSES.find((h) => h.id === id) ?? null;
}

/** The harness whose command is `cmd` (the empty command is the shell). */
export function harnessByCmd(cmd) {
  return HARNESSES.find((h) => h.cmd === cmd) ?? null;
}

/** "claude" or "codex" for a task id of that agent, else null. */
export function harnessOfTask(id) {
  if (typeof id !== 'string') return null;
  if (id.startsWith('claude-')) return 'claude';
  if (id.startsWith('codex-')) return 'codex';
  return null;
}

/**
 * The arguments a harness command gets for a launch with prompt P, when the
 * session has none of its own. The shell gets none: its prompt is typed in.
 */
export function launchArgs(cmd, prompt) {
  const p = typeof prompt === 'string' && prompt.trim() !== '' ? prompt : '';
  switch (cmd) {
    case 'openclaw':
      return p ? ['chat', '--message', p] : ['chat'];
    case 'gemini':
      return p ? ['--prompt-interactive', p] : [];
    case 'claude':
    case 'codex':
      return p ? ['--', p] : [];
    default:
      return [];
  }
}

/** What the shell types to install a harness (and set it up when it needs that). */
export function installCommand(harness) {
  if (!harness?.install) return '';
  return harness.provision ? `${harness.install} && ${harness.provision}` : harness.install;
}

function px(v) {
  return typeof v === 'number' && Number.isFinite(v) ? `${v}px` : null;
}

/** The logo of a harness: a span of class "term-agent-logo" with its mark inside. */
export function logoElement(harness, doc = document) {
  const h = harness ?? {};
  const logo = el('span', 'term-agent-logo', '', doc);
  logo.setAttribute('aria-hidden', 'true');
  logo.style.setProperty('--term-agent-icon', h.iconColor || 'currentColor');
  logo.style.setProperty('--term-agent-ink', h.inkColor || h.iconColor || 'currentColor');
  logo.style.setProperty('--term-agent-icon-bg', h.iconBg || 'transparent');
  logo.style.setProperty('--term-agent-mark-size', px(h.iconSize) ?? '11px');
  logo.style.setProperty('--term-agent-mark-x', px(h.iconX) ?? '0px');
  logo.style.setProperty('--term-agent-mark-y', px(h.iconY) ?? '0px');
  if (h.lucide) {
    logo.append(svgIcon(h.lucide, 'term-agent-mark term-lucide-logo', doc));
  } else if (h.logoImage) {
    const img = el('img', 'term-agent-mark term-agent-image', '', doc);
    img.alt = '';
    img.draggable = false;
    img.src = h.logoImage;
    logo.append(img);
  } else if (!h.logoPath) {
    logo.append(el('span', 'term-agent-letter', h.logo || Array.from(h.label || '')[0] || '?', doc));
  } else {
    logo.append(pathIcon(h.logoPath, 'term-agent-mark', doc));
  }
  return logo;
}

/**
 * Which harnesses are installed and ready, as far as the back end has said.
 * One per page. Before the first answer every harness counts as usable.
 */
export function createDetection({ emit = bridgeEmit, listen = bridgeListen } = {}) {
  const installed = { shell: true, claude: false, codex: false, gemini: false, openclaw: false };
  let answered = false;
  const readiness = new Map();
  const inFlight = new Set();
  const listeners = new Set();
  const subs = subscriptions('harness detection', { listen });

  function notify() {
    // One listener's failure does not keep the others from hearing.
    for (const fn of [...listeners]) safely('harness detection: change listener', fn);
  }

  function onList(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    for (const id of AGENT_IDS) installed[id] = !!p[id];
    answered = true;
    notify();
  }

  function onReady(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (typeof p.id !== 'string' || p.id === '') return;
    readiness.set(p.id, { ready: !!p.ready, reason: typeof p.reason === 'string' ? p.reason : null });
    inFlight.delete(p.id);
    notify();
  }

  const ready = Promise.all([
    subs.hear('harnesses-list-result', onList),
    subs.hear('harness-ready-result', onReady),
  ]);

  return {
    /** Resolves once the answers can be heard. */
    ready,
    requestList() {
      Promise.resolve()
        .then(() => emit('harnesses-list', {}))
        .catch(reported('emit harnesses-list'));
    },
    requestReady(id) {
      if (typeof id !== 'string' || id === '' || inFlight.has(id)) return;
      inFlight.add(id);
      Promise.resolve()
        .then(() => emit('harness-ready', { id }))
        .catch((err) => {
          report('emit harness-ready', err);
          inFlight.delete(id);
        });
    },
    usable(id) {
      return !answered || id === 'shell' || installed[id] === true;
    },
    installed: (id) => installed[id] === true,
    answered: () => answered,
    readiness: (id) => readiness.get(id) ?? null,
    inFlight: (id) => inFlight.has(id),
    onChange(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    dispose() {
      listeners.clear();
      subs.stop();
    },
  };
}
