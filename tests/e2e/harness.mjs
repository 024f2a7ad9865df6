// Drives the real program: an Xvfb display of its own, a temporary HOME,
// WebKitWebDriver starting build/quillvane with --automation, and xdotool to
// read window geometry and move the pointer. On request the display gets a
// window manager (openbox) and a compositor (xcompmgr), as a desktop has,
// and a coloured root window; both are started here and stopped by their
// process ids.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, writeFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

const run = promisify(execFile);
export const ROOT = resolve(import.meta.dirname, '../..');
export const BINARY = join(ROOT, 'build', 'quillvane');
const SCREEN_SHOT = join(ROOT, 'build', 'qv_screen_shot');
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

// Xvfb picks a free display itself and writes its number to the pipe once it
// listens (-displayfd): two runs starting at once never take the same one,
// and the number comes when the server is ready, however loaded the machine.
async function startXvfb(screen, whiteRoot) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, ...(whiteRoot ? ['-wr'] : []), '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    const number = await new Promise((res) => {
      const timer = setTimeout(() => res(null), 30000);
      proc.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) {
          clearTimeout(timer);
          res(text.trim());
        }
      });
      proc.once('exit', () => {
        clearTimeout(timer);
        res(null);
      });
    });
    if (number && /^\d+$/.test(number)) return { display: `:${number}`, proc };
    proc.kill();
  }
  throw new Error('Xvfb did not start');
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
  // another build of the program (a test build); `args` are added after
  // --automation (a benchmark may pass --devtools). `wm` puts openbox on the
  // display and `compositor` xcompmgr; `screen` sizes the display and
  // `whiteRoot` paints its root window white (black otherwise), so that
  // black pixels on it are the program's. `trayHost` puts an XEmbed tray
  // (trayer) on the display before the program starts.
  static async launch({ env = {}, home, binary = BINARY, args = [], wm = false, compositor = false, screen = SCREEN, whiteRoot, trayHost = false } = {}) {
    const p = new Panel();
    try {
      await p.#start({ extraEnv: env, home, binary, args, wm, compositor, screen, whiteRoot, trayHost });
    } catch (e) {
      await p.close({ keepHome: home !== undefined });
      throw e;
    }
    return p;
  }

  async #start({ extraEnv, home, binary, args, wm, compositor, screen, whiteRoot, trayHost }) {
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
    if (wm) await this.#startWindowManager();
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
    if (trayHost) {
      this.trayHost = startHelper('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '60'], this.env);
      // The tray host owns the XEmbed tray selection once it is up.
      await waitFor('trayer to own the tray selection', async () => {
        const { stdout } = await run('xdotool', ['search', '--classname', '^trayer$'], { env: this.env });
        return stdout.trim() !== '';
      }, 10000).catch((e) => {
        throw new Error(`${e.message}\n${this.trayHost.log()}`);
      });
    }
    this.driverLog = '';
    await this.#startDriver([]);
    const res = await this.#request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
      },
    });
    this.session = res.sessionId;
    this.pid = await waitFor('the panel window', async () => {
      const { stdout } = await this.xdotool('search', '--onlyvisible', '--name', '^quillvane$', 'getwindowpid');
      return Number(stdout.trim().split('\n')[0]) || false;
    });
  }

  // openbox, until it announces itself on the root window. On a loaded
  // machine it may take long to get there, and one that exits early is
  // started once more; the error says how it ended.
  async #startWindowManager() {
    let last = '';
    for (let attempt = 0; attempt < 2; attempt++) {
      this.wm = startHelper('openbox', ['--sm-disable'], this.env);
      const managed = await waitFor('openbox to manage the display', async () => {
        if (this.wm.proc.exitCode !== null || this.wm.proc.signalCode !== null) return 'exited';
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env });
        return /window id/.test(stdout) && 'managed';
      }, 30000).catch((e) => e.message);
      if (managed === 'managed') return;
      const { exitCode, signalCode } = this.wm.proc;
      last = `${managed === 'exited' ? `openbox ended (code ${exitCode}, signal ${signalCode})` : managed}\n${this.wm.log()}`;
      await stopHelper(this.wm);
    }
    throw new Error(`openbox did not manage the display: ${last}`);
  }

  async #startDriver(extraArgs) {
    this.port = await freePort();
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`, ...extraArgs], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.driver.stdout.on('data', (d) => (this.driverLog += d));
    this.driver.stderr.on('data', (d) => (this.driverLog += d));
    await waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${this.port}/status`)).ok, 10000);
  }

  // A new WebDriver session on the program that is already running (the
  // old one ends when the page's web process dies): a second driver
  // connects to the automation server that the first one started the
  // program with.
  async reattach() {
    const environ = readFileSync(`/proc/${this.pid}/environ`, 'utf8').split('\0');
    const target = environ.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
    if (!target) throw new Error('the program has no automation server address');
    this.driver?.kill('SIGTERM');
    this.session = null;
    await this.#startDriver([`--target=${target}`]);
    const res = await this.#request('POST', '/session', { capabilities: {} });
    this.session = res.sessionId;
  }

  // The program's descendants (WebKit's web and network processes) with
  // what they are.
  helpers() {
    const parent = new Map();
    for (const d of readdirSync('/proc')) {
      if (!/^\d+$/.test(d)) continue;
      try {
        const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
        parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      } catch {}
    }
    const out = [];
    const walk = (pid) => {
      for (const [child, ppid] of parent) {
        if (ppid !== pid) continue;
        let cmd = '';
        try {
          cmd = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0')[0];
        } catch {}
        const kind = /WebKitWebProcess$/.test(cmd) ? 'web' : /WebKitNetworkProcess$/.test(cmd) ? 'network' : 'other';
        out.push({ pid: child, kind, cmd });
        walk(child);
      }
    };
    walk(this.pid);
    return out;
  }

  webProcess() {
    return this.helpers().find((h) => h.kind === 'web')?.pid ?? null;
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

  // How long execAsync waits for a script's answer (WebDriver's default is
  // 30 s); a benchmark's long runs need more.
  scriptTimeout(ms) {
    return this.#request('POST', `/session/${this.session}/timeouts`, { script: ms });
  }

  // Runs a function body in the page; returns its value.
  exec(script, args = []) {
    return this.#request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }
  // Runs a function body whose last argument is the callback for its result.
  execAsync(script, args = []) {
    return this.#request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  // The rows of the visible session's terminal as it draws them, trailing
  // blanks cut.
  terminalRows() {
    return this.exec(
      `const host = [...document.querySelectorAll('.term-host')].find((h) => !h.hidden);
       return [...(host?.querySelectorAll('.xterm-rows > div') ?? [])].map((r) => r.textContent.replace(/\\s+$/, ''));`,
    );
  }

  // Emits an event from the page through its bridge: true once it is sent,
  // else the text of the refusal.
  emit(name, payload) {
    return this.execAsync(
      `const [name, payload, done] = arguments;
       window.__QUILLVANE__.emit(name, payload).then(() => done(true), (e) => done(String(e)));`,
      [name, payload],
    );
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

  // A person's way to a fresh compose bar: the pointer on the rail's "New
  // terminal" row (it stays there, so the hover watch keeps the panel
  // open), and a click.
  async openDraft() {
    const rail = await this.waitForGeometry('the collapsed rail', (g) => g.width === 34);
    await waitFor('the "New terminal" row', () => this.exec(`return !!document.querySelector('#rail-dots .rail-embed-term');`));
    await this.xdotool('mousemove', String(rail.x + 16), String(rail.y + 54 + 14));
    await sleep(200);
    await this.xdotool('click', '1');
    await this.waitForGeometry('the expanded panel', (g) => g.width > 300);
    await waitFor('the compose bar', () => this.exec(`return !!document.querySelector('.term-prompt');`));
  }

  // A new shell session's draft: a fresh compose bar with Shell chosen. The
  // prompt is not sent.
  async openShellDraft() {
    await this.openDraft();
    await this.exec(`document.querySelector('.term-agent-shell').click();`);
    await waitFor('Shell to be chosen', () =>
      this.exec(`return document.querySelector('.term-agent-shell').classList.contains('is-active');`),
    );
  }

  // In a UTF-8 locale, so that `type` takes any text.
  // Drags the rail's grip (16, 47 inside the rail window `rail`) down by
  // each offset in turn, a short pause between moves as a hand makes them,
  // and lets go at the last.
  async dragRailGrip(rail, offsets) {
    const gx = String(rail.x + 16);
    await this.xdotool('mousemove', gx, String(rail.y + 47));
    await sleep(150);
    await this.xdotool('mousedown', '1');
    for (const dy of offsets) {
      await this.xdotool('mousemove', gx, String(rail.y + 47 + dy));
      await sleep(60);
    }
    await this.xdotool('mouseup', '1');
  }

  xdotool(...args) {
    return run('xdotool', args, { env: { ...this.env, LC_ALL: 'C.UTF-8' } });
  }

  // A shown window of the program titled `title` (a message dialog): its
  // box in screen pixels, once it is up.
  async dialogNamed(title) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    const id = await waitFor(`the dialog "${title}"`, async () => {
      const { stdout } = await this.xdotool('search', '--onlyvisible', '--name', pattern);
      return Number(stdout.trim().split('\n')[0]) || false;
    });
    const { stdout } = await this.xdotool('getwindowgeometry', '--shell', String(id));
    const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
  }

  // The screen as a person sees it.
  async screenshot() {
    const { stdout } = await run(SCREEN_SHOT, [], { env: this.env, encoding: 'buffer', maxBuffer: 64 << 20 });
    return Screenshot.fromPpm(stdout);
  }

  // The panel window's box. Other visible windows of the program (a menu
  // it pops up) carry its name too; the panel is the largest.
  async geometry() {
    const { stdout: ids } = await this.xdotool('search', '--onlyvisible', '--name', '^quillvane$');
    let best = null;
    for (const id of ids.trim().split('\n').filter(Boolean)) {
      const { stdout } = await this.xdotool('getwindowgeometry', '--shell', id);
      const g = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
      const box = { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
      if (!best || box.width * box.height > best.width * best.height) best = box;
    }
    if (!best) throw new Error('no panel window');
    return best;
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
    await stopHelper(this.trayHost);
    await stopHelper(this.wm);
    this.compositor = this.wm = this.trayHost = null;
    this.xvfb?.proc.kill('SIGTERM');
    await sleep(100);
    if (!keepHome && this.home) rmSync(this.home, { recursive: true, force: true });
  }
}

// The X server's picture of the whole screen: what a person sees, window
// manager and compositor included.
export class Screenshot {
  constructor(width, height, rgb) {
    this.width = width;
    this.height = height;
    this.rgb = rgb; // 3 bytes a pixel, rows top to bottom
  }

  // A binary PPM (P6, maximum 255), as build/qv_screen_shot prints it.
  static fromPpm(buf) {
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buf.subarray(0, 64).toString('latin1'));
    if (!header) throw new Error('screen shot: not a PPM');
    const [whole, width, height] = header;
    return new Screenshot(Number(width), Number(height), buf.subarray(whole.length));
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
