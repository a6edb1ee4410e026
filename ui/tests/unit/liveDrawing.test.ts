import { describe, expect, it } from 'vitest';
import type { TrackView } from '../../src/core/types';
import { playedBar, playedShare, shownPosition } from '../../src/frame/playHead';
import { meterLevels, meterRows, pictureOf } from '../../src/mixer/meterRenderer';

describe('meter pictures', () => {
  it.each([
    // shown, peak -> fill, peak line, red
    [-60, -60, 0, null, false],
    [-27, -58, 0.5, null, false],
    [-27, -57, 0.5, 3 / 66, false],
    [-10, -3, 50 / 66, 57 / 66, false],
    [-10, -2.9, 50 / 66, 57.1 / 66, true],
    [-120, 6, 0, 1, true],
  ])('shown %s dB, peak %s dB', (shown, peak, fill, line, hot) => {
    const p = pictureOf({ shown, peak, peakAt: 0 });
    expect(p.fill).toBeCloseTo(fill, 9);
    if (line === null) expect(p.peak).toBeNull();
    else expect(p.peak).toBeCloseTo(line, 9);
    expect(p.hot).toBe(hot);
  });

  it.each([
    // fill, peak, height, pixel ratio -> lit band's top, peak line rows
    [0.5, 0.5, 188, 1, 94, [92, 94]],
    [0.5, 0.5, 376, 2, 188, [184, 188]],
    [0.25, 0.6, 100, 1, 75, [38, 40]],
    [0.25, 0.604, 100, 1, 75, [38, 40]],
    [0.25, 0.606, 100, 1, 75, [37, 39]],
    [0, null, 188, 1, 188, null],
  ])('fill %s, peak %s on %s px at %sx', (fill, peak, h, dpr, litTop, rows) => {
    const r = meterRows({ fill, peak, hot: false }, h, dpr);
    expect(r.litTop).toBeCloseTo(litTop, 9);
    expect(r.peak).toEqual(rows);
  });

  it('levels by meter: a muted track is silent, output channels by device', () => {
    const t = (index: number, peak_db: number, mute = false) => ({ index, peak_db, mute }) as TrackView;
    const levels = meterLevels({ tracks: [t(0, -12), t(3, -6, true)], meters: [{ name: 'A', channels_db: [-1, -2] }, { name: 'B', channels_db: [-30] }] });
    expect([...levels]).toEqual([['t0', -12], ['t3', -120], ['o0.0', -1], ['o0.1', -2], ['o1.0', -30]]);
  });
});

describe('play head', () => {
  const held = { at: 120, until: 5000 };
  it.each([
    // position, dragged, held, now -> shown
    [10, null, null, 0, 10],
    [10, 50, held, 0, 50],
    [10, null, held, 4999, 120],
    [10, null, held, 5000, 10],
    [119, null, held, 100, 119],
  ])('position %s, dragged %s, held %j at %s ms shows %s', (position, dragged, h, now, shown) =>
    expect(shownPosition(position, dragged, h, now)).toBe(shown),
  );

  it.each([
    [50, 200, 0.25], [-1, 200, 0], [300, 200, 1], [5, 0, 0],
  ])('%s s of %s s is %s played', (s, d, share) => expect(playedShare(s, d)).toBe(share));

  it.each([
    // share, width, height, pixel ratio -> bar width, corner radius (device pixels)
    [0.5, 1240, 4, 1, 620, 2],
    [0.5, 1240, 12, 2, 620, 6],
    [0.5, 1240, 16, 2, 620, 6],
    [0.0016, 1240, 4, 1, 2, 1],
    [0, 1240, 4, 1, 0, 0],
  ])('share %s of %s x %s at %sx', (share, w, h, dpr, width, radius) => expect(playedBar(share, w, h, dpr)).toEqual({ width, radius }));
});
