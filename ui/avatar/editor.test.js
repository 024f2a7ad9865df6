import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, invoke, listen, setTransport, subscriptions } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { createAvatarEditor, removeBackground } from './editor.js';

const bridge = { listen, emit, invoke, subscriptions };
const SEAT = { dir: '/home/u/.quillvane/staff/agent-1', name: 'Ada', characterBody: 'You are Ada.', avatar: false };
const flush = () => vi.advanceTimersByTimeAsync(0);

describe('removeBackground', () => {
  // A 4 × 3 image: key colour around a 2 × 1 character, one key-coloured
  // pixel enclosed by the character row is kept.
  const K = [255, 0, 255];
  const px = (rows) => new Uint8ClampedArray(rows.flat().flatMap((c) => [...c, 255]));
  const alpha = (data) => [...data].filter((_, i) => i % 4 === 3);

  it('clears the key colour reached from the border and softens the pixels next to it', () => {
    const C = [250, 10, 240]; // close to the key: background
    const R = [10, 200, 10]; // character
    const data = px([
      [K, C, K, K],
      [K, R, R, K],
      [K, K, K, K],
    ]);
    removeBackground(data, 4, 3, K);
    const d = Math.hypot(10 - 255, 200 - 0, 10 - 255);
    expect(alpha(data)).toEqual([0, 0, 0, 0, 0, Math.min(255, Math.round((d / 120) * 255)), 255, 0, 0, 0, 0, 0]);
  });

  it('keeps key-coloured pixels the fill cannot reach', () => {
    const R = [0, 0, 0];
    const data = px([
      [R, R, R],
      [R, K, R],
      [R, R, R],
    ]);
    removeBackground(data, 3, 3, K);
    expect(alpha(data)).toEqual([255, 255, 255, 255, 255, 255, 255, 255, 255]);
  });
});

describe('avatar editor', () => {
  let t;
  let fetchFn;
  let processed;
  let editor;
  let saved;

  const response = (status, body) => Promise.resolve({ ok: status >= 200 && status < 300, status, json: () => (body === undefined ? Promise.reject(new SyntaxError('x')) : Promise.resolve(body)) });

  beforeEach(() => {
    vi.useFakeTimers();
    t = createTestTransport({ commands: {} });
    setTransport(t);
    fetchFn = vi.fn();
    processed = [];
    saved = [];
    editor = createAvatarEditor({
      bridge,
      webHost: 'quillvane.app',
      fetchFn,
      process: (url, key) => {
        processed.push({ url, key });
        return Promise.resolve({ base64: 'T1VU', mediaType: 'image/png', dataUrl: 'data:image/png;base64,T1VU' });
      },
      onSaved: (seat, url) => saved.push([seat.dir, url]),
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
    document.body.replaceChildren();
  });

  const q = (sel) => document.querySelector(sel);
  const type = (text) => {
    const input = q('.term-avatar-textarea');
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };

  it('opens on the form with Flat Vector chosen and Generate off until there is a description', () => {
    editor.openAvatarEditor({ ...SEAT }, null);
    expect(q('.term-avatar-modal-title').textContent).toBe('Edit Avatar — Ada');
    expect(q('.term-avatar-style.is-on').title).toBe('Flat Vector');
    expect([...document.querySelectorAll('.term-avatar-style')].slice(0, 5).map((b) => b.dataset.style)).toEqual([
      'memoji', 'pixel-art', 'doodle', 'flat-vector', '3d-character',
    ]);
    expect(document.querySelectorAll('.term-avatar-style')).toHaveLength(13);
    expect(q('.term-avatar-modal-generate').disabled).toBe(true);
    type('   ');
    expect(q('.term-avatar-modal-generate').disabled).toBe(true);
    type('a pink knight');
    expect(q('.term-avatar-modal-generate').disabled).toBe(false);
  });

  it('refuses attachments that are not images or too large', () => {
    editor.openAvatarEditor({ ...SEAT }, null);
    const file = q('.term-avatar-file');
    const choose = (f) => {
      Object.defineProperty(file, 'files', { value: [f], configurable: true });
      file.dispatchEvent(new Event('change'));
    };
    choose(new File(['x'], 'a.txt', { type: 'text/plain' }));
    expect(q('.term-avatar-ref-error').hidden).toBe(false);
    expect(q('.term-avatar-ref-error').textContent).toBe('Attachments must be an image file.');
    const big = new File(['x'], 'big.png', { type: 'image/png' });
    Object.defineProperty(big, 'size', { value: 8 * 1024 * 1024 + 1 });
    choose(big);
    expect(q('.term-avatar-ref-error').textContent).toBe('Attachments must be under 8MB.');
    expect(q('.term-avatar-modal-generate').disabled).toBe(true);
    expect(q('.term-avatar-ref-chip').hidden).toBe(true);
  });

  it('asks the page origin, then the web host, then the local generator, and reports all three', async () => {
    fetchFn.mockImplementationOnce(() => response(404, {})).mockImplementationOnce(() => Promise.reject(new TypeError('Failed to fetch')));
    t.invoke = vi.fn(() => Promise.reject('No OpenAI key in the keyring: store yours with: secret-tool store'));
    editor.openAvatarEditor({ ...SEAT }, null);
    type('a pink knight');
    q('.term-avatar-style[data-style="memoji"]').click();
    q('.term-avatar-modal-generate').click();
    expect(q('.term-avatar-loading')).not.toBeNull();
    expect(q('.term-avatar-modal-status').textContent).toBe('Generating your avatar…');
    await flush();
    expect(fetchFn.mock.calls.map((c) => c[0])).toEqual(['/api/generate-avatar', 'https://quillvane.app/api/generate-avatar']);
    const body = JSON.parse(fetchFn.mock.calls[0][1].body);
    expect(Object.keys(body)).toEqual(['name', 'description', 'style', 'referenceBase64', 'chromaKey']);
    expect(body.name).toBe('Ada');
    expect(body.description).toBe('a pink knight');
    expect(body.style.id).toBe('memoji');
    expect(Object.keys(body.style)).toEqual(['id', 'label', 'fragment', 'proportions', 'background']);
    expect(body.referenceBase64).toBeNull();
    expect(body.chromaKey).toEqual({ name: 'cyan', hex: '#00FFFF', rgb: [0, 255, 255] });

    const [cmd, args] = t.invoke.mock.calls[0];
    expect(cmd).toBe('avatar_generate_local');
    expect(args.referenceBase64).toBeNull();
    expect(args.background).toBe('transparent');
    expect(args.prompt.startsWith('A single cute mascot character: a pink knight. ')).toBe(true);
    expect(args.prompt).toContain('flat pure cyan #00FFFF chroma-key background');

    expect(q('.term-avatar-modal-error').textContent).toBe(
      "Couldn't generate — gateway: avatar service not deployed here (404); local: No OpenAI key in the keyring: store yours with: secret-tool store",
    );
    expect(q('.term-avatar-textarea').value).toBe('a pink knight'); // the draft stays
  });

  it.each([
    ['an error text', [() => response(500, { error: 'quota' }), () => Promise.reject(new TypeError('down'))], 'quota'],
    ['a message before an error', [() => response(400, { message: 'bad', error: 'x' }), () => response(401, {})], 'avatar service not deployed here (401)'],
    ['no image', [() => response(200, {}), () => Promise.reject(new TypeError('down'))], 'HTTP 200'],
    ['an unreadable body', [() => response(502), () => Promise.reject(new TypeError('down'))], 'HTTP 502'],
    ['two network failures', [() => Promise.reject(new TypeError('one')), () => Promise.reject(new TypeError('two'))], 'one'],
  ])('the gateway message for %s', async (_name, answers, gateway) => {
    for (const a of answers) fetchFn.mockImplementationOnce(a);
    t.invoke = vi.fn(() => Promise.reject('local down'));
    editor.openAvatarEditor({ ...SEAT }, null);
    type('x');
    q('.term-avatar-modal-generate').click();
    await flush();
    expect(q('.term-avatar-modal-error').textContent).toBe(`Couldn't generate — gateway: ${gateway}; local: local down`);
  });

  it.each([[''], [undefined]])('with no web host (%j) asks only the local generator', async (webHost) => {
    editor = createAvatarEditor({ bridge, webHost, fetchFn, process: () => Promise.reject(new Error('unused')) });
    const plain = 'No OpenAI key in the keyring: store yours with: secret-tool store --label=... service sprite-loom account openai';
    t.invoke = vi.fn(() => Promise.reject(plain));
    editor.openAvatarEditor({ ...SEAT }, null);
    type('a private description');
    q('.term-avatar-modal-generate').click();
    await flush();
    expect(fetchFn).not.toHaveBeenCalled();
    expect(t.invoke.mock.calls[0][0]).toBe('avatar_generate_local');
    expect(t.invoke.mock.calls[0][1].prompt).toContain('a private description');
    expect(q('.term-avatar-modal-error').textContent).toBe(`Couldn't generate — ${plain}`);
  });

  it('shows the web host image, survives closing, and saves through the roster', async () => {
    let answer;
    fetchFn.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const seat = { ...SEAT };
    editor.openAvatarEditor(seat, null);
    type('a robot');
    q('.term-avatar-modal-generate').click();
    editor.closeAvatarEditor();
    expect(q('.term-avatar-modal')).toBeNull();
    answer({ ok: true, status: 200, json: () => Promise.resolve({ base64: 'SU1H', mediaType: 'image/webp' }) });
    await flush();
    expect(processed).toEqual([{ url: 'data:image/webp;base64,SU1H', key: expect.objectContaining({ name: 'magenta' }) }]);

    editor.openAvatarEditor(seat, null);
    expect(q('.term-avatar-modal-preview').src).toBe('data:image/png;base64,T1VU');
    q('.term-avatar-modal-save').click();
    expect(q('.term-avatar-modal-save').disabled).toBe(true);
    await flush();
    expect(t.sent('seat-avatar-save')).toEqual([{ dir: SEAT.dir, base64: 'T1VU' }]);
    t.fire('seat-avatar-save-result', { dir: SEAT.dir, ok: false });
    expect(q('.term-avatar-modal-error').textContent).toBe("Couldn't save — try again.");
    expect(q('.term-avatar-modal-save').disabled).toBe(false);
    t.fire('seat-avatar-save-result', { dir: '/other', ok: true });
    expect(editor.isOpen()).toBe(true);
    t.fire('seat-avatar-save-result', { dir: SEAT.dir, ok: true });
    expect(editor.isOpen()).toBe(false);
    expect(seat.avatar).toBe(true);
    expect(saved).toEqual([[SEAT.dir, 'data:image/png;base64,T1VU']]);
    // A fresh draft next time.
    editor.openAvatarEditor(seat, null);
    expect(q('.term-avatar-textarea').value).toBe('');
    expect(editor.stateOf(SEAT.dir).status).toBe('idle');
  });

  it('a save the bridge refuses says so and is reported', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fetchFn.mockImplementation(() => response(200, { base64: 'SU1H' }));
    t.emit = (name) => (name === 'seat-avatar-save' ? Promise.reject(new Error('bridge closed')) : Promise.resolve());
    editor.openAvatarEditor({ ...SEAT }, null);
    type('a robot');
    q('.term-avatar-modal-generate').click();
    await flush();
    q('.term-avatar-modal-save').click();
    await flush();
    expect(q('.term-avatar-modal-error').textContent).toBe("Couldn't save — try again.");
    expect(q('.term-avatar-modal-save').disabled).toBe(false);
    expect(warn.mock.calls.map(([label, err]) => `${label} ${err.message}`)).toContain(
      'quillvane: avatar: emit seat-avatar-save: bridge closed',
    );
    warn.mockRestore();
  });

  it('falls back to the local generator with the seat persona when there is no description', async () => {
    fetchFn.mockImplementation(() => response(405, {}));
    t.invoke = vi.fn(() => Promise.resolve('TE9DQUw='));
    editor.openAvatarEditor({ ...SEAT }, null);
    // A reference alone enables Generate.
    editor.stateOf(SEAT.dir).draftReference = 'UkVG';
    editor.closeAvatarEditor();
    editor.openAvatarEditor({ ...SEAT }, null);
    expect(q('.term-avatar-modal-generate').disabled).toBe(false);
    q('.term-avatar-modal-generate').click();
    await flush();
    const [, args] = t.invoke.mock.calls[0];
    expect(args.referenceBase64).toBe('UkVG');
    expect(args.prompt).toContain('in every case. You are Ada.. ONLY the face.');
    expect(processed.at(-1).url).toBe('data:image/png;base64,TE9DQUw=');
    expect(q('.term-avatar-modal-preview')).not.toBeNull();
    q('.term-avatar-modal-cancel').click();
    expect(q('.term-avatar-modal-generate')).not.toBeNull();
    expect(editor.stateOf(SEAT.dir).generated).toBeNull();
  });

  it('closes on Escape, on the close button and on a mouse-down outside', async () => {
    editor.openAvatarEditor({ ...SEAT }, null);
    await vi.advanceTimersByTimeAsync(1);
    q('.term-avatar-modal-body').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(editor.isOpen()).toBe(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(editor.isOpen()).toBe(false);
    editor.openAvatarEditor({ ...SEAT }, null);
    q('.term-avatar-modal-close').click();
    expect(editor.isOpen()).toBe(false);
    expect(q('.term-avatar-modal-backdrop')).toBeNull();
    editor.openAvatarEditor({ ...SEAT }, null);
    await vi.advanceTimersByTimeAsync(1);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(editor.isOpen()).toBe(false);
  });
});
