// The mixer's pure rules: fader law, knob values, meter ballistics, readouts, strip order and
// colours, output channel labels and the group suggestion by file names.
import type { GroupCfg, Snapshot, TrackRole, TrackView } from '../core/types';
import { dbFromGain } from '../lib/convert';
import { fold } from '../lib/fold';
import { KIND_COLOURS, VS_CYCLE } from '../lib/colours';

const LAW: [number, number][] = [
  [-60, 0],
  [-40, 0.1],
  [-20, 0.3],
  [-10, 0.5],
  [0, 0.75],
  [6, 1],
];

export const FADER_MIN = -60;
export const FADER_MAX = 6;
export const SCALE_MARKS = [6, 0, -10, -20, -40, -60] as const;

/** Rail position (0 bottom .. 1 top) of a dB value.  */
export function faderPos(db: number): number {
  if (!Number.isFinite(db) || db <= FADER_MIN) return 0;
  if (db >= FADER_MAX) return 1;
  for (let i = 1; i < LAW.length; i++) {
    const [d1, p1] = LAW[i];
    if (db <= d1) {
      const [d0, p0] = LAW[i - 1];
      return p0 + ((db - d0) / (d1 - d0)) * (p1 - p0);
    }
  }
  return 1;
}

/** The dB value of a rail position, clamped to 0..1 first.  */
export function dbAtPos(pos: number): number {
  const p = Math.min(1, Math.max(0, Number.isFinite(pos) ? pos : 0));
  if (p >= 1) return FADER_MAX;
  for (let i = 1; i < LAW.length; i++) {
    const [d1, p1] = LAW[i];
    if (p <= p1) {
      const [d0, p0] = LAW[i - 1];
      return d0 + ((p - p0) / (p1 - p0)) * (d1 - d0);
    }
  }
  return FADER_MAX;
}

const round1 = (x: number) => Math.round(x * 10) / 10;
const round2 = (x: number) => Math.round(x * 100) / 100;

/** The value a pointer at `pos` on the rail gives: the bottom snaps to off.  */
export function faderPointerDb(pos: number): number {
  const db = dbAtPos(pos);
  return db < -58.5 ? FADER_MIN : round1(db);
}

/** The value a key gives from `db`, or null when the key is not the fader's.  */
export function faderKeyDb(db: number, key: string, shift: boolean): number | null {
  const step = shift ? 3 : 0.5;
  if (key === 'Home') return 0;
  if (key === 'ArrowUp' || key === 'ArrowRight') return round1(Math.min(FADER_MAX, db + step));
  if (key === 'ArrowDown' || key === 'ArrowLeft') return round1(Math.max(FADER_MIN, db - step));
  return null;
}

/** A fader's shown value for a linear gain: -60..+6, -60 for silence.  */
export function faderDbFromGain(gain: number): number {
  const db = dbFromGain(gain);
  if (!Number.isFinite(db)) return FADER_MIN;
  return Math.min(FADER_MAX, Math.max(FADER_MIN, db));
}

/** The readout under a fader.  */
export function dbReadout(db: number): string {
  if (!Number.isFinite(db) || db <= -59.5) return '\u2212\u221e';
  const s = db.toFixed(1);
  return db > 0 && s !== '0.0' ? `+${s}` : s === '-0.0' ? '0.0' : s;
}

// ---- Pan knob ------------------------------------------------------------------------------------

const clampPan = (v: number) => Math.min(1, Math.max(-1, v));

export function knobAngle(v: number): number {
  return -225 + (v + 1) * 135;
}

export function knobText(v: number, disabled: boolean): string {
  if (disabled) return '—';
  const m = Math.abs(v);
  if (m < 0.01) return 'C';
  return `${v < 0 ? 'L' : 'R'}${Math.round(m * 100)}`;
}

/** The value of a drag from `start` that moved `dy` pixels up.  */
export function knobDragValue(start: number, dy: number): number {
  const v = clampPan(round2(start + dy / 80));
  return Math.abs(v) < 0.04 ? 0 : v;
}

export function knobKeyValue(v: number, key: string): number | null {
  if (key === 'Home') return 0;
  if (key === 'ArrowUp' || key === 'ArrowRight') return clampPan(round2(v + 0.05));
  if (key === 'ArrowDown' || key === 'ArrowLeft') return clampPan(round2(v - 0.05));
  return null;
}

// ---- Strip meter ---------------------------------------------------------------------------------

export interface MeterState {
  shown: number;
  peak: number;
  peakAt: number;
}

export const METER_START: MeterState = { shown: -120, peak: -120, peakAt: 0 };

/** One drawing of a strip meter at time `now` (ms) with level `db`.  */
export function meterStep(prev: MeterState, db: number, now: number): MeterState {
  const shown = Math.max(db, prev.shown - 4);
  if (db >= prev.peak || now - prev.peakAt > 1500) return { shown, peak: Math.max(db, shown - 6), peakAt: now };
  return { shown, peak: prev.peak, peakAt: prev.peakAt };
}

/** The share of a meter's height a level fills (-60..+6 dBFS).  */
export function meterFill(db: number): number {
  return Math.min(1, Math.max(0, (db + 60) / 66));
}

// ---- Strips --------------------------------------------------------------------------------------

/** Structural equality of the snapshot's plain data (numbers, texts, arrays, objects).  */
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => sameData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/** Whether a track's strip looks the same for `b` as for `a`: the level is the meter's.  */
export function sameStripTrack(a: TrackView, b: TrackView): boolean {
  const ka = Object.keys(a) as (keyof TrackView)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => k === 'peak_db' || sameData(a[k], b[k]));
}

function kindRank(k: TrackRole): number {
  if (k === 'Click') return 0;
  if (k === 'Vs') return 3;
  return k.Guide === 'Pt' ? 1 : 2;
}

/** Tracks in display order with their colours: Click, Guide Pt, Guide En, then Vs.  */
export function stripOrder(tracks: TrackView[]): { track: TrackView; colour: string }[] {
  const sorted = tracks.map((t, i) => ({ t, i })).sort((a, b) => kindRank(a.t.kind) - kindRank(b.t.kind) || a.i - b.i);
  let vs = 0;
  return sorted.map(({ t }) => {
    let colour: string;
    if (t.kind === 'Click') colour = KIND_COLOURS.click;
    else if (t.kind === 'Vs') colour = VS_CYCLE[vs++ % VS_CYCLE.length];
    else colour = t.kind.Guide === 'Pt' ? KIND_COLOURS.guidePt : KIND_COLOURS.guideEn;
    return { track: t, colour };
  });
}

export function plainName(file: string): string {
  return file.replace(/\.(wav|mp3)$/i, '');
}

export function groupOf(groups: GroupCfg[], file: string): GroupCfg | null {
  return groups.find((g) => g.files.includes(file)) ?? null;
}

const SOURCE_NAMES: Record<string, string> = { Click: 'Clique', Guide: 'Guia', VsL: 'VS E', VsR: 'VS D', VsMono: 'VS' };

interface Route {
  source?: unknown;
  device?: unknown;
  channel?: unknown;
}

/** The channel labels of output device `dev` with `count` meters.  */
export function outputLabels(snap: Pick<Snapshot, 'config' | 'engine'>, dev: number, count: number): string[] {
  const engine = (snap.config?.engine ?? null) as Record<string, unknown> | null;
  const mode = engine && typeof engine.mode === 'string' ? engine.mode : 'SingleInterface';
  let fixed: string[] = [];
  if (mode === 'Monitor') fixed = dev === 0 ? ['E', 'D'] : [];
  else if (mode === 'TwoInterfaces') fixed = dev === 0 ? ['Clique', 'Guia'] : dev === 1 ? ['VS E', 'VS D'] : [];
  else if (mode === 'Multichannel') {
    if (dev === 0) {
      const routing = engine?.routing as { routes?: Route[] } | undefined;
      const routes = Array.isArray(routing?.routes) ? routing.routes : [];
      const chans = snap.engine?.streams?.[0]?.channels ?? 4;
      for (let c = 0; c < chans; c++) {
        const names = routes
          .filter((r) => (r.device ?? 0) === 0 && r.channel === c && typeof r.source === 'string')
          .map((r) => SOURCE_NAMES[r.source as string] ?? String(r.source));
        fixed.push(names.length ? names.join('+') : `S${c + 1}`);
      }
    }
  } else fixed = dev === 0 ? ['Clq+Guia', 'VS'] : [];
  return Array.from({ length: count }, (_, c) => fixed[c] ?? `S${c + 1}`);
}

// ---- Groups --------------------------------------------------------------------------------------

const FAMILIES: [string, RegExp][] = [
  ['Bateria', /bat|drum|kick|bumbo|caixa|snare|hat|tom|prato|cymbal|perc|overhead|room|loop/],
  ['Baixo', /baixo|bass|sub/],
  ['Guitarras', /guit|gtr|gt(?![a-z0-9_])|violao|acoust|acustic/],
  ['Teclados', /tecl|key|piano|synth|sint|pad|organ|orgao|rhodes|string|cord/],
  ['Vozes', /voz|vox|vocal|back|bv|coro|choir|lead/],
];

export const NO_SUGGESTION = 'não achei nomes parecidos para agrupar: monte os grupos à mão';

/** Groups made from the file names, or null when no family reaches two files.  */
export function suggestGroups(files: string[]): GroupCfg[] | null {
  const left = [...files];
  const out: GroupCfg[] = [];
  for (const [name, re] of FAMILIES) {
    const hit = left.filter((f) => re.test(fold(plainName(f))));
    if (hit.length < 2) continue;
    out.push({ name, files: hit, volume: 1, mute: false });
    for (const f of hit) left.splice(left.indexOf(f), 1);
  }
  return out.length ? out : null;
}

/** The groups "Salvar grupos" sends: a group with no files and a blank name is left out.  */
export function groupsToSave(groups: GroupCfg[]): GroupCfg[] {
  return groups.filter((g) => g.files.length > 0 || g.name.trim() !== '');
}

/** Marks `file` in group `gi`: it leaves every other group.  */
export function checkFile(groups: GroupCfg[], gi: number, file: string, on: boolean): GroupCfg[] {
  return groups.map((g, i) => {
    if (i === gi) return { ...g, files: on ? (g.files.includes(file) ? g.files : [...g.files, file]) : g.files.filter((f) => f !== file) };
    return on ? { ...g, files: g.files.filter((f) => f !== file) } : g;
  });
}
