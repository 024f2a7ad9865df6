// The faces the rail draws for a harness: the logo face of the harness a
// session or an activity row runs, and the hover strip's model icon. A
// character's face comes from the roster.

import { el } from '../shell/dom.js';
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
  const face = el('span', `rail-face rail-face-agent rail-face-${id}`, '', doc);
  face.setAttribute('aria-hidden', 'true');
  const bg = harnessById(id)?.iconBg;
  if (bg) face.style.setProperty('--rail-face-bg', bg);
  face.append(inner);
  return face;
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
      return wrap(el('span', 'rail-face-text', '🦞', doc), id, doc);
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

/** The rail's faces this view gives: agent logos and the hover strip's model icons. */
export const railFaces = {
  agent: (id) => agentLogoFace(id),
  modelIcon: (model) => modelIcon(model),
};
