import { describe, expect, it } from 'vitest';
import { DemoHost } from '../../src/core/demo/host';
import type { RawCmd, Snapshot } from '../../src/core/types';

function demo() {
  let now = 0;
  const host = new DemoHost(() => now);
  const snap = () => host.answer({ cmd: 'snapshot' }).data as Snapshot;
  const run = (cmd: RawCmd) => host.answer(cmd);
  const fails = (cmd: RawCmd) => {
    try {
      host.answer(cmd);
    } catch (e) {
      return (e as Error).message;
    }
    return null;
  };
  return { host, snap, run, fails, advance: (s: number) => (now += s * 1000) };
}

const rows = (s: Snapshot) => s.setlist.rows.map((r) => r.name);

describe('demo host: guards and refusals', () => {
  it.each([
    ['set_track while locked', [{ cmd: 'set_locked', locked: true }], { cmd: 'set_track', index: 0, volume: 0.5 }, 'o mixer esta bloqueado: desbloqueie para alterar'],
    ['play without a song', [], { cmd: 'play' }, 'nenhuma musica carregada'],
    ['play with the engine stopped', [{ cmd: 'select', index: 0 }, { cmd: 'stop_engine' }], { cmd: 'play' }, 'o motor de audio nao esta rodando (configure as interfaces no Setup)'],
    ['select past the end', [], { cmd: 'select', index: 9 }, 'nao ha musica na posicao 10 do setlist'],
    ['next on the last row', [{ cmd: 'select', index: 4 }], { cmd: 'next' }, 'esta e a ultima musica do setlist'],
    ['set_track of a missing track', [{ cmd: 'select', index: 0 }], { cmd: 'set_track', index: 20 }, 'nao ha faixa 21'],
    ['setlist_add outside the library', [], { cmd: 'setlist_add', song: 'Hino 42' }, "'Hino 42' nao esta na biblioteca"],
    ['open_song outside the library', [], { cmd: 'open_song', song: 'Hino 42' }, "'Hino 42' nao esta na biblioteca"],
    ['jump while stopped', [{ cmd: 'select', index: 0 }], { cmd: 'jump_to_section', section: 2 }, 'so da para saltar com a musica tocando (ou pausada)'],
    ['queue while stopped', [{ cmd: 'select', index: 0 }], { cmd: 'queue_jump', section: 2 }, 'so da para agendar um salto com a musica tocando (ou pausada)'],
    ['jump to a missing section', [{ cmd: 'select', index: 0 }, { cmd: 'play' }], { cmd: 'jump_to_section', section: 9 }, 'a secao 9 nao existe'],
    ['tempo while the row plays', [{ cmd: 'select', index: 0 }, { cmd: 'play' }], { cmd: 'set_tempo', speed: 1.1 }, 'pare a musica para mudar o andamento dela'],
    ['transpose while paused', [{ cmd: 'select', index: 0 }, { cmd: 'play' }, { cmd: 'pause' }], { cmd: 'set_transpose', semitones: 2 }, 'pare a musica para mudar o tom dela'],
    ['count-in with no row open', [], { cmd: 'set_count_in', on: false }, 'nenhuma musica do setlist esta aberta'],
    ['saving a row arrangement that does not exist', [{ cmd: 'select', index: 0 }], { cmd: 'save_row_arrangement', name: 'X' }, 'esta musica usa o arranjo da propria musica neste setlist: nao ha o que guardar'],
    ['analysis while playing', [{ cmd: 'select', index: 0 }, { cmd: 'play' }], { cmd: 'detect_beats' }, 'pare a musica antes (a analise le o arquivo inteiro)'],
    ['a blank group name', [], { cmd: 'set_groups', groups: [{ name: '  ', files: [], volume: 1, mute: false }] }, 'de um nome ao grupo'],
  ] as [string, RawCmd[], RawCmd, string][])('%s', (_, before, cmd, text) => {
    const d = demo();
    before.forEach(d.run);
    const prev = JSON.stringify(d.snap());
    expect(d.fails(cmd)).toBe(text);
    expect(JSON.stringify(d.snap())).toBe(prev);
  });

  it('while locked, set_locked and the transport still work', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    d.run({ cmd: 'set_locked', locked: true });
    d.run({ cmd: 'play' });
    expect(d.snap().transport.state).toBe('playing');
    d.run({ cmd: 'set_locked', locked: false });
    expect(d.fails({ cmd: 'set_track', index: 0, mute: true })).toBeNull();
  });

  it('a stopped engine shows its error text; unknown kinds answer ok', () => {
    const d = demo();
    d.run({ cmd: 'stop_engine' });
    expect(d.snap().engine).toMatchObject({ running: false, error: 'Motor parado (demonstração).', health: null, streams: [] });
    expect(d.run({ cmd: 'lyrics' })).toEqual({ type: 'ok' });
  });
});

describe('demo host: setlist', () => {
  it('starts with the documented setlist, saved lists and message', () => {
    const s = demo().snap();
    expect(s.setlist.name).toBe('Culto de Domingo');
    expect(rows(s)).toEqual(['Grande é o Senhor', 'Santo Santo Santo', 'Ofertório (instrumental)', 'Aleluia', 'Tu és Soberano']);
    expect(s.setlist.saved).toEqual(['Culto de Domingo', 'Ensaio de quinta']);
    expect(s.messages).toEqual(['Demonstração: nenhum áudio real está tocando.']);
    expect(s.arrangement).toBeNull();
  });

  it('setlist_load with any name gives the same three rows', () => {
    const d = demo();
    d.run({ cmd: 'setlist_load', name: 'Qualquer' });
    const s = d.snap();
    expect(s.setlist.name).toBe('Qualquer');
    expect(rows(s)).toEqual(['Grande é o Senhor', 'Quão Grande é o Meu Deus', 'Aleluia']);
    expect(s.setlist.current).toBeNull();
  });

  it('new, add, save: the list fills and its name joins the saved ones once', () => {
    const d = demo();
    d.run({ cmd: 'setlist_new', name: 'Ensaio' });
    expect(d.snap().setlist.rows).toEqual([]);
    d.run({ cmd: 'setlist_add', song: 'Aleluia' });
    d.run({ cmd: 'setlist_add', song: 'Loop: Loop 72 bpm - Fx - A Boa Parte.mp3' });
    d.run({ cmd: 'setlist_save' });
    d.run({ cmd: 'setlist_save' });
    const s = d.snap();
    expect(rows(s)).toEqual(['Aleluia', '⟳ Loop 72 bpm - Fx - A Boa Parte.mp3']);
    expect(s.setlist.rows[1]).toMatchObject({ is_loop: true, missing: false, count_in: null });
    expect(s.setlist.saved).toEqual(['Culto de Domingo', 'Ensaio de quinta', 'Ensaio']);
  });

  // The current row follows its song when rows are removed or moved around it.
  it.each([
    ['removing a row above', { cmd: 'setlist_remove', index: 0 }, 1, 'Aleluia'],
    ['removing a row below', { cmd: 'setlist_remove', index: 4 }, 2, 'Aleluia'],
    ['removing the current row', { cmd: 'setlist_remove', index: 2 }, null, null],
    ['moving the current row up', { cmd: 'setlist_move', from: 2, to: 1 }, 1, 'Aleluia'],
    ['moving a row from above to below it', { cmd: 'setlist_move', from: 0, to: 3 }, 1, 'Aleluia'],
    ['moving a row from below to above it', { cmd: 'setlist_move', from: 4, to: 0 }, 3, 'Aleluia'],
    ['moving rows that do not cross it', { cmd: 'setlist_move', from: 3, to: 4 }, 2, 'Aleluia'],
  ] as [string, RawCmd, number | null, string | null][])('%s', (_, cmd, current, name) => {
    const d = demo();
    d.run({ cmd: 'setlist_new', name: 'T' });
    for (const song of ['Grande é o Senhor', 'Santo Santo Santo', 'Aleluia', 'Tu és Soberano', 'Ofertório (instrumental)']) {
      d.run({ cmd: 'setlist_add', song });
    }
    d.run({ cmd: 'select', index: 2 });
    d.run(cmd);
    const s = d.snap();
    expect(s.setlist.current).toBe(current);
    expect(s.song_name).toBe(name);
    if (current !== null) expect(s.setlist.rows[current].name).toBe('Aleluia');
  });

  it('own arrangements move with their rows', () => {
    const d = demo();
    d.run({ cmd: 'set_row_arrangement', row: 0, arrangement: { name: 'x', items: [{ section: 1, repeat: 1, bars: null, hold: false }] } });
    d.run({ cmd: 'setlist_move', from: 0, to: 2 });
    expect(d.snap().setlist.rows.map((r) => r.own_arrangement)).toEqual([false, false, true, false, false]);
  });

  it('a row outside the demo library is refused by select and changes nothing', () => {
    const d = demo();
    d.run({ cmd: 'setlist_add', song: 'Loop: Loop 95 bpm - Everlasting God - groove.mp3' });
    d.run({ cmd: 'select', index: 0 });
    expect(d.fails({ cmd: 'select', index: 5 })).toBe("'⟳ Loop 95 bpm - Everlasting God - groove.mp3' nao esta na biblioteca");
    expect(d.snap().setlist.current).toBe(0);
  });

  it('setlist_peek shows loop rows with the loop sign', () => {
    const d = demo();
    d.run({ cmd: 'loop_to_setlist', file: 'A.mp3', index: 0, setlist: 'x' });
    expect(d.run({ cmd: 'setlist_peek', name: 'y' })).toMatchObject({ type: 'songs', data: { songs: expect.arrayContaining(['⟳ A.mp3']) } });
  });
});

describe('demo host: transport', () => {
  it('loading a row gives its tracks, guides muted by language', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 1 });
    let s = d.snap();
    expect(s.tracks).toHaveLength(10);
    expect(s.tracks.map((t) => [t.file, t.mute, t.muted_by_language]).slice(0, 3)).toEqual([
      ['Click.wav', false, false],
      ['Guia PT.wav', false, false],
      ['Guide EN.wav', true, true],
    ]);
    d.run({ cmd: 'set_language', lang: 'En' });
    s = d.snap();
    expect(s.tracks.slice(1, 3).map((t) => t.mute)).toEqual([true, false]);
  });

  it('the clock moves only while playing; play, pause, stop and seek', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    d.advance(5);
    expect(d.snap().transport.position_s).toBe(0);
    d.run({ cmd: 'play' });
    d.advance(2.5);
    expect(d.snap().transport).toMatchObject({ state: 'playing', position_s: 2.5, duration_s: 245 });
    d.run({ cmd: 'pause' });
    d.advance(3);
    expect(d.snap().transport).toMatchObject({ state: 'paused', position_s: 2.5 });
    d.run({ cmd: 'seek', seconds: 999 });
    expect(d.snap().transport.position_s).toBeCloseTo(244.95, 6);
    d.run({ cmd: 'stop' });
    expect(d.snap().transport).toMatchObject({ state: 'stopped', position_s: 0 });
  });

  it('prev on the first row reloads it; next keeps playing', () => {
    const d = demo();
    d.run({ cmd: 'prev' });
    expect(d.snap().setlist.current).toBe(0);
    d.run({ cmd: 'play' });
    d.run({ cmd: 'next' });
    expect(d.snap()).toMatchObject({ song_name: 'Santo Santo Santo', transport: { state: 'playing' } });
  });

  it.each([
    ['with auto-advance the next row plays', true, 3, 'Aleluia', 'playing'],
    ['without it the song stops at 0', false, 2, 'Ofertório (instrumental)', 'stopped'],
  ])('%s', (_, on, current, name, state) => {
    const d = demo();
    d.run({ cmd: 'set_auto_advance', on });
    d.run({ cmd: 'select', index: 2 });
    d.run({ cmd: 'play' });
    d.advance(151);
    const s = d.snap();
    expect(s.setlist.current).toBe(current);
    expect(s.song_name).toBe(name);
    expect(s.transport.state).toBe(state);
  });

  it('the last row stops at 0 at its end', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 4 });
    d.run({ cmd: 'play' });
    d.advance(231);
    expect(d.snap().transport).toMatchObject({ state: 'stopped', position_s: 0 });
  });

  it.each([
    [3, 30],
    [1, 15],
  ])('jump_to_section at 10 s to section %s lands at %s s', (section, at) => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    d.run({ cmd: 'play' });
    d.advance(10);
    d.run({ cmd: 'jump_to_section', section });
    d.run({ cmd: 'pause' });
    expect(d.snap().transport.position_s).toBeCloseTo(at, 6);
  });

  it.each([
    ['set_tempo', { speed: 1.5 }, 'speed', 1.2],
    ['set_tempo', { speed: 1.03333 }, 'speed', 1.0333],
    ['set_transpose', { semitones: -20 }, 'transpose', -12],
    ['set_count_in', { on: false }, 'count_in', false],
    ['set_click_sub', { sub: 2 }, 'click_sub', 2],
  ] as [string, Record<string, unknown>, string, unknown][])('%s %j stores %s = %s', (cmd, fields, key, value) => {
    const d = demo();
    d.run({ cmd: 'select', index: 1 });
    d.run({ cmd, ...fields });
    expect((d.snap().setlist.rows[1] as unknown as Record<string, unknown>)[key]).toBe(value);
  });
});

describe('demo host: live status and waveform', () => {
  it('walks the arrangement and shows a queued section until the section changes', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    d.run({ cmd: 'play' });
    d.advance(3);
    let st = d.snap().arrangement!.status!;
    expect(st).toMatchObject({ section: 1, section_name: 'Intro', bar: 2, bars: 4, next_section: 2, next_section_name: 'Verso', dynamic_guide: true });
    d.run({ cmd: 'queue_jump', section: 3 });
    st = d.snap().arrangement!.status!;
    expect(st).toMatchObject({ queued_section: 3, queued_name: 'Refrão' });
    expect(st.change_beats_left).toBeCloseTo((10 - 3) / 0.625, 6);
    d.advance(8);
    st = d.snap().arrangement!.status!;
    expect(st).toMatchObject({ section: 2, queued_section: null, change_beats_left: null });
  });

  it('a row with its own arrangement shows it last, active, as "Neste setlist"', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    d.run({ cmd: 'set_row_arrangement', arrangement: { name: 'x', items: [{ section: 3, repeat: 2, bars: null, hold: false }] } });
    const a = d.snap().arrangement!;
    expect(a.map.arrangements.map((x) => x.name)).toEqual(['Original', 'Culto curto', 'Neste setlist']);
    expect(a.map.active).toBe(2);
    expect(a.setlist).toMatchObject({ own: true, models: 2, saved: true, row: 0 });
  });

  it('waveform: none without a song; marks of the active arrangement and levels by section', () => {
    const d = demo();
    expect(d.host.waveform(600)).toBeNull();
    d.run({ cmd: 'select', index: 0 });
    const w = d.host.waveform(600)!;
    expect(w.peaks).toHaveLength(600);
    expect(w.marks).toEqual([
      { at_s: 0, section: 1, name: 'Intro' },
      { at_s: 10, section: 2, name: 'Verso' },
      { at_s: 30, section: 3, name: 'Refrão' },
      { at_s: 50, section: 4, name: 'Ponte' },
    ]);
    expect(w.peaks[0]).toBeCloseTo(0.35 * 0.75, 9);
    const refrainBin = Math.ceil((30 / 245) * 600) + 1;
    expect(w.peaks[refrainBin]).toBeGreaterThanOrEqual(0.95 * 0.75);
  });

  it('meters move only while playing', () => {
    const d = demo();
    d.run({ cmd: 'select', index: 0 });
    expect(d.snap().meters.flatMap((m) => m.channels_db)).toEqual([-120, -120, -120, -120]);
    d.run({ cmd: 'play' });
    d.advance(1);
    expect(d.snap().meters.flatMap((m) => m.channels_db).some((v) => v > -120)).toBe(true);
  });
});
