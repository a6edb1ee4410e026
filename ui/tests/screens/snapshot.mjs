// A full snapshot as the host writes it: a song loaded from a four-row setlist, the engine
// running, a map with four sections.
export function baseSnapshot() {
  const row = (name, over = {}) => ({
    name, missing: false, own_arrangement: false, count_in: true, transpose: 0, speed: 1.0, bpm: 96.0,
    is_loop: false, transpose_pending: false, click_sub: 1, ...over,
  });
  const track = (index, file, kind) => ({
    index, file, kind, detected: kind, ambiguous: false, channels: 1, volume: 1.0, pan: 0.0, mute: false,
    solo: false, peak_db: -120.0, muted_by_language: false,
  });
  return {
    cold_rev: 11,
    groups: [],
    engine: {
      running: true,
      streams: [{ backend: 'Asio', device: 'Virtual 1', sample_rate: 48000, channels: 2, format: 'F32', buffer_frames: 256, notes: [] }],
      warnings: [],
      health: { devices: [{ name: 'Virtual 1', backend: 'Asio', lost: false, underruns: 0, errors: 0, frames: 0, info: null }], track_underruns: 0, slave_correction_ppm: null, slave_underruns: null, any_lost: false },
      error: null,
    },
    transport: { state: 'stopped', position_s: 0.0, duration_s: 200.0, finished: false },
    library: {
      root: '/musicas',
      songs: [
        { name: 'Alfa', tracks: 3, has_click: true, has_guide_pt: true, has_guide_en: false, warnings: [] },
        { name: 'Beta', tracks: 2, has_click: false, has_guide_pt: false, has_guide_en: false, warnings: [] },
        { name: 'São Jorge', tracks: 5, has_click: true, has_guide_pt: true, has_guide_en: true, warnings: [] },
      ],
      warnings: [],
      empty_folders: [],
      error: null,
    },
    setlist: {
      name: 'Culto',
      rows: [row('Alfa'), row('Beta', { transpose: 3, speed: 1.05, bpm: 120.0 }), row('Sumida', { missing: true, count_in: null, bpm: null }), row('⟳ Groove', { is_loop: true, count_in: null })],
      current: 0,
      next_preloaded: false,
      saved: ['Culto', 'Ensaio'],
    },
    song_name: 'Alfa',
    tracks: [track(0, 'Click.wav', 'Click'), track(1, 'Guia.wav', { Guide: 'Pt' }), track(2, 'Baixo.wav', 'Vs')],
    meters: [{ name: 'Virtual 1', channels_db: [-120.0, -120.0] }],
    vs_master: 1.0,
    language: 'Pt',
    auto_advance: true,
    locked: false,
    config: {
      version: 1, root: '/musicas', rules: { click: ['click'], guide_pt: ['guia pt'], guide_en: ['guide en'] }, language: 'Pt',
      engine: { version: 1, mode: 'SingleInterface', master: { name: 'Virtual 1', backend: 'Asio', buffer_ms: 10, offset_ms: 0 } },
      record: { input: null, channels: [], offset_ms: 0.0 },
    },
    arrangement: {
      map: {
        grid: { bpm: 96.0, beats_per_bar: 4, first_beat: 0, sample_rate: 48000, bars: [] },
        sections: [
          { id: 1, name: 'Intro', start_bar: 0, bars: 4 },
          { id: 2, name: 'Verso', start_bar: 4, bars: 8 },
          { id: 3, name: 'Refrão', start_bar: 12, bars: 8 },
          { id: 4, name: 'Final', start_bar: 20, bars: 2 },
        ],
        arrangements: [{ name: 'Original', items: [1, 2, 3, 4].map((section) => ({ section, repeat: 1, bars: null, hold: false })) }],
        active: 0,
        cues: { pt: [], en: [] },
        cue_lead_beats: 4,
        auto_tried: false,
        no_dynamic: null,
        no_count_in: false,
        made_by_app: false,
      },
      arranged: true,
      status: null,
      has_click: true, has_guide_pt: true, has_guide_en: false, has_chart: false,
      sample_rate: 48000, file_frames: 9600000, listening: false, listen_stage: null,
      setlist: { name: 'Culto', row: 0, own: false, invalid: false, models: 1, saved: true },
      lyrics: [],
    },
    stems: null,
    transpose_job: null,
    chart_job: null,
    loops: { dir: null, items: [], playing: null },
    record: { device: null, channels: [], status: null, offset_ms: 0.0, error: null },
    messages: [],
  };
}

export const liveStatus = (over = {}) => ({
  section: 2, section_name: 'Verso', bar: 3, bars: 8, next_section: 3, next_section_name: 'Refrão', looping: false,
  dynamic_guide: false, swap_pending: false, file_frame: 600000, queued_section: null, queued_name: null, change_beats_left: null,
  ...over,
});

/** A fuller song for the console: `n` tracks (click, two guides, the rest backing tracks),
    `groups` mixer groups over the backing tracks and `outputs` open devices.  */
export function consoleSnapshot({ n = 10, groups = 2, outputs = 2 } = {}) {
  const s = baseSnapshot();
  const names = ['Kick', 'Snare', 'Baixo', 'Guitarra', 'Violao', 'Piano', 'Pad', 'Synth', 'Vozes', 'Loop', 'Strings', 'Organ'];
  const track = (index, file, kind, over = {}) => ({
    index, file, kind, detected: kind, ambiguous: false, channels: 2, volume: 1.0, pan: 0.0, mute: false, solo: false,
    peak_db: -18 + (index % 5) * 3, muted_by_language: false, ...over,
  });
  s.tracks = [
    track(0, 'Click.wav', 'Click', { channels: 1 }),
    track(1, 'Guia PT.wav', { Guide: 'Pt' }, { channels: 1 }),
    track(2, 'Guide EN.wav', { Guide: 'En' }, { channels: 1, muted_by_language: true, mute: true }),
  ];
  for (let i = 3; i < n; i++) {
    const base = names[(i - 3) % names.length];
    const file = `${base}${i - 3 >= names.length ? ` ${Math.floor((i - 3) / names.length) + 1}` : ''}.wav`;
    s.tracks.push(track(i, file, 'Vs', { volume: 0.5 + (i % 4) * 0.2, pan: ((i % 5) - 2) / 4 }));
  }
  const vs = s.tracks.filter((t) => t.kind === 'Vs').map((t) => t.file);
  const per = Math.max(1, Math.floor(vs.length / Math.max(1, groups * 2)));
  s.groups = Array.from({ length: groups }, (_, g) => ({ name: ['Bateria', 'Teclados', 'Vozes', 'Cordas'][g % 4], files: vs.slice(g * per, g * per + per), volume: 0.8, mute: false }));
  s.meters = Array.from({ length: outputs }, (_, i) => ({ name: i === 0 ? 'Virtual 1' : `Virtual ${i + 1}`, channels_db: [-12, -14] }));
  s.engine.streams = s.meters.map((m) => ({ backend: 'Asio', device: m.name, sample_rate: 48000, channels: 2, format: 'F32', buffer_frames: 256, notes: [] }));
  return s;
}

/** The host's answer to list_devices: the entries [name, id, backend] in the listing's order.  */
export function devicesReply(entries, asioAvailable = true) {
  return { type: 'devices', data: { devices: entries.map(([name, id, backend]) => ({ name, id, backend })), warnings: [], asio_available: asioAvailable } };
}
