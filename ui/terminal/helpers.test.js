import { describe, expect, it } from 'vitest';
import { clip, statusText } from './helpers.js';

describe('clip', () => {
  it.each([
    ['empty stays empty', '', ''],
    ['blanks only become empty', ' \t\n ', ''],
    ['runs of white space fold into one blank', '  fix\t\tthe \n  tests ', 'fix the tests'],
    ['40 characters stay whole', 'x'.repeat(40), 'x'.repeat(40)],
    ['41 characters keep 39 and an ellipsis', 'x'.repeat(41), `${'x'.repeat(39)}…`],
    ['missing text is empty', undefined, ''],
  ])('%s', (_label, input, want) => {
    expect(clip(input)).toBe(want);
  });

  it('counts emoji as one character and never cuts one in half', () => {
    const faces = '🦊'.repeat(45);
    const out = clip(faces);
    expect(Array.from(out)).toHaveLength(40);
    expect(out).toBe(`${'🦊'.repeat(39)}…`);
    expect(out).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])/);
    // 40 emoji are 80 UTF-16 units but only 40 characters: kept whole.
    expect(clip('😀'.repeat(40))).toBe('😀'.repeat(40));
  });
});

describe('task status', () => {
  it.each([
    ['its panel detail first', { panelDetail: 'Bash: ls…', state: 'working' }, 'Bash: ls…'],
    ['working', { state: 'working', detail: 'x' }, 'running'],
    ['done with a duration', { state: 'done', dur: 12.6 }, 'done 13s'],
    ['done without one', { state: 'done', dur: null }, 'done'],
    ['fail with a duration', { state: 'fail', dur: 3 }, 'failed 3s'],
    ['fail without one', { state: 'fail' }, 'failed'],
    ['another state shows its detail', { state: 'waiting', detail: 'needs <you>' }, 'needs <you>'],
    ['else its state', { state: 'compacting' }, 'compacting'],
    ['else nothing', {}, ''],
    ['not a task', null, ''],
  ])('status text: %s', (_label, task, want) => {
    expect(statusText(task)).toBe(want);
  });
});
