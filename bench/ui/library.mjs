// The library with 2,000 songs: one key typed in the search box to the redrawn list; the
// cloud list with 1,000 songs: its first draw.
import { baseSnapshot, finish, quantile, report, start } from './common.mjs';

const snap = baseSnapshot();
snap.library.songs = Array.from({ length: 2000 }, (_, i) => ({
  name: `Música ${String(i).padStart(4, '0')} ${['Louvor', 'Adoração', 'Celebração', 'Hino'][i % 4]}`,
  tracks: 4 + (i % 9), has_click: i % 3 !== 0, has_guide_pt: i % 2 === 0, has_guide_en: i % 5 === 0, warnings: [],
}));
const cloud = Array.from({ length: 1000 }, (_, i) => ({
  name: `Nuvem ${i}`,
  size: 2e8 + i * 1e6,
  files: [{ path: 'Click.wav', size: 1e7 }, { path: 'VS.wav', size: 1e8 }, ...(i % 2 ? [{ path: '_original.zip', size: 9e7 }] : [])],
}));
const shell = { cloud_status: { signed_in: true, google: true, email: 'a@b.c', name: 'Ana', online: true, storage_used: 1e9, storage_total: 1e10 }, cloud_songs: cloud };
const { open, close } = await start();
const page = await open(snap, `window.__fake.shell = ${JSON.stringify(shell)};`);
await page.getByRole('tab', { name: 'Biblioteca' }).click();
await page.waitForSelector('.list .row');
await page.waitForFunction(() => [...document.querySelectorAll('[role=tab]')].some((b) => b.textContent === 'Nuvem (1000)'));

// one key: the value changes and the input event runs; React renders in the microtasks after
// the event, and the message posted then arrives once they are done; the forced layout adds
// style and layout
const keys = [];
for (const text of ['a', 'ad', 'a', '', 'h', 'hi', 'hin', '', '1', '12', '']) {
  keys.push(
    await page.evaluate(async (t) => {
      const el = document.querySelector('input[aria-label="Buscar música"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      await new Promise((r) => setTimeout(r, 50));
      const t0 = performance.now();
      set.call(el, t);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = r;
        ch.port2.postMessage(0);
      });
      void document.body.offsetHeight;
      return performance.now() - t0;
    }, text),
  );
}
console.log(`library, 2,000 songs: ${keys.length} keys`);
report('one key to the redrawn list, median', quantile(keys, 0.5), 'ms', 50);
report('one key to the redrawn list, worst', Math.max(...keys), 'ms', 50);

const draw = await page.evaluate(async () => {
  const tab = [...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.startsWith('Nuvem'));
  const t0 = performance.now();
  tab.click();
  await new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = r;
    ch.port2.postMessage(0);
  });
  void document.body.offsetHeight;
  return { ms: performance.now() - t0, rows: document.querySelectorAll('.list .row').length };
});
console.log(`cloud list: ${draw.rows} rows`);
report('cloud list first draw', draw.ms, 'ms', 100);
await close();
finish();
