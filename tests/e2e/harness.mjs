// Drives the real program: an Xvfb display of its own, a temporary HOME,
// WebKitWebDriver starting build/quillvane with --automation, and xdotool to
// read window geometry and move the pointer. On request the display gets a
// window manager (openbox) and a compositor (xcompmgr), as a desktop has,
// and a coloured root window; both are started here and stopped by their
// process ids.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const run = promisify(execFile);
export const ROOT = resolve(import.meta.dirname, '../..');
export const BINARY = join(ROOT, 'build', 'quillvane');
export const SCREEN = { width: 1920, height: 1080 };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}
export { waitFor };

async function startXvfb(screen, whiteRoot) {
  for (let n = 90 + Math.floor(Math.random() * 200); n < 400; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', `${screen.width}x${screen.height}x24`, ...(whiteRoot ? ['-wr'] : []), '-nolisten', 'tcp'], {
      stdio: 'ignore',
    });
    const ok = await waitFor('Xvfb', () => existsSync(`/tmp/.X11-unix/X${n}`), 5000).catch(() => false);
    if (ok) return { display: `:${n}`, proc };
    proc.kill();
  }
  throw new Error('no free X display');
}

// Runs `cmd` on the display until stop() ends it by its process id.
function startHelper(cmd, args, env) {
  const proc = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (d) => (log += d));
  return { proc, log: () => log };
}

async function stopHelper(h) {
  if (!h || h.proc.exitCode !== null || h.proc.signalCode !== null) return;
  const gone = new Promise((r) => h.proc.once('exit', r));
  try {
    process.kill(h.proc.pid, 'SIGTERM');
  } catch {
    return;
  }
  await Promise.race([gone, sleep(2000)]);
}

export class Panel {
  // `home` reuses the HOME of an earlier run (its data folder and the page's
  // local storage); a new temporary one is made otherwise. `binary` runs
  // another build of the program (a test build). `wm` puts openbox on the
  // display and `compositor` xcompmgr; `screen` sizes the display and
  // `whiteRoot` paints its root window white (black otherwise), so that
  // black pixels on it are the program's.
  static async launch({ env = {}, home, binary = BINARY, wm = false, compositor = false, screen = SCREEN, whiteRoot } = {}) {
    const p = new Panel();
    try {
      await p.#start({ extraEnv: env, home, binary, wm, compositor, screen, whiteRoot });
    } catch (e) {
      await p.close({ keepHome: home !== undefined });
      throw e;
    }
    return p;
  }

  async #start({ extraEnv, home, binary, wm, compositor, screen, whiteRoot }) {
    if (!existsSync(binary)) throw new Error(`build the program first: ${binary}`);
    this.screen = screen;
    this.home = home ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    // Whatever the program installs (an agent through "npm install -g")
    // lands inside this HOME, never on the machine.
    const npmPrefix = join(this.home, '.npm-global');
    mkdirSync(join(npmPrefix, 'bin'), { recursive: true });
    writeFileSync(join(this.home, '.npmrc'), `prefix=${npmPrefix}\ncache=${join(this.home, '.npm-cache')}\n`);
    this.xvfb = await startXvfb(screen, whiteRoot);
    this.display = this.xvfb.display;
    this.port = await freePort();
    this.env = {
      PATH: `${join(npmPrefix, 'bin')}:${process.env.PATH}`,
      HOME: this.home,
      DISPLAY: this.display,
      NO_AT_BRIDGE: '1',
      XDG_RUNTIME_DIR: this.home,
      NPM_CONFIG_PREFIX: npmPrefix,
      NPM_CONFIG_CACHE: join(this.home, '.npm-cache'),
      NPM_CONFIG_USERCONFIG: join(this.home, '.npmrc'),
      ...extraEnv,
    };
    if (wm) {
      this.wm = startHelper('openbox', ['--sm-disable'], this.env);
      await waitFor('openbox to manage the display', async () => {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env });
        return /window id/.test(stdout);
      }, 10000).catch((e) => {
        throw new Error(`${e.message}\n${this.wm.log()}`);
      });
    }
    if (compositor) {
      this.compositor = startHelper('xcompmgr', [], this.env);
      // It names the window that owns the compositing selection after itself,
      // once it has taken the selection.
      await waitFor('xcompmgr to own the compositing selection', async () => {
        const { stdout } = await run('xdotool', ['search', '--name', '^xcompmgr$'], { env: this.env });
        return stdout.trim() !== '';
      }, 10000).catch((e) => {
        throw new Error(`${e.message}\n${this.compositor.log()}`);
      });
    }
    this.driverLog = '';
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.driver.stdout.on('data', (d) => (this.driverLog += d));
    this.driver.stderr.on('data', (d) => (this.driverLog += d));
    await waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${this.port}/status`)).ok, 10000);
    const res = await this.#request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    });
    this.session = res.sessionId;
    this.pid = await waitFor('the panel window', async () => {
      const { stdout } = await this.xdotool('search', '--onlyvisible', '--name', '^quillvane$', 'getwindowpid');
      return Number(stdout.trim().split('\n')[0]) || false;
    });
  }

  async #request(method, path, body) {
    const r = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}\n${this.driverLog}`);
    return json.value;
  }

  // Runs a function body in the page; returns its value.
  exec(script, args = []) {
    return this.#request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }
  // Runs a function body whose last argument is the callback for its result.
  execAsync(script, args = []) {
    return this.#request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // Types into the first element matching `selector` the way WebDriver
  // does: the element is focused and gets real key events ("\uE007" is
  // Enter). Unlike xdotool it does not depend on which X window has the
  // keyboard focus, which no window manager manages under Xvfb.
  // An element that is still being laid out (the panel widening, a view
  // being shown) is waited for.
  // `selector` null types into the focused element.
  async typeInto(selector, text) {
    await waitFor(`${selector ?? 'the focused element'} to take keys`, async () => {
      const found = selector === null
        ? await this.#request('GET', `/session/${this.session}/element/active`)
        : await this.#request('POST', `/session/${this.session}/element`, { using: 'css selector', value: selector });
      const id = Object.values(found)[0];
      try {
        await this.#request('POST', `/session/${this.session}/element/${id}/value`, { text });
        return true;
      } catch (e) {
        if (/not interactable|stale element/.test(e.message)) return false;
        throw e;
      }
    }, 10000, 200);
  }

  // A person's way to a new shell session: the pointer on the rail's "New
  // terminal" row (it stays there, so the hover watch keeps the panel
  // open), a click, then Shell in the compose bar. The prompt is not sent.
  async openShellDraft() {
    const rail = await this.waitForGeometry('the collapsed rail', (g) => g.width === 34);
    await waitFor('the "New terminal" row', () => this.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
    await this.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
    await sleep(200);
    await this.xdotool('click', '1');
    await this.waitForGeometry('the expanded panel', (g) => g.width > 300);
    await waitFor('the compose bar', () => this.exec(`return !!document.querySelector('.term-prompt');`));
    await this.exec(`document.querySelector('.term-agent-shell').click();`);
    await waitFor('Shell to be chosen', () =>
      this.exec(`return document.querySelector('.term-agent-shell').classList.contains('is-active');`),
    );
  }

  xdotool(...args) {
    return run('xdotool', args, { env: this.env });
  }

  async screenshot() {
    const { stdout } = await run('xwd', ['-root', '-silent'], { env: this.env, encoding: 'buffer', maxBuffer: 64 << 20 });
    return Screenshot.fromXwd(stdout);
  }

  async geometry() {
    const { stdout: ids } = await this.xdotool('search', '--onlyvisible', '--name', '^quillvane$');
    const id = ids.trim().split('\n')[0];
    const { stdout } = await this.xdotool('getwindowgeometry', '--shell', id);
    const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  }

  async waitForGeometry(what, pred, timeoutMs = 10000) {
    let last;
    try {
      return await waitFor(what, async () => {
        last = await this.geometry();
        return pred(last) ? last : false;
      }, timeoutMs);
    } catch (e) {
      throw new Error(`${e.message}; last geometry ${JSON.stringify(last)}`);
    }
  }

  // Ends the program; with keepHome the HOME folder stays for another run.
  async close({ keepHome = false } = {}) {
    try {
      if (this.session) await this.#request('DELETE', `/session/${this.session}`);
    } catch {}
    this.driver?.kill('SIGTERM');
    if (this.pid) {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {}
    }
    await stopHelper(this.compositor);
    await stopHelper(this.wm);
    this.compositor = this.wm = null;
    this.xvfb?.proc.kill('SIGTERM');
    await sleep(100);
    if (!keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}

// The X server's picture of the whole screen as `xwd` reads it: what a
// person sees, window manager and compositor included.
export class Screenshot {
  constructor(width, height, rgb) {
    this.width = width;
    this.height = height;
    this.rgb = rgb; // 3 bytes a pixel, rows top to bottom
  }

  static fromXwd(buf) {
    const u32 = (i) => buf.readUInt32BE(i * 4);
    const [headerSize, , format, , width, height, , byteOrder, , , , bpp, bytesPerLine] = Array.from({ length: 13 }, (_, i) => u32(i));
    const [redMask, greenMask, blueMask] = [u32(14), u32(15), u32(16)];
    const ncolors = u32(19);
    if (format !== 2 || (bpp !== 32 && bpp !== 24)) throw new Error(`xwd: unexpected format ${format}/${bpp} bpp`);
    const data = headerSize + ncolors * 12;
    const shift = (m) => 31 - Math.clz32(m & -m);
    const rgb = Buffer.alloc(width * height * 3);
    const step = bpp / 8;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const at = data + y * bytesPerLine + x * step;
        const v = step === 4
          ? (byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at))
          : (byteOrder === 0 ? buf.readUIntLE(at, 3) : buf.readUIntBE(at, 3));
        const o = (y * width + x) * 3;
        rgb[o] = (v & redMask) >>> shift(redMask);
        rgb[o + 1] = (v & greenMask) >>> shift(greenMask);
        rgb[o + 2] = (v & blueMask) >>> shift(blueMask);
      }
    }
    return new Screenshot(width, height, rgb);
  }

  pixel(x, y) {
    const o = (y * this.width + x) * 3;
    return [this.rgb[o], this.rgb[o + 1], this.rgb[o + 2]];
  }

  // For a person to look at when a test fails.
  png() {
    const row = this.width * 3 + 1;
    const raw = Buffer.alloc(row * this.height);
    for (let y = 0; y < this.height; y++) this.rgb.copy(raw, y * row + 1, y * this.width * 3, (y + 1) * this.width * 3);
    const chunk = (type, body) => {
      const len = Buffer.alloc(4);
      len.writeUInt32BE(body.length);
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), body])));
      return Buffer.concat([len, Buffer.from(type), body, crc]);
    };
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(this.width, 0);
    ihdr.writeUInt32BE(this.height, 4);
    ihdr.set([8, 2, 0, 0, 0], 8);
    return Buffer.concat([
      Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
      chunk('IHDR', ihdr),
      chunk('IDAT', zlib.deflateSync(raw)),
      chunk('IEND', Buffer.alloc(0)),
    ]);
  }
}
