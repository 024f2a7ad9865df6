// The avatar editor of a seat: describe the character, attach a reference,
// pick a style, generate (the web host's avatar service, then the local
// generator), cut the chroma-key background out, preview and save.

import { dismissOnOutside } from '../shell/dismiss.js';
import { el } from '../shell/dom.js';
import { report } from '../shell/safely.js';
import { STYLES, backgroundOf, buildPrompt, chooseChromaKey, styleById } from './styles.js';

export const ATTACH_LIMIT = 8 * 1024 * 1024;
export const STYLE_ORDER = ['memoji', 'pixel-art', 'doodle', 'flat-vector'];
const KEY_DISTANCE2 = 270 * 90;
const OUT_SIZE = 512;

const SVG_NS = 'http://www.w3.org/2000/svg';

function clipIcon(doc) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  const p = doc.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', 'M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9');
  p.setAttribute('fill', 'none');
  p.setAttribute('stroke', 'currentColor');
  p.setAttribute('stroke-width', '1.8');
  p.setAttribute('stroke-linecap', 'round');
  svg.append(p);
  return svg;
}

const firstNonEmpty = (...texts) => texts.find((t) => typeof t === 'string' && t !== '') ?? '';
const errorText = (err) => (typeof err === 'string' ? err : err && typeof err.message === 'string' ? err.message : String(err));

/**
 * Makes the pixels around the character transparent: a flood fill from the
 * border over pixels close to the key colour, then a soft edge for the
 * pixels that touch the cut-out. `px` is RGBA bytes, changed in place.
 */
export function removeBackground(px, w, h, rgb) {
  const [kr, kg, kb] = rgb;
  const n = w * h;
  const visited = new Uint8Array(n);
  const stack = [];
  const near = (i) => {
    const o = i * 4;
    const dr = px[o] - kr;
    const dg = px[o + 1] - kg;
    const db = px[o + 2] - kb;
    return dr * dr + dg * dg + db * db < KEY_DISTANCE2;
  };
  for (let x = 0; x < w; x += 1) stack.push(x, (h - 1) * w + x);
  for (let y = 0; y < h; y += 1) stack.push(y * w, y * w + w - 1);
  while (stack.length > 0) {
    const i = stack.pop();
    if (visited[i]) continue;
    visited[i] = 1;
    if (!near(i)) continue;
    px[i * 4 + 3] = 0;
    const x = i % w;
    const y = (i - x) / w;
    if (x > 0) stack.push(i - 1);
    if (x < w - 1) stack.push(i + 1);
    if (y > 0) stack.push(i - w);
    if (y < h - 1) stack.push(i + w);
  }
  for (let i = 0; i < n; i += 1) {
    if (px[i * 4 + 3] === 0) continue;
    const touches =
      (i > 0 && px[(i - 1) * 4 + 3] === 0) ||
      (i + 1 < n && px[(i + 1) * 4 + 3] === 0) ||
      (i >= w && px[(i - w) * 4 + 3] === 0) ||
      (i + w < n && px[(i + w) * 4 + 3] === 0);
    if (!touches) continue;
    const o = i * 4;
    const d = Math.hypot(px[o] - kr, px[o + 1] - kg, px[o + 2] - kb);
    px[o + 3] = Math.min(255, Math.round((d / 120) * 255));
  }
  return px;
}

/** Loads a data URL, cuts the key colour out, and scales it to a 512 × 512 PNG record. */
export function processImage(dataUrl, chromaKey, doc = document) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      try {
        const w = img.naturalWidth || 1024;
        const h = img.naturalHeight || 1024;
        const src = doc.createElement('canvas');
        src.width = w;
        src.height = h;
        const sctx = src.getContext('2d');
        sctx.drawImage(img, 0, 0, w, h);
        if (chromaKey) {
          const data = sctx.getImageData(0, 0, w, h);
          removeBackground(data.data, w, h, chromaKey.rgb);
          sctx.putImageData(data, 0, 0);
        }
        const out = doc.createElement('canvas');
        out.width = OUT_SIZE;
        out.height = OUT_SIZE;
        const octx = out.getContext('2d');
        octx.imageSmoothingEnabled = true;
        octx.imageSmoothingQuality = 'high';
        octx.drawImage(src, 0, 0, OUT_SIZE, OUT_SIZE);
        const url = out.toDataURL('image/png');
        resolve({ base64: url.slice(url.indexOf(',') + 1), mediaType: 'image/png', dataUrl: url });
      } catch (err) {
        reject(err);
      }
    };
    img.onerror = () => reject(new Error('could not decode the generated image'));
    img.src = dataUrl;
  });
}

/**
 * The editor. `bridge` is the page's bridge; `fetchFn` makes the avatar
 * service requests; `webHost` is the product web host (the second host
 * tried; none: the avatar service is not asked at all, only the local
 * generator); `onSaved(seat, dataUrl)` tells the roster a portrait was saved.
 */
export function createAvatarEditor({
  bridge,
  webHost,
  fetchFn = (...a) => globalThis.fetch(...a),
  process = processImage,
  onSaved = () => {},
  doc = document,
} = {}) {
  const states = new Map();
  let open = null;
  // Without a product web host (a build that names none) the description
  // goes nowhere but to the local generator: the page is then the embedded
  // one, whose own origin serves no avatar service either.
  const hosts = () => (webHost ? ['', `https://${webHost}`] : []);

  function stateFor(seat) {
    if (!states.has(seat.dir)) {
      states.set(seat.dir, {
        draftName: seat.name ?? '',
        draftConcept: '',
        draftStyle: 'flat-vector',
        draftReference: '',
        draftReferenceName: '',
        generated: null,
        chromaKey: null,
        status: 'idle',
        generatingLabel: '',
        errorText: '',
        render: null,
      });
    }
    return states.get(seat.dir);
  }

  const show = (state) => state.render?.();

  function requestBody(seat, state, style, key) {
    return {
      name: state.draftName || seat.name || '',
      description: state.draftConcept || seat.characterBody || '',
      style: style
        ? { id: style.id, label: style.label, fragment: style.fragment, proportions: style.proportions, background: style.background }
        : null,
      referenceBase64: state.draftReference || null,
      chromaKey: key ? { name: key.name, hex: key.hex, rgb: key.rgb } : null,
    };
  }

  async function generate(seat, state) {
    const concept = firstNonEmpty(state.draftConcept, seat.characterBody, state.draftName, seat.name);
    const style = styleById(state.draftStyle);
    const key = backgroundOf(style) === 'transparent' ? chooseChromaKey(concept) : null;
    state.chromaKey = key;
    state.generated = null;
    state.status = 'generating';
    state.generatingLabel = 'Generating your avatar…';
    show(state);
    const done = (image) => {
      state.generated = image;
      state.status = 'preview';
      state.errorText = '';
      show(state);
    };
    let gateway = '';
    const body = JSON.stringify(requestBody(seat, state, style, key));
    for (const host of hosts()) {
      try {
        const res = await fetchFn(`${host}/api/generate-avatar`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body,
        });
        if ([404, 405, 401].includes(res.status)) {
          gateway = `avatar service not deployed here (${res.status})`;
          continue;
        }
        let data;
        try {
          data = await res.json();
        } catch {
          data = {};
        }
        if (!data || typeof data !== 'object') data = {};
        if (!res.ok || typeof data.base64 !== 'string' || data.base64 === '') {
          gateway = firstNonEmpty(data.message, data.error) || `HTTP ${res.status}`;
          continue;
        }
        done(await process(`data:${data.mediaType || 'image/png'};base64,${data.base64}`, key));
        return;
      } catch (err) {
        if (!gateway) gateway = errorText(err);
      }
    }
    try {
      const text = await bridge.invoke('avatar_generate_local', {
        prompt: buildPrompt(concept, style, state.draftReference !== '', key),
        referenceBase64: state.draftReference || null,
        background: backgroundOf(style),
      });
      done(await process(`data:image/png;base64,${text}`, key));
    } catch (err) {
      state.status = 'idle';
      state.errorText =
        hosts().length > 0
          ? `Couldn't generate — gateway: ${gateway || 'unreachable'}; local: ${errorText(err)}`
          : `Couldn't generate — ${errorText(err)}`;
      show(state);
    }
  }

  function closeAvatarEditor() {
    if (!open) return;
    const o = open;
    open = null;
    o.subs.stop();
    if (o.state.render === o.render) o.state.render = null;
    for (const off of o.offs) off();
    o.modal.remove();
    o.backdrop.remove();
  }

  function openAvatarEditor(seat, anchor) {
    closeAvatarEditor();
    if (typeof seat?.dir !== 'string' || seat.dir === '') return;
    const container = anchor?.closest?.('.term-host') ?? anchor?.closest?.('.term-card') ?? doc.body;
    const backdrop = el('div', 'term-seat-modal-backdrop term-avatar-modal-backdrop', '', doc);
    const modal = el('div', 'term-seat-modal term-avatar-modal', '', doc);
    modal.setAttribute('role', 'dialog');
    const header = el('div', 'term-avatar-modal-header', '', doc);
    const close = el('button', 'term-avatar-modal-close', '×', doc);
    close.type = 'button';
    close.setAttribute('aria-label', 'Close');
    header.append(el('div', 'term-avatar-modal-title', `Edit Avatar — ${seat.name ?? ''}`, doc), close);
    const body = el('div', 'term-avatar-modal-body', '', doc);
    modal.append(header, body);
    container.append(backdrop, modal);
    const state = stateFor(seat);

    const subs = bridge.subscriptions('avatar: save');
    subs.hear('seat-avatar-save-result', (payload) => {
      if (payload?.dir !== seat.dir) return;
      if (payload.ok === true) {
        seat.avatar = true;
        const url = state.generated?.dataUrl;
        states.delete(seat.dir);
        closeAvatarEditor();
        if (url) onSaved(seat, url);
      } else {
        state.status = 'preview';
        state.errorText = "Couldn't save — try again.";
        show(state);
      }
    });

    const errorLine = (text) => el('div', 'term-avatar-modal-error', text, doc);

    function field(label, ...content) {
      const f = el('div', 'term-avatar-field', '', doc);
      f.append(el('label', 'term-avatar-field-label', label, doc), ...content);
      return f;
    }

    function formView() {
      const parts = [];
      if (state.errorText) parts.push(errorLine(state.errorText));
      const generateButton = el('button', 'term-avatar-modal-generate', 'Generate', doc);
      generateButton.type = 'button';
      const updateGenerate = () => {
        generateButton.disabled = state.draftConcept.trim() === '' && state.draftReference === '';
      };

      const wrap = el('div', 'term-avatar-concept-wrap', '', doc);
      const input = el('textarea', 'term-avatar-input term-avatar-textarea', '', doc);
      input.rows = 2;
      input.placeholder = 'A fox who fixes bikes, Sherlock Holmes, a rocket scientist, a walking teapot…';
      input.value = state.draftConcept;
      input.addEventListener('input', () => {
        state.draftConcept = input.value;
        updateGenerate();
      });
      const attach = el('button', 'term-avatar-attach', '', doc);
      attach.type = 'button';
      attach.title = 'Attach a reference image';
      attach.setAttribute('aria-label', 'Attach a reference image');
      attach.append(clipIcon(doc));
      const file = el('input', 'term-avatar-file', '', doc);
      file.type = 'file';
      file.accept = 'image/png,image/jpeg,image/webp';
      file.hidden = true;
      wrap.append(input, attach, file);

      const chip = el('button', 'term-avatar-ref-chip', '', doc);
      chip.type = 'button';
      chip.title = 'Remove the reference';
      const refError = el('div', 'term-avatar-modal-error term-avatar-ref-error', '', doc);
      refError.hidden = true;
      const updateChip = () => {
        chip.hidden = state.draftReference === '';
        chip.textContent = `🖼 ${state.draftReferenceName} ✕`;
        attach.classList.toggle('is-on', state.draftReference !== '');
      };
      attach.addEventListener('click', () => file.click());
      chip.addEventListener('click', () => {
        state.draftReference = '';
        state.draftReferenceName = '';
        file.value = '';
        updateChip();
        updateGenerate();
      });
      file.addEventListener('change', () => {
        const f = file.files?.[0];
        if (!f) return;
        const refuse = (text) => {
          file.value = '';
          refError.textContent = text;
          refError.hidden = false;
        };
        if (!String(f.type).startsWith('image/')) return refuse('Attachments must be an image file.');
        if (f.size > ATTACH_LIMIT) return refuse(`Attachments must be under ${ATTACH_LIMIT / 1048576}MB.`);
        refError.hidden = true;
        const reader = new FileReader();
        reader.onload = () => {
          const url = String(reader.result ?? '');
          const comma = url.indexOf(',');
          state.draftReference = comma >= 0 ? url.slice(comma + 1) : '';
          state.draftReferenceName = f.name;
          updateChip();
          updateGenerate();
        };
        reader.onerror = () => report('avatar: attachment', reader.error);
        reader.readAsDataURL(f);
      });

      const grid = el('div', 'term-avatar-style-grid', '', doc);
      const ordered = [
        ...STYLE_ORDER.map(styleById).filter(Boolean),
        ...STYLES.filter((s) => !STYLE_ORDER.includes(s.id)),
      ];
      for (const style of ordered) {
        const b = el('button', `term-avatar-style${style.id === state.draftStyle ? ' is-on' : ''}`, '', doc);
        b.type = 'button';
        b.title = style.label;
        b.dataset.style = style.id;
        const img = el('img', 'term-avatar-swatch', '', doc);
        img.src = style.thumb;
        img.alt = '';
        b.append(img, el('span', 'term-avatar-style-name', style.label, doc));
        b.addEventListener('click', () => {
          state.draftStyle = style.id;
          for (const other of grid.children) other.classList.toggle('is-on', other === b);
        });
        grid.append(b);
      }

      generateButton.addEventListener('click', () => {
        if (generateButton.disabled) return;
        generate(seat, state).catch((err) => report('avatar: generate', err));
      });
      updateChip();
      updateGenerate();
      parts.push(field('Describe avatar', wrap, chip, refError), field('Style', grid), generateButton);
      return parts;
    }

    function loadingView() {
      const box = el('div', 'term-avatar-loading', '', doc);
      box.append(el('div', 'term-avatar-loading-ring', '', doc));
      return [box, el('div', 'term-avatar-modal-status', state.generatingLabel, doc)];
    }

    function previewView() {
      const img = el('img', 'term-avatar-modal-preview', '', doc);
      img.src = state.generated.dataUrl;
      img.alt = '';
      const actions = el('div', 'term-avatar-modal-actions', '', doc);
      const again = el('button', 'term-avatar-modal-cancel', 'Try again', doc);
      const save = el('button', 'term-avatar-modal-save', 'Save', doc);
      again.type = 'button';
      save.type = 'button';
      again.addEventListener('click', () => {
        state.status = 'idle';
        state.generated = null;
        state.errorText = '';
        show(state);
      });
      save.addEventListener('click', () => {
        if (!state.generated) return;
        save.disabled = true;
        save.textContent = 'Saving…';
        bridge.emit('seat-avatar-save', { dir: seat.dir, base64: state.generated.base64 }).catch((err) => {
          report('avatar: emit seat-avatar-save', err);
          state.errorText = "Couldn't save — try again.";
          show(state);
        });
      });
      actions.append(again, save);
      const parts = [img, actions];
      if (state.errorText) parts.push(errorLine(state.errorText));
      return parts;
    }

    const render = () => {
      let parts;
      if (state.status === 'generating') parts = loadingView();
      else if (state.status === 'preview' && state.generated) parts = previewView();
      else parts = formView();
      body.replaceChildren(...parts);
    };
    state.render = render;
    render();

    const offs = [];
    open = { modal, backdrop, state, render, subs, offs };
    close.addEventListener('click', () => closeAvatarEditor());
    offs.push(dismissOnOutside(modal, closeAvatarEditor, { doc }));
  }

  return { openAvatarEditor, closeAvatarEditor, isOpen: () => !!open, stateOf: (dir) => states.get(dir) ?? null };
}
