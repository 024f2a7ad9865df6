// Small text helpers of the terminal panel: a clipped title and the text a
// session shows for its tracked task.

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

