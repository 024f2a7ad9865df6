import { describe, expect, it } from 'vitest';
import { createSeatApps } from './apps.js';
import { createAppFrames } from './app-frames.js';
import { createAvatarCache } from './seats.js';

async function flush() {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
}

describe('the portrait cache', () => {
  it('shares one request per seat, retries after a failed send, and remembers a missing portrait', async () => {
    const sent = [];
    let fail = true;
    const avatars = createAvatarCache({
      emit: (name, payload) => {
        sent.push([name, payload]);
        if (fail) {
          fail = false;
          return Promise.reject(new Error('gone'));
        }
        return Promise.resolve();
      },
    });
    const got = [];
    avatars.fetch('/s/a', (u) => got.push(['lost', u]));
    await flush();
    avatars.fetch('/s/a', (u) => got.push(['one', u]));
    avatars.fetch('/s/a', (u) => got.push(['two', u]));
    avatars.fetch('/s/b', (u) => got.push(['b', u]));
    await flush();
    expect(sent.map(([, p]) => p.dir)).toEqual(['/s/a', '/s/a', '/s/b']);
    avatars.onResult({ dir: '/s/a', base64: 'QUJD' });
    avatars.onResult({ dir: '/s/b', base64: 7 });
    avatars.onResult({ dir: 3, base64: 'x' });
    expect(got).toEqual([['one', 'data:image/png;base64,QUJD'], ['two', 'data:image/png;base64,QUJD'], ['b', null]]);
    avatars.fetch('/s/b', (u) => got.push(['again', u]));
    expect(got.at(-1)).toEqual(['again', null]);
    expect(sent).toHaveLength(3);
  });
});

describe('the app lists and app documents', () => {
  function setup() {
    const sent = [];
    const send = (name, payload) => sent.push([name, payload]);
    const opened = [];
    const clock = { t: 0 };
    const frames = createAppFrames({ send, openUrl: (u) => opened.push(u), storage: localStorage, win: window, now: () => clock.t });
    const apps = createSeatApps({ send, frames, panel: () => null });
    return { sent, frames, apps, opened, clock };
  }

  it('asks for a seat\'s list once, keeps only well-formed apps and answers every waiter', () => {
    const { sent, apps } = setup();
    const got = [];
    apps.requestList('', () => got.push('empty'));
    apps.requestList('/s/a', (l) => got.push(['first', l]));
    apps.requestList('/s/a', (l) => got.push(['second', l.length]));
    expect(sent).toEqual([['seat-files-list', { dir: '/s/a' }]]);
    apps.onList({ dir: '/s/a', apps: [{ name: 'App', path: '/s/a/app/index.html' }, { name: 5, path: 'x' }, { name: 'y' }, null] });
    expect(got).toEqual([['first', [{ name: 'App', path: '/s/a/app/index.html' }]], ['second', 1]]);
    apps.requestList('/s/a', (l) => got.push(['cached', l.length]));
    expect(got.at(-1)).toEqual(['cached', 1]);
    expect(sent).toHaveLength(1);
  });

  it('sends every load, gives one answer to all frames waiting for a path, and releases replaced documents', () => {
    const { sent, frames } = setup();
    const created = [];
    const revoked = [];
    const realCreate = URL.createObjectURL;
    const realRevoke = URL.revokeObjectURL;
    URL.createObjectURL = () => {
      created.push(`blob:test/${created.length + 1}`);
      return created.at(-1);
    };
    URL.revokeObjectURL = (u) => revoked.push(u);
    try {
      const a = frames.newFrame('term-app-frame');
      const b = frames.newFrame('term-board-app-frame');
      expect(a.getAttribute('sandbox')).toBe('allow-scripts allow-modals');
      frames.load(a, '/p');
      frames.load(b, '/p');
      expect(sent.filter(([n]) => n === 'seat-app-content')).toHaveLength(2);
      frames.onContent({ path: '/p', html: '<p>x</p>' });
      expect([frames.urlOf(a), frames.urlOf(b)]).toEqual(['blob:test/1', 'blob:test/2']);
      frames.onContent({ path: '/p', html: '<p>again</p>' });
      expect(created).toHaveLength(2);
      frames.load(a, '/p');
      frames.onContent({ path: '/p', html: null });
      expect(frames.urlOf(a)).toBe('blob:test/3');
      expect(revoked).toEqual(['blob:test/1']);
      frames.release(a);
      frames.release(b);
      expect(revoked).toEqual(['blob:test/1', 'blob:test/3', 'blob:test/2']);
    } finally {
      URL.createObjectURL = realCreate;
      URL.revokeObjectURL = realRevoke;
    }
  });

  it('takes storage and open requests only from its own frames', () => {
    localStorage.clear();
    const { frames, opened, clock } = setup();
    const frame = frames.newFrame('term-app-frame');
    document.body.append(frame);
    frames.load(frame, '/p');
    const stranger = document.createElement('iframe');
    document.body.append(stranger);
    const post = (source, data) => window.dispatchEvent(new MessageEvent('message', { data, source }));
    post(stranger.contentWindow, { qvApp: 1, op: 'set', key: 'k', value: 'evil' });
    post(window, { qvApp: 1, op: 'open', url: 'https://evil.example' });
    expect(localStorage.length).toBe(0);
    expect(opened).toEqual([]);
    post(frame.contentWindow, { qvApp: 1, op: 'set', key: 'k', value: 'v' });
    post(frame.contentWindow, { qvApp: 1, op: 'open', url: 'javascript:alert(1)' });
    post(frame.contentWindow, { qvApp: 1, op: 'open', url: 'https://docs.example/x' });
    // One address a second at most.
    post(frame.contentWindow, { qvApp: 1, op: 'open', url: 'https://docs.example/y' });
    clock.t += 1000;
    post(frame.contentWindow, { qvApp: 1, op: 'open', url: 'http://docs.example/z' });
    expect(localStorage.getItem('qv-app:/p:k')).toBe('v');
    expect(opened).toEqual(['https://docs.example/x', 'http://docs.example/z']);
    frames.dispose();
    frame.remove();
    stranger.remove();
  });
});
