// A fader dragged for 2 s: the set_track commands that reach the bridge, per 40 ms.
import { consoleSnapshot, finish, report, start } from './common.mjs';

const { open, close } = await start();
const page = await open(consoleSnapshot({ n: 8, groups: 0, outputs: 1 }));
await page.waitForSelector('.strip');
await page.evaluate(() => {
  window.__stamps = [];
  const inner = window.__TAVRILEN__.invoke;
  window.__TAVRILEN__.invoke = (name, args) => {
    if (name === 'host_call' && args.cmd.cmd === 'set_track') window.__stamps.push({ t: performance.now(), index: args.cmd.index });
    return inner(name, args);
  };
});
const rail = page.getByRole('slider', { name: 'Volume de Kick.wav' });
const box = await rail.boundingBox();
const x = box.x + box.width / 2;
await page.mouse.move(x, box.y + 2);
await page.mouse.down();
const end = Date.now() + 2000;
let moves = 0;
while (Date.now() < end) {
  const f = (Math.sin(moves / 7) + 1) / 2;
  await page.mouse.move(x, box.y + f * box.height);
  moves++;
}
await page.mouse.up();
await page.waitForTimeout(100);
const stamps = await page.evaluate(() => window.__stamps);
let minGap = Infinity;
for (let i = 1; i < stamps.length; i++) if (stamps[i].index === stamps[i - 1].index) minGap = Math.min(minGap, stamps[i].t - stamps[i - 1].t);
let worst = 0;
for (let i = 0; i < stamps.length; i++) {
  let n = 0;
  for (let j = i; j < stamps.length && stamps[j].t - stamps[i].t < 40 - 0.5; j++) n++;
  worst = Math.max(worst, n);
}
console.log(`fader dragged 2 s: ${moves} pointer moves, ${stamps.length} set_track commands, shortest gap ${minGap.toFixed(1)} ms`);
report('set_track commands in any 40 ms, most', worst, 'per track', 1.0001);
await close();
finish();
