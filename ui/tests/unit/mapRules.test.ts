import { describe, expect, it } from 'vitest';
import {
  changeActive, cuesFromSegments, deleteSection, markSection, splitSection, timelineBars, toggleHold, usableGrid, appendSection,
} from '../../src/arrangement/mapRules';
import { EditBase } from '../../src/arrangement/workingMap';
import type { SongMap } from '../../src/core/types';

const map = (sections: [number, string, number, number][], extra: Partial<SongMap> = {}): SongMap => ({
  grid: { bpm: 120, beats_per_bar: 4, first_beat: 0, sample_rate: 48000 },
  sections: sections.map(([id, name, start_bar, bars]) => ({ id, name, start_bar, bars })),
  arrangements: [{ name: 'Original', items: sections.map(([id]) => ({ section: id, repeat: 1, bars: null, hold: false })) }],
  active: 0,
  cues: { pt: [], en: [] },
  cue_lead_beats: 4,
  auto_tried: true,
  no_dynamic: null,
  ...extra,
});
const shape = (m: SongMap) => m.sections.map((s) => [s.id, s.name, s.start_bar, s.bars]);

describe('tempo', () => {
  it('a stored tempo of zero places no bars', () => {
    const m = map([[1, 'A', 0, 4]]);
    expect(usableGrid(m)).not.toBeNull();
    expect(usableGrid({ ...m, grid: { ...m.grid!, bpm: 0 } })).toBeNull();
    expect(usableGrid({ ...m, grid: { ...m.grid!, bpm: -3 } })).toBeNull();
    expect(usableGrid({ ...m, grid: null })).toBeNull();
    expect(usableGrid({ ...m, grid: { ...m.grid!, bpm: 0, bars: [0, 96000, 192000] } })).not.toBeNull();
  });
  it('the timeline is as long as the song or its last section', () => {
    const g = map([]).grid!;
    expect(timelineBars(g, 48000 * 20, [])).toBe(10); // 2 s bars
    expect(timelineBars(g, 48000 * 20, [{ id: 1, name: 'A', start_bar: 8, bars: 6 }])).toBe(14);
    expect(timelineBars(g, 0, [])).toBe(1);
  });
});

describe('marking sections', () => {
  it('an empty map marked at bar 9 gets Início and Seção 1 up to the end', () => {
    const r = markSection(map([]), 9.2, 40);
    expect(r.kind).toBe('marked');
    if (r.kind === 'marked') expect(shape(r.map)).toEqual([[2, 'Início', 0, 9], [1, 'Seção 1', 9, 31]]);
  });
  it('marking inside a section splits it', () => {
    const r = markSection(map([[1, 'A', 0, 8], [2, 'B', 8, 8]]), 11.6, 16);
    if (r.kind !== 'marked') throw new Error('not marked');
    expect(shape(r.map)).toEqual([[1, 'A', 0, 8], [2, 'B', 8, 4], [3, 'Seção 3', 12, 4]]);
    expect(r.bar).toBe(13);
  });
  it('marking where a section starts selects it and changes nothing', () => {
    expect(markSection(map([[1, 'A', 0, 8], [2, 'B', 8, 8]]), 7.8, 16)).toEqual({ kind: 'exists', index: 1, bar: 9, name: 'B' });
  });
  it('a gap is filled up to the next section; past the last whole bar gives one bar', () => {
    const gap = markSection(map([[1, 'A', 0, 4], [2, 'B', 10, 4]]), 6, 14);
    if (gap.kind === 'marked') expect(shape(gap.map)[1]).toEqual([3, 'Seção 3', 6, 4]);
    const past = markSection(map([[1, 'A', 0, 4]]), 20, 14);
    if (past.kind === 'marked') expect(shape(past.map)[1]).toEqual([2, 'Seção 2', 20, 1]);
  });
});

describe('split and delete', () => {
  it('splits 9 bars into 4 and 5, sorted', () => {
    const m = splitSection(map([[3, 'Verso', 4, 9], [1, 'Intro', 0, 4]]), 0);
    expect(shape(m)).toEqual([[1, 'Intro', 0, 4], [3, 'Verso', 4, 4], [4, 'Verso (2)', 8, 5]]);
  });
  it('deleting removes the items of every arrangement and the cues', () => {
    const m = map([[1, 'A', 0, 4], [2, 'B', 4, 4]], {
      cues: { pt: [{ section: 2, start: 0, end: 5 }], en: [{ section: 1, start: 0, end: 5 }] },
    });
    m.arrangements.push({ name: 'Outro', items: [{ section: 2, repeat: 2, bars: null, hold: false }, { section: 1, repeat: 1, bars: null, hold: false }] });
    const d = deleteSection(m, 1);
    expect(d.arrangements.map((a) => a.items.map((i) => i.section))).toEqual([[1], [1]]);
    expect(d.cues).toEqual({ pt: [], en: [{ section: 1, start: 0, end: 5 }] });
  });
});

describe('arrangement items', () => {
  it('the loop button on an item repeated three times sets repeat to 1', () => {
    const m = changeActive(map([[1, 'A', 0, 4]]), (items) => items.map((i) => ({ ...i, repeat: 3 })));
    expect(changeActive(m, toggleHold(0)).arrangements[0].items[0]).toEqual({ section: 1, repeat: 1, bars: null, hold: true });
  });
});

describe('cues from detected speech', () => {
  it('keeps the first segment per section and drops the ignored ones', () => {
    const segs = [
      { start: 0, end: 10, section: 1 },
      { start: 20, end: 30, section: 1 },
      { start: 40, end: 50, section: null },
      { start: 60, end: 70, section: 2 },
    ];
    expect(cuesFromSegments(segs, [2, 2, null, 1])).toEqual([
      { section: 2, start: 0, end: 10 },
      { section: 1, start: 60, end: 70 },
    ]);
  });
});

describe('arrangement edit base', () => {
  const host = map([[1, 'A', 0, 4], [2, 'B', 4, 4]]);
  const key = JSON.stringify(host);
  it('a second edit before the snapshot builds on the first', () => {
    const base = new EditBase();
    const first = changeActive(base.base(host, key), appendSection(2));
    base.sent(first, key);
    const second = changeActive(base.base(host, key), appendSection(1));
    expect(second.arrangements[0].items.map((i) => i.section)).toEqual([1, 2, 2, 1]);
  });
  it('falls back to the host map after a refusal or a new snapshot', () => {
    const base = new EditBase();
    base.sent(changeActive(host, appendSection(2)), key);
    base.refused();
    expect(base.base(host, key).arrangements[0].items).toHaveLength(2);
    base.sent(changeActive(host, appendSection(2)), key);
    const newer = changeActive(host, appendSection(1));
    expect(base.base(newer, JSON.stringify(newer)).arrangements[0].items.map((i) => i.section)).toEqual([1, 2, 1]);
  });
});
