// The records the core sends: the snapshot and the host's replies, as their JSON forms.
// Optional members arrive as null, never left out. Only the members the screens read are
// spelled out; the rest travel untouched.

export type Lang = 'Pt' | 'En';
export type PlayState = 'stopped' | 'playing' | 'paused';
export type Backend = 'Asio' | 'WasapiExclusive' | 'WasapiShared';
export type TrackRole = 'Click' | 'Vs' | { Guide: Lang };

export interface BeatGrid {
  bpm: number;
  beats_per_bar: number;
  first_beat: number;
  sample_rate: number;
  bars?: number[];
}

export interface Section {
  id: number;
  name: string;
  start_bar: number;
  bars: number;
}

export interface ArrangementItem {
  section: number;
  repeat: number;
  bars: number | null;
  hold: boolean;
}

export interface Arrangement {
  name: string;
  items: ArrangementItem[];
}

export interface CueClip {
  section: number;
  start: number;
  end: number;
}

export interface SongMap {
  grid: BeatGrid | null;
  sections: Section[];
  arrangements: Arrangement[];
  active: number;
  cues: { pt: CueClip[]; en: CueClip[] };
  cue_lead_beats: number;
  auto_tried: boolean;
  no_dynamic: string | null;
  [more: string]: unknown;
}

export interface LiveStatus {
  section: number;
  section_name: string;
  bar: number;
  bars: number;
  next_section: number | null;
  next_section_name: string | null;
  looping: boolean;
  dynamic_guide: boolean;
  swap_pending: boolean;
  file_frame: number;
  queued_section: number | null;
  queued_name: string | null;
  change_beats_left: number | null;
}

export interface SetlistRowInfo {
  name: string;
  row: number;
  own: boolean;
  invalid: boolean;
  models: number;
  saved: boolean;
}

export interface ArrangementView {
  map: SongMap;
  arranged: boolean;
  status: LiveStatus | null;
  has_click: boolean;
  has_guide_pt: boolean;
  has_guide_en: boolean;
  sample_rate: number;
  file_frames: number;
  listening: boolean;
  listen_stage: string | null;
  setlist: SetlistRowInfo | null;
  lyrics: { section: number; text: string; custom: boolean }[];
  [more: string]: unknown;
}

export interface OpenedDevice {
  backend: Backend;
  device: string;
  sample_rate: number;
  channels: number;
  format: string;
  buffer_frames: number | null;
  notes: string[];
}

export interface DeviceStatus {
  name: string;
  backend?: Backend;
  lost: boolean;
  [more: string]: unknown;
}

export interface EngineHealth {
  devices: DeviceStatus[];
  track_underruns: number;
  slave_correction_ppm: number | null;
  slave_underruns: number | null;
  any_lost: boolean;
}

export interface EngineView {
  running: boolean;
  streams: OpenedDevice[];
  warnings: string[];
  health: EngineHealth | null;
  error: string | null;
}

export interface TrackView {
  index: number;
  file: string;
  kind: TrackRole;
  detected: TrackRole;
  ambiguous: boolean;
  channels: number;
  volume: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  peak_db: number;
  muted_by_language: boolean;
}

export interface LibrarySong {
  name: string;
  tracks: number;
  has_click: boolean;
  has_guide_pt: boolean;
  has_guide_en: boolean;
  warnings: string[];
}

export interface LibraryView {
  root: string | null;
  songs: LibrarySong[];
  warnings: string[];
  empty_folders: string[];
  error: string | null;
}

export interface SetlistRowView {
  name: string;
  missing: boolean;
  own_arrangement: boolean;
  count_in: boolean | null;
  transpose: number;
  speed?: number;
  bpm: number | null;
  is_loop: boolean;
  transpose_pending: boolean;
  click_sub: number;
}

export interface SetlistView {
  name: string;
  rows: SetlistRowView[];
  current: number | null;
  next_preloaded: boolean;
  saved: string[];
}

export type EngineMode = 'SingleInterface' | 'TwoInterfaces' | 'Multichannel' | 'Monitor';
export type RouteSource = 'Click' | 'Guide' | 'VsL' | 'VsR' | 'VsMono';

export interface InterfaceProfile {
  name: string;
  backend: Backend;
  buffer_ms: number;
  offset_ms: number;
  [more: string]: unknown;
}

export interface Route {
  source: RouteSource;
  device: number;
  channel: number;
  gain_db: number;
}

export interface EngineSettings {
  version: number;
  mode: EngineMode;
  master: InterfaceProfile;
  slave: InterfaceProfile | null;
  routing: { routes: Route[]; [more: string]: unknown };
  vs_fold: 'Sum' | 'Left' | 'Right';
  sample_rate: number;
  preroll_ms: number;
  fade_ms: number;
  force_full_volume?: boolean;
  [more: string]: unknown;
}

/** The words that give a track its role by its file name.  */
export interface RoleRules {
  click: string[];
  guide_pt: string[];
  guide_en: string[];
}

export interface AppConfig {
  version: number;
  root: string | null;
  rules: RoleRules;
  language: Lang;
  engine: EngineSettings | null;
  [more: string]: unknown;
}

export interface GroupCfg {
  name: string;
  files: string[];
  volume: number;
  mute: boolean;
}

export interface LoopItem {
  file: string;
  name: string;
  bpm: number | null;
  meter: string;
  [more: string]: unknown;
}

export interface LoopsView {
  dir: string | null;
  items: LoopItem[];
  playing: string | null;
}

export interface JobProgress {
  name: string;
  stage: string;
  percent: number;
  [more: string]: unknown;
}

export interface Snapshot {
  cold_rev?: number;
  groups: GroupCfg[];
  engine: EngineView;
  transport: { state: PlayState; position_s: number; duration_s: number; finished: boolean };
  library: LibraryView;
  setlist: SetlistView;
  song_name: string | null;
  tracks: TrackView[];
  meters: { name: string; channels_db: number[] }[];
  vs_master: number;
  language: Lang;
  auto_advance: boolean;
  locked: boolean;
  config: AppConfig;
  arrangement: ArrangementView | null;
  stems: JobProgress | null;
  transpose_job?: JobProgress | null;
  chart_job?: JobProgress | null;
  loops: LoopsView;
  record?: unknown;
  messages: string[];
}

/** A command in its raw form, a kind and fields as any client may send them, unchecked: the
    demo host takes it, as the real host's entry takes any JSON. The page builds its commands
    from the typed contract, Cmd of commands.ts.  */
export interface RawCmd {
  cmd: string;
  [field: string]: unknown;
}

/** The host's answer to one command.  */
export interface HostReply {
  type: string;
  data?: unknown;
}

export interface WaveMark {
  at_s: number;
  section: number;
  name: string;
}

export interface Waveform {
  peaks: number[];
  marks: WaveMark[];
}

export interface DevicesData {
  devices: { name: string; id: string; backend: Backend }[];
  warnings: string[];
  asio_available: boolean;
}

export interface RemoteStatus {
  on: boolean;
  lyrics: boolean;
  lyrics_urls: string[];
  port: number | null;
  pin: string;
  urls: string[];
  qr_svg: string | null;
  error: string | null;
}

/** A track that is to take another role: [file, role].  */
export type RoleChange = [file: string, role: TrackRole];

/** Sections built without the user: a whole song map, or why none could be built.  */
export type AutoOutcome =
  | { kind: 'built'; map: SongMap; role_changes: RoleChange[]; notes: string[] }
  | { kind: 'no_dynamic'; reason: string; grid: BeatGrid | null };

export interface CloudStatus {
  signed_in: boolean;
  google?: boolean;
  email?: string | null;
  name?: string | null;
  online?: boolean;
  storage_used?: number | null;
  storage_total?: number | null;
  [more: string]: unknown;
}

export interface CloudFile {
  path: string;
  size: number;
}

export interface CloudSong {
  name: string;
  size: number;
  files?: CloudFile[] | null;
}

/** The shell's "cloud-progress" event: bytes of one song sent or brought back.  */
export interface CloudProgress {
  name: string;
  kind: string;
  done: number;
  total: number;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}

/** The six snapshot keys the host leaves out of a hot snapshot, in the host's order.  */
export const COLD_KEYS = ['library', 'config', 'setlist', 'arrangement', 'loops', 'groups'] as const;
