// Events per second through the bridge: the page sends "ui-ready" as fast as
// it can and counts the "app-version" answers, so each round trip crosses
// the page-to-back-end path, the back end's emit queue and the script call
// into the web view once.
import { Panel } from '../tests/e2e/harness.mjs';

const N = Number(process.argv[2] ?? 20000);
const panel = await Panel.launch();
try {
  const r = await panel.execAsync(
    `const [n, done] = arguments;
     const q = window.__QUILLVANE__;
     let got = 0;
     const t0 = performance.now();
     q.listen('app-version', () => {
       if (++got === n) done({ ms: performance.now() - t0 });
     }).then(() => { for (let i = 0; i < n; i++) q.emit('ui-ready'); });
     setTimeout(() => done({ ms: performance.now() - t0, partial: got }), 60000);`,
    [N],
  );
  const count = r.partial ?? N;
  console.log(`${count} round trips in ${r.ms.toFixed(0)} ms: ${((count / r.ms) * 1000).toFixed(0)} events/s each way`);
} finally {
  await panel.close();
}
