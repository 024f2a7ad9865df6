// How long the panel is gone when its web process dies: a shell session with
// some output, the web process killed by its id, then the times from the kill
// to the new web process, to the new page's navigation and load (read from
// the page's own navigation timing, on the same clock), and to the moment the
// page lists the running session again. The last one is an upper bound: it is
// seen through a new WebKitWebDriver session, whose start adds to it. Several
// kills in one launch; medians and the worst are printed.
// Goal: the page back with its sessions within 2 s.
//
//   node bench/recovery_time.mjs [--runs=5] [--binary=PATH]
//
// Needs build/quillvane (or --binary); starts its own Xvfb.
import { Panel, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { benchOptions } from './options.mjs';

const opts = benchOptions({ runs: 5 });

const panel = await Panel.launch({ binary: opts.binary });

const sessionListed = (id) =>
  panel.exec(
    `return [...document.querySelectorAll('#rail-dots .rail-term-session')].some((r) => r.dataset.termId === arguments[0]);`,
    [id],
  );

// The page's clock: its navigation start and load end as wall-clock times,
// and now.
const pageTimes = () =>
  panel.exec(`const n = performance.getEntriesByType('navigation')[0];
    return { origin: performance.timeOrigin, loaded: performance.timeOrigin + (n?.loadEventEnd || 0), now: performance.timeOrigin + performance.now() };`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

try {
  await panel.openShellDraft();
  await panel.typeInto('.term-prompt', 'seq 1 2000\uE007');
  const id = await waitFor('the session on the rail', () =>
    panel.exec(`return document.querySelector('#rail-dots .rail-term-session')?.dataset.termId ?? false;`),
  );
  const rows = { process: [], navigation: [], loaded: [], listed: [] };
  for (let run = 0; run < opts.runs; run++) {
    await sleep(1000);
    const web = panel.webProcess();
    if (!web) throw new Error('no web process');
    const killed = Date.now();
    process.kill(web, 'SIGKILL');
    // Polled tightly: this is the only figure taken on the benchmark's side.
    let seen = null;
    while (seen === null) {
      const now = panel.webProcess();
      if (now !== null && now !== web) seen = Date.now();
      else await sleep(5);
    }
    await panel.reattach();
    await waitFor('the session listed again', () => sessionListed(id));
    const t = await pageTimes();
    rows.process.push(seen - killed);
    rows.navigation.push(t.origin - killed);
    rows.loaded.push(t.loaded - killed);
    rows.listed.push(t.now - killed);
    console.log(
      `run ${run + 1}: new web process ${seen - killed} ms, navigation ${Math.round(t.origin - killed)} ms, ` +
        `loaded ${Math.round(t.loaded - killed)} ms, session listed by ${Math.round(t.now - killed)} ms`,
    );
  }
  const line = (label, xs) =>
    console.log(`${label.padEnd(34)} median ${Math.round(median(xs))} ms, worst ${Math.round(Math.max(...xs))} ms`);
  line('kill → new web process', rows.process);
  line('kill → navigation of the page', rows.navigation);
  line('kill → page loaded', rows.loaded);
  line('kill → session listed (upper bound)', rows.listed);
} finally {
  await panel.close();
}
