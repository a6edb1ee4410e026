// Time from navigation to the first drawn snapshot (the transport header on screen) in headless
// Chromium against tavrilen-bridge on an empty data folder; target under 500 ms. Ten loads,
// median and worst. Without the tool built it measures the demonstration page instead and
// says so.
//   node bench/ui/first-snapshot.mjs        (TAVRILEN_BRIDGE=path overrides the tool)
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { UI_DIR, launch, serveStatic } from '../../ui/tests/screens/harness.mjs';

const BRIDGE = process.env.TAVRILEN_BRIDGE ?? join(UI_DIR, '..', 'build', 'default', 'tools', 'tavrilen-bridge');
const RUNS = 10;

async function startBridge(dir) {
  const child = spawn(BRIDGE, ['--data', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /tavrilen-bridge: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`tavrilen-bridge saiu (${code})`)));
  });
  return { url, close: async () => child.kill('SIGTERM') };
}

const real = existsSync(BRIDGE);
const dir = mkdtempSync(join(tmpdir(), 'tavrilen-bench-'));
const server = real ? await startBridge(dir) : await serveStatic();
const { context, close } = await launch();
const times = [];
for (let i = 0; i < RUNS; i++) {
  const page = await context.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('tavrilen.wizard.done', '1');
    new MutationObserver((_, obs) => {
      if (document.querySelector('.transport')) {
        window.__firstDrawn = performance.now();
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(server.url);
  await page.waitForSelector('.transport');
  times.push(await page.evaluate(() => window.__firstDrawn));
  await page.close();
}
await close();
await server.close();
rmSync(dir, { recursive: true, force: true });
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`${real ? 'tavrilen-bridge' : 'demonstration page (tavrilen-bridge not built)'}: first drawn snapshot median ${median.toFixed(1)} ms, worst ${times.at(-1).toFixed(1)} ms over ${RUNS} loads; target < 500 ms: ${median < 500 ? 'met' : 'MISSED'}`);
