// The mixer fed a new snapshot every 80 ms for 20 s: the main thread's work per snapshot and
// the growth of the JS heap. The work per snapshot is everything the page's main thread does
// from one reply to the next (script, animation frames, style, layout and paint), taken from
// a Chromium trace, in wall time and in the thread's CPU time (which a busy machine does not
// inflate). The older figure beside it, from the reply to the laid-out page, leaves out what
// runs later in the frame.
import { writeFileSync } from 'node:fs';
import { consoleSnapshot, finish, quantile, report, start } from './common.mjs';
import { startTrace, workPerInterval } from './trace.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 20);
const { open, close } = await start();
const page = await open(consoleSnapshot({ n: 32, groups: 4, outputs: 2 }));
await page.waitForSelector('.strip');
await page.evaluate(() => {
  // every snapshot gets new levels and a new position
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
      // the stand-in host's own work (copying the snapshot) is the core's, not the page's
      performance.mark('host-in');
      const answer = inner(name, args);
      performance.mark('host-out');
      return answer.then((reply) => {
        performance.mark('snap');
        // React's commit runs in microtasks; the message posted now arrives after them, and the
        // forced layout adds style and layout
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
await page.waitForFunction(() => window.__times.length >= 10, null, { timeout: 60_000 });
await cdp.send('HeapProfiler.collectGarbage');
const heap0 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
await page.evaluate(() => (window.__times.length = 0));
const kinds = process.env.BENCH_KINDS === '1';
const stop = await startTrace(cdp, kinds);
await page.waitForTimeout(SECONDS * 1000);
const times = await page.evaluate(() => window.__times);
const events = await stop();
await cdp.send('HeapProfiler.collectGarbage');
const heap1 = (await cdp.send('Runtime.getHeapUsage')).usedSize;
if (process.env.BENCH_TRACE_OUT) writeFileSync(process.env.BENCH_TRACE_OUT, JSON.stringify({ traceEvents: events }));
const work = workPerInterval(events, 'snap', ['host-in', 'host-out']);
console.log(`mixer, 32 tracks, 4 groups, 2 outputs: ${times.length} snapshots in ${SECONDS} s`);
report('main-thread work per snapshot, p50', quantile(work.wall, 0.5), 'ms', 4);
report('main-thread work per snapshot, p99', quantile(work.wall, 0.99), 'ms', 16);
console.log(`  the same in CPU time: p50 ${quantile(work.cpu, 0.5).toFixed(2)} ms, p99 ${quantile(work.cpu, 0.99).toFixed(2)} ms`);
if (kinds) console.log(`  mean per snapshot by kind: ${Object.entries(work.kinds).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')} (ms)`);
console.log(`  reply to laid-out page: p50 ${quantile(times, 0.5).toFixed(2)} ms, p99 ${quantile(times, 0.99).toFixed(2)} ms`);
report('JS heap growth', (heap1 - heap0) / 1e6, 'MB', 5);
await close();
finish();
