import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, emitQuietly, invoke, listen, setTransport } from './bridge.js';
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
