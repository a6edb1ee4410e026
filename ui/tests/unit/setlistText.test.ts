import { describe, expect, it } from 'vitest';
import { rowMarks, rowStatus } from '../../src/setlist/rowText';
import { beatsLeft } from '../../src/sections/SectionBar';
import type { SetlistRowView, SetlistView } from '../../src/core/types';

const row = (over: Partial<SetlistRowView> = {}): SetlistRowView => ({
  name: 'A', missing: false, own_arrangement: false, count_in: true, transpose: 0, speed: 1, bpm: null,
  is_loop: false, transpose_pending: false, click_sub: 1, ...over,
});

describe('row status', () => {
  const list = (current: number | null, next_preloaded: boolean, missing = -1): SetlistView => ({
    name: 'S', current, next_preloaded, saved: [],
    rows: [0, 1, 2, 3].map((i) => row({ name: `R${i}`, missing: i === missing })),
  });
  it.each([
    [list(1, false), ['', 'tocando / carregada', 'próxima · carregando...', '']],
    [list(1, true), ['', 'tocando / carregada', 'próxima · já carregada', '']],
    [list(null, false, 2), ['', '', 'não está mais na biblioteca', '']],
    [list(3, true), ['', '', '', 'tocando / carregada']],
    [list(0, true, 1), ['tocando / carregada', 'não está mais na biblioteca', '', '']],
  ])('%#', (sl, expected) => expect(sl.rows.map((_, i) => rowStatus(sl, i))).toEqual(expected));
});

describe('row marks', () => {
  it.each([
    [row({ transpose: 3, speed: 1.05, bpm: 120 }), [' · ♪ +1½ tons', ' · ⏱ 126 BPM']],
    [row({ speed: 1.05 }), [' · ⏱ +5%']],
    [row({ speed: 1.0000005 }), []],
    [row({ own_arrangement: true, transpose: -1, transpose_pending: true }), [' · ✎ arranjo próprio', ' · ♪ \u2212½ tom', ' (preparando)']],
    [row({ missing: true, own_arrangement: true, transpose: 2, speed: 1.1, transpose_pending: true }), []],
    [row({ is_loop: true, count_in: null }), [' · loop: repete até passar para a próxima']],
    [row({ speed: undefined, transpose: 0 }), []],
  ])('%#', (r, marks) => expect(rowMarks(r)).toEqual(marks));
});

describe('beats left', () => {
  it.each([
    [0.04, 1],
    [3.02, 3],
    [3.2, 4],
    [null, null],
  ])('%s shows %s', (v, shown) => expect(beatsLeft(v)).toBe(shown));
});
