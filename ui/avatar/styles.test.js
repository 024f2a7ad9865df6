import { describe, expect, it } from 'vitest';
import { PALETTE, STYLES, backgroundOf, buildPrompt, chooseChromaKey, styleById } from './styles.js';

// The styles' words as the editor must send them, written out here rather
// than taken from the module, so a changed word fails.
const STYLE_ROWS = [
  {
    id: "3d-character",
    label: "3D Character",
    fragment: "Soft 3D character illustration in the style of premium design-marketplace 3D avatar packs: MATTE clay-vinyl surfaces with almost no specular shine, a muted PASTEL colour palette, soft diffused studio lighting with gentle form shadows, gently sculpted volumes and a little surface modelling on the body and clothing, clean minimal facial features with small simple eyes, premium collectible-figurine finish. Not glossy, not plastic-shiny, not vivid.",
    proportions: "Chibi toy proportions: a rounded oversized head, a small compact body, short stubby limbs, simplified hands without separate fingers, large simple eyes. Never realistic anatomy.",
  },
  {
    id: "pixel-art",
    label: "Pixel Art",
    fragment: "Detailed retro pixel art: crisp square pixels on a roughly 64x64 grid, readable limited palette, hard edges, no anti-aliasing, a 1-pixel darker outline, and clear multi-step pixel shading on the hair, face and clothing.",
    proportions: "Chunky sprite proportions: a large head, a compact body, short stubby limbs, simple blocky hands. Never realistic anatomy.",
  },
  {
    id: "memoji",
    label: "Memoji",
    fragment: "Apple Memoji style 3D avatar: softly polished SEMI-GLOSS surfaces with subtle, diffused specular highlights — never mirror-shiny, never wet-looking, never hard bright reflections; VIVID saturated colour, perfectly smooth with NO visible skin pores, fur fibres, fabric weave or surface texture of any kind; hair and fur as simple sculpted masses with a soft sheen, never individual strands or whiskers; simplified rounded facial features; very large clean eyes with a single small white highlight; soft even studio lighting; all markings, stripes and patterns are flat graphic shapes with clean crisp edges, never soft airbrushed shading. Strictly a smooth stylised 3D emoji — gently glossy, never high-gloss polished plastic, never chalky matte, never photorealistic, never painterly, never fluffy or textured.",
    proportions: "Emoji-avatar proportions: a large smooth rounded head, a small simplified body, short simplified limbs, and very large glossy eyes set low and wide on the face. Never realistic anatomy.",
  },
  {
    id: "ghibli",
    label: "Ghibli",
    fragment: "Hand-painted Japanese animation film style: soft gouache and watercolor textures, warm natural light, gentle thin outlines, painterly shading, nostalgic storybook warmth.",
    proportions: "Gentle animation proportions: a slightly oversized rounded head, soft simplified body, small hands, large expressive eyes with simple highlights. Stylised, never photorealistic.",
  },
  {
    id: "doodle",
    label: "Doodle",
    fragment: "Hand-drawn ink doodle: single-weight wobbly black lines, sketchy notebook-margin style, minimal fill, imperfect charming linework, small hatching for blush.",
    proportions: "Simple cartoon proportions: a big round head, a small simplified body, thin stick-like limbs, dot eyes and a single-line mouth. Never realistic anatomy or shading.",
  },
  {
    id: "flat-vector",
    label: "Flat Vector",
    fragment: "Flat vector app-mascot illustration: bold simple geometric shapes, flat fills, no outlines, exactly one soft highlight shape, modern friendly design-system style.",
    proportions: "Geometric mascot proportions: an oversized head built from simple shapes, a small body, short capsule limbs, mitten hands, simple ellipse eyes. Never realistic anatomy.",
  },
  {
    id: "sticker",
    label: "Sticker",
    fragment: "Kawaii die-cut sticker: thick dark ink outline, bold white sticker border around the whole silhouette, candy-bright colors, glossy white eye highlights, soft blush.",
    proportions: "Kawaii proportions: a large head, a small body, short stubby limbs, huge glossy eyes, prominent blush. Never realistic anatomy.",
  },
  {
    id: "clay",
    label: "Clay",
    fragment: "Claymation stop-motion style: matte plasticine with subtle fingerprints and tool marks, soft studio lighting, handmade charm.",
    proportions: "Handmade clay-figure proportions: a big rounded head, a squat chunky body, thick short limbs, simple pressed-in facial features. Never realistic anatomy.",
  },
  {
    id: "plush",
    label: "Plush",
    fragment: "Soft plush toy: fleece and felt textures, visible stitched seams, embroidered face details, gentle fabric fuzz, huggable rounded proportions.",
    proportions: "Plush toy proportions: an oversized soft head, a small stuffed body, short round stubby limbs, flat embroidered eyes. Never realistic anatomy.",
  },
  {
    id: "3d-toy",
    label: "3D Toy",
    fragment: "Collectible vinyl art-toy 3D render: smooth matte-to-satin surfaces, soft global illumination, subtle rim light, premium designer-toy finish.",
    proportions: "Designer vinyl toy proportions: a large smooth head, a compact simplified body, short thick limbs, minimal sculpted facial features. Never realistic anatomy.",
  },
  {
    id: "watercolor",
    label: "Watercolor",
    fragment: "Loose watercolor and ink: translucent color washes with blooming edges, fine ink outline, white paper texture showing through, airy and light.",
    proportions: "Loose illustrative proportions: an oversized rounded head, a small suggested body, simplified limbs, dot or small-stroke eyes. Never realistic anatomy.",
  },
  {
    id: "low-poly",
    label: "Low Poly",
    fragment: "Low-poly 3D: faceted triangular geometry, flat-shaded polygons, clean studio lighting, minimal color ramp per face.",
    proportions: "Faceted stylised proportions: a large angular head, a small blocky body, short simplified limbs, geometric eyes. Never realistic anatomy.",
  },
  {
    id: "retro-mascot",
    label: "Retro Mascot",
    fragment: "1930s rubber-hose cartoon: cream, black and one accent color, pie-cut eyes, gloved three-finger hands, bendy noodle limbs, subtle vintage halftone texture.",
    proportions: "Rubber-hose proportions: a big round head, a small barrel body, bendy boneless noodle limbs, oversized gloved hands and shoes. Never realistic anatomy.",
  },
];

const PROMPT_TEXTS = {
  drawing: "A single cute mascot character: {concept}. {kind}{framing} {props}{fragment} {proportions} Square 1:1 composition — equal width and height. No text, no letters, no numbers, no watermark, no logo, no border, no frame, no extra objects, no scenery, no shadow on the ground, exactly one character.",
  redrawing: "Redraw the subject of the reference image completely from scratch as a single stylised mascot character. Take ONLY identity cues from the reference: hair shape and colour, eye colour, skin or material colour, facial features, eyewear, garments and their colours, and distinguishing marks. Do NOT copy the reference's realistic or photographic proportions, anatomy, body shape, lighting, perspective, or composition — the target style's proportions win over the reference in every case.{note} {kind}{framing} {props}Rendering style: {fragment} {proportions} Do not add clothing, headwear, accessories, or props that are not already present in the reference image. Square 1:1 composition — equal width and height. No text, no watermark, no extra objects, exactly one character.",
  framing: "ONLY the face. The head is large in the frame but COMPLETELY VISIBLE, with a comfortable even margin of empty background on all four sides — roughly a tenth of the frame above the highest point of the head, hair, ears or horns. Never crop or touch the edge with the head, hair, ears, horns or chin. Centered, facing the viewer straight on — symmetrical front view, never a three-quarter angle or profile. Draw nothing below the jawline: no neck, no shoulders, no collar, no torso, no chest, no arms, no hands, no legs. A head-and-face portrait crop only.",
  propPlacement: "PROP PLACEMENT: if a prop is worn at all, it sits on or around the head, because nothing below the jaw is visible — headwear, eyewear, an earpiece, or a hair detail. ",
  roleDetail: "ROLE DETAIL — RESTRAINED. If the description gives this character a role, job, or domain, show it with ONE signature prop — the single most recognisable item for that role — or at most TWO when the second genuinely adds new information instead of repeating the first. NEVER more than two, and never at the cost of the character: no prop clusters, no layered outfits, no emblem stacked onto a prop, nothing that competes with the character itself for attention. The character is the subject; props are hints, never a costume. Render every prop in exactly the same art style, finish and level of stylisation as the character itself — stylised, never photographic — fully inside the frame, uncropped and unobstructed, legible at small sizes. If the description gives NO role, add no props at all: never invent a profession, uniform, hat, or accessory that the description does not imply, and never replace clothing that the description specifies. ",
  anySubject: "APPLY THIS STYLE AND THESE PROPORTIONS TO ANY SUBJECT, ANIMALS AND OBJECTS INCLUDED. An animal character must be caricatured exactly the same way: an oversized rounded head, a small simplified body, short simplified limbs, oversized stylised eyes, simplified paws or feet, and flat graphic markings. Never fall back to naturalistic animal anatomy, realistic fur, feathers or scales, wildlife-illustration realism, or photographic detail — the style always wins over the subject's real-world appearance. ",
  defaultProportions: "Stylised caricature proportions: an oversized head, a small simplified body, short stubby limbs. Never realistic or photographic human anatomy.",
  noteWithoutDescription: " simple clothing consistent with the reference.",
};

const TAIL_DRAWING =
  ' Square 1:1 composition — equal width and height. No text, no letters, no numbers, no watermark, no logo, no border, no frame, no extra objects, no scenery, no shadow on the ground, exactly one character.';

const MAGENTA_BACKGROUND =
  'BACKGROUND: the background outside the character is a perfectly flat pure magenta #FF00FF chroma-key background, edge to edge — no gradient, no vignette, no texture, no pattern, and no darker or lighter magenta-colored patches. Do not include checkerboard transparency, cast shadows, contact shadows, drop shadows, glows, halos, auras, motion trails, dust, smears, or soft semi-transparent effects anywhere. Do not use #FF00FF, pure magenta, or colors close to that chroma key in the character, props, highlights, shadows, or outlines. ';

describe('style table', () => {
  it('holds the thirteen styles with their exact words, in table order', () => {
    expect(STYLES.map(({ id, label, fragment, proportions }) => ({ id, label, fragment, proportions }))).toEqual(STYLE_ROWS);
    for (const s of STYLES) {
      expect(s.background).toBe('transparent');
      expect(String(s.thumb)).toMatch(new RegExp(`${s.id}\\.png`));
    }
    expect(styleById('flat-vector').label).toBe('Flat Vector');
    expect(styleById('nope')).toBeNull();
    expect(backgroundOf(null)).toBe('transparent');
    expect(backgroundOf({})).toBe('transparent');
    expect(backgroundOf({ background: 'opaque' })).toBe('opaque');
  });

  it('has the six chroma keys in their order', () => {
    expect(PALETTE).toEqual([
      { name: 'magenta', hex: '#FF00FF', rgb: [255, 0, 255] },
      { name: 'cyan', hex: '#00FFFF', rgb: [0, 255, 255] },
      { name: 'yellow', hex: '#FFFF00', rgb: [255, 255, 0] },
      { name: 'blue', hex: '#0000FF', rgb: [0, 0, 255] },
      { name: 'orange', hex: '#FF7F00', rgb: [255, 127, 0] },
      { name: 'green', hex: '#00FF00', rgb: [0, 255, 0] },
    ]);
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
    ['fuchsia rose lavender', 'cyan'],
    ['a red coat', 'cyan'],
    ['cream, azure, pink', 'orange'],
    ['mint lime olive', 'magenta'],
    ['brown copper turquoise blond rose', 'blue'],
    ['golden violet', 'cyan'],
  ])('%j gives %s', (description, key) => {
    expect(chooseChromaKey(description).name).toBe(key);
  });
});

describe('buildPrompt', () => {
  const pixel = STYLE_ROWS.find((s) => s.id === 'pixel-art');
  const T = PROMPT_TEXTS;

  it('draws: the concept, framing, prop texts, style, proportions and any-subject text, word for word', () => {
    expect(buildPrompt('a tiny dragon', styleById('pixel-art'), false, null)).toBe(
      `A single cute mascot character: a tiny dragon. ${T.framing} ${T.propPlacement}${T.roleDetail}` +
        `${pixel.fragment} ${pixel.proportions} ${T.anySubject}${TAIL_DRAWING}`,
    );
    expect(T.drawing).toBe(
      `A single cute mascot character: {concept}. {kind}{framing} {props}{fragment} {proportions}${TAIL_DRAWING}`,
    );
  });

  it('appends the background paragraph of the key', () => {
    expect(buildPrompt('x', styleById('pixel-art'), false, PALETTE[0])).toBe(
      `A single cute mascot character: x. ${T.framing} ${T.propPlacement}${T.roleDetail}` +
        `${pixel.fragment} ${pixel.proportions} ${T.anySubject}${TAIL_DRAWING} ${MAGENTA_BACKGROUND}`,
    );
  });

  it('redraws: the note stands for an empty concept and no prop texts appear', () => {
    const fill = (note) =>
      T.redrawing
        .replace('{note}', note)
        .replace('{kind}', '')
        .replace('{framing}', T.framing)
        .replace('{props}', '')
        .replace('{fragment}', pixel.fragment)
        .replace('{proportions}', `${pixel.proportions} ${T.anySubject}`);
    expect(buildPrompt('', styleById('pixel-art'), true, null)).toBe(fill(T.noteWithoutDescription));
    expect(buildPrompt('a knight', styleById('pixel-art'), true, null)).toBe(fill(' a knight.'));
    expect(buildPrompt('', styleById('pixel-art'), true, null)).toContain(
      'in every case. simple clothing consistent with the reference. ONLY the face.',
    );
  });

  it('uses the default proportions for a style without them', () => {
    const p = buildPrompt('x', { fragment: 'F', proportions: '' }, false, null);
    expect(p).toContain(`F ${T.defaultProportions} ${T.anySubject}${TAIL_DRAWING}`);
  });

  it('keeps placeholder-like and replacement-pattern text of the description literal', () => {
    for (const concept of ['{framing} and {concept}', "$& $' $` $1 $$", '{props}{note}']) {
      const p = buildPrompt(concept, styleById('pixel-art'), false, null);
      expect(p.startsWith(`A single cute mascot character: ${concept}. ${T.framing} `)).toBe(true);
      expect(p.split(T.framing).length).toBe(2);
      const r = buildPrompt(concept, styleById('pixel-art'), true, null);
      expect(r).toContain(` ${concept}. ONLY the face.`);
    }
  });
});
