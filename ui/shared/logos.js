// Artwork of the agents: harness marks and the small line icons the compose
// bar, the seats and the board draw. Marks are drawn in a 24-unit square.

const SVG_NS = 'http://www.w3.org/2000/svg';

/** Points of a twelve-ray burst around (12, 12). */
function burstPath() {
  const pts = [];
  for (let k = 0; k < 24; k += 1) {
    const a = (Math.PI * k) / 12 - Math.PI / 2;
    const r = k % 2 === 0 ? 10.5 : 3.4;
    pts.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
  }
  return `M${pts.join('L')}Z`;
}

/** A hexagonal ring with a notch: outer and inner outline, filled even-odd. */
function ringPath() {
  const hex = (r) => {
    const pts = [];
    for (let k = 0; k < 6; k += 1) {
      const a = (Math.PI * k) / 3 + Math.PI / 6;
      pts.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
    }
    return `M${pts.join('L')}Z`;
  };
  return `${hex(10.5)}${hex(5.2)}M11 2.2h2v5.4h-2z`;
}

export const CLAUDE_PATH = burstPath();
export const CODEX_PATH = ringPath();
export const GEMINI_PATH = 'M12 2C12 7.52 16.48 12 22 12C16.48 12 12 16.48 12 22C12 16.48 7.52 12 2 12C7.52 12 12 7.52 12 2Z';

function imageOf(path, colour) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="${colour}" fill-rule="evenodd" d="${path}"/></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export const CLAUDE_IMAGE = imageOf(CLAUDE_PATH, '#d97745');
export const CODEX_IMAGE = imageOf(CODEX_PATH, '#111827');

/** Line icons as lists of [element, attributes]. */
export const LINE_ICONS = {
  'terminal-prompt': [
    ['polyline', { points: '4 17 10 11 4 5' }],
    ['line', { x1: 12, y1: 19, x2: 20, y2: 19 }],
  ],
  folder: [['path', { d: 'M3.5 7.5A2 2 0 0 1 5.5 5.5H9l2 2.5h7.5a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z' }]],
  'folder-plus': [
    ['path', { d: 'M3.5 7.5A2 2 0 0 1 5.5 5.5H9l2 2.5h7.5a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z' }],
    ['line', { x1: 12, y1: 11, x2: 12, y2: 16.5 }],
    ['line', { x1: 9.25, y1: 13.75, x2: 14.75, y2: 13.75 }],
  ],
  'folder-open': [
    ['path', { d: 'M3.5 17.5V7.5a2 2 0 0 1 2-2H9l2 2.5h6a2 2 0 0 1 2 2v1' }],
    ['path', { d: 'M3.5 17.5l2.3-5.2a2 2 0 0 1 1.8-1.3h12.4l-2.6 6.2a2 2 0 0 1-1.8 1.3H5.5a2 2 0 0 1-2-1z' }],
  ],
  plus: [
    ['line', { x1: 12, y1: 5, x2: 12, y2: 19 }],
    ['line', { x1: 5, y1: 12, x2: 19, y2: 12 }],
  ],
  enter: [
    ['polyline', { points: '9 10 4 15 9 20' }],
    ['path', { d: 'M20 4v7a4 4 0 0 1-4 4H4' }],
  ],
};

/** An SVG element in a 24-unit square; `cls` its classes. */
export function svgIcon(parts, cls, doc = document) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  if (cls) svg.setAttribute('class', cls);
  for (const [tag, attrs] of parts) {
    const el = doc.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
    svg.append(el);
  }
  return svg;
}

/** A line icon by name (stroke in the current colour). */
export function lineIcon(name, cls, doc = document) {
  return svgIcon(LINE_ICONS[name] ?? [], cls ? `term-icon ${cls}` : 'term-icon', doc);
}

/** A filled mark from one path. */
export function pathIcon(d, cls, doc = document, fill = null) {
  const attrs = { d, 'fill-rule': 'evenodd' };
  if (fill) attrs.fill = fill;
  return svgIcon([['path', attrs]], cls, doc);
}
