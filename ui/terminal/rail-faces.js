// The faces the rail draws on its session rows: a character's emoji face and
// the logo face of the harness a session runs.

import { faceElement } from '../roster/faces.js';
import { harnessById } from './harness.js';
import { CLAUDE_IMAGE, CODEX_IMAGE, GEMINI_PATH, LINE_ICONS, pathIcon, svgIcon } from './logos.js';

function imageFace(src, alt, doc) {
  const img = doc.createElement('img');
  img.alt = alt;
  img.draggable = false;
  img.src = src;
  return img;
}

function wrap(inner, id, doc) {
  const el = doc.createElement('span');
  el.className = `rail-face rail-face-agent rail-face-${id}`;
  el.setAttribute('aria-hidden', 'true');
  const bg = harnessById(id)?.iconBg;
  if (bg) el.style.setProperty('--rail-face-bg', bg);
  el.append(inner);
  return el;
}

/** The logo face of a harness id, or null for an id without one. */
export function agentLogoFace(id, doc = document) {
  switch (id) {
    case 'claude':
      return wrap(imageFace(CLAUDE_IMAGE, '', doc), id, doc);
    case 'codex':
      return wrap(imageFace(CODEX_IMAGE, '', doc), id, doc);
    case 'gemini': {
      return wrap(pathIcon(GEMINI_PATH, null, doc, '#7c5cff'), id, doc);
    }
    case 'openclaw': {
      const t = doc.createElement('span');
      t.className = 'rail-face-text';
      t.textContent = '🦞';
      return wrap(t, id, doc);
    }
    case 'shell': {
      const svg = svgIcon(LINE_ICONS['terminal-prompt'], 'rail-face-shell-mark', doc);
      svg.setAttribute('fill', 'none');
      svg.setAttribute('stroke', '#7ee787');
      svg.setAttribute('stroke-width', '2.2');
      svg.setAttribute('stroke-linecap', 'round');
      svg.setAttribute('stroke-linejoin', 'round');
      return wrap(svg, id, doc);
    }
    default:
      return null;
  }
}

/** The small model icon of the rail's hover strip. */
export function modelIcon(model, doc = document) {
  const src = model === 'claude' ? CLAUDE_IMAGE : model === 'codex' ? CODEX_IMAGE : null;
  if (!src) return null;
  const img = imageFace(src, model === 'claude' ? 'Claude Code' : 'Codex', doc);
  img.className = 'model-icon model-icon-image';
  return img;
}

/** What the rail's face provider takes. */
export const railFaces = {
  character: (name, face) => faceElement(name, 'rail-face-emoji', face),
  agent: (id) => agentLogoFace(id),
  modelIcon: (model) => modelIcon(model),
};
