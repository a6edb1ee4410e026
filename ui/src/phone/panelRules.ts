// The rules of the phone panels: setlist row lines, the steppers' lines, mixer strips and
// the fader law, the loop filter and the loop-to-setlist choices.
import type { LoopItem, SetlistRowView, TrackView } from '../core/types';
import { trackColour as trackColourFor } from '../lib/colours';
import { dbFromGain, keyLabel, tempoLabel } from '../lib/convert';

const MINUS = '\u2212';

/** The small line under a setlist row's name, or null.  */
export function setlistRowLine(row: SetlistRowView, armed: boolean): { text: string; cls: string } | null {
  if (armed) return { text: 'Toque de novo para trocar. A música atual vai parar.', cls: 'ask' };
  if (row.missing) return { text: 'Arquivo não encontrado', cls: 'bad' };
  if (row.is_loop) return { text: 'Loop: repete até passar para a próxima', cls: '' };
  const speed = row.speed ?? 1;
  const parts: string[] = [];
  if (row.own_arrangement) parts.push('Arranjo próprio');
  if (row.transpose) parts.push(keyLabel(row.transpose));
  if (Math.abs(speed - 1) > 0.000001) parts.push(tempoLabel(speed, row.bpm));
  return parts.length ? { text: parts.join(', '), cls: '' } : null;
}

/** The key stepper's step: one semitone, none beyond an octave either way.  */
export function stepKey(v: number, d: 1 | -1): number | null {
  const n = v + d;
  return n < -12 || n > 12 ? null : n;
}

/** The stepper's sub-line: the applied value while a proposal stands, the preparation while
    the tracks are being prepared, else the resting line.  */
export function stepperSubLine(o: {
  proposal: boolean;
  appliedLabel: string;
  pending: boolean;
  percent: number | null;
  resting: string;
}): string {
  if (o.proposal) return `Agora: ${o.appliedLabel}`;
  if (o.pending) return o.percent === null ? 'Preparando…' : `Preparando ${Math.round(o.percent)}%`;
  return o.resting;
}

export interface StripInfo {
  track: TrackView;
  name: string;
  kindLine: string;
  colour: string;
  off: boolean;
}

function kindRank(t: TrackView): number {
  return t.kind === 'Click' ? 0 : t.kind === 'Vs' ? 2 : 1;
}

/** The mixer strips: click first, then guides, then backing tracks, each by index.  */
export function phoneStrips(tracks: TrackView[]): StripInfo[] {
  const sorted = [...tracks].sort((a, b) => kindRank(a) - kindRank(b) || a.index - b.index);
  let vs = 0;
  return sorted.map((t) => {
    if (t.kind === 'Click') return { track: t, name: 'Clique', kindLine: 'Clique', colour: trackColourFor(t.kind, 0), off: false };
    if (t.kind === 'Vs') {
      const colour = trackColourFor(t.kind, vs++);
      return { track: t, name: t.file.replace(/\.[^./\\]*$/, ''), kindLine: 'VS', colour, off: false };
    }
    const off = t.muted_by_language;
    return {
      track: t,
      name: t.kind.Guide === 'Pt' ? 'Português' : 'Inglês',
      kindLine: off ? 'Guia desligada' : 'Guia',
      colour: trackColourFor(t.kind, 0),
      off,
    };
  });
}

/** A linear gain as the fader's dB value: −60 for silence, within −60..+6.  */
export function faderDb(gain: number): number {
  const db = dbFromGain(gain);
  if (!Number.isFinite(db)) return -60;
  return Math.min(6, Math.max(-60, db));
}

/** The strip's value line.  */
export function stripDbText(db: number, off: boolean): string {
  if (off) return '—';
  if (db <= -59.5) return `${MINUS}∞`;
  const t = Math.abs(db).toFixed(1);
  if (t === '0.0') return '0.0';
  return db > 0 ? `+${t}` : `${MINUS}${t}`;
}

/** The master meter: the loudest backing track, never below −120.  */
export function masterPeak(tracks: TrackView[]): number {
  return tracks.filter((t) => t.kind === 'Vs').reduce((m, t) => Math.max(m, t.peak_db), -120);
}

// The phone's faders follow the console's law and keys.
export { faderPos, dbAtPos } from '../mixer/law';
export { faderPointerDb as dragDb, faderKeyDb as faderKey } from '../mixer/law';

/** The number of a tempo as the core writes it: decimal point, no trailing zeros.  */
function bpmNumber(bpm: number): string {
  return String(bpm);
}

/** Tempo text of a loop: "?" without a tempo, else the number with a decimal comma.  */
export function loopTempoText(bpm: number | null): string {
  return bpm === null || bpm === undefined ? '?' : bpmNumber(bpm).replace('.', ',');
}

/** Whether a loop passes the metre filter and the search text (name, or the start of its tempo).  */
export function loopMatches(item: LoopItem, search: string, metre: string): boolean {
  if (metre !== 'todos' && item.meter !== metre) return false;
  const q = search.trim().toLowerCase();
  if (!q) return true;
  if (item.name.toLowerCase().includes(q)) return true;
  return item.bpm !== null && item.bpm !== undefined && bpmNumber(item.bpm).startsWith(q);
}

/** The setlists a loop can go into: the loop panel's own choice, shared with the Loop tab.  */
export { setlistChoices as loopSetlistChoices } from '../loops/loopRules';
