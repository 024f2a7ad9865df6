import { describe, expect, it } from 'vitest';
import { durationText, escapeHtml, lastSegment } from './text.js';

describe('escapeHtml', () => {
  it.each([
    ['a & b', 'a &amp; b'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['say "hi"', 'say &quot;hi&quot;'],
    ["it's / fine", "it's / fine"],
    ['&amp;', '&amp;amp;'],
    ['', ''],
  ])('%j → %j', (input, out) => {
    expect(escapeHtml(input)).toBe(out);
  });

  it('never lets markup through innerHTML', () => {
    const el = document.createElement('div');
    el.innerHTML = `<span title="${escapeHtml('"><b>x</b>')}">${escapeHtml('<b>bold</b>')}</span>`;
    expect(el.querySelector('b')).toBeNull();
    expect(el.textContent).toBe('<b>bold</b>');
    expect(el.firstChild.title).toBe('"><b>x</b>');
  });
});

describe('durationText', () => {
  it.each([
    [75.4, '1m15s'],
    [59.4, '59s'],
    [59.6, '1m0s'],
    [119.7, '2m0s'],
    [5.4, '5s'],
    [125.4, '2m5s'],
    [0, '0s'],
    [3600, '60m0s'],
  ])('%d seconds → %s', (d, out) => {
    expect(durationText(d)).toBe(out);
  });

  it.each([[NaN], [Infinity], [null], [undefined], ['abc']])('%j has no duration text', (d) => {
    expect(durationText(d)).toBe('');
  });
});

describe('lastSegment', () => {
  it.each([
    ['/home/ada/src/api', 'api'],
    ['/home/ada/src/api/', 'api'],
    ['api', 'api'],
    ['/', '/'],
    ['', ''],
    ['//', '//'],
  ])('%j → %j', (path, want) => {
    expect(lastSegment(path)).toBe(want);
  });
});
