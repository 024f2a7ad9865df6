// Faces drawn on the rail's session rows. The full set (emoji faces from a
// character's name, agent logos, model icons for the hover strip) plugs in
// through `setFaceProvider`; until then a character shows its own face text or
// the first letter of its name, and an agent without a logo shows no face.

function fallbackCharacterFace(name, face) {
  const own = typeof face === 'string' ? face.trim() : '';
  const letter = String(name ?? '').trim().charAt(0).toUpperCase();
  const text = own || letter;
  if (!text) return null;
  const el = document.createElement('span');
  el.className = 'rail-face rail-face-letter';
  el.textContent = text;
  return el;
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

export function characterFace(name, face) {
  try {
    return asFace(provider.character(name, face));
  } catch {
    return asFace(fallback.character(name, face));
  }
}

export function agentFace(id) {
  try {
    return asFace(provider.agent(id));
  } catch {
    return null;
  }
}

export function modelIcon(model) {
  if (!model) return null;
  try {
    const el = provider.modelIcon(model);
    return el && typeof el.nodeType === 'number' ? el : null;
  } catch {
    return null;
  }
}
