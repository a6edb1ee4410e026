// The demo host's state and the steps many of its commands share.
import type { AppConfig, Arrangement, EngineSettings, GroupCfg, Lang, PlayState, SongMap, TrackView } from '../types';
import { DEMO_LOOPS, DEMO_SONGS, DEMO_TRACKS, demoConfig, demoMap } from './data';

export interface DemoState {
  config: AppConfig;
  running: boolean;
  setlistName: string;
  rows: string[];
  own: (Arrangement | null)[];
  saved: string[];
  current: number | null;
  tracks: TrackView[];
  state: PlayState;
  position: number;
  duration: number;
  autoAdvance: boolean;
  locked: boolean;
  vsMaster: number;
  messages: string[];
  countInOff: Set<string>;
  transpose: Map<string, number>;
  speed: Map<string, number>;
  clickSub: Map<string, number>;
  groups: GroupCfg[];
  lyrics: Map<number, string>;
  queued: number | null;
  queuedAt: number | null;
  loopPlaying: string | null;
  tone: { device: string; channel: number } | null;
  offsetMs: number;
  loops: { file: string; name: string; bpm: number; meter: string }[];
  map: SongMap;
  lastStep: number;
}

export function initialState(nowMs: number): DemoState {
  return {
    config: demoConfig(),
    running: true,
    setlistName: 'Culto de Domingo',
    rows: ['Grande é o Senhor', 'Santo Santo Santo', 'Ofertório (instrumental)', 'Aleluia', 'Tu és Soberano'],
    own: [null, null, null, null, null],
    saved: ['Culto de Domingo', 'Ensaio de quinta'],
    current: null,
    tracks: [],
    state: 'stopped',
    position: 0,
    duration: 0,
    autoAdvance: true,
    locked: false,
    vsMaster: 1,
    messages: ['Demonstração: nenhum áudio real está tocando.'],
    countInOff: new Set(),
    transpose: new Map(),
    speed: new Map(),
    clickSub: new Map(),
    groups: [],
    lyrics: new Map(),
    queued: null,
    queuedAt: null,
    loopPlaying: null,
    tone: null,
    offsetMs: 0,
    loops: DEMO_LOOPS.map((l) => ({ ...l })),
    map: demoMap(),
    lastStep: nowMs,
  };
}

export class DemoError extends Error {}

export const LOCKED = 'o mixer esta bloqueado: desbloqueie para alterar';
export const ENGINE_OFF = 'o motor de audio nao esta rodando (configure as interfaces no Setup)';
export const NO_SONG = 'nenhuma musica carregada';
export const NO_ROW = 'nenhuma musica do setlist esta aberta';

export function lockGuard(s: DemoState): void {
  if (s.locked) throw new DemoError(LOCKED);
}

export function engineGuard(s: DemoState): void {
  if (!s.running) throw new DemoError(ENGINE_OFF);
}

export const songByName = (name: string) => DEMO_SONGS.find((x) => x.name === name);
export const isLoopRow = (name: string) => name.startsWith('Loop: ');
export const notInLibrary = (name: string) => `'${name}' nao esta na biblioteca`;

function guideLang(t: TrackView): Lang | null {
  return typeof t.kind === 'object' ? t.kind.Guide : null;
}

/** Guides in another language than the configured one are muted, the others unmuted.  */
export function applyLanguageMutes(s: DemoState): void {
  for (const t of s.tracks) {
    const lang = guideLang(t);
    if (lang === null) {
      t.muted_by_language = false;
      continue;
    }
    t.muted_by_language = lang !== s.config.language;
    t.mute = t.muted_by_language;
  }
}

/** Makes row `i` the current row; a row outside the demo library is refused and changes nothing.  */
export function loadRow(s: DemoState, i: number): void {
  const song = songByName(s.rows[i]);
  if (!song) throw new DemoError(notInLibrary(isLoopRow(s.rows[i]) ? `⟳ ${s.rows[i].slice(6)}` : s.rows[i]));
  s.current = i;
  s.duration = song.duration;
  s.position = 0;
  s.state = 'stopped';
  s.queued = null;
  s.tracks = DEMO_TRACKS.slice(0, song.tracks).map((t, index) => ({
    index,
    file: t.file,
    kind: t.role,
    detected: t.role,
    ambiguous: false,
    channels: t.channels,
    volume: 1,
    pan: 0,
    mute: false,
    solo: false,
    peak_db: -120,
    muted_by_language: false,
  }));
  applyLanguageMutes(s);
}

/** Moves the playback clock to now; at the end of the song, advances or stops.  */
export function clockStep(s: DemoState, nowMs: number): void {
  const dt = (nowMs - s.lastStep) / 1000;
  s.lastStep = nowMs;
  if (s.state !== 'playing' || s.current === null) return;
  s.position += dt;
  if (s.position < s.duration) return;
  const next = s.current + 1;
  if (s.autoAdvance && next < s.rows.length && songByName(s.rows[next])) {
    loadRow(s, next);
    s.state = 'playing';
  } else {
    s.state = 'stopped';
    s.position = 0;
  }
}

export function engineSettingsCopy(e: EngineSettings | null): EngineSettings | null {
  return e === null ? null : (JSON.parse(JSON.stringify(e)) as EngineSettings);
}
