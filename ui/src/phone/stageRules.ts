// What the phone layout shows, worked out from the snapshot: which screen, the song bar's
// light and lines, the transport buttons, the position display, the timeline and the now card.
import type { ArrangementView, LiveStatus, Snapshot } from '../core/types';
import { barAtFrame, formatTime, frameAtBar, meterLabel, shownBpm } from '../lib/convert';

export type PhoneScreen = 'keypad' | 'wait' | 'work';

export function phoneScreen(o: { phone: boolean; hasCode: boolean; badKey: boolean; hasSnap: boolean }): PhoneScreen {
  if (o.phone && (!o.hasCode || o.badKey)) return 'keypad';
  if (!o.hasSnap) return 'wait';
  return 'work';
}

export const KEYPAD_TEXT = {
  locked: 'Muitas tentativas erradas. Espere 1 minuto e digite de novo.',
  refused: 'Código errado. Confira no computador, em Setup › Controle pelo celular.',
  ask: 'Digite o código que aparece no computador, em Setup › Controle pelo celular.',
} as const;

/** The keypad's message: the lock-out first, then a refused stored code, else the request.  */
export function keypadMessage(locked: boolean, badKey: boolean, hasCode: boolean): { text: string; bad: boolean } {
  if (locked) return { text: KEYPAD_TEXT.locked, bad: false };
  if (badKey && hasCode) return { text: KEYPAD_TEXT.refused, bad: true };
  return { text: KEYPAD_TEXT.ask, bad: false };
}

/** A digit typed on the keypad: at most the first six are kept.  */
export function pushDigit(typed: string, digit: string): string {
  return (typed + digit).slice(0, 6);
}

export function liveStatus(snap: Snapshot): LiveStatus | null {
  const st = snap.arrangement?.status ?? null;
  return st && snap.transport.state !== 'stopped' ? st : null;
}

function engineTrouble(snap: Snapshot): boolean {
  return !snap.engine.running || snap.engine.health?.any_lost === true;
}

/** The classes of the status light.  */
export function ledClasses(snap: Snapshot, offline: boolean): string {
  const tone = offline ? 'bad' : engineTrouble(snap) ? 'warn' : 'ok';
  const live = snap.transport.state === 'playing' && !offline ? ' live' : '';
  return `rx-led ${tone}${live}`;
}

/** The song bar's second line; `bad` lines are drawn red and announced.  */
export function songBarNext(snap: Snapshot, offline: boolean): { text: string; bad: boolean } {
  if (offline) return { text: 'Sem conexão com o computador', bad: true };
  if (engineTrouble(snap)) return { text: 'Áudio com problema no computador', bad: true };
  const { current, rows } = snap.setlist;
  if (current === null || current === undefined) return { text: 'Escolha uma música no setlist', bad: false };
  const next = rows[current + 1];
  const tail = next ? `. Próxima: ${next.name}` : '. É a última';
  return { text: `${current + 1} de ${rows.length} no setlist${tail}`, bad: false };
}

export interface TransportButtons {
  prev: boolean;
  stop: boolean;
  play: boolean;
  next: boolean;
  playing: boolean;
}

/** Which transport buttons are disabled (true = disabled). The desktop lock does not apply.  */
export function transportDisabled(snap: Snapshot): TransportButtons {
  const noSong = snap.song_name === null;
  const cur = snap.setlist.current;
  return {
    prev: noSong || cur === 0,
    stop: noSong || snap.transport.state === 'stopped',
    play: noSong || !snap.engine.running,
    next: noSong || cur === null || cur === undefined || cur >= snap.setlist.rows.length - 1,
    playing: snap.transport.state === 'playing',
  };
}

export interface LcdView {
  bar: number | null;
  beat: number | null;
  clock: string;
  remaining: string;
  bpm: string | null;
  metre: string | null;
}

/** The position display: bar and beat with a grid, else the clock; the meta line.  */
export function lcdView(snap: Snapshot): LcdView {
  const pos = snap.transport.position_s;
  const dur = snap.transport.duration_s;
  const grid = snap.arrangement?.map.grid ?? null;
  const out: LcdView = {
    bar: null,
    beat: null,
    clock: formatTime(pos),
    remaining: `\u2212${formatTime(Math.max(0, dur - pos))}`,
    bpm: null,
    metre: null,
  };
  if (grid && grid.bpm > 0) {
    const p = Math.max(0, barAtFrame(grid, pos * grid.sample_rate));
    const whole = Math.floor(p);
    out.bar = whole + 1;
    out.beat = Math.floor((p - whole) * grid.beats_per_bar) + 1;
    out.bpm = `${Math.round(shownBpm(grid.bpm, grid.beats_per_bar))}\u00a0BPM`;
    out.metre = meterLabel(grid.beats_per_bar);
  }
  return out;
}

export interface TimelineBlock {
  name: string;
  start: number;
  length: number;
}

/** The timeline's blocks: the active arrangement's items when the song is arranged, else one
    per section; in seconds when the grid has a tempo, else in bars.  */
export function timelineBlocks(arr: ArrangementView | null): { blocks: TimelineBlock[]; timed: boolean } {
  if (!arr || arr.map.sections.length === 0) return { blocks: [], timed: false };
  const grid = arr.map.grid;
  const timed = !!grid && grid.bpm > 0;
  const time = (b: number) => (timed && grid ? frameAtBar(grid, b) / grid.sample_rate : b);
  const sorted = [...arr.map.sections].sort((a, b) => a.start_bar - b.start_bar);
  const active = arr.map.arrangements[arr.map.active];
  const blocks: TimelineBlock[] = [];
  if (arr.arranged && active && active.items.length > 0) {
    let start = time(sorted[0].start_bar);
    for (const item of active.items) {
      const sec = sorted.find((s) => s.id === item.section);
      if (!sec) continue;
      const bars = Math.max(1, item.bars ?? sec.bars);
      const length = time(sec.start_bar + bars) - time(sec.start_bar);
      for (let i = 0; i < Math.max(1, item.repeat); i++) {
        blocks.push({ name: sec.name, start, length });
        start += length;
      }
    }
  } else {
    for (const s of sorted) {
      const start = time(s.start_bar);
      blocks.push({ name: s.name, start, length: time(s.start_bar + Math.max(1, s.bars)) - start });
    }
  }
  return { blocks, timed };
}

export interface DrawnBlock extends TimelineBlock {
  left: number;
  width: number;
  fill: number;
}

export interface TimelineView {
  length: number;
  scale: number;
  head: number;
  blocks: DrawnBlock[];
  plainFill: number | null;
  endLabel: string;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

/** Places the blocks and the play head for a shown position (all percentages of the width).  */
export function timelineView(blocks: TimelineBlock[], timed: boolean, duration: number, shown: number): TimelineView {
  const last = blocks[blocks.length - 1];
  const d = last ? last.start + last.length : 0;
  const length = timed ? Math.max(duration, d) : d;
  const scale = timed ? length : duration;
  const head = duration > 0 && scale > 0 ? Math.min(100, (shown / scale) * 100) : 0;
  const drawn: DrawnBlock[] =
    length > 0
      ? blocks.map((b) => {
          const left = (b.start / length) * 100;
          const width = (b.length / length) * 100;
          return { ...b, left, width, fill: width > 0 ? clamp01((head - left) / width) : 0 };
        })
      : [];
  return {
    length,
    scale,
    head,
    blocks: drawn,
    plainFill: length > 0 ? null : head / 100,
    endLabel: formatTime(timed ? length : duration),
  };
}

/** The song position under a pointer at `fraction` of the bar's width.  */
export function positionAt(fraction: number, scale: number, duration: number): number {
  return Math.min(duration, clamp01(fraction) * scale);
}

export interface PendingSeek {
  target: number;
  deadline: number;
}

export function clampSeek(target: number, duration: number): number {
  return Math.min(Math.max(0, target), Math.max(0, duration));
}

/** Whether a pending seek still stands: until the reported position comes within 1.5 s of the
    target or its deadline passes.  */
export function pendingHolds(p: PendingSeek | null, reported: number, now: number): boolean {
  return p !== null && now < p.deadline && Math.abs(reported - p.target) > 1.5;
}

/** The now card's bar cells: '' dark, 'on' passed, 'cur' the bar being played.  */
export function barCells(bar: number, bars: number): ('' | 'on' | 'cur')[] {
  const n = Math.max(0, Math.min(bars, 32));
  const lit = Math.round((bar / Math.max(1, bars)) * n);
  return Array.from({ length: n }, (_, i) => (i < lit ? (i === lit - 1 ? 'cur' : 'on') : ''));
}
