import { describe, expect, it } from 'vitest';
import {
  backendLabel, barAtFrame, bpmText, clampSpeed, dbFromGain, formatTime, frameAtBar, gainFromDb, keyLabel,
  meterClass, meterFall, meterLabel, meterTitle, roleFromKey, roleKey, roleLabel, shownBpm, stepTempo, tempoLabel,
} from '../../src/lib/convert';
import type { BeatGrid, TrackRole } from '../../src/core/types';

describe('gains', () => {
  it.each([
    [0, -Infinity],
    [0.000001, -Infinity],
    [1, 0],
    [0.5, 20 * Math.log10(0.5)],
  ])('dbFromGain(%s) = %s', (g, db) => expect(dbFromGain(g)).toBeCloseTo(db, 9));

  it.each([
    [-60, 0],
    [-90, 0],
    [0, 1],
    [-6, Math.pow(10, -6 / 20)],
  ])('gainFromDb(%s) = %s', (db, g) => expect(gainFromDb(db)).toBe(g));
});

describe('formatTime', () => {
  it.each([
    [59.99, '0:59'],
    [61, '1:01'],
    [0, '0:00'],
    [-3, '0:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [3725.5, '62:05'],
  ])('%s s reads %s', (s, text) => expect(formatTime(s)).toBe(text));
});

describe('grid labels', () => {
  it.each([
    [6, '6/8', 120, 60],
    [4, '4/4', 120, 120],
    [3, '3/4', 90, 90],
  ])('%s beats per bar', (bpb, label, bpm, shown) => {
    expect(meterLabel(bpb)).toBe(label);
    expect(shownBpm(bpm, bpb)).toBe(shown);
  });
});

describe('roles and backends', () => {
  const table: [TrackRole, string, string][] = [
    ['Click', 'Clique', 'click'],
    ['Vs', 'VS', 'vs'],
    [{ Guide: 'Pt' }, 'Guia PT', 'guide-pt'],
    [{ Guide: 'En' }, 'Guia EN', 'guide-en'],
  ];
  it.each(table)('%j reads %s with key %s and back', (role, label, key) => {
    expect(roleLabel(role)).toBe(label);
    expect(roleKey(role)).toBe(key);
    expect(roleFromKey(key)).toEqual(role);
  });
  it('an unknown key is a backing track', () => expect(roleFromKey('bateria')).toBe('Vs'));
  it('backend labels', () => {
    expect(backendLabel('Asio')).toBe('JACK');
    expect(backendLabel('WasapiExclusive')).toBe('ALSA exclusivo');
    expect(backendLabel('WasapiShared')).toBe('ALSA compartilhado');
    expect(backendLabel('WasapiShared', true)).toBe('Saída do aparelho');
  });
});

describe('bars and frames', () => {
  const plain: BeatGrid = { bpm: 120, beats_per_bar: 4, first_beat: 1000, sample_rate: 48000 };
  const marked: BeatGrid = { ...plain, bars: [1000, 97000, 193000, 295000] };
  it.each([
    [plain, 0, 1000],
    [plain, 1.5, 1000 + 1.5 * 96000],
    [marked, 2, 193000],
    [marked, 2.5, 244000],
    [marked, 5, 295000 + 2 * 102000],
    [marked, -0.5, 1000 - 48000],
  ])('frameAtBar %#', (g, p, f) => expect(frameAtBar(g, p)).toBeCloseTo(f, 6));
  it.each([
    [plain, 1000 + 96000 * 2.25, 2.25],
    [marked, 0, -1000 / 96000],
    [marked, 145000, 1.5],
    [marked, 295000 + 51000, 3.5],
    [marked, 97000, 1],
  ])('barAtFrame %#', (g, f, p) => expect(barAtFrame(g, f)).toBeCloseTo(p, 9));
  it('a frame before the first mark is a negative bar', () => expect(barAtFrame(marked, 500)).toBeLessThan(0));
});

describe('key and tempo', () => {
  it.each([
    [0, 'tom original'],
    [1, '+½ tom'],
    [2, '+1 tom'],
    [3, '+1½ tons'],
    [-1, '\u2212½ tom'],
    [-4, '\u22122 tons'],
    [12, '+6 tons'],
  ])('keyLabel(%s) = %s', (s, text) => expect(keyLabel(s)).toBe(text));

  it.each([
    [1.5, 1.2],
    [0.5, 0.8],
    [1.012345, 1.0123],
  ])('clampSpeed(%s) = %s', (f, c) => expect(clampSpeed(f)).toBe(c));

  it.each([
    [96, '96'],
    [96.04, '96'],
    [96.2, '96.2'],
    [115.2, '115.2'],
  ])('bpmText(%s) = %s', (b, t) => expect(bpmText(b)).toBe(t));

  it.each([
    [1, 96, '96 BPM'],
    [1.05, 120, '126 BPM'],
    [1, undefined, 'andamento original'],
    [1.05, undefined, '+5%'],
    [0.97, null, '\u22123%'],
  ])('tempoLabel(%s, %s) = %s', (f, b, t) => expect(tempoLabel(f, b)).toBe(t));

  it.each([
    [1, 96, 1, 1.0104],
    [1, 96, -1, 0.9896],
    [1.2, 96, 1, null],
    [1.2, 96, -1, 1.1979],
    [1.2, undefined, 1, null],
    [0.8, undefined, -1, null],
    [1, undefined, 1, 1.01],
    [1.006, undefined, -1, 1],
  ] as const)('stepTempo(%s, %s, %s) = %s', (f, b, d, next) => expect(stepTempo(f, b, d)).toBe(next));
});

describe('meter', () => {
  it('falls at most 4 dB per redraw and rises at once', () => {
    let shown = -120;
    const seen: number[] = [];
    for (const level of [-10, -40, -40, -40, -40, -40, -40, -40, -40, -5]) {
      shown = meterFall(shown, level);
      seen.push(shown);
    }
    expect(seen).toEqual([-10, -14, -18, -22, -26, -30, -34, -38, -40, -5]);
  });
  it.each([
    [-2, 'hot'],
    [-3, 'warm'],
    [-11.9, 'warm'],
    [-12, 'ok'],
  ])('level %s is %s', (db, cls) => expect(meterClass(db)).toBe(cls));
  it('titles', () => {
    expect(meterTitle(-6.25)).toBe('-6.3 dBFS');
    expect(meterTitle(-120)).toBe('silêncio');
  });
});
