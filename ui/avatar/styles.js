// The avatar styles, the chroma-key palette and the prompt builder of the
// avatar editor. Every style is drawn on a flat chroma-key background that
// the editor cuts out afterwards, so each one's background is "transparent".

import thumb0 from '../assets/style-thumbs/3d-character.png';
import thumb1 from '../assets/style-thumbs/pixel-art.png';
import thumb2 from '../assets/style-thumbs/memoji.png';
import thumb3 from '../assets/style-thumbs/ghibli.png';
import thumb4 from '../assets/style-thumbs/doodle.png';
import thumb5 from '../assets/style-thumbs/flat-vector.png';
import thumb6 from '../assets/style-thumbs/sticker.png';
import thumb7 from '../assets/style-thumbs/clay.png';
import thumb8 from '../assets/style-thumbs/plush.png';
import thumb9 from '../assets/style-thumbs/3d-toy.png';
import thumb10 from '../assets/style-thumbs/watercolor.png';
import thumb11 from '../assets/style-thumbs/low-poly.png';
import thumb12 from '../assets/style-thumbs/retro-mascot.png';

// The bundle names its images relative to itself (they sit next to it), while
// an <img> resolves them against the page: resolve them against the script.
const SCRIPT = typeof document !== 'undefined' ? document.currentScript?.src : undefined;
function asset(file) {
  try {
    return SCRIPT ? new URL(file, SCRIPT).href : file;
  } catch {
    return file;
  }
}

/** The thirteen styles, in table order (the editor shows its own order). */
export const STYLES = [
  {
    id: "3d-character",
    thumb: asset(thumb0),
    label: "3D Character",
    fragment:
      "Soft 3D character illustration in the style of premium design-marketplace 3D avatar packs: MATTE clay-vinyl surfaces with almost no specular shine, a muted PASTEL colour palette, soft diffused studio lighting with gentle form shadows, gently sculpted volumes and a little surface modelling on the body and clothing, clean minimal facial features with small simple eyes, premium collectible-figurine finish. Not glossy, not plastic-shiny, not vivid.",
    proportions:
      "Chibi toy proportions: a rounded oversized head, a small compact body, short stubby limbs, simplified hands without separate fingers, large simple eyes. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "pixel-art",
    thumb: asset(thumb1),
    label: "Pixel Art",
    fragment:
      "Detailed retro pixel art: crisp square pixels on a roughly 64x64 grid, readable limited palette, hard edges, no anti-aliasing, a 1-pixel darker outline, and clear multi-step pixel shading on the hair, face and clothing.",
    proportions:
      "Chunky sprite proportions: a large head, a compact body, short stubby limbs, simple blocky hands. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "memoji",
    thumb: asset(thumb2),
    label: "Memoji",
    fragment:
      "Apple Memoji style 3D avatar: softly polished SEMI-GLOSS surfaces with subtle, diffused specular highlights — never mirror-shiny, never wet-looking, never hard bright reflections; VIVID saturated colour, perfectly smooth with NO visible skin pores, fur fibres, fabric weave or surface texture of any kind; hair and fur as simple sculpted masses with a soft sheen, never individual strands or whiskers; simplified rounded facial features; very large clean eyes with a single small white highlight; soft even studio lighting; all markings, stripes and patterns are flat graphic shapes with clean crisp edges, never soft airbrushed shading. Strictly a smooth stylised 3D emoji — gently glossy, never high-gloss polished plastic, never chalky matte, never photorealistic, never painterly, never fluffy or textured.",
    proportions:
      "Emoji-avatar proportions: a large smooth rounded head, a small simplified body, short simplified limbs, and very large glossy eyes set low and wide on the face. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "ghibli",
    thumb: asset(thumb3),
    label: "Ghibli",
    fragment:
      "Hand-painted Japanese animation film style: soft gouache and watercolor textures, warm natural light, gentle thin outlines, painterly shading, nostalgic storybook warmth.",
    proportions:
      "Gentle animation proportions: a slightly oversized rounded head, soft simplified body, small hands, large expressive eyes with simple highlights. Stylised, never photorealistic.",
    background: 'transparent',
  },
  {
    id: "doodle",
    thumb: asset(thumb4),
    label: "Doodle",
    fragment:
      "Hand-drawn ink doodle: single-weight wobbly black lines, sketchy notebook-margin style, minimal fill, imperfect charming linework, small hatching for blush.",
    proportions:
      "Simple cartoon proportions: a big round head, a small simplified body, thin stick-like limbs, dot eyes and a single-line mouth. Never realistic anatomy or shading.",
    background: 'transparent',
  },
  {
    id: "flat-vector",
    thumb: asset(thumb5),
    label: "Flat Vector",
    fragment:
      "Flat vector app-mascot illustration: bold simple geometric shapes, flat fills, no outlines, exactly one soft highlight shape, modern friendly design-system style.",
    proportions:
      "Geometric mascot proportions: an oversized head built from simple shapes, a small body, short capsule limbs, mitten hands, simple ellipse eyes. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "sticker",
    thumb: asset(thumb6),
    label: "Sticker",
    fragment:
      "Kawaii die-cut sticker: thick dark ink outline, bold white sticker border around the whole silhouette, candy-bright colors, glossy white eye highlights, soft blush.",
    proportions:
      "Kawaii proportions: a large head, a small body, short stubby limbs, huge glossy eyes, prominent blush. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "clay",
    thumb: asset(thumb7),
    label: "Clay",
    fragment:
      "Claymation stop-motion style: matte plasticine with subtle fingerprints and tool marks, soft studio lighting, handmade charm.",
    proportions:
      "Handmade clay-figure proportions: a big rounded head, a squat chunky body, thick short limbs, simple pressed-in facial features. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "plush",
    thumb: asset(thumb8),
    label: "Plush",
    fragment:
      "Soft plush toy: fleece and felt textures, visible stitched seams, embroidered face details, gentle fabric fuzz, huggable rounded proportions.",
    proportions:
      "Plush toy proportions: an oversized soft head, a small stuffed body, short round stubby limbs, flat embroidered eyes. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "3d-toy",
    thumb: asset(thumb9),
    label: "3D Toy",
    fragment:
      "Collectible vinyl art-toy 3D render: smooth matte-to-satin surfaces, soft global illumination, subtle rim light, premium designer-toy finish.",
    proportions:
      "Designer vinyl toy proportions: a large smooth head, a compact simplified body, short thick limbs, minimal sculpted facial features. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "watercolor",
    thumb: asset(thumb10),
    label: "Watercolor",
    fragment:
      "Loose watercolor and ink: translucent color washes with blooming edges, fine ink outline, white paper texture showing through, airy and light.",
    proportions:
      "Loose illustrative proportions: an oversized rounded head, a small suggested body, simplified limbs, dot or small-stroke eyes. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "low-poly",
    thumb: asset(thumb11),
    label: "Low Poly",
    fragment:
      "Low-poly 3D: faceted triangular geometry, flat-shaded polygons, clean studio lighting, minimal color ramp per face.",
    proportions:
      "Faceted stylised proportions: a large angular head, a small blocky body, short simplified limbs, geometric eyes. Never realistic anatomy.",
    background: 'transparent',
  },
  {
    id: "retro-mascot",
    thumb: asset(thumb12),
    label: "Retro Mascot",
    fragment:
      "1930s rubber-hose cartoon: cream, black and one accent color, pie-cut eyes, gloved three-finger hands, bendy noodle limbs, subtle vintage halftone texture.",
    proportions:
      "Rubber-hose proportions: a big round head, a small barrel body, bendy boneless noodle limbs, oversized gloved hands and shoes. Never realistic anatomy.",
    background: 'transparent',
  },
];

const DRAW_TEMPLATE =
  "A single cute mascot character: {concept}. {kind}{framing} {props}{fragment} {proportions} Square 1:1 composition — equal width and height. No text, no letters, no numbers, no watermark, no logo, no border, no frame, no extra objects, no scenery, no shadow on the ground, exactly one character.";
const REDRAW_TEMPLATE =
  "Redraw the subject of the reference image completely from scratch as a single stylised mascot character. Take ONLY identity cues from the reference: hair shape and colour, eye colour, skin or material colour, facial features, eyewear, garments and their colours, and distinguishing marks. Do NOT copy the reference's realistic or photographic proportions, anatomy, body shape, lighting, perspective, or composition — the target style's proportions win over the reference in every case.{note} {kind}{framing} {props}Rendering style: {fragment} {proportions} Do not add clothing, headwear, accessories, or props that are not already present in the reference image. Square 1:1 composition — equal width and height. No text, no watermark, no extra objects, exactly one character.";
const FRAMING =
  "ONLY the face. The head is large in the frame but COMPLETELY VISIBLE, with a comfortable even margin of empty background on all four sides — roughly a tenth of the frame above the highest point of the head, hair, ears or horns. Never crop or touch the edge with the head, hair, ears, horns or chin. Centered, facing the viewer straight on — symmetrical front view, never a three-quarter angle or profile. Draw nothing below the jawline: no neck, no shoulders, no collar, no torso, no chest, no arms, no hands, no legs. A head-and-face portrait crop only.";
const PROP_PLACEMENT =
  "PROP PLACEMENT: if a prop is worn at all, it sits on or around the head, because nothing below the jaw is visible — headwear, eyewear, an earpiece, or a hair detail. ";
const ROLE_DETAIL =
  "ROLE DETAIL — RESTRAINED. If the description gives this character a role, job, or domain, show it with ONE signature prop — the single most recognisable item for that role — or at most TWO when the second genuinely adds new information instead of repeating the first. NEVER more than two, and never at the cost of the character: no prop clusters, no layered outfits, no emblem stacked onto a prop, nothing that competes with the character itself for attention. The character is the subject; props are hints, never a costume. Render every prop in exactly the same art style, finish and level of stylisation as the character itself — stylised, never photographic — fully inside the frame, uncropped and unobstructed, legible at small sizes. If the description gives NO role, add no props at all: never invent a profession, uniform, hat, or accessory that the description does not imply, and never replace clothing that the description specifies. ";
const ANY_SUBJECT =
  "APPLY THIS STYLE AND THESE PROPORTIONS TO ANY SUBJECT, ANIMALS AND OBJECTS INCLUDED. An animal character must be caricatured exactly the same way: an oversized rounded head, a small simplified body, short simplified limbs, oversized stylised eyes, simplified paws or feet, and flat graphic markings. Never fall back to naturalistic animal anatomy, realistic fur, feathers or scales, wildlife-illustration realism, or photographic detail — the style always wins over the subject's real-world appearance. ";
const DEFAULT_PROPORTIONS =
  "Stylised caricature proportions: an oversized head, a small simplified body, short stubby limbs. Never realistic or photographic human anatomy.";
const NOTE_WITHOUT_DESCRIPTION = " simple clothing consistent with the reference.";

/** Chroma-key colours, in order of preference; the first is the fallback. */
export const PALETTE = [
  { name: 'magenta', hex: '#FF00FF', rgb: [255, 0, 255] },
  { name: 'cyan', hex: '#00FFFF', rgb: [0, 255, 255] },
  { name: 'yellow', hex: '#FFFF00', rgb: [255, 255, 0] },
  { name: 'blue', hex: '#0000FF', rgb: [0, 0, 255] },
  { name: 'orange', hex: '#FF7F00', rgb: [255, 127, 0] },
  { name: 'green', hex: '#00FF00', rgb: [0, 255, 0] },
];

/** Colour words of a description and the keys each one rules out. */
export const COLOUR_HINTS = [
  ...['magenta', 'pink', 'fuchsia', 'rose'].map((w) => [w, ['magenta']]),
  ...['purple', 'violet', 'lavender'].map((w) => [w, ['magenta', 'blue']]),
  ...['cyan', 'turquoise', 'aqua'].map((w) => [w, ['cyan']]),
  ['teal', ['cyan', 'green']],
  ...['yellow', 'gold', 'golden', 'blond'].map((w) => [w, ['yellow', 'orange']]),
  ['cream', ['yellow']],
  ...['blue', 'azure'].map((w) => [w, ['blue', 'cyan']]),
  ['navy', ['blue']],
  ...['orange', 'tan'].map((w) => [w, ['orange', 'yellow']]),
  ...['ginger', 'tabby', 'copper', 'brown'].map((w) => [w, ['orange']]),
  ['red', ['orange', 'magenta']],
  ['green', ['green']],
  ...['lime', 'olive'].map((w) => [w, ['green', 'yellow']]),
  ['mint', ['green', 'cyan']],
];

/** The style's background, "transparent" without a style or one. */
export function backgroundOf(style) {
  return typeof style?.background === 'string' && style.background !== '' ? style.background : 'transparent';
}

/** The style record of an id, or null. */
export function styleById(id) {
  return STYLES.find((s) => s.id === id) ?? null;
}

/**
 * A key colour the described character is unlikely to wear: every colour
 * word found anywhere in the description (as a substring) rules its keys out.
 */
export function chooseChromaKey(description) {
  const text = String(description ?? '').toLowerCase();
  const out = new Set();
  for (const [word, keys] of COLOUR_HINTS) {
    if (text.includes(word)) for (const k of keys) out.add(k);
  }
  return PALETTE.find((p) => !out.has(p.name)) ?? PALETTE[0];
}

function backgroundParagraph(key) {
  return (
    `BACKGROUND: the background outside the character is a perfectly flat pure ${key.name} ${key.hex} chroma-key ` +
    `background, edge to edge — no gradient, no vignette, no texture, no pattern, and no darker or lighter ` +
    `${key.name}-colored patches. Do not include checkerboard transparency, cast shadows, contact shadows, drop ` +
    `shadows, glows, halos, auras, motion trails, dust, smears, or soft semi-transparent effects anywhere. Do not ` +
    `use ${key.hex}, pure ${key.name}, or colors close to that chroma key in the character, props, highlights, ` +
    `shadows, or outlines. `
  );
}

const PLACEHOLDER = /\{(concept|note|kind|framing|props|fragment|proportions)\}/g;

/**
 * The full image prompt. The template is filled in one pass by a function,
 * so a description holding "{framing}" or "$&" stays as written.
 */
export function buildPrompt(concept, style, hasReference, chromaKey) {
  const text = String(concept ?? '');
  const values = {
    concept: text,
    note: text !== '' ? ` ${text}.` : NOTE_WITHOUT_DESCRIPTION,
    kind: '',
    framing: FRAMING,
    props: hasReference ? '' : PROP_PLACEMENT + ROLE_DETAIL,
    fragment: style?.fragment ?? '',
    proportions: `${style?.proportions || DEFAULT_PROPORTIONS} ${ANY_SUBJECT}`,
  };
  const done = new Set();
  const template = hasReference ? REDRAW_TEMPLATE : DRAW_TEMPLATE;
  let prompt = template.replace(PLACEHOLDER, (whole, name) => {
    if (done.has(name)) return whole;
    done.add(name);
    return values[name];
  });
  if (chromaKey) prompt += ` ${backgroundParagraph(chromaKey)}`;
  return prompt;
}

export const TEXTS = { FRAMING, PROP_PLACEMENT, ROLE_DETAIL, ANY_SUBJECT, DEFAULT_PROPORTIONS, NOTE_WITHOUT_DESCRIPTION };
