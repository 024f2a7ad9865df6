import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../shell/bridge.js';
import { createTestTransport } from '../shell/test-transport.js';
import { createUpdate, loadedScriptName, servedScriptName, UPDATE_ICON_PATHS } from './update.js';

let transport;

beforeEach(() => {
  transport = createTestTransport();
  setTransport(transport);
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

afterEach(() => {
  setTransport(null);
});

function addScript(src) {
  const s = document.createElement('script');
  s.setAttribute('src', src);
  document.head.append(s);
}

/** A window on the remote page (https) with a fetch that answers `answer()`. */
function remoteWin(answer) {
  const fetch = vi.fn(async () => {
    const a = answer();
    if (a instanceof Error) throw a;
    return { status: a.status ?? 200, text: async () => a.body ?? '' };
  });
  return {
    location: { protocol: 'https:', href: 'https://quillvane.app/app/?x=1', reload: vi.fn() },
    fetch,
  };
}

async function mount(o = {}) {
  const redraw = vi.fn();
  const update = createUpdate({ redraw, doc: document, ...o });
  await update.ready;
  return { update, redraw };
}

describe('the staged update', () => {
  it('offers one restart action for the version of "update-ready"', async () => {
    const { update, redraw } = await mount();
    expect(update.actions()).toEqual([]);
    transport.fire('update-ready', { version: '0.3.0' });
    expect(redraw).toHaveBeenCalledTimes(1);
    const [a, ...rest] = update.actions();
    expect(rest).toEqual([]);
    expect(a.name).toBe('Update');
    expect(a.detail).toBe('v0.3.0 \u00b7 restart');
    expect(a.label).toBe('Restart to update to 0.3.0');
    a.run();
    expect(transport.sent('apply-update')).toEqual([{}]);
  });

  it.each([
    ['no payload', null],
    ['no version', {}],
    ['an empty version', { version: '' }],
    ['a version that is not text', { version: 3 }],
    ['a payload that is not an object', 'x'],
  ])('names "new version" for %s', async (_what, payload) => {
    const { update } = await mount();
    transport.fire('update-ready', payload);
    expect(update.actions()[0].detail).toBe('vnew version \u00b7 restart');
    expect(update.actions()[0].label).toBe('Restart to update to new version');
  });

  it('shows why the back end could not install it, until a new update is staged', async () => {
    const { update, redraw } = await mount();
    transport.fire('update-ready', { version: '0.3.0' });
    transport.fire('apply-update-result', { ok: false, error: 'the folder /usr/bin cannot be <written>' });
    expect(redraw).toHaveBeenCalledTimes(2);
    const [a] = update.actions();
    expect(a.detail).toBe('v0.3.0 \u00b7 the folder /usr/bin cannot be &lt;written&gt;');
    expect(a.label).toBe('Update to 0.3.0 not installed: the folder /usr/bin cannot be <written>');
    a.run();
    expect(transport.sent('apply-update')).toEqual([{}]);
    for (const other of [{ ok: true }, null, 'x']) transport.fire('apply-update-result', other);
    expect(update.actions()[0].detail).toBe('v0.3.0 \u00b7 the folder /usr/bin cannot be &lt;written&gt;');
    transport.fire('update-ready', { version: '0.3.1' });
    expect(update.actions()[0].detail).toBe('v0.3.1 \u00b7 restart');
  });

  it('escapes the version in the detail but not in the label', async () => {
    const { update } = await mount();
    transport.fire('update-ready', { version: '1.0.0-<b>&"x"' });
    expect(update.actions()[0].detail).toBe('v1.0.0-&lt;b&gt;&amp;&quot;x&quot; \u00b7 restart');
    expect(update.actions()[0].label).toBe('Restart to update to 1.0.0-<b>&"x"');
  });

  it('a failed send is ignored and the action stays', async () => {
    const { update } = await mount();
    transport.emit = () => Promise.reject(new Error('bridge gone'));
    transport.fire('update-ready', { version: '0.3.0' });
    expect(() => update.actions()[0].run()).not.toThrow();
    await Promise.resolve();
    expect(update.actions()).toHaveLength(1);
  });

  it('draws the circular arrow, hidden from assistive technology', async () => {
    const { update } = await mount();
    transport.fire('update-ready', { version: '0.3.0' });
    const svg = update.actions()[0].icon();
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect([...svg.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual(UPDATE_ICON_PATHS);
  });

  it('a redraw that throws does not stop the update', async () => {
    const update = createUpdate({
      redraw: () => {
        throw new Error('no rail');
      },
    });
    await update.ready;
    expect(() => transport.fire('update-ready', { version: '0.3.0' })).not.toThrow();
    expect(update.actions()).toHaveLength(1);
  });
});

describe('the page build check', () => {
  const loaded = './assets/index-AAAA.js';

  it('finds the loaded and the served bundle names', () => {
    addScript('./other.js');
    addScript(loaded);
    addScript('./assets/index-BBBB.js');
    expect(loadedScriptName(document)).toBe(loaded);
    expect(servedScriptName('<script src="./assets/index-CCCC.js"></script> assets/index-DDDD.js')).toBe(
      'assets/index-CCCC.js',
    );
    expect(servedScriptName("<script src='assets/index-X'></script>")).toBe(null);
    expect(servedScriptName(null)).toBe(null);
  });

  it.each([
    ['another bundle', { body: '<script defer src="./assets/index-BBBB.js"></script>' }, true],
    ['the same bundle', { body: '<script defer src="./assets/index-AAAA.js"></script>' }, false],
    ['no bundle', { body: '<html></html>' }, false],
    ['a 404', { status: 404, body: '<script src="./assets/index-BBBB.js"></script>' }, false],
    ['a 500', { status: 500, body: 'assets/index-BBBB.js' }, false],
    ['a network error', new Error('offline'), false],
  ])('on the remote page, %s', async (_what, answer, offered) => {
    addScript(loaded);
    const win = remoteWin(() => answer);
    const { update, redraw } = await mount({ win });
    transport.fire('popover-shown', null);
    await vi.waitFor(() => expect(win.fetch).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));  // let the check finish
    expect(win.fetch).toHaveBeenCalledWith('https://quillvane.app/app/?x=1', { cache: 'no-store' });
    expect(update.newerBuild()).toBe(offered);
    expect(redraw).toHaveBeenCalledTimes(offered ? 1 : 0);
    if (offered) {
      const [a] = update.actions();
      expect(a).toMatchObject({ name: 'Update', detail: 'new version \u00b7 reload', label: 'Reload for the latest version' });
      a.run();
      expect(win.location.reload).toHaveBeenCalledTimes(1);
      // Once seen it stays, and nothing is fetched again.
      transport.fire('popover-shown', null);
      await update.checkPageBuild();
      expect(win.fetch).toHaveBeenCalledTimes(1);
      expect(redraw).toHaveBeenCalledTimes(1);
    } else {
      expect(update.actions()).toEqual([]);
    }
  });

  it('never fetches on the embedded page or without a loaded bundle', async () => {
    addScript(loaded);
    const embedded = remoteWin(() => ({ body: 'assets/index-BBBB.js' }));
    embedded.location.protocol = 'quillvane:';
    const a = await mount({ win: embedded });
    transport.fire('popover-shown', null);
    await a.update.checkPageBuild();
    expect(embedded.fetch).not.toHaveBeenCalled();
    a.update.destroy();

    document.head.innerHTML = '';
    const remote = remoteWin(() => ({ body: 'assets/index-BBBB.js' }));
    const b = await mount({ win: remote });
    await b.update.checkPageBuild();
    expect(remote.fetch).not.toHaveBeenCalled();
  });

  it('the staged update wins over the reload', async () => {
    addScript(loaded);
    const win = remoteWin(() => ({ body: 'assets/index-BBBB.js' }));
    const { update } = await mount({ win });
    await update.checkPageBuild();
    expect(update.actions()[0].detail).toBe('new version \u00b7 reload');
    transport.fire('update-ready', { version: '0.3.0' });
    expect(update.actions()).toHaveLength(1);
    expect(update.actions()[0].detail).toBe('v0.3.0 \u00b7 restart');
  });

  it('hears nothing after destroy', async () => {
    const { update, redraw } = await mount();
    update.destroy();
    transport.fire('update-ready', { version: '0.3.0' });
    expect(update.actions()).toEqual([]);
    expect(redraw).not.toHaveBeenCalled();
  });
});
