// The self-update in the real program: a test build (plain http allowed, so
// it may be pointed at a loopback server) checks at launch, downloads an
// archive signed by a key made for this test, verifies it, and the page's
// rail offers "Update". Applying it replaces the program's file (a copy in a
// temporary folder) by the archive's and starts that; a program in a folder
// that cannot be written stays as it is and the rail says why.
//
// The test build lives in build-update-test/ and is configured and built
// here when needed; release builds never read the two variables below.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Panel, ROOT, waitFor } from './harness.mjs';

const run = promisify(execFile);
const BUILD = join(ROOT, 'build-update-test');
const TEST_BINARY = join(BUILD, 'quillvane');

async function buildTestProgram() {
  await run('cmake', ['-S', ROOT, '-B', BUILD, '-G', 'Ninja', '-DQUILLVANE_UPDATE_ALLOW_HTTP=ON', '-DQUILLVANE_TESTS=OFF'], {
    maxBuffer: 1 << 26,
  });
  await run('cmake', ['--build', BUILD, '--target', 'quillvane'], { maxBuffer: 1 << 26 });
}

// A key pair and a signature made by minisign; the secret key stays in a
// temporary folder that is removed afterwards.
async function signedArchive(dir, bytes) {
  const pub = join(dir, 'key.pub');
  const sec = join(dir, 'key.sec');
  const file = join(dir, 'quillvane.tar.gz');
  await run('minisign', ['-G', '-f', '-W', '-p', pub, '-s', sec]);
  writeFileSync(file, bytes);
  await run('minisign', ['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', 'quillvane 0.3.0']);
  return {
    pubkey: Buffer.from(readFileSync(pub)).toString('base64'),
    signature: Buffer.from(readFileSync(`${file}.minisig`)).toString('base64'),
  };
}

// This machine's key in the manifest.
const PLATFORM = `linux-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;

// The new release's program: a stand-in that notes how it was started.
const STAND_IN = '#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "$HOME/stand-in-started"\n';

async function standInArchive(dir) {
  const tree = join(dir, 'release');
  mkdirSync(tree);
  writeFileSync(join(tree, 'quillvane'), STAND_IN, { mode: 0o755 });
  await run('tar', ['-C', tree, '-czf', join(dir, 'release.tar.gz'), 'quillvane']);
  return readFileSync(join(dir, 'release.tar.gz'));
}

// A loopback server offering 0.3.0 for this machine; the archive is held
// back until `release()`, so the announcement cannot pass before the page
// is there to hear it.
async function updateServer(archive, signature) {
  let release;
  const released = new Promise((r) => (release = r));
  const seen = [];
  const server = http.createServer(async (req, res) => {
    seen.push({ path: req.url, accept: req.headers.accept });
    if (req.url === '/downloads/latest.json') {
      const base = `http://127.0.0.1:${server.address().port}`;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(
        JSON.stringify({
          version: '0.3.0',
          notes: 'test',
          pub_date: '2026-12-17T00:00:00Z',
          platforms: {
            'darwin-aarch64': { url: `${base}/not-for-this-machine`, signature },
            [PLATFORM]: { url: `${base}/quillvane.tar.gz`, signature },
          },
        }),
      );
    } else if (req.url === '/quillvane.tar.gz') {
      await released;
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(archive);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, seen, release, endpoint: `http://127.0.0.1:${server.address().port}/downloads/latest.json` };
}

// The program as a user's copy in a folder of its own.
function installedCopy(dir) {
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  const copy = join(bin, 'quillvane');
  copyFileSync(TEST_BINARY, copy);
  chmodSync(copy, 0o755);
  return { bin, copy };
}

const actionRow = (panel) =>
  panel.exec(`
    const row = document.querySelector('#rail-dots > .rail-action');
    return row && { first: row === document.getElementById('rail-dots').children[0],
                    key: row.dataset.railKey, detail: row.dataset.detail, label: row.getAttribute('aria-label') };`);

test('a signed newer version is offered, installed in place of the program and started', { timeout: 900_000 }, async () => {
  await buildTestProgram();
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
  const archive = await standInArchive(dir);
  const { pubkey, signature } = await signedArchive(dir, archive);
  const { server, seen, release, endpoint } = await updateServer(archive, signature);
  const { bin, copy } = installedCopy(dir);

  let panel;
  try {
    panel = await Panel.launch({
      binary: copy,
      env: { QUILLVANE_TEST_UPDATE_ENDPOINT: endpoint, QUILLVANE_TEST_UPDATE_PUBKEY: pubkey },
    });
    await waitFor('the page', () =>
      panel.exec(`return document.getElementById('rail-dots') !== null && !!window.__QUILLVANE__;`),
    );
    await waitFor('the launch check', () => seen.some((s) => s.path === '/quillvane.tar.gz'));
    release();

    const row = await waitFor('the update action', () => actionRow(panel));
    assert.deepEqual(row, {
      first: true,
      key: 'action:Update',
      detail: 'v0.3.0 \u00b7 restart',
      label: 'Restart to update to 0.3.0',
    });
    // The entry for this machine, not another's.
    assert.deepEqual(
      seen.filter((s) => s.path !== '/favicon.ico'),
      [
        { path: '/downloads/latest.json', accept: 'application/json' },
        { path: '/quillvane.tar.gz', accept: 'application/octet-stream' },
      ],
    );

    // Applying it: the copy becomes the release's program, which is started
    // from the same path with the same arguments, in the same process.
    const started = join(panel.home, 'stand-in-started');
    await panel.exec(`document.querySelector('#rail-dots > .rail-action').click(); return true;`).catch(() => {});
    await waitFor('the new program to start', () => existsSync(started));
    assert.equal(readFileSync(copy, 'utf8'), STAND_IN);
    assert.deepEqual(readFileSync(started, 'utf8').split('\n'), [copy, '--automation', '']);
    // Nothing but the program is left in its folder.
    assert.deepEqual(readdirSync(bin), ['quillvane']);
  } finally {
    await panel?.close();
    release();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// A folder this user cannot write: read-only for a user, a read-only mount
// for root (whom permissions do not stop). Returns how to undo it.
async function makeReadOnly(folder) {
  if (process.getuid() !== 0) {
    chmodSync(folder, 0o555);
    return async () => chmodSync(folder, 0o755);
  }
  await run('mount', ['--bind', folder, folder]);
  await run('mount', ['-o', 'remount,bind,ro', folder]);
  return async () => run('umount', ['-l', folder]);
}

test('a program in a folder it cannot write is not updated and the rail says why', { timeout: 900_000 }, async () => {
  await buildTestProgram();
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
  const archive = await standInArchive(dir);
  const { pubkey, signature } = await signedArchive(dir, archive);
  const { server, release, endpoint } = await updateServer(archive, signature);
  release();
  const { bin, copy } = installedCopy(dir);
  const before = readFileSync(copy);
  const undo = await makeReadOnly(bin);

  let panel;
  try {
    panel = await Panel.launch({
      binary: copy,
      env: { QUILLVANE_TEST_UPDATE_ENDPOINT: endpoint, QUILLVANE_TEST_UPDATE_PUBKEY: pubkey },
    });
    await waitFor('the update action', () => actionRow(panel));
    await panel.exec(`document.querySelector('#rail-dots > .rail-action').click(); return true;`);
    const row = await waitFor('the answer', async () => {
      const r = await actionRow(panel);
      return r && r.detail !== 'v0.3.0 \u00b7 restart' && r;
    });
    assert.match(row.detail, new RegExp(`^v0\\.3\\.0 \u00b7 cannot install the update: the folder ${bin} cannot be written`));
    assert.match(row.label, /^Update to 0\.3\.0 not installed: /);
    // Nothing changed: the same program runs, its file and folder as before.
    process.kill(panel.pid, 0);
    assert.ok(readFileSync(copy).equals(before));
    assert.deepEqual(readdirSync(bin), ['quillvane']);
    assert.equal(existsSync(join(panel.home, 'stand-in-started')), false);
  } finally {
    await panel?.close();
    await undo();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
