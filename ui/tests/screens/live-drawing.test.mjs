// The meters and the play head follow the snapshots on their canvases while the strips stay as
// they are: a snapshot that brings only new levels and a new position changes nothing in the
// console's or the seek bar's elements, and a change to one track draws only its strip again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { NO_WIZARD, openWithFake, sharedBrowser, skipReason, waitFor } from './harness.mjs';
import { consoleSnapshot } from './snapshot.mjs';

const skip = skipReason();
const until = (fn) => waitFor(fn, 20000);

/** In the page: the first drawn row of every meter canvas under `sel` (from the top, in the
    middle column), its colour, and the row a steady level (the matching item of `levels`)
    gives: the top of the peak line on the lit band, or of the band when there is no line.  */
function meterRowsIn([sel, levels]) {
  return [...document.querySelectorAll(sel)].map((canvas, i) => {
    const h = canvas.height;
    const d = canvas.getContext('2d').getImageData(canvas.width >> 1, 0, 1, h).data;
    let first = 0;
    while (first < h && d[first * 4 + 3] === 0) first++;
    const fill = Math.min(1, Math.max(0, (levels[i] + 60) / 66));
    const line = levels[i] > -58 ? 2 * devicePixelRatio : 0;
    return { first, want: Math.round(h - fill * h - line), rgb: first < h ? [d[first * 4], d[first * 4 + 1], d[first * 4 + 2]].join(',') : null };
  });
}

/** In the page: the played bar's width in device pixels, read in its middle row.  */
function playedWidth() {
  const canvas = document.querySelector('.seekbar canvas.seek-played');
  const d = canvas.getContext('2d').getImageData(0, canvas.height >> 1, canvas.width, 1).data;
  let w = 0;
  while (w < canvas.width && d[w * 4 + 3] > 0) w++;
  return { w, want: Math.round((Number(document.querySelector('.seekbar').dataset.shown) / 200) * canvas.width) };
}

/** Put in the page: React keeps the props it last committed on each element; the same object
    means the strip was not drawn again. Answers which strips kept theirs since the last call.  */
const KEPT = `(() => {
  const now = [...document.querySelectorAll('.console .strip')].map((el) => el[Object.keys(el).find((k) => k.startsWith('__reactProps$'))]);
  const kept = now.map((p, i) => p === window.__stripProps?.[i]);
  window.__stripProps = now;
  return kept;
})()`;

const shared = sharedBrowser(skip);

describe('meters and play head', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    const snap = consoleSnapshot({ n: 8, groups: 1, outputs: 2 });
    for (const t of snap.tracks) Object.assign(t, { peak_db: -30, mute: false });
    snap.transport.state = 'playing';
    snap.transport.position_s = 10;
    page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.waitForSelector('.console .vmeter canvas');
  });
  after(() => page?.close());

  // the first strips and the output strips are on screen, where meters are drawn
  const SHOWN = '.strips .strip:nth-child(-n+3) canvas, .out-strip canvas';
  const settled = async (levels) => {
    const rows = await page.evaluate(meterRowsIn, [SHOWN, levels]);
    return rows.every((r) => Math.abs(r.first - r.want) <= 1) ? rows : null;
  };

  it('new levels and a new position redraw the canvases and no element of the console or the seek bar', async () => {
    assert.ok(await until(() => settled([-30, -30, -30, -12, -14, -12, -14])), 'meters at the first levels');
    await page.evaluate(KEPT);
    await page.evaluate(() => {
      window.__changes = [];
      const seen = new MutationObserver((list) => {
        // the play head places its own line and knob; the position it shows is there for tests
        const head = (m) => m.attributeName === 'data-shown' || (m.attributeName === 'style' && m.target.matches('.seek-knob, .wave-head'));
        for (const m of list) if (!head(m)) window.__changes.push(`${m.type} ${m.attributeName ?? ''} ${m.target.className ?? ''}`);
      });
      for (const el of document.querySelectorAll('.console, .seekbar')) {
        seen.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
      }
      const f = window.__fake.snapshot;
      for (const t of f.tracks) t.peak_db = -6;
      f.meters[0].channels_db = [-1, -20];
      f.meters[1].channels_db = [-45, -120];
      f.transport.position_s = 42.5;
    });
    const rows = await until(() => settled([-6, -6, -6, -1, -20, -45, -120]));
    assert.ok(rows, 'meters at the new levels');
    // the peak line: white, red above -3 dBFS, none for silence
    assert.deepEqual(rows.map((r) => r.rgb), ['233,247,238', '233,247,238', '233,247,238', '255,59,48', '233,247,238', '233,247,238', null]);
    await until(() => page.evaluate(() => document.querySelector('.seekbar').dataset.shown === '42.50'));
    const played = await until(async () => {
      const p = await page.evaluate(playedWidth);
      return Math.abs(p.w - p.want) <= 1 && p;
    });
    assert.ok(played && played.w > 0, 'played bar at 42.5 s');
    assert.deepEqual(await page.evaluate(() => window.__changes), []);
    const kept = await page.evaluate(KEPT);
    assert.ok(kept.length > 0 && kept.every(Boolean), `strips kept: ${kept}`);
  });

  it('a change to one track draws only its strip again', async () => {
    await page.evaluate(KEPT);
    await page.evaluate(() => (window.__fake.snapshot.tracks[4].mute = true));
    await until(() => page.locator('.strips .strip').nth(4).locator('.ms.mute.on').count());
    const kept = await page.evaluate(KEPT);
    assert.deepEqual(kept.flatMap((k, i) => (k ? [] : [i])), [4]);
  });

  it('over the waveform the head line and the played part follow the position', async () => {
    await page.evaluate(() => {
      window.__fake.wave = { peaks: Array.from({ length: 100 }, (_, i) => (i % 10) / 10), marks: [] };
      window.__fake.snapshot.transport.duration_s = 400;
      window.__fake.snapshot.transport.position_s = 100;
    });
    await page.waitForSelector('.seekbar.wave');
    const at = () =>
      page.evaluate(() => {
        const bar = document.querySelector('.seekbar');
        return [
          bar.querySelector('.wave-played-clip rect').getAttribute('width'),
          bar.querySelector('.wave-rest-clip rect').getAttribute('x'),
          bar.querySelector('.wave-head').style.transform,
          `translateX(${Math.round(bar.clientWidth * Number(bar.dataset.shown) / 400)}px)`,
        ];
      });
    const placed = async (bins) => {
      const [played, rest, head, want] = await at();
      return played === String(bins) && rest === String(bins) && head === want;
    };
    assert.ok(await until(() => placed(25)), `at 100 s: ${await at()}`);
    await page.evaluate(() => (window.__fake.snapshot.transport.position_s = 301));
    assert.ok(await until(() => placed(75)), `at 301 s: ${await at()}`);
  });
});
