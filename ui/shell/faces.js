// Faces drawn on the rail's session rows. The full set (emoji faces from a
// character's name, agent logos, model icons for the hover strip) plugs in
// through `setFaceProvider`; until then a character shows its own face text or
// the first letter of its name, and an agent without a logo shows no face.

import { el as element } from './dom.js';
import { safely } from './safely.js';

function fallbackCharacterFace(name, face) {
  const own = typeof face === 'string' ? face.trim() : '';
  const letter = String(name ?? '').trim().charAt(0).toUpperCase();
  const text = own || letter;
  if (!text) return null;
  return element('span', 'rail-face rail-face-letter', text);
}

const fallback = {
  /** (name, face text) → element or null */
  character: fallbackCharacterFace,
  /** (harness id) → element or null */
  agent: () => null,
  /** (model id) → element or null, shown in the hover strip */
  modelIcon: () => null,
};

let provider = { ...fallback };

/** Replaces some or all of the face functions; null restores the fallbacks. */
export function setFaceProvider(next) {
  provider = next ? { ...fallback, ...next } : { ...fallback };
}

function asFace(el) {
  if (!el || typeof el !== 'object' || typeof el.nodeType !== 'number') return null;
  el.classList?.add('rail-face');
  el.setAttribute?.('aria-hidden', 'true');
  return el;
}

const THREW = Symbol('threw');

/** A character's face; a provider that fails gives way to the fallback face. */
export function characterFace(name, face) {
  const own = safely('faces: character', () => provider.character(name, face), THREW);
  return asFace(own === THREW ? fallback.character(name, face) : own);
}

export function agentFace(id) {
  return safely('faces: agent', () => asFace(provider.agent(id)), null);
}

export function modelIcon(model) {
  if (!model) return null;
  const el = safely('faces: model icon', () => provider.modelIcon(model), null);
  return el && typeof el.nodeType === 'number' ? el : null;
}
