// Small text helpers of the terminal panel, shared with the rest of the page.

import { SESSION_WORDS as W } from '../shell/status-words.js';

const CLIP_MAX = 40;

/**
 * Trims a text and folds every run of white space into one blank; longer than
 * 40 characters, it keeps the first 39 and appends "…". Characters are counted
 * as code points, so an emoji is never cut in half.
 */
export function clip(text) {
  const folded = String(text ?? '').trim().replace(/\s+/g, ' ');
  const chars = Array.from(folded);
  if (chars.length <= CLIP_MAX) return folded;
  return `${chars.slice(0, CLIP_MAX - 1).join('')}…`;
}

/** The last non-empty "/"-separated segment of a path, or the whole text when there is none. */
export function lastSegment(path) {
  const text = String(path ?? '');
  const parts = text.split('/').filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : text;
}

/** "claude" or "codex" for a task id of that agent, else null. */
export function harnessOfTask(id) {
  if (typeof id !== 'string') return null;
  if (id.startsWith('claude-')) return 'claude';
  if (id.startsWith('codex-')) return 'codex';
  return null;
}

function str(v) {
  return typeof v === 'string' ? v : '';
}

function seconds(dur) {
  return typeof dur === 'number' && Number.isFinite(dur) ? `${Math.round(dur)}s` : null;
}

/** The text a session shows for its tracked task. */
export function statusText(task) {
  const t = task && typeof task === 'object' ? task : {};
  if (str(t.panelDetail)) return t.panelDetail;
  const state = str(t.state);
  if (state === 'working') return W.working;
  if (state === 'done') {
    const s = seconds(t.dur);
    return s ? `${W.done} ${s}` : W.done;
  }
  if (state === 'fail') {
    const s = seconds(t.dur);
    return s ? `${W.failed} ${s}` : W.failed;
  }
  return str(t.detail) || state;
}

