// Conversions and labels: the only place where the core's units become what the user reads.
import type { Backend, BeatGrid, TrackRole } from '../core/types';

const MINUS = '\u2212';
export const SPEED_MIN = 0.8;
export const SPEED_MAX = 1.2;

export function dbFromGain(gain: number): number {
  return gain <= 0.000001 ? -Infinity : 20 * Math.log10(gain);
}

export function gainFromDb(db: number): number {
  return db <= -60 ? 0 : Math.pow(10, db / 20);
}

export function formatTime(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const m = Math.floor(s / 60);
  const rest = Math.floor(s - m * 60);
  return `${m}:${String(rest).padStart(2, '0')}`;
}

export function meterLabel(beatsPerBar: number): string {
  return beatsPerBar === 6 ? '6/8' : `${beatsPerBar}/4`;
}

export function shownBpm(bpm: number, beatsPerBar: number): number {
  return beatsPerBar === 6 ? bpm / 2 : bpm;
}

export function roleLabel(role: TrackRole): string {
  if (role === 'Click') return 'Clique';
  if (role === 'Vs') return 'VS';
  return role.Guide === 'Pt' ? 'Guia PT' : 'Guia EN';
}

export function roleKey(role: TrackRole): string {
  if (role === 'Click') return 'click';
  if (role === 'Vs') return 'vs';
  return role.Guide === 'Pt' ? 'guide-pt' : 'guide-en';
}

export function roleFromKey(key: string): TrackRole {
  if (key === 'click') return 'Click';
  if (key === 'guide-pt') return { Guide: 'Pt' };
  if (key === 'guide-en') return { Guide: 'En' };
  return 'Vs';
}

export function backendLabel(b: Backend, touch = false): string {
  if (b === 'Asio') return 'JACK';
  if (b === 'WasapiExclusive') return 'ALSA exclusivo';
  return touch ? 'Saída do aparelho' : 'ALSA compartilhado';
}

function barFrames(g: BeatGrid): number {
  return (60 / g.bpm) * g.beats_per_bar * g.sample_rate;
}

export function frameAtBar(g: BeatGrid, p: number): number {
  const bars = g.bars ?? [];
  if (bars.length < 2) return g.first_beat + p * barFrames(g);
  const last = bars.length - 1;
  const lastLen = bars[last] - bars[last - 1];
  const start = (i: number) => (i <= last ? bars[i] : bars[last] + (i - last) * lastLen);
  const i = Math.floor(p);
  if (i < 0) return bars[0] + p * (bars[1] - bars[0]);
  const a = start(i);
  return a + (p - i) * (start(i + 1) - a);
}

export function barAtFrame(g: BeatGrid, frame: number): number {
  const bars = g.bars ?? [];
  if (bars.length < 2) return (frame - g.first_beat) / barFrames(g);
  const last = bars.length - 1;
  if (frame < bars[0]) return (frame - bars[0]) / (bars[1] - bars[0]);
  if (frame >= bars[last]) return last + (frame - bars[last]) / (bars[last] - bars[last - 1]);
  let lo = 0;
  let hi = last;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (bars[mid] <= frame) lo = mid;
    else hi = mid;
  }
  return lo + (frame - bars[lo]) / (bars[lo + 1] - bars[lo]);
}

export function keyLabel(semitones: number | null | undefined): string {
  if (!semitones) return 'tom original';
  const t = Math.abs(semitones);
  const n = Math.floor(t / 2);
  const half = t % 2 === 1;
  const amount = n === 0 ? '½' : half ? `${n}½` : `${n}`;
  return `${semitones > 0 ? '+' : MINUS}${amount} ${t <= 2 ? 'tom' : 'tons'}`;
}

export function clampSpeed(f: number): number {
  const c = Math.min(SPEED_MAX, Math.max(SPEED_MIN, f));
  return Math.round(c * 10000) / 10000;
}

export function bpmText(bpm: number): string {
  const r = Math.round(bpm);
  return Math.abs(bpm - r) <= 0.05 ? String(r) : bpm.toFixed(1);
}

export function tempoLabel(f: number, bpm?: number | null): string {
  if (bpm) return `${bpmText(bpm * f)} BPM`;
  if (Math.abs(f - 1) < 0.000001) return 'andamento original';
  const n = Math.round((f - 1) * 100);
  return `${n >= 0 ? '+' : MINUS}${Math.abs(n)}%`;
}

export function stepTempo(f: number, bpm: number | null | undefined, d: 1 | -1): number | null {
  let next: number;
  if (bpm) {
    let x = bpm * f;
    if (Math.abs(x - Math.round(x)) <= 0.05) x = Math.round(x);
    const t = d > 0 ? Math.floor(x + 0.000001) + 1 : Math.ceil(x - 0.000001) - 1;
    next = t / bpm;
  } else {
    next = (Math.round(f * 100) + d) / 100;
  }
  if (next < 0.799999999 || next > 1.200000001) return null;
  return clampSpeed(next);
}

/** The next shown meter value: a rise shows at once, a fall sinks at most 4 dB per redraw.  */
export function meterFall(last: number, level: number): number {
  return Math.max(level, last - 4);
}

export function meterClass(shown: number): 'hot' | 'warm' | 'ok' {
  return shown > -3 ? 'hot' : shown > -12 ? 'warm' : 'ok';
}

export function meterTitle(shown: number): string {
  return shown > -119 ? `${shown.toFixed(1)} dBFS` : 'silêncio';
}
