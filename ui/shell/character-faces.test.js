import { describe, expect, it } from 'vitest';
import { FACES, faceElement, faceMarkup, faceOf, nameHash } from './character-faces.js';

describe('faces', () => {
  it.each([
    ['an empty name', '', undefined, '🦊'],
    ['a missing name', undefined, undefined, '🦊'],
    ['Scout', 'Scout', undefined, '🦁'],
    ['Unnamed', 'Unnamed', undefined, '🐷'],
    ['a name in another case', 'SCOUT', undefined, '🦁'],
    ['a name with blanks around it', '  Scout ', undefined, '🦁'],
    ['its own face, trimmed', 'Scout', '  🦊 ', '🦊'],
    ['a face of only blanks', 'Scout', '   ', '🦁'],
    ['a face that is not text', 'Scout', 7, '🦁'],
    ['a face of several characters', 'x', '^_^', '^_^'],
  ])('gives %s its face', (_label, name, face, want) => {
    expect(faceOf(name, face)).toBe(want);
  });

  it('hashes UTF-16 code units and keeps the hash to 32 bits', () => {
    expect(nameHash('')).toBe(5381);
    expect(nameHash('a')).toBe(5381 * 33 + 97);
    // Long names wrap around instead of growing past 2^32.
    const long = 'z'.repeat(500);
    const h = nameHash(long);
    expect(Number.isInteger(h) && h >= 0 && h < 2 ** 32).toBe(true);
    let ref = 5381n;
    for (const ch of long) ref = (ref * 33n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
    expect(h).toBe(Number(ref));
    // An astral character counts as its two code units.
    expect(nameHash('😀')).toBe(((5381 * 33 + 0xd83d) * 33 + 0xde00) % 2 ** 32);
    expect(FACES).toHaveLength(21);
  });

  it('builds a span holding the face as text, hidden from assistive technology', () => {
    const el = faceElement('Ada', 'term-char-face', '<b>x</b>');
    expect(el.tagName).toBe('SPAN');
    expect(el.className).toBe('term-char-face');
    expect(el.getAttribute('aria-hidden')).toBe('true');
    expect(el.textContent).toBe('<b>x</b>');
    expect(el.children).toHaveLength(0);
  });

  it('escapes the face in markup, so it never becomes an element', () => {
    const html = faceMarkup('Ada', 'term-face', '<img src=x onerror="1">&');
    expect(html).toBe('<span class="term-face" aria-hidden="true">&lt;img src=x onerror=&quot;1&quot;&gt;&amp;</span>');
    const holder = document.createElement('div');
    holder.innerHTML = html;
    expect(holder.querySelector('img')).toBeNull();
    expect(holder.textContent).toBe('<img src=x onerror="1">&');
    expect(faceMarkup('Scout', 'term-face')).toBe('<span class="term-face" aria-hidden="true">🦁</span>');
  });
});
