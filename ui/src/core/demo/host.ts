// The demo host: a simulated core that lives in the page. It takes commands as they arrive
// (unchecked, like the real host's entry) and answers them with the real host's reply kinds and
// snapshot shape, moves a playback clock in real time and animates the meters. Its refusals are
// plain texts, like the real host's.
//
// Where it knowingly differs from the real host: snapshots are always full, `expect` is not
// compared, "setlist_load" always gives the same three rows, and unknown kinds answer ok.
import type { Cmd, CmdKind, CmdOf } from '../commands';
import type { Arrangement, GroupCfg, HostReply, RawCmd, SongMap, Waveform } from '../types';
import { DEMO_DATA_DIR, DEMO_DEVICES, DEMO_ENV_ITEMS, pcEngineSettings } from './data';
import type { DemoState } from './state';
import {
  DemoError, NO_ROW, NO_SONG, applyLanguageMutes, clockStep, engineGuard, initialState, isLoopRow, loadRow,
  lockGuard, notInLibrary, songByName,
} from './state';
import { demoSnapshot, demoWaveform, sectionAt } from './view';

type Handler<K extends CmdKind = CmdKind> = (s: DemoState, c: CmdOf<K>, now: number) => HostReply | void;
type Handlers = { [K in CmdKind]?: Handler<K> };
/** A step that reads no field, fit for any kind.  */
type Step = (s: DemoState, c: unknown, now: number) => HostReply | void;

const OK: HostReply = { type: 'ok' };
const num = (v: unknown) => (typeof v === 'number' ? v : null);
const str = (v: unknown) => (typeof v === 'string' ? v : null);

function needSong(s: DemoState): number {
  if (s.current === null) throw new DemoError(NO_SONG);
  return s.current;
}

/** The row a per-song setting addresses, refused while that row is the one playing.  */
function settingRow(s: DemoState, c: { row?: number | null }, busyText: string): string {
  const row = num(c.row) ?? s.current;
  if (row === null || row < 0 || row >= s.rows.length) throw new DemoError(NO_ROW);
  if (row === s.current && s.state !== 'stopped') throw new DemoError(busyText);
  return s.rows[row];
}

function engineStop(s: DemoState): void {
  s.state = 'stopped';
}

function pcOutput(mode: 'Monitor' | 'SingleInterface'): Step {
  return (s) => {
    s.config.engine = pcEngineSettings(mode);
    s.running = true;
    s.messages.push('Tocando por "JACK (default)" (saida padrao). Troque no Setup.');
  };
}

function skip(d: 1 | -1): Step {
  return (s) => {
    engineGuard(s);
    const cur = s.current ?? -1;
    const target = d > 0 ? cur + 1 : Math.max(0, cur - 1);
    if (target >= s.rows.length) throw new DemoError('esta e a ultima musica do setlist');
    const wasPlaying = s.state === 'playing';
    loadRow(s, target);
    if (wasPlaying) s.state = 'playing';
  };
}

function analysis(reply: (s: DemoState) => HostReply | void): Step {
  return (s) => {
    if (s.state !== 'stopped') throw new DemoError('pare a musica antes (a analise le o arquivo inteiro)');
    return reply(s);
  };
}

function rebuiltOriginal(map: SongMap): Arrangement {
  const secs = [...map.sections].sort((a, b) => a.start_bar - b.start_bar);
  return { name: 'Original', items: secs.map((x) => ({ section: x.id, repeat: 1, bars: null, hold: false })) };
}

const HANDLERS: Handlers = {
  list_devices: () => ({ type: 'devices', data: { devices: DEMO_DEVICES.map((d) => ({ ...d })), warnings: [], asio_available: true } }),
  apply_engine_settings: (s, c) => {
    s.config.engine = structuredClone(c.settings) as DemoState['config']['engine'];
    s.running = true;
  },
  stop_engine: (s) => {
    s.running = false;
    engineStop(s);
  },
  auto_configure: pcOutput('Monitor'),
  use_pc_playback_output: pcOutput('SingleInterface'),
  set_root: (s, c) => {
    s.config.root = str(c.root);
  },
  set_rules: (s, c) => {
    s.config.rules = structuredClone(c.rules) as DemoState['config']['rules'];
  },
  set_language: (s, c) => {
    s.config.language = c.lang === 'En' ? 'En' : 'Pt';
    applyLanguageMutes(s);
  },
  set_offset: (s, c) => {
    engineGuard(s);
    s.offsetMs = num(c.ms) ?? 0;
    const slave = (s.config.engine as { slave?: { offset_ms: number } | null } | null)?.slave;
    if (slave) slave.offset_ms = s.offsetMs;
  },
  tone: (s, c) => {
    engineGuard(s);
    s.tone = c.device == null ? null : { device: String(c.device), channel: num(c.channel) ?? 0 };
  },
  set_locked: (s, c) => {
    s.locked = c.locked === true;
  },
  clear_messages: (s) => {
    s.messages = [];
  },
  env_check: () => ({ type: 'env', data: { portable: false, data_dir: DEMO_DATA_DIR, items: DEMO_ENV_ITEMS.map((i) => ({ ...i })) } }),

  setlist_new: (s, c) => {
    s.setlistName = str(c.name) ?? '';
    s.rows = [];
    s.own = [];
    s.current = null;
    s.tracks = [];
    s.state = 'stopped';
    s.position = 0;
    s.duration = 0;
  },
  setlist_add: (s, c) => {
    const song = str(c.song) ?? '';
    if (!songByName(song) && !isLoopRow(song)) throw new DemoError(notInLibrary(song));
    s.rows.push(song);
    s.own.push(null);
  },
  open_song: (s, c) => {
    const name = str(c.song) ?? '';
    if (!songByName(name)) throw new DemoError(notInLibrary(name));
    engineGuard(s);
    let i = s.rows.indexOf(name);
    if (i < 0) {
      s.rows.push(name);
      s.own.push(null);
      i = s.rows.length - 1;
    }
    loadRow(s, i);
  },
  setlist_remove: (s, c) => {
    const i = num(c.index) ?? -1;
    if (i < 0 || i >= s.rows.length) throw new DemoError(`nao ha musica na posicao ${i + 1} do setlist`);
    s.rows.splice(i, 1);
    s.own.splice(i, 1);
    // The current row follows its song: gone with it, or one up when a row above left.
    if (s.current !== null) {
      if (s.current === i) {
        s.current = null;
        s.tracks = [];
        s.state = 'stopped';
        s.position = 0;
        s.duration = 0;
      } else if (s.current > i) s.current -= 1;
    }
  },
  setlist_move: (s, c) => {
    const from = num(c.from) ?? -1;
    const to = num(c.to) ?? -1;
    if (from < 0 || from >= s.rows.length) throw new DemoError(`nao ha musica na posicao ${from + 1} do setlist`);
    if (to < 0 || to >= s.rows.length) throw new DemoError(`nao ha musica na posicao ${to + 1} do setlist`);
    const [row] = s.rows.splice(from, 1);
    const [own] = s.own.splice(from, 1);
    s.rows.splice(to, 0, row);
    s.own.splice(to, 0, own);
    if (s.current !== null) {
      if (s.current === from) s.current = to;
      else if (from < s.current && to >= s.current) s.current -= 1;
      else if (from > s.current && to <= s.current) s.current += 1;
    }
  },
  setlist_save: (s) => {
    if (!s.saved.includes(s.setlistName)) s.saved.push(s.setlistName);
  },
  setlist_load: (s, c) => {
    s.setlistName = str(c.name) ?? '';
    s.rows = ['Grande é o Senhor', 'Quão Grande é o Meu Deus', 'Aleluia'];
    s.own = [null, null, null];
    s.current = null;
    s.tracks = [];
    s.state = 'stopped';
    s.position = 0;
    s.duration = 0;
  },
  select: (s, c) => {
    engineGuard(s);
    const i = num(c.index) ?? -1;
    if (i < 0 || i >= s.rows.length) throw new DemoError(`nao ha musica na posicao ${i + 1} do setlist`);
    loadRow(s, i);
  },
  setlist_peek: (s) => ({ type: 'songs', data: { songs: s.rows.map((r) => (isLoopRow(r) ? `⟳ ${r.slice(6)}` : r)) } }),

  play: (s, c, now) => {
    engineGuard(s);
    needSong(s);
    clockStep(s, now);
    s.state = 'playing';
  },
  pause: (s, c, now) => {
    engineGuard(s);
    clockStep(s, now);
    if (s.state === 'playing') s.state = 'paused';
  },
  stop: (s, c, now) => {
    engineGuard(s);
    clockStep(s, now);
    s.state = 'stopped';
    s.position = 0;
  },
  seek: (s, c, now) => {
    engineGuard(s);
    needSong(s);
    clockStep(s, now);
    s.position = Math.min(Math.max(num(c.seconds) ?? 0, 0), s.duration - 0.05);
  },
  next: skip(1),
  prev: skip(-1),
  set_auto_advance: (s, c) => {
    s.autoAdvance = c.on === true;
  },
  queue_jump: (s, c, now) => {
    clockStep(s, now);
    if (s.state === 'stopped') throw new DemoError('so da para agendar um salto com a musica tocando (ou pausada)');
    s.queued = num(c.section);
    s.queuedAt = s.queued === null ? null : sectionAt(s, s.map);
  },
  jump_to_section: (s, c, now) => {
    // The clock catches up first, so the time played before the jump is not added after it.
    clockStep(s, now);
    if (s.state === 'stopped') throw new DemoError('so da para saltar com a musica tocando (ou pausada)');
    const g = s.map.grid;
    if (!g) return;
    const sec = s.map.sections.find((x) => x.id === c.section);
    if (!sec) throw new DemoError(`a secao ${String(c.section)} nao existe`);
    const L = (60 / g.bpm) * g.beats_per_bar;
    s.position = Math.max((Math.floor(s.position / L) + 2) * L, sec.start_bar * L);
  },

  set_track: (s, c) => {
    lockGuard(s);
    const i = num(c.index) ?? -1;
    const t = s.tracks[i];
    if (!t) throw new DemoError(`nao ha faixa ${i + 1}`);
    if (typeof c.volume === 'number') t.volume = c.volume;
    if (typeof c.pan === 'number') t.pan = c.pan;
    if (typeof c.mute === 'boolean') t.mute = c.mute;
    if (typeof c.solo === 'boolean') t.solo = c.solo;
  },
  set_groups: (s, c) => {
    lockGuard(s);
    const groups = (Array.isArray(c.groups) ? c.groups : []) as GroupCfg[];
    if (groups.some((g) => String(g.name ?? '').trim() === '')) throw new DemoError('de um nome ao grupo');
    s.groups = groups.map((g) => ({ ...structuredClone(g), name: g.name.trim() }));
  },
  set_group: (s, c) => {
    lockGuard(s);
    const i = num(c.index) ?? -1;
    const g = s.groups[i];
    if (!g) throw new DemoError(`nao ha grupo ${i + 1}`);
    if (typeof c.volume === 'number') g.volume = c.volume;
    if (typeof c.mute === 'boolean') g.mute = c.mute;
  },
  set_vs_master: (s, c) => {
    lockGuard(s);
    s.vsMaster = num(c.value) ?? s.vsMaster;
  },
  set_track_role: (s, c) => {
    lockGuard(s);
    const file = str(c.file) ?? '';
    const t = s.tracks.find((x) => x.file === file);
    if (t) {
      t.kind = (c.role ?? t.detected) as typeof t.kind;
      applyLanguageMutes(s);
    }
    s.messages.push(`papel de '${file}' alterado; a musica foi recarregada`);
  },
  save_adjustments: (s) => {
    needSong(s);
    s.messages.push('ajustes da musica salvos');
  },

  set_transpose: (s, c) => {
    const song = settingRow(s, c, 'pare a musica para mudar o tom dela');
    s.transpose.set(song, Math.min(12, Math.max(-12, num(c.semitones) ?? 0)));
  },
  set_tempo: (s, c) => {
    const song = settingRow(s, c, 'pare a musica para mudar o andamento dela');
    const v = Math.min(1.2, Math.max(0.8, num(c.speed) ?? 1));
    s.speed.set(song, Math.round(v * 10000) / 10000);
  },
  set_click_sub: (s, c) => {
    const song = settingRow(s, c, 'pare a musica para mudar a subdivisao do clique');
    s.clickSub.set(song, num(c.sub) ?? 1);
  },
  set_count_in: (s, c) => {
    const song = settingRow(s, c, 'pare a musica para ligar ou desligar a contagem dela');
    if (c.on === false) s.countInOff.add(song);
    else s.countInOff.delete(song);
  },

  set_row_arrangement: (s, c) => {
    lockGuard(s);
    const row = num(c.row) ?? s.current;
    if (row === null || row < 0 || row >= s.rows.length) throw new DemoError(NO_ROW);
    s.own[row] = c.arrangement ? (structuredClone(c.arrangement) as Arrangement) : null;
  },
  save_row_arrangement: (s, c) => {
    const own = s.current !== null ? s.own[s.current] : null;
    if (!own) throw new DemoError('esta musica usa o arranjo da propria musica neste setlist: nao ha o que guardar');
    const name = str(c.name) ?? '';
    s.map.arrangements = s.map.arrangements.filter((a) => a.name !== name);
    s.map.arrangements.push({ name, items: structuredClone(own.items) });
    s.messages.push(`arranjo '${name}' guardado na musica`);
  },
  delete_song_arrangement: (s, c) => {
    if (s.state !== 'stopped') throw new DemoError('pare a musica para apagar um arranjo guardado');
    s.map.arrangements = s.map.arrangements.filter((a) => a.name !== c.name);
    s.map.active = 0;
  },
  set_map: (s, c) => {
    lockGuard(s);
    const map = structuredClone(c.map) as SongMap;
    const others = map.arrangements.filter((a) => a.name !== 'Neste setlist' && a.name !== 'Original');
    map.arrangements = [rebuiltOriginal(map), ...others];
    s.map = map;
    if (s.state === 'stopped') s.messages.push('arranjo salvo');
  },
  set_section_lyrics: (s, c) => {
    const text = str(c.text)?.trim() ?? '';
    const id = num(c.section) ?? -1;
    if (text === '') s.lyrics.delete(id);
    else s.lyrics.set(id, text);
  },
  detect_beats: analysis(() => ({
    type: 'beats',
    data: { grid: { bpm: 96, beats_per_bar: 4, first_beat: 11025, sample_rate: 44100 }, confidence: 0.97, tempo_changes: false, beats_found: 392, warnings: [] },
  })),
  detect_cues: analysis(() => ({
    type: 'cues',
    data: {
      sample_rate: 44100,
      segments: [
        { start: 20000, end: 52000, section: 2 },
        { start: 600000, end: 640000, section: 3 },
        { start: 900000, end: 930000, section: null },
      ],
      suggested: [],
    },
  })),
  auto_map: analysis((s) => {
    s.map.auto_tried = true;
    s.map.no_dynamic = 'nao tenho certeza do que o guia diz em "Obrigado"';
    s.messages.push('Esta multitrack nao possui sessoes dinamicas.');
  }),
  separate_stems: (s) => {
    s.messages.push('Demonstracao: a separacao de faixas so funciona no app de verdade.');
  },

  loop_play: (s, c) => {
    engineGuard(s);
    s.loopPlaying = str(c.file);
    s.state = 'playing';
  },
  loop_stop: (s) => {
    s.loopPlaying = null;
    s.state = 'stopped';
  },
  loop_to_setlist: (s, c) => {
    const row = `Loop: ${str(c.file) ?? ''}`;
    const at = num(c.index);
    const i = at === null ? s.rows.length : Math.min(Math.max(at, 0), s.rows.length);
    s.rows.splice(i, 0, row);
    s.own.splice(i, 0, null);
    if (s.current !== null && i <= s.current) s.current += 1;
  },
  loop_import: (s, c) => {
    const name = str(c.name) || 'Novo loop';
    const bpm = num(c.bpm) ?? 0;
    s.loops.push({ file: `Loop ${bpm} bpm - ${name}.mp3`, name, bpm, meter: str(c.meter) ?? '4/4' });
  },
  exit_loop: () => ({ type: 'done', data: { changed: false } }),
};

export class DemoHost {
  private readonly s: DemoState;

  constructor(private readonly now: () => number = () => Date.now()) {
    this.s = initialState(now());
  }

  /** Answers one command, or fails with the host's text.  [page] */
  answer(cmd: RawCmd): HostReply {
    const t = this.now();
    if (cmd.cmd === 'snapshot') {
      clockStep(this.s, t);
      return { type: 'snapshot', data: demoSnapshot(this.s, t) };
    }
    const h = HANDLERS[cmd.cmd as CmdKind] as Handler | undefined;
    if (!h) return OK;
    return h(this.s, cmd as Cmd, t) ?? OK;
  }

  waveform(bins: number): Waveform | null {
    return demoWaveform(this.s, bins);
  }
}
