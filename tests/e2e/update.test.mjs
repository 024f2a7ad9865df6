// The self-update in the real program: a test build (plain http allowed, so
// it may be pointed at a loopback server) checks at launch, downloads an
// archive signed by a key made for this test, verifies it, and the page's
// rail offers "Update". Applying it on Linux installs nothing and the
// program keeps running.
//
// The test build lives in build-update-test/ and is configured and built
// here when needed; release builds never read the two variables below.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
  const file = join(dir, 'quillvane.app.tar.gz');
  await run('minisign', ['-G', '-f', '-W', '-p', pub, '-s', sec]);
  writeFileSync(file, bytes);
  await run('minisign', ['-S', '-s', sec, '-m', file, '-x', `${file}.minisig`, '-t', 'quillvane 0.3.0']);
  return {
    pubkey: Buffer.from(readFileSync(pub)).toString('base64'),
    signature: Buffer.from(readFileSync(`${file}.minisig`)).toString('base64'),
  };
}

test('a signed newer version is announced and offered on the rail', { timeout: 900_000 }, async () => {
  await buildTestProgram();
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
  const archive = Buffer.from('the 0.3.0 bundle');
  const { pubkey, signature } = await signedArchive(dir, archive);

  // The archive is held back until the page listens, so the announcement
  // cannot pass before the page is there to hear it.
  let releaseArchive;
  const archiveReleased = new Promise((r) => (releaseArchive = r));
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
          platforms: { 'darwin-aarch64': { url: `${base}/quillvane.app.tar.gz`, signature } },
        }),
      );
    } else if (req.url === '/quillvane.app.tar.gz') {
      await archiveReleased;
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(archive);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const endpoint = `http://127.0.0.1:${server.address().port}/downloads/latest.json`;

  let panel;
  try {
    panel = await Panel.launch({
      binary: TEST_BINARY,
      env: { QUILLVANE_TEST_UPDATE_ENDPOINT: endpoint, QUILLVANE_TEST_UPDATE_PUBKEY: pubkey },
    });
    await waitFor('the page', () =>
      panel.exec(`return document.getElementById('rail-dots') !== null && !!window.__QUILLVANE__;`),
    );
    await waitFor('the launch check', () => seen.some((s) => s.path === '/quillvane.app.tar.gz'));
    releaseArchive();

    const row = await waitFor('the update action', () =>
      panel.exec(`
        const row = document.querySelector('#rail-dots > .rail-action');
        return row && { first: row === document.getElementById('rail-dots').children[0],
                        key: row.dataset.railKey, detail: row.dataset.detail, label: row.getAttribute('aria-label') };`),
    );
    assert.deepEqual(row, {
      first: true,
      key: 'action:Update',
      detail: 'v0.3.0 \u00b7 restart',
      label: 'Restart to update to 0.3.0',
    });
    assert.deepEqual(
      seen.filter((s) => s.path !== '/favicon.ico'),
      [
        { path: '/downloads/latest.json', accept: 'application/json' },
        { path: '/quillvane.app.tar.gz', accept: 'application/octet-stream' },
      ],
    );

    // Applying it: the Linux installer refuses, nothing restarts, the panel stays.
    const pid = panel.pid;
    await panel.exec(`document.querySelector('#rail-dots > .rail-action').click(); return true;`);
    await new Promise((r) => setTimeout(r, 500));
    process.kill(pid, 0);  // still running
    assert.equal(await panel.exec(`return document.querySelector('#rail-dots > .rail-action') !== null;`), true);
    assert.ok((await panel.geometry()).width >= 34);
  } finally {
    await panel?.close();
    releaseArchive?.();
    server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
