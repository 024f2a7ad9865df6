import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, emitQuietly, invoke, listen, setTransport, subscriptions } from './bridge.js';
import { createTestTransport } from './test-transport.js';

afterEach(() => {
  setTransport(null);
  delete window.__QUILLVANE__;
});

describe('bridge', () => {
  it('uses the global the native shell injects', async () => {
    const seen = [];
    window.__QUILLVANE__ = {
      listen: (name, cb) => {
        cb({ event: name, payload: { n: 1 } });
        return Promise.resolve(() => seen.push('off'));
      },
      emit: (name, payload) => {
        seen.push([name, payload]);
        return Promise.resolve();
      },
      invoke: () => Promise.resolve({ shell: true }),
    };
    const cb = vi.fn();
    const off = await listen('tasks', cb);
    expect(cb).toHaveBeenCalledWith({ event: 'tasks', payload: { n: 1 } });
    await emit('ui-ready', {});
    off();
    expect(seen).toEqual([['ui-ready', {}], 'off']);
    await expect(invoke('hooks_status')).resolves.toEqual({ shell: true });
  });

  it('rejects, never throws, without a bridge', async () => {
    await expect(emit('ui-ready', {})).rejects.toThrow(/not available/);
    await expect(listen('app-version', () => {})).rejects.toThrow(/not available/);
    expect(() => emitQuietly('ui-ready', {})).not.toThrow();
  });

  it.each([
    ['a text', () => Promise.reject('no such seat'), 'no such seat'],
    ['an Error', () => Promise.reject(new Error('bad arguments for set_seat_name: name')), 'bad arguments for set_seat_name: name'],
    ['a synchronous throw', () => {
      throw new Error('boom');
    }, 'boom'],
  ])('invoke rejects with the error text of %s', async (_label, body, text) => {
    window.__QUILLVANE__ = { invoke: body };
    await expect(invoke('set_seat_name', { dir: '/x' })).rejects.toBe(text);
  });

  it('a test transport takes precedence over the global', async () => {
    window.__QUILLVANE__ = { emit: vi.fn(() => Promise.resolve()) };
    const t = createTestTransport();
    setTransport(t);
    emitQuietly('rail-drag-start', {});
    expect(t.sent('rail-drag-start')).toEqual([{}]);
    expect(window.__QUILLVANE__.emit).not.toHaveBeenCalled();
  });

  it('swallows a failed emit', async () => {
    window.__QUILLVANE__ = { emit: () => Promise.reject(new Error('closed')) };
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    emitQuietly('set-panel-bounds', { w: 34, h: 50, offset: 64 });
    await new Promise((r) => setTimeout(r, 10));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe('subscriptions', () => {
  /** A listen whose registrations the test completes (or refuses) by hand. */
  function slowListen() {
    const pending = [];
    const live = new Set();
    const fn = (name, cb) =>
      new Promise((resolve, reject) => {
        pending.push({
          name,
          done: () => {
            live.add(cb);
            resolve(() => live.delete(cb));
          },
          refuse: (err) => reject(err),
        });
      });
    return { fn, pending, live, fire: (payload) => [...live].forEach((cb) => cb({ payload })) };
  }

  it('removes a listener whose registration completes after stop, and never runs it', async () => {
    const bridge = slowListen();
    const subs = subscriptions('test', { listen: bridge.fn });
    const handler = vi.fn();
    const heard = subs.hear('tasks', handler);
    subs.stop();
    bridge.pending[0].done();
    await expect(heard).resolves.toBe(false);
    expect(bridge.live.size).toBe(0);
    bridge.fire([]);
    expect(handler).not.toHaveBeenCalled();
  });

  it('stop removes every registered listener; a later event reaches no handler', async () => {
    const t = createTestTransport();
    const subs = subscriptions('test', { listen: t.listen });
    const handler = vi.fn();
    await expect(Promise.all([subs.hear('a', handler), subs.hear('b', handler)])).resolves.toEqual([true, true]);
    t.fire('a', 1);
    subs.stop();
    t.fire('a', 2);
    t.fire('b', 3);
    expect(handler.mock.calls).toEqual([[1]]);
    expect(t.listening('a') || t.listening('b')).toBe(false);
  });

  it('reports a refused registration and a throwing handler under its label, and keeps going', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = slowListen();
    const subs = subscriptions('panel', { listen: bridge.fn });
    const refused = subs.hear('pty-exit', () => {});
    bridge.pending[0].refuse(new Error('bridge gone'));
    await expect(refused).resolves.toBe(false);
    expect(warn).toHaveBeenCalledWith('quillvane: panel: listen pty-exit:', expect.any(Error));

    const seen = [];
    const heard = subs.hear('pty-output', (p) => {
      seen.push(p);
      if (p === 'bad') throw new Error('handler failed');
    });
    bridge.pending[1].done();
    await heard;
    expect(() => bridge.fire('bad')).not.toThrow();
    bridge.fire('good');
    expect(seen).toEqual(['bad', 'good']);
    expect(warn).toHaveBeenCalledWith('quillvane: panel: pty-output:', expect.any(Error));
  });
});
