// Pure rules of the Arranjo screen: the usable grid, the timeline's length, marking,
// splitting and deleting sections, arrangement item edits and cue lists from detected speech.
import type { Arrangement, ArrangementItem, BeatGrid, CueClip, Section, SongMap } from '../core/types';
import { barAtFrame, meterLabel, shownBpm } from '../lib/convert';

export const clone = <T>(x: T): T => (x === undefined ? x : (JSON.parse(JSON.stringify(x)) as T));

/** A tempo the grid can hold: finite and above zero.  */
export function validTempo(bpm: unknown): bpm is number {
  return typeof bpm === 'number' && Number.isFinite(bpm) && bpm > 0;
}

/** The grid, or null when it cannot place bars (no grid, or a tempo that is not usable).  */
export function usableGrid(map: SongMap | null | undefined): BeatGrid | null {
  const g = map?.grid;
  if (!g) return null;
  const hasBars = Array.isArray(g.bars) && g.bars.length >= 2;
  if (!hasBars && (!validTempo(g.bpm) || !(g.beats_per_bar > 0) || !(g.sample_rate > 0))) return null;
  return g;
}

export function newGrid(sampleRate: number): BeatGrid {
  return { bpm: 100, beats_per_bar: 4, first_beat: 0, sample_rate: sampleRate };
}

export function gridLabel(g: BeatGrid): string {
  return `${shownBpm(g.bpm, g.beats_per_bar).toFixed(1)} bpm · ${meterLabel(g.beats_per_bar)}`;
}

export function timelineBars(g: BeatGrid, fileFrames: number, sections: Section[]): number {
  let t = Math.max(1, Math.ceil(barAtFrame(g, fileFrames)));
  for (const s of sections) t = Math.max(t, s.start_bar + s.bars);
  return Number.isFinite(t) ? t : 1;
}

export const nextId = (sections: Section[]) => sections.reduce((m, s) => Math.max(m, s.id), 0) + 1;
const byStart = (a: Section, b: Section) => a.start_bar - b.start_bar;

export type MarkResult = { kind: 'exists'; index: number; bar: number; name: string } | { kind: 'marked'; map: SongMap; bar: number };

/** Marks a section at the nearest whole bar of `bar` (a fractional bar position); `endBar` is
    the last whole bar of the song.  */
export function markSection(map: SongMap, bar: number, endBar: number): MarkResult {
  const m = Math.max(0, Math.round(bar));
  const E = Math.max(1, endBar);
  const at = map.sections.findIndex((s) => s.start_bar === m);
  if (at >= 0) return { kind: 'exists', index: at, bar: m + 1, name: map.sections[at].name };
  const out = clone(map);
  const secs = out.sections;
  const r = nextId(secs);
  const inside = secs.find((s) => s.start_bar < m && m < s.start_bar + s.bars);
  if (inside) {
    const end = inside.start_bar + inside.bars;
    inside.bars = m - inside.start_bar;
    secs.push({ id: r, name: `Seção ${r}`, start_bar: m, bars: end - m });
  } else {
    if (secs.length === 0 && m > 0) secs.push({ id: r + 1, name: 'Início', start_bar: 0, bars: m });
    const later = secs.filter((s) => s.start_bar > m).map((s) => s.start_bar);
    const N = later.length ? Math.min(...later) : E;
    secs.push({ id: r, name: `Seção ${r}`, start_bar: m, bars: Math.max(1, N - m) });
  }
  secs.sort(byStart);
  return { kind: 'marked', map: out, bar: m + 1 };
}

export function splitSection(map: SongMap, index: number): SongMap {
  const out = clone(map);
  const s = out.sections[index];
  if (!s || s.bars < 2) return out;
  const h = Math.floor(s.bars / 2);
  const id = nextId(out.sections);
  out.sections.push({ id, name: `${s.name} (2)`, start_bar: s.start_bar + h, bars: s.bars - h });
  s.bars = h;
  out.sections.sort(byStart);
  return out;
}

export function deleteSection(map: SongMap, index: number): SongMap {
  const out = clone(map);
  const s = out.sections[index];
  if (!s) return out;
  out.sections.splice(index, 1);
  for (const a of out.arrangements) a.items = a.items.filter((it) => it.section !== s.id);
  if (out.cues) {
    out.cues.pt = (out.cues.pt ?? []).filter((c) => c.section !== s.id);
    out.cues.en = (out.cues.en ?? []).filter((c) => c.section !== s.id);
  }
  return out;
}

// ---- Arrangement items --------------------------------------------------------------------------

export type ItemsChange = (items: ArrangementItem[]) => ArrangementItem[];

/** Applies `change` to the items of the map's arrangement at `active`.  */
export function changeActive(map: SongMap, change: ItemsChange): SongMap {
  const out = clone(map);
  const a = out.arrangements?.[out.active];
  if (a) a.items = change(a.items);
  return out;
}

export function activeArrangement(map: SongMap): Arrangement | null {
  return map.arrangements?.[map.active] ?? null;
}

export const setItem = (i: number, patch: Partial<ArrangementItem>): ItemsChange => (items) =>
  items.map((it, j) => (j === i ? { ...it, ...patch } : it));
export const duplicateItem = (i: number): ItemsChange => (items) =>
  items[i] ? [...items.slice(0, i + 1), { ...items[i], hold: false }, ...items.slice(i + 1)] : items;
export const removeItem = (i: number): ItemsChange => (items) => items.filter((_, j) => j !== i);
export const swapItems = (i: number, j: number): ItemsChange => (items) => {
  if (!items[i] || !items[j]) return items;
  const out = [...items];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
};
export const appendSection = (id: number): ItemsChange => (items) => [...items, { section: id, repeat: 1, bars: null, hold: false }];
export const toggleHold = (i: number): ItemsChange => (items) =>
  items.map((it, j) => (j !== i ? it : it.hold ? { ...it, hold: false } : { ...it, hold: true, repeat: 1 }));

// ---- Cues ---------------------------------------------------------------------------------------

export interface Segment {
  start: number;
  end: number;
  section: number | null;
}

/** The clip list a detection result gives: segments in order, one clip per chosen section.  */
export function cuesFromSegments(segments: Segment[], choices: (number | null)[]): CueClip[] {
  const taken = new Set<number>();
  const out: CueClip[] = [];
  segments.forEach((s, i) => {
    const sec = choices[i];
    if (sec === null || sec === undefined || taken.has(sec)) return;
    taken.add(sec);
    out.push({ section: sec, start: s.start, end: s.end });
  });
  return out;
}
