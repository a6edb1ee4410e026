// Scripting time per poll over 10 s while the hot snapshot does not change: the page polls every
// 80 ms, the shell answers "snapshot_hot" with the same hot part, and no React commit may
// happen. Target under 1 ms of script per poll. The shell is a fake bridge answering at once,
// so only the page's own work is measured.
//   node bench/ui/poll-cost.mjs
import { launch, serveStatic } from '../../ui/tests/screens/harness.mjs';
import { baseSnapshot } from '../../ui/tests/screens/snapshot.mjs';

const SECONDS = 10;
const full = baseSnapshot();
const hot = { ...full };
for (const k of ['library', 'config', 'setlist', 'arrangement', 'loops', 'groups']) delete hot[k];

const init = `(() => {
  const full = ${JSON.stringify(full)};
  const hot = JSON.stringify(${JSON.stringify(hot)});
  const fullText = JSON.stringify(full);
  window.__bench = { polls: 0, commits: 0 };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true, isDisabled: false, renderers: new Map(),
    inject() { return 1; }, checkDCE() {}, onScheduleFiberRoot() {}, onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {}, onCommitFiberRoot() { window.__bench.commits++; },
  };
  window.__TAVRILEN__ = {
    invoke(name, args) {
      if (name !== 'host_call') return Promise.resolve(null);
      if (args.cmd.cmd !== 'snapshot') return Promise.resolve({ type: 'ok' });
      window.__bench.polls++;
      // Answers arrive as fresh JSON, as over the real bridge.
      if (args.cmd.cold === full.cold_rev) return Promise.resolve({ type: 'snapshot_hot', data: JSON.parse(hot) });
      return Promise.resolve({ type: 'snapshot', data: JSON.parse(fullText) });
    },
    listen() { return Promise.resolve(() => {}); },
    unlisten() {},
  };
})();`;

const server = await serveStatic();
const { context, close } = await launch();
const page = await context.newPage();
await page.addInitScript(init);
await page.goto(server.url);
await page.waitForSelector('.transport');
await page.waitForTimeout(1000);
const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
const metric = async () => {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ScriptDuration').value;
};
const before = { script: await metric(), ...(await page.evaluate(() => ({ ...window.__bench }))) };
await page.waitForTimeout(SECONDS * 1000);
const afterRun = { script: await metric(), ...(await page.evaluate(() => ({ ...window.__bench }))) };
await close();
await server.close();
const polls = afterRun.polls - before.polls;
const commits = afterRun.commits - before.commits;
const perPoll = ((afterRun.script - before.script) * 1000) / polls;
console.log(`${polls} polls in ${SECONDS} s; React commits: ${commits}; script per poll ${perPoll.toFixed(3)} ms; target < 1 ms and no commit: ${perPoll < 1 && commits === 0 ? 'met' : 'MISSED'}`);
