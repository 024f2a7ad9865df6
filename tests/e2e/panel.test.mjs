// The real program under Xvfb: the panel docks, answers the start-up
// handshake, applies bounds, widens under the resting cursor, and refuses
// pages it does not admit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { Panel, SCREEN, sleep, waitFor } from './harness.mjs';

let panel;

before(async () => {
  panel = await Panel.launch();
});

after(async () => {
  await panel?.close();
});

// Listens for one back-end event, optionally after emitting a page event.
// The payload comes back as its JSON text as the page received it.
function nextEvent(name, emitName, emitPayload, waitMs = 8000) {
  return panel.execAsync(
    `const [name, emitName, emitPayload, waitMs, done] = arguments;
     const q = window.__QUILLVANE__;
     const timer = setTimeout(() => done({ timeout: true }), waitMs);
     q.listen(name, (e) => { clearTimeout(timer); done({ text: JSON.stringify(e.payload) }); })
      .then(() => emitName ? q.emit(emitName, emitPayload) : null);`,
    [name, emitName ?? null, emitPayload ?? null, waitMs],
  );
}

test('the collapsed rail is docked at the right edge, 64 pixels down', async () => {
  const g = await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34);
  assert.equal(g.x + g.width, SCREEN.width);
  assert.equal(g.y, 64);
});

test('"ui-ready" is answered with the exact "app-version" text and our process id', async () => {
  const r = await nextEvent('app-version', 'ui-ready', null);
  assert.ok(!r.timeout, 'no app-version');
  // No board is attached to this build, so the page is told to keep its board off.
  assert.equal(
    r.text,
    `{"boardFiles":false,"enableTracking":true,"newTerminal":true,"panelOwner":"${panel.pid}","terminal":true,"version":"0.2.54"}`,
  );
});

test('"set-panel-bounds" sizes and places the panel, then answers', async () => {
  const r = await nextEvent('qv-panel-bounds-applied', 'set-panel-bounds', { w: 300, h: 400, offset: 100 });
  assert.ok(!r.timeout, 'no qv-panel-bounds-applied');
  const g = await panel.waitForGeometry(
    '300 × 400 at the right edge, 100 down',
    (g) => g.width === 300 && g.height === 400 && g.x === SCREEN.width - 300 && g.y === 100,
  );

  // Nonsense is dropped without an answer and changes nothing.
  for (const bad of [{ w: 'wide', h: 400 }, { w: 1e308 * 10, h: 1 }, { h: 5 }]) {
    const none = await nextEvent('qv-panel-bounds-applied', 'set-panel-bounds', bad, 1500).catch((e) => ({ error: e }));
    assert.ok(none.timeout || none.error, `answered ${JSON.stringify(bad)}`);
  }
  assert.deepEqual(await panel.geometry(), g);

  // Back to the rail the page asked for.
  const back = await nextEvent('qv-panel-bounds-applied', 'set-panel-bounds', { w: 34, h: 92 });
  assert.ok(!back.timeout);
  await panel.waitForGeometry('the rail again', (g) => g.width === 34 && g.x === SCREEN.width - 34 && g.y === 64);
});

test('resting the pointer on the top slot widens the panel; leaving narrows it', async () => {
  const rail = await panel.waitForGeometry('the rail', (g) => g.width === 34);
  await panel.xdotool('mousemove', String(rail.x + 20), String(rail.y + 12));
  // The size and the position change in two steps: wait for both.
  const wide = await panel.waitForGeometry('the expanded panel', (g) => g.width >= 240 && g.x + g.width === SCREEN.width);
  assert.equal(wide.width, 580 + 6 + 32);
  await panel.xdotool('mousemove', '200', '700');
  await panel.waitForGeometry('the collapsed rail', (g) => g.width === 34 && g.x + g.width === SCREEN.width);
});

test('sub-frames and other origins cannot reach the back end', async () => {
  // Sub-frames see WebKit's message handlers but not the top frame's proof:
  // one of the page's own origin (srcdoc) and one of an opaque origin
  // (sandboxed) post straight to every handler they can see.
  const before = await panel.waitForGeometry('the settled rail', (g) => g.width === 34 && g.x + g.width === SCREEN.width);
  const frameScript = `
    const results = [];
    const handlers = (window.webkit && window.webkit.messageHandlers) || {};
    const names = ['quillvane'].filter((n) => handlers[n]);
    const bounds = JSON.stringify({ w: 700, h: 700 });
    const forged = [
      ['', 'emit', 'set-panel-bounds', bounds],
      ['guessed-token', 'emit', 'set-panel-bounds', bounds],
      [null, 'invoke', 'set_seat_name', '{"dir":"/x"}'],
      JSON.stringify({ kind: 'emit', event: 'set-panel-bounds', payload: bounds }),
    ];
    Promise.all(names.flatMap((n) => forged.map((m) => {
      try {
        return Promise.resolve(handlers[n].postMessage(m)).then(
          (v) => results.push('answered ' + n + ' ' + v), () => results.push('refused ' + n));
      } catch (e) { results.push('threw ' + n); }
    }))).then(() => parent.postMessage({ names, results, hasBridge: !!window.__QUILLVANE__ }, '*'));`;
  for (const sandbox of [null, 'allow-scripts']) {
    const report = await panel.execAsync(
      `const [script, sandbox, done] = arguments;
       window.addEventListener('message', (e) => done(e.data), { once: true });
       const f = document.createElement('iframe');
       if (sandbox) f.setAttribute('sandbox', sandbox);
       f.srcdoc = '<script>' + script + '<' + '/script>';
       document.body.appendChild(f);
       setTimeout(() => done({ timeout: true }), 8000);`,
      [frameScript, sandbox],
    );
    assert.ok(!report.timeout, `the ${sandbox ?? 'plain'} sub-frame never reported`);
    assert.equal(report.hasBridge, false, 'the bridge is defined in a sub-frame');
    assert.ok(report.names.length > 0, 'the sub-frame saw no message handler to try');
    for (const r of report.results) assert.ok(!r.startsWith('answered'), r);
  }
  await sleep(500);
  assert.deepEqual(await panel.geometry(), before);

  // The top frame may not leave the admitted origins.
  const server = createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await panel.exec(`location.href = arguments[0];`, [`http://127.0.0.1:${server.address().port}/`]);
    await sleep(1000);
    const where = await panel.exec('return location.href;');
    assert.match(where, /^quillvane:\/\/localhost\//);
  } finally {
    server.close();
  }

  // The top frame itself reaches the command handler (an argument error
  // names the missing key, so the call was dispatched).
  const err = await panel.execAsync(
    `const done = arguments[0];
     window.__QUILLVANE__.invoke('opener:open_url', {}).then(
       (v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
  );
  assert.match(err.error, /`url`/);
  assert.match(err.error, /opener:open_url/);
});

test('the embedded page is served from the binary; unknown files are 404', async () => {
  const r = await panel.execAsync(
    `const done = arguments[0];
     Promise.all(['/index.html', '/assets/nothing-here.js', '/../../etc/passwd'].map((p) =>
       fetch(p).then((res) => res.status, () => 'failed'))).then(done);`,
  );
  assert.deepEqual(r, [200, 404, 404]);
  const scripts = await panel.exec(
    `return [...document.scripts].map((s) => new URL(s.src, location.href).pathname);`,
  );
  assert.ok(scripts.some((p) => /^\/assets\/index-[A-Za-z0-9]+\.js$/.test(p)), JSON.stringify(scripts));
});
