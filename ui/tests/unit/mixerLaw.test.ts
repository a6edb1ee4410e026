import { describe, expect, it } from 'vitest';
import {
  METER_START, checkFile, dbAtPos, dbReadout, faderDbFromGain, faderKeyDb, faderPointerDb, faderPos, groupsToSave, knobAngle,
  knobDragValue, knobKeyValue, knobText, meterFill, meterStep, outputLabels, sameData, sameStripTrack, stripOrder, suggestGroups,
} from '../../src/mixer/law';
import type { Snapshot, TrackRole, TrackView } from '../../src/core/types';

describe('fader law', () => {
  it.each([
    [-60, 0], [-40, 0.1], [-20, 0.3], [-10, 0.5], [0, 0.75], [6, 1], [-50, 0.05], [3, 0.875],
    [-90, 0], [12, 1], [-Infinity, 0], [NaN, 0],
  ])('faderPos(%s) = %s', (db, p) => expect(faderPos(db)).toBeCloseTo(p, 9));

  it.each([[0, -60], [0.1, -40], [0.5, -10], [0.75, 0], [1, 6], [1.4, 6], [-0.2, -60], [0.625, -5]])('dbAtPos(%s) = %s', (p, db) =>
    expect(dbAtPos(p)).toBeCloseTo(db, 9),
  );

  it('the inverse undoes the law between the points', () => {
    for (let db = -60; db <= 6; db += 0.7) expect(dbAtPos(faderPos(db))).toBeCloseTo(db, 9);
  });

  it.each([
    [0.0074, -60], // below the -58.5 dB height snaps to off
    [0.01, -58],
    [0.008, -58.4],
    [0.77, 0.5],
  ])('a pointer at %s gives %s', (p, db) => expect(faderPointerDb(p)).toBe(db));

  it.each([
    [0, 'ArrowUp', false, 0.5],
    [6, 'ArrowUp', false, 6],
    [5, 'ArrowRight', true, 6],
    [-58, 'ArrowDown', true, -60],
    [-12.3, 'ArrowLeft', false, -12.8],
    [-30, 'Home', false, 0],
    [-30, 'a', false, null],
  ])('from %s the key %s (shift %s) gives %s', (db, key, shift, want) => expect(faderKeyDb(db, key, shift)).toBe(want));

  it.each([
    [0, -60], [1, 0], [4, 6], [Math.pow(10, -12 / 20), -12],
  ])('a stored gain %s shows as %s dB', (g, db) => expect(faderDbFromGain(g)).toBeCloseTo(db, 9));

  it.each([
    [-60, '\u2212\u221e'], [-59.5, '\u2212\u221e'], [-59.4, '-59.4'], [3.5, '+3.5'], [0, '0.0'], [-0.01, '0.0'], [-12, '-12.0'], [6, '+6.0'],
  ])('readout of %s is %s', (db, text) => expect(dbReadout(db)).toBe(text));
});

describe('pan knob', () => {
  it.each([[-1, -225], [0, -90], [1, 45]])('angle of %s is %s', (v, a) => expect(knobAngle(v)).toBe(a));
  it.each([
    [-0.25, false, 'L25'], [0.005, false, 'C'], [1, false, 'R100'], [0.5, true, '—'],
  ])('%s reads %s', (v, off, text) => expect(knobText(v, off)).toBe(text));
  it.each([
    [0, 2.4, 0], // +0.03 snaps to centre
    [0, 4, 0.05],
    [0.9, 40, 1],
    [-0.5, -80, -1],
  ])('drag from %s by %s px gives %s', (v, dy, want) => expect(knobDragValue(v, dy)).toBe(want));
  it.each([
    [0.02, 'ArrowUp', 0.07], [0, 'ArrowLeft', -0.05], [1, 'ArrowRight', 1], [0.4, 'Home', 0], [0.4, 'x', null],
  ])('key from %s: %s gives %s', (v, key, want) => expect(knobKeyValue(v, key)).toBe(want));
});

describe('strip meter', () => {
  it('falls 4 dB per drawing, holds the peak 1.5 s, then drops it under the level', () => {
    let m = meterStep(METER_START, -10, 1000);
    expect(m).toEqual({ shown: -10, peak: -10, peakAt: 1000 });
    const shown: number[] = [];
    for (const t of [1080, 1160, 1240]) {
      m = meterStep(m, -120, t);
      shown.push(m.shown);
    }
    expect(shown).toEqual([-14, -18, -22]);
    expect(m.peak).toBe(-10);
    m = meterStep(m, -120, 2600);
    expect(m.peak).toBe(m.shown - 6);
    expect(m.peakAt).toBe(2600);
  });
  it('a louder level takes the peak at once', () => {
    const m = meterStep({ shown: -20, peak: -15, peakAt: 0 }, -2, 10);
    expect(m.peak).toBe(-2);
  });
  it.each([[-60, 0], [6, 1], [-27, 0.5], [-120, 0], [20, 1]])('fill of %s is %s', (db, f) => expect(meterFill(db)).toBeCloseTo(f, 9));
});

const t = (index: number, file: string, kind: TrackRole): TrackView => ({
  index, file, kind, detected: kind, ambiguous: false, channels: 1, volume: 1, pan: 0, mute: false, solo: false, peak_db: -120, muted_by_language: false,
});

describe('strip order and colours', () => {
  it('click, guides then backing tracks; backing colours counted in display order', () => {
    const order = stripOrder([t(0, 'a', 'Vs'), t(1, 'g', { Guide: 'En' }), t(2, 'b', 'Vs'), t(3, 'c', 'Click'), t(4, 'p', { Guide: 'Pt' })]);
    expect(order.map((o) => o.track.file)).toEqual(['c', 'p', 'g', 'a', 'b']);
    expect(order.map((o) => o.colour)).toEqual(['#f5a524', '#38b6ff', '#46d6c0', '#ff6b6b', '#c58bff']);
  });
  it('the eleventh backing track wraps to the first colour', () => {
    const order = stripOrder(Array.from({ length: 11 }, (_, i) => t(i, `v${i}`, 'Vs')));
    expect(order[10].colour).toBe('#ff6b6b');
  });
});

describe('strip redraws', () => {
  // a snapshot's tracks are fresh objects every time; a strip compares what it shows
  const base = t(3, 'Kick.wav', { Guide: 'Pt' });
  it.each<[string, Partial<TrackView>, boolean]>([
    ['a new level', { peak_db: -3 }, true],
    ['a fresh copy of the role', { kind: { Guide: 'Pt' } }, true],
    ['another role', { kind: { Guide: 'En' } }, false],
    ['a mute', { mute: true }, false],
    ['a new volume', { volume: 0.5 }, false],
  ])('%s: same strip is %s', (_, change, same) => expect(sameStripTrack(base, { ...base, ...change })).toBe(same));

  it.each([
    [{ name: 'A', files: ['a', 'b'], mute: false }, { name: 'A', files: ['a', 'b'], mute: false }, true],
    [{ name: 'A', files: ['a', 'b'] }, { name: 'A', files: ['b', 'a'] }, false],
    [{ name: 'A', files: ['a'] }, { name: 'A', files: ['a'], extra: 1 }, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [null, {}, false],
  ])('data %j and %j alike: %s', (a, b, same) => expect(sameData(a, b)).toBe(same));
});

describe('output channel labels', () => {
  const snap = (engine: unknown, channels = 4) =>
    ({ config: { engine }, engine: { streams: [{ channels }] } }) as unknown as Pick<Snapshot, 'config' | 'engine'>;
  const multi = {
    mode: 'Multichannel',
    routing: {
      routes: [
        { source: 'Click', device: 0, channel: 0 },
        { source: 'Guide', device: 0, channel: 0 },
        { source: 'VsMono', device: 0, channel: 2 },
        { source: 'VsL', device: 1, channel: 1 },
      ],
    },
  };
  it.each([
    ['no settings', null, 0, 3, ['Clq+Guia', 'VS', 'S3']],
    ['single', { mode: 'SingleInterface' }, 0, 2, ['Clq+Guia', 'VS']],
    ['monitor', { mode: 'Monitor' }, 0, 2, ['E', 'D']],
    ['monitor, second device', { mode: 'Monitor' }, 1, 2, ['S1', 'S2']],
    ['two interfaces', { mode: 'TwoInterfaces' }, 1, 3, ['VS E', 'VS D', 'S3']],
    ['multichannel', multi, 0, 4, ['Clique+Guia', 'S2', 'VS', 'S4']],
  ])('%s', (_n, engine, dev, count, want) => expect(outputLabels(snap(engine), dev, count)).toEqual(want));
});

describe('groups', () => {
  it('suggests by name families; a family needs two files', () => {
    expect(suggestGroups(['Kick.wav', 'Snare.WAV', 'Baixo.wav'])).toEqual([{ name: 'Bateria', files: ['Kick.wav', 'Snare.WAV'], volume: 1, mute: false }]);
    expect(suggestGroups(['Kick.wav', 'Baixo.wav'])).toBeNull();
  });
  it('a file taken by an earlier family is not offered again; accents and gt are matched', () => {
    const g = suggestGroups(['Synth Bass.wav', 'Sub.wav', 'Órgão.wav', 'Piano.mp3', 'GT 1.wav', 'Violão.wav', 'gtx.wav']);
    expect(g).toEqual([
      { name: 'Baixo', files: ['Synth Bass.wav', 'Sub.wav'], volume: 1, mute: false },
      { name: 'Guitarras', files: ['GT 1.wav', 'Violão.wav'], volume: 1, mute: false },
      { name: 'Teclados', files: ['Órgão.wav', 'Piano.mp3'], volume: 1, mute: false },
    ]);
  });
  it('checking a file moves it; unchecking leaves the others alone', () => {
    const gs = [
      { name: 'A', files: ['x', 'y'], volume: 1, mute: false },
      { name: 'B', files: [], volume: 1, mute: false },
    ];
    const moved = checkFile(gs, 1, 'x', true);
    expect(moved.map((g) => g.files)).toEqual([['y'], ['x']]);
    expect(checkFile(moved, 1, 'x', false).map((g) => g.files)).toEqual([['y'], []]);
  });
  it('saving leaves out only groups with no files and a blank name', () => {
    const gs = [
      { name: '  ', files: [], volume: 1, mute: false },
      { name: 'Vazio', files: [], volume: 1, mute: false },
      { name: '', files: ['a'], volume: 1, mute: false },
    ];
    expect(groupsToSave(gs).map((g) => g.name)).toEqual(['Vazio', '']);
  });
});
