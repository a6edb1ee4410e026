import { describe, expect, it } from 'vitest';
import type { LoopItem, SetlistRowView, SetlistView, TrackView } from '../../src/core/types';
import {
  dbAtPos, dragDb, faderDb, faderKey, faderPos, loopMatches, loopSetlistChoices, loopTempoText, masterPeak, phoneStrips,
  setlistRowLine, stepKey, stepperSubLine, stripDbText,
} from '../../src/phone/panelRules';
import { meterStep } from '../../src/phone/StripControls';

const row = (over: Partial<SetlistRowView> = {}): SetlistRowView => ({
  name: 'Alfa', missing: false, own_arrangement: false, count_in: true, transpose: 0, speed: 1, bpm: null, is_loop: false,
  transpose_pending: false, click_sub: 1, ...over,
});

describe('setlist row line', () => {
  it.each<[string, Partial<SetlistRowView>, boolean, string | null]>([
    ['armed wins', { missing: true }, true, 'Toque de novo para trocar. A música atual vai parar.'],
    ['missing file', { missing: true, is_loop: true }, false, 'Arquivo não encontrado'],
    ['loop row', { is_loop: true, transpose: 2 }, false, 'Loop: repete até passar para a próxima'],
    ['tempo with bpm', { speed: 1.05, bpm: 120 }, false, '126 BPM'],
    ['tempo without bpm', { speed: 1.05 }, false, '+5%'],
    ['all parts', { own_arrangement: true, transpose: -3, speed: 0.9 }, false, 'Arranjo próprio, \u22121½ tons, \u221210%'],
    ['nothing changed', { speed: undefined }, false, null],
  ])('%s', (_n, over, armed, want) => {
    expect(setlistRowLine(row(over), armed)?.text ?? null).toBe(want);
  });
});

describe('steppers', () => {
  it('steps the key a semitone, never beyond an octave', () => {
    expect([stepKey(11, 1), stepKey(12, 1), stepKey(-12, -1), stepKey(0, -1)]).toEqual([12, null, null, -1]);
  });

  it.each([
    [{ proposal: true, pending: true, percent: 40 }, 'Agora: +1 tom'],
    [{ proposal: false, pending: true, percent: null }, 'Preparando…'],
    [{ proposal: false, pending: true, percent: 41.6 }, 'Preparando 42%'],
    [{ proposal: false, pending: false, percent: 40 }, 'resting'],
  ])('%o -> %s', (o, want) => {
    expect(stepperSubLine({ ...o, appliedLabel: '+1 tom', resting: 'resting' })).toBe(want);
  });
});

const track = (index: number, file: string, kind: TrackView['kind'], over: Partial<TrackView> = {}): TrackView => ({
  index, file, kind, detected: kind, ambiguous: false, channels: 1, volume: 1, pan: 0, mute: false, solo: false, peak_db: -120,
  muted_by_language: false, ...over,
});

describe('mixer strips', () => {
  it('orders click, guides, backing tracks and colours the backing tracks in their own order', () => {
    const strips = phoneStrips([
      track(0, 'Baixo.wav', 'Vs'),
      track(1, 'Guide.wav', { Guide: 'En' }, { muted_by_language: true }),
      track(2, 'Click.wav', 'Click'),
      track(3, 'Bateria.final.flac', 'Vs'),
      track(4, 'Guia.wav', { Guide: 'Pt' }),
    ]);
    expect(strips.map((s) => [s.name, s.kindLine, s.colour, s.off])).toEqual([
      ['Clique', 'Clique', '#f5a524', false],
      ['Inglês', 'Guia desligada', '#46d6c0', true],
      ['Português', 'Guia', '#38b6ff', false],
      ['Baixo', 'VS', '#ff6b6b', false],
      ['Bateria.final', 'VS', '#c58bff', false],
    ]);
  });

  it.each([
    [-60, false, '\u2212∞'],
    [-59.5, false, '\u2212∞'],
    [-59.4, false, '\u221259.4'],
    [0, false, '0.0'],
    [-0.04, false, '0.0'],
    [3.04, false, '+3.0'],
    [3, true, '—'],
  ])('value line of %f dB (off %s)', (db, off, want) => expect(stripDbText(db, off)).toBe(want));

  it('keeps the fader value inside -60..+6 and the master meter at -120 without backing tracks', () => {
    expect([faderDb(0), faderDb(Number.NaN), faderDb(4), faderDb(0.5)].map((v) => Math.round(v * 10) / 10)).toEqual([-60, -60, 6, -6]);
    expect(masterPeak([track(0, 'c', 'Click', { peak_db: -3 })])).toBe(-120);
    expect(masterPeak([track(0, 'a', 'Vs', { peak_db: -30 }), track(1, 'b', 'Vs', { peak_db: -12 })])).toBe(-12);
  });
});

describe('fader law', () => {
  it.each([
    [-80, 0],
    [-60, 0],
    [-40, 0.1],
    [-30, 0.2],
    [-10, 0.5],
    [0, 0.75],
    [3, 0.875],
    [6, 1],
    [12, 1],
  ])('%f dB sits at %f', (db, pos) => {
    expect(faderPos(db)).toBeCloseTo(pos, 9);
    if (db >= -60 && db <= 6) expect(dbAtPos(pos)).toBeCloseTo(db, 9);
  });

  it('snaps a drag near the bottom to -60 and rounds others to 0.1 dB', () => {
    expect(dragDb(0.005)).toBe(-60);
    expect(dragDb(-1)).toBe(-60);
    expect(dragDb(0.76)).toBe(0.2);
    expect(dragDb(2)).toBe(6);
  });

  it.each<[number, string, boolean, number | null]>([
    [6, 'ArrowUp', false, 6],
    [-58, 'ArrowDown', true, -60],
    [-10, 'ArrowRight', true, -7],
    [0.3, 'ArrowLeft', false, -0.2],
    [-20, 'Home', false, 0],
    [-20, 'PageUp', false, null],
  ])('key from %f: %s (shift %s)', (db, key, shift, want) => expect(faderKey(db, key, shift)).toBe(want));
});

describe('strip meter', () => {
  it('falls 4 dB per drawing and holds its peak 1.5 s before dropping it under the level', () => {
    let m = meterStep({ shown: -120, peak: -120, peakAt: 0 }, -10, 1000);
    expect(m).toEqual({ shown: -10, peak: -10, peakAt: 1000 });
    const shown: number[] = [];
    for (const t of [1100, 1200, 1300]) {
      m = meterStep(m, -120, t);
      shown.push(m.shown);
    }
    expect(shown).toEqual([-14, -18, -22]);
    expect(m.peak).toBe(-10);
    m = meterStep(m, -120, 2600);
    expect(m).toEqual({ shown: -26, peak: -32, peakAt: 2600 });
  });
});

const loop = (name: string, bpm: number | null, meter = '4/4'): LoopItem => ({ file: `${name}.wav`, name, bpm, meter });

describe('loops', () => {
  const items = [loop('Pad 9', null), loop('Groove', 92), loop('Balada', 72.5, '6/8'), loop('Funk', 109)];
  it.each([
    ['9', 'todos', ['Pad 9', 'Groove']],
    ['72.5', 'todos', ['Balada']],
    ['  GROO ', 'todos', ['Groove']],
    ['', '6/8', ['Balada']],
    ['?', 'todos', []],
  ])('search %j metre %s', (q, metre, want) => {
    expect(items.filter((l) => loopMatches(l, q, metre)).map((l) => l.name)).toEqual(want);
  });

  it('writes the tempo with a decimal comma, "?" without one', () => {
    expect([loopTempoText(72.5), loopTempoText(120), loopTempoText(null)]).toEqual(['72,5', '120', '?']);
  });

  it('offers the saved setlists and the open one once, choosing the open one when it has rows', () => {
    const sl = (name: string, saved: string[], rows: number): SetlistView =>
      ({ name, saved, rows: Array.from({ length: rows }, () => row()), current: null, next_preloaded: false }) as SetlistView;
    expect(loopSetlistChoices(sl('Culto', ['Ensaio', 'Culto'], 2))).toEqual({ names: ['Ensaio', 'Culto'], first: 'Culto' });
    expect(loopSetlistChoices(sl('Novo', ['Ensaio'], 0))).toEqual({ names: ['Ensaio', 'Novo'], first: 'Ensaio' });
    expect(loopSetlistChoices(sl('  ', [], 3))).toEqual({ names: [], first: null });
  });
});
