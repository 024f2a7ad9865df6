import { describe, expect, it } from 'vitest';
import { PALETTE, STYLES, TEXTS, backgroundOf, buildPrompt, chooseChromaKey, styleById } from './styles.js';

describe('style table', () => {
  it('holds thirteen transparent styles with their thumbnails, in table order', () => {
    expect(STYLES.map((s) => s.id)).toEqual([
      '3d-character', 'pixel-art', 'memoji', 'ghibli', 'doodle', 'flat-vector', 'sticker',
      'clay', 'plush', '3d-toy', 'watercolor', 'low-poly', 'retro-mascot',
    ]);
    for (const s of STYLES) {
      expect(s.background).toBe('transparent');
      expect(String(s.thumb)).toMatch(new RegExp(`${s.id}\\.png`));
      expect(s.fragment.length).toBeGreaterThan(40);
    }
    expect(styleById('flat-vector').label).toBe('Flat Vector');
    expect(styleById('nope')).toBeNull();
    expect(backgroundOf(null)).toBe('transparent');
    expect(backgroundOf({ background: 'opaque' })).toBe('opaque');
  });
});

describe('chooseChromaKey', () => {
  it.each([
    ['a wizard', 'magenta'],
    ['', 'magenta'],
    ['a PINK rabbit', 'cyan'],
    ['purple robe and teal boots', 'yellow'],
    ['a standing figure', 'magenta'], // "tan" rules out orange and yellow only
    ['magenta cyan yellow blue orange green', 'magenta'], // all ruled out: the fallback
    ['a ginger tabby', 'magenta'],
    ['pink and aqua with gold', 'blue'],
    ['pink, aqua, gold, navy', 'green'],
  ])('%j gives %s', (description, key) => {
    expect(chooseChromaKey(description).name).toBe(key);
  });

  it('answers palette entries with name, hex and rgb', () => {
    expect(chooseChromaKey('pink')).toEqual({ name: 'cyan', hex: '#00FFFF', rgb: [0, 255, 255] });
    expect(PALETTE[0].name).toBe('magenta');
  });
});

describe('buildPrompt', () => {
  const style = styleById('pixel-art');
  const magenta = PALETTE[0];

  it('draws: concept, framing, prop texts, style, proportions, any-subject text', () => {
    const p = buildPrompt('a tiny dragon', style, false, null);
    expect(p.startsWith(`A single cute mascot character: a tiny dragon. ${TEXTS.FRAMING} ${TEXTS.PROP_PLACEMENT}`)).toBe(true);
    expect(p).toContain(`${TEXTS.ROLE_DETAIL}${style.fragment} ${style.proportions} ${TEXTS.ANY_SUBJECT} Square 1:1`);
    expect(p.endsWith('exactly one character.')).toBe(true);
  });

  it('redraws: the note stands for an empty concept and no prop texts appear', () => {
    const p = buildPrompt('', style, true, null);
    expect(p).toContain(`the target style's proportions win over the reference in every case. simple clothing consistent with the reference. ${TEXTS.FRAMING} Rendering style: ${style.fragment}`);
    expect(p).not.toContain('PROP PLACEMENT');
    expect(p).not.toContain('ROLE DETAIL');
    const q = buildPrompt('a knight', style, true, null);
    expect(q).toContain('in every case. a knight. ONLY the face.');
  });

  it('appends the background paragraph of the key', () => {
    const p = buildPrompt('x', style, false, magenta);
    expect(p).toContain('exactly one character. BACKGROUND: the background outside the character is a perfectly flat pure magenta #FF00FF chroma-key background, edge to edge');
    expect(p).toContain('no darker or lighter magenta-colored patches.');
    expect(p.endsWith('Do not use #FF00FF, pure magenta, or colors close to that chroma key in the character, props, highlights, shadows, or outlines. ')).toBe(true);
  });

  it('uses the default proportions for a style without them', () => {
    const p = buildPrompt('x', { fragment: 'F', proportions: '' }, false, null);
    expect(p).toContain(`F ${TEXTS.DEFAULT_PROPORTIONS} ${TEXTS.ANY_SUBJECT}`);
  });

  it('keeps placeholder-like and replacement-pattern text of the description literal', () => {
    for (const concept of ['{framing} and {concept}', "$& $' $` $1 $$", '{props}{note}']) {
      const p = buildPrompt(concept, style, false, null);
      expect(p.startsWith(`A single cute mascot character: ${concept}. ${TEXTS.FRAMING} `)).toBe(true);
      expect(p.split(TEXTS.FRAMING).length).toBe(2);
      const r = buildPrompt(concept, style, true, null);
      expect(r).toContain(` ${concept}. ONLY the face.`);
    }
  });
});
