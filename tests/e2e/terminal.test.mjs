// The real program under Xvfb: a shell session started through the bridge
// runs on a real pseudo-terminal, takes typed input, streams its output as
// byte arrays, ends with its exit code and keeps its output for a replay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Panel, waitFor } from './harness.mjs';

let panel;

before(async () => {
  // A known shell: dash, started as a login shell.
  panel = await Panel.launch({ env: { SHELL: '/bin/sh' } });
  // Collect every terminal event the page receives, before anything starts.
  await panel.execAsync(
    `const done = arguments[0];
     const q = window.__QUILLVANE__;
     const log = (window.__ptyTest = { output: {}, exits: {}, replays: {}, lists: [] });
     const text = (bytes) => bytes.map((b) => String.fromCharCode(b)).join('');
     Promise.all([
       q.listen('pty-output', (e) => {
         const { id, data } = e.payload;
         log.output[id] = (log.output[id] ?? '') + text(data);
       }),
       q.listen('pty-exit', (e) => { (log.exits[e.payload.id] ??= []).push(e.payload.code); }),
       q.listen('pty-replay-output', (e) => { log.replays[e.payload.id] = text(e.payload.data); }),
       q.listen('pty-list-result', (e) => { log.lists.push(e.payload); }),
     ]).then(() => done(true));`,
  );
});

after(async () => {
  await panel?.close();
});

const emit = (name, payload) => panel.emit(name, payload);
const log = () => panel.exec('return window.__ptyTest;');

test('a shell session types, prints, lists, ends with its code and replays', async () => {
  const id = 'e2e-shell-1';
  assert.equal(await emit('pty-spawn', { id, cols: 100, rows: 30 }), true);
  await emit('pty-input', { id, data: 'echo quill$((6*7))vane owner=$QUILLVANE_PANEL_OWNER; stty size\r' });
  // The echo of the typed line holds "$((6*7))"; only the shell's answer
  // holds the sum.
  const expected = `quill42vane owner=${panel.pid}\r\n30 100\r\n`;
  await waitFor('the shell to answer', async () => (await log()).output[id]?.includes(expected), 20000);

  await emit('pty-list', {});
  await waitFor('the session list', async () =>
    (await log()).lists.some((l) => l.sessions.some((s) => s.id === id && s.exited === false && s.cmd === '')),
  );

  await emit('pty-input', { id, data: 'exit 3\r' });
  await waitFor('the end of the session', async () => (await log()).exits[id]?.length === 1, 20000);
  assert.deepEqual((await log()).exits[id], [3]);

  await emit('pty-replay', { id });
  await waitFor('the replay', async () => (await log()).replays[id] !== undefined);
  const { output, replays } = await log();
  assert.equal(replays[id], output[id]);
  assert.ok(replays[id].includes(expected));
});

test('an agent that is not installed gets the red line and code 127', async () => {
  const id = 'e2e-agent-1';
  await emit('pty-spawn', { id, cmd: 'gemini' });
  await waitFor('the failed start', async () => (await log()).exits[id]?.length === 1);
  const { output, exits } = await log();
  assert.deepEqual(exits[id], [127]);
  assert.match(output[id], /^\x1b\[31mcould not launch gemini: Unable to spawn gemini because .*\x1b\[0m\r\n$/);
});

// Order-sensitive checksum of a byte run (the same in the page).
const checksum = (bytes) => {
  let h = 0;
  for (const b of bytes) h = (Math.imul(h, 31) + b) >>> 0;
  return h;
};

test('a session printing several MiB delivers every byte, in order, to the page', async () => {
  const id = 'e2e-bulk-1';
  const lines = 1_000_000; // about 7.9 MB once each line feed is CR LF
  // What arrives between the two marks: `seq` lines, CR LF each.
  const expected = Buffer.from(Array.from({ length: lines }, (_, i) => `${i + 1}\r\n`).join(''), 'latin1');

  await panel.execAsync(
    `const [id, done] = arguments;
     const q = window.__QUILLVANE__;
     const bulk = (window.__bulk = { chunks: [], exited: false });
     Promise.all([
       q.listen('pty-output', (e) => {
         if (e.payload.id === id) bulk.chunks.push(Uint8Array.from(e.payload.data));
       }),
       q.listen('pty-exit', (e) => { if (e.payload.id === id) bulk.exited = true; }),
     ]).then(() => done(true));`,
    [id],
  );
  assert.equal(await emit('pty-spawn', { id, cols: 100, rows: 30 }), true);
  // The marks are split in the typed line, so its echo never matches them.
  await emit('pty-input', {
    id,
    data: `printf '%s\\n' __QV_""BEGIN__; seq 1 ${lines}; printf '%s\\n' __QV_""END__; exit 0\r`,
  });
  await waitFor('the end of the session', () => panel.exec('return window.__bulk.exited;'), 180000, 250);

  const got = await panel.exec(
    `const chunks = window.__bulk.chunks;
     const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
     let at = 0;
     for (const c of chunks) { all.set(c, at); at += c.length; }
     const find = (mark, from) => {
       const m = [...mark].map((ch) => ch.charCodeAt(0));
       outer: for (let i = from; i + m.length <= all.length; i++) {
         for (let k = 0; k < m.length; k++) if (all[i + k] !== m[k]) continue outer;
         return i;
       }
       return -1;
     };
     const begin = find('__QV_BEGIN__\\r\\n', 0);
     if (begin < 0) return { error: 'no begin mark', total: all.length };
     const start = begin + '__QV_BEGIN__\\r\\n'.length;
     const end = find('__QV_END__\\r\\n', start);
     if (end < 0) return { error: 'no end mark', total: all.length };
     let h = 0;
     for (let i = start; i < end; i++) h = (Math.imul(h, 31) + all[i]) >>> 0;
     window.__bulk.chunks = [];
     return { count: end - start, checksum: h, events: chunks.length };`,
  );
  assert.equal(got.error, undefined, JSON.stringify(got));
  assert.equal(got.count, expected.length);
  assert.equal(got.checksum, checksum(expected));
  assert.ok(got.events > 1);
});
