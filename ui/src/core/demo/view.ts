// What the demo host shows: the snapshot, the arrangement view and the waveform.
import type { ArrangementItem, ArrangementView, LiveStatus, Snapshot, SongMap, Waveform } from '../types';
import { fold } from '../../lib/fold';
import { DEMO_SONGS } from './data';
import type { DemoState } from './state';
import { isLoopRow, songByName } from './state';

const RATE = 44100;

export function shownRowName(name: string): string {
  return isLoopRow(name) ? `⟳ ${name.slice(6)}` : name;
}

/** The map as the snapshot shows it: with the row's own arrangement last and active.  */
export function shownMap(s: DemoState): SongMap {
  const map = structuredClone(s.map);
  const own = s.current !== null ? s.own[s.current] : null;
  if (own) {
    map.arrangements.push({ name: 'Neste setlist', items: structuredClone(own.items) });
    map.active = map.arrangements.length - 1;
  }
  return map;
}

interface Passage {
  item: ArrangementItem;
  index: number;
  start: number;
  pass: number;
  length: number;
}

function barSeconds(map: SongMap): number {
  const g = map.grid!;
  return (60 / g.bpm) * g.beats_per_bar;
}

/** The items of the active arrangement laid out on the played timeline.  */
function passages(map: SongMap): Passage[] {
  const arr = map.arrangements[map.active];
  if (!arr || !map.grid) return [];
  const L = barSeconds(map);
  const out: Passage[] = [];
  let at = 0;
  arr.items.forEach((item, index) => {
    const sec = map.sections.find((x) => x.id === item.section);
    if (!sec) return;
    const pass = (item.bars ?? sec.bars) * L;
    const length = pass * (item.hold ? 1 : item.repeat);
    out.push({ item, index, start: at, pass, length });
    at += length;
  });
  return out;
}

function liveStatus(s: DemoState, map: SongMap): LiveStatus | null {
  const ps = passages(map);
  if (ps.length === 0) return null;
  const L = barSeconds(map);
  let i = ps.findIndex((p) => s.position >= p.start && s.position < p.start + p.length);
  if (i < 0) i = ps.length - 1;
  const p = ps[i];
  const sec = map.sections.find((x) => x.id === p.item.section)!;
  const within = Math.max(0, s.position - p.start) % p.pass;
  const nextSec = i + 1 < ps.length ? map.sections.find((x) => x.id === ps[i + 1].item.section) : undefined;
  if (s.queued !== null && s.queuedAt !== null && s.queuedAt !== sec.id) {
    s.queued = null;
    s.queuedAt = null;
  }
  const queuedSec = s.queued !== null ? map.sections.find((x) => x.id === s.queued) : undefined;
  return {
    section: sec.id,
    section_name: sec.name,
    bar: Math.min(sec.bars, Math.floor(within / L) + 1),
    bars: sec.bars,
    next_section: nextSec?.id ?? null,
    next_section_name: nextSec?.name ?? null,
    looping: p.item.hold,
    dynamic_guide: map.cues.pt.length > 0,
    swap_pending: false,
    file_frame: Math.round(s.position * RATE),
    queued_section: s.queued,
    queued_name: queuedSec?.name ?? (s.queued !== null ? null : null),
    change_beats_left: s.queued !== null ? (p.pass - within) / (60 / map.grid!.bpm) : null,
  };
}

/** The section the position lies in, by the active arrangement of `map`.  */
export function sectionAt(s: DemoState, map: SongMap): number | null {
  const ps = passages(map);
  if (ps.length === 0) return null;
  const p = ps.find((x) => s.position >= x.start && s.position < x.start + x.length) ?? ps[ps.length - 1];
  return p.item.section;
}

function sampleLyrics(name: string): string {
  const n = fold(name);
  if (n.startsWith('verso')) return 'Primeira linha do verso\nSegunda linha do verso';
  if (n.startsWith('refr')) return 'Linha do refrão\nOutra linha do refrão';
  if (n.startsWith('ponte')) return 'Linha da ponte';
  return '';
}

export function arrangementView(s: DemoState): ArrangementView | null {
  if (s.current === null) return null;
  const map = shownMap(s);
  const arranged = map.grid !== null && map.sections.length > 0;
  const own = s.own[s.current] !== null;
  return {
    map,
    arranged,
    status: arranged && s.state !== 'stopped' ? liveStatus(s, map) : null,
    has_click: true,
    has_guide_pt: true,
    has_guide_en: true,
    has_chart: false,
    sample_rate: RATE,
    file_frames: Math.round(s.duration * RATE),
    listening: false,
    listen_stage: null,
    setlist: {
      name: s.setlistName,
      row: s.current,
      own,
      invalid: false,
      models: map.arrangements.length - (own ? 1 : 0),
      saved: s.saved.includes(s.setlistName),
    },
    lyrics: map.sections.map((sec) => {
      const custom = s.lyrics.get(sec.id);
      return { section: sec.id, text: custom ?? sampleLyrics(sec.name), custom: custom !== undefined };
    }),
  };
}

function meterDb(playing: boolean, t: number, k: number): number {
  return playing ? 20 * Math.log10(Math.max(0.001, 0.5 + 0.3 * Math.sin(t * (2 + k)))) : -120;
}

export function demoSnapshot(s: DemoState, nowMs: number): Snapshot {
  const t = nowMs / 1000;
  const playing = s.state === 'playing';
  const two = s.running && (s.config.engine as { mode?: string } | null)?.mode === 'TwoInterfaces';
  const soloVs = s.tracks.some((x) => x.solo && x.kind === 'Vs');
  const tracks = s.tracks.map((x, i) => {
    const audible = !x.mute && (!soloVs || x.solo || x.kind !== 'Vs');
    let peak = -120;
    if (playing && audible) {
      const v = 0.35 + 0.35 * Math.sin(t * (1.3 + 0.37 * i) + i) * Math.sin(0.7 * t + 2 * i);
      peak = 20 * Math.log10(Math.max(0.001, v * x.volume));
    }
    return { ...x, peak_db: peak };
  });
  const streams = s.running
    ? [
        { backend: 'Asio' as const, device: 'JACK (default)', sample_rate: RATE, channels: 2, format: 'F32', buffer_frames: 256, notes: [], device_rate: RATE, conversion_ms: 0 },
        ...(two
          ? [{ backend: 'WasapiExclusive' as const, device: 'UA-25, USB Audio', sample_rate: RATE, channels: 2, format: '24 bits em container de 32', buffer_frames: 1312, notes: ['periodo padrao 10.0 ms, minimo 3.0 ms'], device_rate: RATE, conversion_ms: 0 }]
          : []),
      ]
    : [];
  const meters = s.running
    ? [
        { name: 'JACK (default)', channels_db: [meterDb(playing, t, 0), meterDb(playing, t, 1)] },
        ...(two ? [{ name: 'UA-25, USB Audio', channels_db: [meterDb(playing, t, 2), meterDb(playing, t, 3)] }] : []),
      ]
    : [];
  const cur = s.current;
  return {
    groups: cur === null ? [] : structuredClone(s.groups),
    engine: {
      running: s.running,
      streams,
      warnings: [],
      health: s.running
        ? { devices: [], track_underruns: 0, slave_correction_ppm: two ? 87.3 : null, slave_underruns: two ? 0 : null, any_lost: false }
        : null,
      error: s.running ? null : 'Motor parado (demonstração).',
    },
    transport: { state: s.state, position_s: s.position, duration_s: s.duration, finished: false },
    library: {
      root: s.config.root,
      songs: DEMO_SONGS.map((x) => ({
        name: x.name,
        tracks: x.tracks,
        has_click: true,
        has_guide_pt: x.tracks > 4,
        has_guide_en: x.tracks > 5,
        warnings: x.tracks <= 4 ? ['esta musica nao tem faixa de guia em portugues'] : [],
      })),
      warnings: [],
      empty_folders: [],
      error: null,
    },
    setlist: {
      name: s.setlistName,
      rows: s.rows.map((name, i) => {
        const inLibrary = songByName(name) !== undefined;
        return {
          name: shownRowName(name),
          missing: !inLibrary && !isLoopRow(name),
          own_arrangement: s.own[i] !== null,
          count_in: inLibrary ? !s.countInOff.has(name) : null,
          transpose: s.transpose.get(name) ?? 0,
          speed: s.speed.get(name) ?? 1,
          bpm: 96,
          transpose_pending: false,
          is_loop: isLoopRow(name),
          click_sub: s.clickSub.get(name) ?? 1,
        };
      }),
      current: cur,
      next_preloaded: cur !== null && cur + 1 < s.rows.length,
      saved: [...s.saved],
    },
    song_name: cur === null ? null : shownRowName(s.rows[cur]),
    tracks,
    meters,
    vs_master: s.vsMaster,
    language: s.config.language,
    auto_advance: s.autoAdvance,
    locked: s.locked,
    config: structuredClone(s.config),
    arrangement: arrangementView(s),
    stems: null,
    loops: {
      dir: `${s.config.root ?? ''}\\LOOPS`,
      items: s.loops.map((l) => ({ ...l })),
      playing: s.loopPlaying,
    },
    messages: [...s.messages],
  };
}

export function demoWaveform(s: DemoState, bins: number): Waveform | null {
  if (s.duration <= 0) return null;
  if (!s.map.grid) throw new Error('esta musica nao tem grade de tempo');
  const marks = passages(s.map).map((p) => {
    const sec = s.map.sections.find((x) => x.id === p.item.section)!;
    return { at_s: p.start, section: sec.id, name: sec.name };
  });
  const level = (at: number) => {
    let name = '';
    for (const m of marks) if (m.at_s <= at) name = m.name;
    if (name.startsWith('Refr')) return 0.95;
    if (name === 'Intro') return 0.35;
    if (name === 'Ponte') return 0.6;
    return 0.55;
  };
  const peaks: number[] = [];
  for (let n = 0; n < bins; n++) {
    peaks.push(Math.min(1, level((n / bins) * s.duration) * (0.75 + 0.25 * Math.abs(Math.sin(0.9 * n) * Math.cos(0.37 * n)))));
  }
  return { peaks, marks };
}
