// Drives the real program: an Xvfb display of its own, a temporary HOME,
// WebKitWebDriver starting build/quillvane with --automation, and xdotool to
// read window geometry and move the pointer.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { promisify } from 'node:util';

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

async function startXvfb() {
  for (let n = 90 + Math.floor(Math.random() * 200); n < 400; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
      stdio: 'ignore',
    });
    const ok = await waitFor('Xvfb', () => existsSync(`/tmp/.X11-unix/X${n}`), 5000).catch(() => false);
    if (ok) return { display: `:${n}`, proc };
    proc.kill();
  }
  throw new Error('no free X display');
}

export class Panel {
  // `home` reuses the HOME of an earlier run (its data folder and the page's
  // local storage); a new temporary one is made otherwise. `binary` runs
  // another build of the program (a test build); `args` are added after
  // --automation (a benchmark may pass --devtools).
  static async launch({ env = {}, home, binary = BINARY, args = [] } = {}) {
    const p = new Panel();
    await p.#start(env, home, binary, args);
    return p;
  }

  async #start(extraEnv, home, binary, args) {
    if (!existsSync(binary)) throw new Error(`build the program first: ${binary}`);
    this.home = home ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    this.xvfb = await startXvfb();
    this.display = this.xvfb.display;
    this.env = {
      PATH: process.env.PATH,
      HOME: this.home,
      DISPLAY: this.display,
      NO_AT_BRIDGE: '1',
      XDG_RUNTIME_DIR: this.home,
      ...extraEnv,
    };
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
    this.xvfb?.proc.kill('SIGTERM');
    await sleep(100);
    if (!keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}
