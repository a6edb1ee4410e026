import { describe, expect, it } from 'vitest';
import { guessBpm, guessSixEight, loopMatches, setlistChoices, tempoTag, tempoText, validLoopBpm } from '../../src/loops/loopRules';
import { addToQueue, cloudLine, droppedZip, formatBytes, listSongs, progressPercent, songLine } from '../../src/library/libraryRules';
import type { LibrarySong, LoopItem } from '../../src/core/types';

const loop = (name: string, bpm: number | null, meter = '4/4'): LoopItem => ({ file: `${name}.wav`, name, bpm: bpm as number, meter });

describe('loops', () => {
  const items = [loop('Suave', 72), loop('Balada', 75.5, '6/8'), loop('Groove 7', null), loop('Rock', 120), loop('Sem tempo', null)];
  it.each([
    ['todos', '7', ['Suave', 'Balada', 'Groove 7']],
    ['6/8', '', ['Balada']],
    ['todos', ' ROCK ', ['Rock']],
    ['4/4', '75', []],
    ['todos', '75.5', ['Balada']],
  ])('filter %s, search %j', (f, q, want) => expect(items.filter((i) => loopMatches(i, f as 'todos', q)).map((i) => i.name)).toEqual(want));
  it.each([[null, '?', 'BPM ?'], [72.5, '72,5', '72,5 BPM'], [120, '120', '120 BPM']])('tempo %s', (b, text, tag) => {
    expect(tempoText(b)).toBe(text);
    expect(tempoTag(b)).toBe(tag);
  });
  it.each([
    ['C:/loops/Pad 72,5 BPM.wav', '72,5'],
    ['/x/Loop120bpm.mp3', '120'],
    ['/x/98 - Loop 75.25  Bpm.mp3', '75.25'],
    ['/x/Loop sem andamento.mp3', null],
  ])('BPM from %s', (p, want) => expect(guessBpm(p)).toBe(want));
  it.each([
    ['/loops/6.8/Pad.wav', true],
    ['/loops/Pad 6_8.wav', true],
    ['/loops/Pad 6X8.wav', true],
    ['/loops/Pad 6-8.wav', true],
    ['/loops/Pad 68 bpm.wav', false],
    ['/loops/Pad 6 8.wav', false],
  ])('6/8 from %s', (p, want) => expect(guessSixEight(p)).toBe(want));
  it.each([['72,5', 72.5], ['20', 20], ['300', 300], ['19.9', null], ['300.5', null], ['', null], ['abc', null], ['1,2,3', null], ['0x4B', null], ['1e2', null]])('valid BPM %j', (t, want) =>
    expect(validLoopBpm(t)).toBe(want),
  );
  it('setlist choices: saved first, the open one once, chosen first when it has rows', () => {
    expect(setlistChoices({ name: 'Culto', rows: [{}] as never, saved: ['Ensaio', 'Culto'] })).toEqual({ names: ['Ensaio', 'Culto'], first: 'Culto' });
    expect(setlistChoices({ name: 'Novo', rows: [], saved: ['Ensaio'] })).toEqual({ names: ['Ensaio', 'Novo'], first: 'Ensaio' });
    expect(setlistChoices({ name: '  ', rows: [{}] as never, saved: [] })).toEqual({ names: [], first: null });
  });
});

const song = (name: string, tracks = 3, flags: Partial<LibrarySong> = {}): LibrarySong => ({
  name, tracks, has_click: true, has_guide_pt: true, has_guide_en: true, warnings: [], ...flags,
});

describe('library', () => {
  it('search folds case and accents', () => {
    const songs = [song('Ó Céus'), song('Alfa'), song('Coração Grato')];
    expect(listSongs(songs, 'CORACAO').map((s) => s.name)).toEqual(['Coração Grato']);
    expect(listSongs(songs, 'o c').map((s) => s.name)).toEqual(['Ó Céus']);
    expect(listSongs(songs, '')).toHaveLength(3);
  });
  it.each([
    [song('A', 1), '1 faixas'],
    [song('B', 2, { has_click: false, has_guide_pt: false, has_guide_en: false }), '2 faixas · sem clique · sem guia PT · sem guia EN'],
  ])('%#: %s', (s, want) => expect(songLine(s)).toBe(want));
  it.each([
    [0, '0 MB'], [1, '1 MB'], [999_600_000, '1000 MB'], [1_500_000_000, '1,5 GB'], [12_340_000_000, '12,3 GB'], [2_000_000_000, '2 GB'], [NaN, '0 MB'],
  ])('formatBytes(%s) = %s', (b, want) => expect(formatBytes(b)).toBe(want));
  it.each([
    ['zip only', { name: 'A', size: 5e8, files: [{ path: '_original.zip', size: 5e8 }] }, 'Multitrack em .zip · 500 MB'],
    [
      'tracks and zip',
      { name: 'B', size: 3e8, files: [{ path: 'a.WAV', size: 5e7 }, { path: 'b.wav', size: 5e7 }, { path: 'c.flac', size: 5e7 }, { path: '_original.zip', size: 1.5e8 }] },
      '3 faixas · 150 MB · com o .zip original',
    ],
    ['no files list', { name: 'C', size: 2e6 }, 'Multitrack em .zip · 2 MB'],
    ['a nested zip is not the original', { name: 'D', size: 4e6, files: [{ path: 'x/_original.zip', size: 4e6 }, { path: 'v.mp3', size: 1 }] }, '1 faixas · 4 MB'],
  ])('cloud line: %s', (_n, s, want) => expect(cloudLine(s)).toBe(want));
  it('the queue never holds a name twice, nor the one being sent', () => {
    const q = addToQueue([{ kind: 'song', name: 'A' }], { kind: 'song', name: 'B' }, [
      { kind: 'song', name: 'A' }, { kind: 'zip', name: 'B', path: '/b.zip' }, { kind: 'song', name: 'C' }, { kind: 'song', name: 'C' },
    ]);
    expect(q.map((i) => i.name)).toEqual(['A', 'C']);
  });
  it('progress counts only the transfer of the current item', () => {
    expect(progressPercent({ name: 'A', kind: 'upload', done: 1, total: 3 }, 'A')).toBe(33);
    expect(progressPercent({ name: 'X', kind: 'download', done: 1, total: 3 }, 'A')).toBe(0);
    expect(progressPercent({ name: 'A', kind: 'upload', done: 1, total: 0 }, 'A')).toBe(0);
    expect(progressPercent(null, 'A')).toBe(0);
  });
  it('a dropped zip is found in any case', () => {
    expect(droppedZip(['/a.wav', '/B.ZIP', '/c.zip'])).toBe('/B.ZIP');
    expect(droppedZip(['/a.wav'])).toBeNull();
  });
});
