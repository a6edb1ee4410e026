// Shared pieces of the front-end benchmarks: the built page on a static server and Chromium
// with the recording fake of the shell bridge (the screen tests' harness). BENCH_DIST names
// another build of the page to measure (an older one, side by side).
import { resolve } from 'node:path';
import { launch, openWithFake, serveStatic, skipReason } from '../../ui/tests/screens/harness.mjs';

export { consoleSnapshot, baseSnapshot } from '../../ui/tests/screens/snapshot.mjs';

export async function start() {
  const why = skipReason();
  if (why) {
    console.error(why);
    process.exit(2);
  }
  const server = await serveStatic(process.env.BENCH_DIST ? resolve(process.env.BENCH_DIST) : undefined);
  const browser = await launch();
  return {
    open: (snap, before = '') => openWithFake(browser.context, server.url, snap, 'localStorage.setItem("tavrilen.wizard.done","1");' + before),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

let failed = false;
export function report(label, value, unit, goal) {
  const ok = value <= goal;
  if (!ok) failed = true;
  console.log(`${label.padEnd(44)} ${value.toFixed(2).padStart(9)} ${unit}   goal < ${goal} ${unit}   ${ok ? 'ok' : 'MISSED'}`);
}

export function finish() {
  process.exit(failed ? 1 : 0);
}
