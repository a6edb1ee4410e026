// The mixer fed a new snapshot every 80 ms for 20 s: main-thread time per snapshot (from the
// reply to the redrawn and laid-out page) and the growth of the JS heap.
import { consoleSnapshot, finish, quantile, report, start } from './common.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 20);
const { open, close } = await start();
const page = await open(consoleSnapshot({ n: 32, groups: 4, outputs: 2 }));
await page.waitForSelector('.strip');
await page.evaluate(() => {
  // every snapshot gets new levels, and its time is taken from the reply to the end of the
  // work it causes (React's commit runs in microtasks; the forced layout adds style and layout)
  const fake = window.__fake;
  window.__times = [];
  const inner = window.__TAVRILEN__.invoke;
  let n = 0;
  window.__TAVRILEN__.invoke = (name, args) => {
    if (name === 'host_call' && args.cmd.cmd === 'snapshot') {
      n++;
      for (const t of fake.snapshot.tracks) t.peak_db = -40 + ((n * 7 + t.index * 13) % 38);
      for (const m of fake.snapshot.meters) m.channels_db = m.channels_db.map((_, c) => -30 + ((n * 5 + c * 11) % 28));
      fake.snapshot.transport.position_s = n * 0.08;
      return inner(name, args).then((reply) => {
        const t0 = performance.now();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => {
          void document.body.offsetHeight;
          window.__times.push(performance.now() - t0);
        };
        ch.port2.postMessage(0);
        return reply;
      });
    }
    return inner(name, args);
  };
});
const cdp = await page.context().newCDPSession(page);
await page.waitForTimeout(1500);
await cdp.send('HeapProfiler.collectGarbage');
const heap0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
await page.evaluate(() => (window.__times.length = 0));
await page.waitForTimeout(SECONDS * 1000);
const times = await page.evaluate(() => window.__times);
await cdp.send('HeapProfiler.collectGarbage');
const heap1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
console.log(`mixer, 32 tracks, 4 groups, 2 outputs: ${times.length} snapshots in ${SECONDS} s`);
report('main-thread time per snapshot, p50', quantile(times, 0.5), 'ms', 4);
report('main-thread time per snapshot, p99', quantile(times, 0.99), 'ms', 16);
report('JS heap growth', (heap1 - heap0) / 1e6, 'MB', 5);
await close();
finish();
