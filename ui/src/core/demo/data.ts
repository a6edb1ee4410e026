// The invented library, devices, loops and map of the demonstration.
import type { AppConfig, EngineSettings, SongMap, TrackRole } from '../types';

export interface DemoTrack {
  file: string;
  role: TrackRole;
  channels: number;
}

export const DEMO_TRACKS: DemoTrack[] = [
  { file: 'Click.wav', role: 'Click', channels: 1 },
  { file: 'Guia PT.wav', role: { Guide: 'Pt' }, channels: 1 },
  { file: 'Guide EN.wav', role: { Guide: 'En' }, channels: 1 },
  { file: 'Bateria.wav', role: 'Vs', channels: 2 },
  { file: 'Baixo.wav', role: 'Vs', channels: 1 },
  { file: 'Teclado.wav', role: 'Vs', channels: 2 },
  { file: 'Violão.wav', role: 'Vs', channels: 1 },
  { file: 'Vozes.wav', role: 'Vs', channels: 2 },
  { file: 'Pad.wav', role: 'Vs', channels: 2 },
  { file: 'Metais.wav', role: 'Vs', channels: 2 },
];

export interface DemoSong {
  name: string;
  duration: number;
  tracks: number;
}

export const DEMO_SONGS: DemoSong[] = [
  { name: 'Grande é o Senhor', duration: 245, tracks: 9 },
  { name: 'Santo Santo Santo', duration: 198, tracks: 10 },
  { name: 'Quão Grande é o Meu Deus', duration: 270, tracks: 8 },
  { name: 'Ofertório (instrumental)', duration: 150, tracks: 4 },
  { name: 'Aleluia', duration: 212, tracks: 7 },
  { name: 'Tu és Soberano', duration: 230, tracks: 9 },
];

const DEVICE_NAMES: [string, string][] = [
  ['UMC202HD 192k, USB Audio', 'CARD=U192k,DEV=0'],
  ['UA-25, USB Audio', 'CARD=UA25,DEV=0'],
  ['HDA Intel PCH, ALC892 Analog', 'CARD=PCH,DEV=0'],
];

export const DEMO_DEVICES = [
  { backend: 'Asio' as const, name: 'JACK (default)', id: 'jack:default' },
  { backend: 'Asio' as const, name: 'JACK (palco)', id: 'jack:palco' },
  ...DEVICE_NAMES.map(([name, id]) => ({ backend: 'WasapiExclusive' as const, name, id: `hw:${id}` })),
  ...DEVICE_NAMES.map(([name, id]) => ({ backend: 'WasapiShared' as const, name, id: `plughw:${id}` })),
];

export const DEMO_LOOPS = [
  { file: 'Loop 72 bpm - Fx - A Boa Parte.mp3', name: 'Fx - A Boa Parte', bpm: 72, meter: '4/4' },
  { file: 'Loop 95 bpm - Everlasting God - groove.mp3', name: 'Everlasting God - groove', bpm: 95, meter: '4/4' },
  { file: 'Loops 6.8/Loop 76 Bpm - 6_8 - Sempre Comigo.mp3', name: 'Sempre Comigo', bpm: 76, meter: '6/8' },
];

export const DEMO_ROOT = '/home/musico/Multitracks (demonstração)';

export function demoMap(): SongMap {
  const items = (ids: number[]) => ids.map((section) => ({ section, repeat: 1, bars: null, hold: false }));
  return {
    grid: { bpm: 96, beats_per_bar: 4, first_beat: 0, sample_rate: 44100, bars: [] },
    sections: [
      { id: 1, name: 'Intro', start_bar: 0, bars: 4 },
      { id: 2, name: 'Verso', start_bar: 4, bars: 8 },
      { id: 3, name: 'Refrão', start_bar: 12, bars: 8 },
      { id: 4, name: 'Ponte', start_bar: 20, bars: 4 },
    ],
    arrangements: [
      { name: 'Original', items: items([1, 2, 3, 4]) },
      { name: 'Culto curto', items: items([1, 3, 2, 3]) },
    ],
    active: 0,
    cues: { pt: [{ section: 2, start: 0, end: 30000 }], en: [] },
    cue_lead_beats: 4,
    auto_tried: false,
    no_dynamic: null,
  };
}

export function pcEngineSettings(mode: 'Monitor' | 'SingleInterface'): EngineSettings {
  return {
    version: 1,
    mode,
    master: { name: 'JACK (default)', backend: 'Asio', buffer_ms: 30, offset_ms: 0 },
    slave: null,
    routing: { routes: [] },
    vs_fold: 'Sum',
    sample_rate: 44100,
    preroll_ms: 300,
    fade_ms: 20,
  };
}

export function demoConfig(): AppConfig {
  return {
    version: 1,
    root: DEMO_ROOT,
    rules: { click: ['click', 'clique', 'metronomo'], guide_pt: ['guia pt'], guide_en: ['guide en'] },
    language: 'Pt',
    engine: {
      version: 1,
      mode: 'TwoInterfaces',
      master: { name: 'JACK (default)', backend: 'Asio', buffer_ms: 30, offset_ms: 0 },
      slave: { name: 'UA-25', backend: 'WasapiExclusive', buffer_ms: 30, offset_ms: 0 },
      routing: { routes: [] },
      vs_fold: 'Sum',
      sample_rate: 44100,
      preroll_ms: 300,
      fade_ms: 20,
    },
  };
}

export const DEMO_ENV_ITEMS = [
  { id: 'realtime', title: 'Prioridade de tempo real para o seu usuario', status: 'ok', detail: 'Limite de prioridade de tempo real: 95.', how: '' },
  { id: 'power', title: 'Governador da CPU em desempenho', status: 'warn', detail: 'Governador atual: powersave.', how: 'Antes do culto: sudo cpupower frequency-set -g performance.' },
  { id: 'usb', title: 'Suspensao automatica do USB desligada', status: 'ok', detail: 'Desligada.', how: '' },
  { id: 'jack_buffer', title: 'Buffer do JACK em 256 frames ou menos', status: 'ok', detail: 'Buffer do JACK: 256 frames.', how: '' },
  { id: 'rate', title: 'Interfaces em 44,1 kHz', status: 'ok', detail: 'Todas as saidas abertas rodam a 44,1 kHz.', how: '' },
  { id: 'exclusive', title: 'Nenhum outro programa usando as interfaces', status: 'manual', detail: 'Feche Reaper, navegador com video e Spotify.', how: '' },
  { id: 'notifications', title: 'Notificacoes e suspensao desligadas durante o culto', status: 'manual', detail: 'Um aviso pode tocar som na saida de audio.', how: 'Ative Nao perturbe.' },
];

export const DEMO_DATA_DIR = '/home/musico/.config/Tavrilen';
