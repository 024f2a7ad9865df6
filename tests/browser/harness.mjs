// Shared set-up of the browser tests: build the page with ui/build.mjs, serve
// it from a loopback HTTP server, drive Debian's chromium through
// playwright-core, and stand in for the native shell's bridge.

import { execFile } from 'node:child_process';
import { createReadStream, mkdirSync } from 'node:fs';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
export const SCREEN = { width: 1512, height: 982 };

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** Builds the page (or a test entry) into a fresh temporary folder. */
export async function buildPage({ entry } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'qv-page-'));
  const args = [path.join(ROOT, 'ui', 'build.mjs'), '--outdir', dir];
  if (entry) args.push('--entry', entry);
  await new Promise((resolve, reject) => {
    execFile(process.execPath, args, { cwd: ROOT }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`page build failed: ${stderr || err.message}`));
      else resolve();
    });
  });
  return dir;
}

/** Serves `dir` on 127.0.0.1 on a free port. */
export async function serve(dir) {
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      let rel = decodeURIComponent(url.pathname);
      if (rel.endsWith('/')) rel += 'index.html';
      const file = path.resolve(dir, `.${rel}`);
      if (!file.startsWith(dir + path.sep)) throw new Error('outside');
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      createReadStream(file).pipe(res);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Headless chromium with a fresh profile. */
export async function launch({ screen = SCREEN } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'qv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 34, height: 50 },
    screen,
    deviceScaleFactor: 2,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Defines `window.__QUILLVANE__` before the page's scripts run, as the native
 * shell does. It records what the page sends (with the time) and lets the test
 * fire back-end events through `window.__qvTest.fire`.
 */
function fakeBridge() {
  const listeners = new Map();
  const emits = [];
  const invokes = [];
  window.__qvTest = {
    emits,
    invokes,
    fire(name, payload) {
      for (const cb of [...(listeners.get(name) ?? [])]) cb({ event: name, payload });
    },
    sent(name) {
      return emits.filter((e) => e.name === name).map((e) => e.payload);
    },
    listening(name) {
      return (listeners.get(name)?.size ?? 0) > 0;
    },
  };
  window.__QUILLVANE__ = {
    listen(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return Promise.resolve(() => listeners.get(name)?.delete(cb));
    },
    emit(name, payload) {
      emits.push({ name, payload: payload === undefined ? null : JSON.parse(JSON.stringify(payload)), at: performance.now() });
      return Promise.resolve();
    },
    invoke(cmd, args) {
      invokes.push({ cmd, args });
      return Promise.reject(`unknown command ${cmd}`);
    },
  };
}

/**
 * Opens the served page with the fake bridge and waits for its handshake.
 * `init` runs in the page before its own scripts.
 */
export async function openPage(context, url, { init } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  await page.addInitScript(fakeBridge);
  if (init) await page.addInitScript(init);
  await page.goto(url);
  await page.waitForFunction(() => window.__qvTest.sent('ui-ready').length === 1);
  return { page, errors };
}

export function fire(page, name, payload) {
  return page.evaluate(([n, p]) => window.__qvTest.fire(n, p), [name, payload]);
}

export function sent(page, name) {
  return page.evaluate((n) => window.__qvTest.sent(n), name);
}

export async function lastBounds(page) {
  return (await sent(page, 'set-panel-bounds')).at(-1);
}

const cdpSessions = new WeakMap();

/**
 * Resizes the page's window while the screen keeps its size (Playwright's own
 * viewport call would shrink the emulated screen to the window).
 */
export async function setWindowSize(page, width, height) {
  if (!cdpSessions.has(page)) cdpSessions.set(page, await page.context().newCDPSession(page));
  await cdpSessions.get(page).send('Emulation.setDeviceMetricsOverride', {
    width,
    height,
    deviceScaleFactor: 2,
    mobile: false,
    screenWidth: SCREEN.width,
    screenHeight: SCREEN.height,
  });
}

/** A PNG of what the window shows now, at its emulated size. */
export async function screenshot(page) {
  if (!cdpSessions.has(page)) cdpSessions.set(page, await page.context().newCDPSession(page));
  const { data } = await cdpSessions.get(page).send('Page.captureScreenshot', { format: 'png' });
  return Buffer.from(data, 'base64');
}

/** Plays the native shell's part: size the window as asked, then answer. */
export async function applyBounds(page) {
  const b = await lastBounds(page);
  await setWindowSize(page, Math.round(b.w), Math.round(b.h));
  await fire(page, 'qv-panel-bounds-applied');
  return b;
}

export function appVersion(page, extra = {}) {
  return fire(page, 'app-version', {
    boardFiles: true,
    enableTracking: true,
    newTerminal: true,
    panelOwner: '4242',
    terminal: true,
    version: '0.2.54',
    ...extra,
  });
}

/** From a freshly loaded page: the version and the bounds answered, expanded
 * to the terminal view, with its prompt shown. */
export async function expandToTerminal(page) {
  await appVersion(page);
  await applyBounds(page);
  await fire(page, 'qv-expand', { index: -2 });
  await applyBounds(page);
  await page.waitForSelector('.term-prompt', { state: 'visible' });
}

export function publishSessions(page, sessions) {
  return page.evaluate((list) => {
    window.dispatchEvent(new CustomEvent('qv-term-sessions', { detail: { sessions: list } }));
  }, sessions);
}

/** Where the tests leave their screenshots. */
export const SHOTS = process.env.QV_SHOTS_DIR ?? path.join(os.tmpdir(), 'qv-shots');

/**
 * For one test file: builds the page (or the test page `entry`), serves it
 * and starts chromium before its tests, and takes all of it down after them.
 * The returned object holds `dist`, `server` and `browser` once the tests run.
 */
export function usePage({ entry } = {}) {
  const suite = { dist: null, server: null, browser: null };
  before(async () => {
    suite.dist = await buildPage({ entry });
    suite.server = await serve(suite.dist);
    suite.browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    if (suite.dist) await rm(suite.dist, { recursive: true, force: true });
  });
  return suite;
}
