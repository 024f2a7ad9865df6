// Faces: every character the page shows without a picture of its own (a staff
// seat, the compose bar's "Ask", a session in the card header or on the rail)
// gets an emoji face. Its own face text wins; otherwise a hash of its name picks
// one of a fixed set, so the same name always shows the same face.
// They belong to the page's ground: the roster's seats and menus, and the
// terminal's card header and compose bar, draw the same faces.

import { el } from './dom.js';
import { escapeHtml } from './text.js';
import './character-faces.css';

export const FACES = Object.freeze([
  '🐶', '🐱', '🐭', '🐹', '🐰', '🦊', '🐻', '🐼', '🐨', '🐯', '🦁',
  '🐮', '🐷', '🐸', '🐵', '🐺', '🦝', '🐗', '🐴', '🦄', '🐲',
]);

/** djb2 over UTF-16 code units, kept to 32 bits. */
export function nameHash(text) {
  let hash = 5381;
  for (let i = 0; i < text.length; i += 1) {
    hash = (hash * 33 + text.charCodeAt(i)) % 4294967296;
  }
  return hash;
}

/** The face text of a name: its own face when that is not blank, else the name's emoji. */
export function faceOf(name, face) {
  if (typeof face === 'string' && face.trim() !== '') return face.trim();
  const key = (typeof name === 'string' ? name : '').trim().toLowerCase();
  return FACES[nameHash(key) % FACES.length];
}

/** A span with class `cls` holding the face as text, hidden from assistive technology. */
export function faceElement(name, cls, face, doc = document) {
  const span = el('span', cls, faceOf(name, face), doc);
  span.setAttribute('aria-hidden', 'true');
  return span;
}

/** The same span as HTML text, for code that builds markup. */
export function faceMarkup(name, cls, face) {
  const classAttr = cls ? ` class="${escapeHtml(cls)}"` : '';
  return `<span${classAttr} aria-hidden="true">${escapeHtml(faceOf(name, face))}</span>`;
}
