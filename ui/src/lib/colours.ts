// The colour vocabulary of sections and tracks.
import type { CSSProperties } from 'react';
import type { TrackRole } from '../core/types';
import { fold } from './fold';

const SECTION_RULES: [(n: string) => boolean, string][] = [
  [(n) => n.startsWith('pre'), '#ffd24d'],
  [(n) => /refr|chorus|coro/.test(n), '#ff9f5a'],
  [(n) => /verso|verse/.test(n), '#5ab0ff'],
  [(n) => /ponte|bridge/.test(n), '#c58bff'],
  [(n) => /intro|inicio/.test(n), '#7ddc6b'],
  [(n) => /final|outro|fim/.test(n), '#ff6b6b'],
  [(n) => /instrumental|solo|interl/.test(n), '#6fe0cf'],
  [(n) => n.includes('tag'), '#ff7fc2'],
];

/** The colour of a section, chosen from its folded name; the first rule that matches wins.  */
export function sectionColour(name: string): string {
  const n = fold(name);
  for (const [test, colour] of SECTION_RULES) if (test(n)) return colour;
  return '#b5bac4';
}

/** The style that gives an element its section's colour as --sc (a grey for no section).  */
export const scStyle = (name: string | null): CSSProperties => ({ '--sc': name === null ? '#6c7380' : sectionColour(name) }) as CSSProperties;

export const VS_CYCLE = [
  '#ff6b6b', '#c58bff', '#7ddc6b', '#ffd24d', '#ff9f5a',
  '#5ab0ff', '#ff7fc2', '#6fe0cf', '#b5c7ff', '#f0a35e',
] as const;

export const KIND_COLOURS = {
  click: '#f5a524',
  guidePt: '#38b6ff',
  guideEn: '#46d6c0',
  group: '#f0b35a',
  vsMaster: '#e8ecf3',
  output: '#8a95a8',
} as const;

/** The colour of a track: fixed for the click and the guides; backing tracks take the cycle
    by their position among the backing tracks (vsIndex counts from 0).  */
export function trackColour(kind: TrackRole, vsIndex: number): string {
  if (kind === 'Click') return KIND_COLOURS.click;
  if (typeof kind === 'object') return kind.Guide === 'Pt' ? KIND_COLOURS.guidePt : KIND_COLOURS.guideEn;
  return VS_CYCLE[((vsIndex % VS_CYCLE.length) + VS_CYCLE.length) % VS_CYCLE.length];
}
