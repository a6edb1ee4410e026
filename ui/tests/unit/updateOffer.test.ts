import { describe, expect, it } from 'vitest';
import { isPostponed, postponeRecord, progressPercent } from '../../src/frame/updateOffer';
import { pickDroppedAudio } from '../../src/separar/dropPath';

const HOUR = 3_600_000;

describe('update offer rules', () => {
  it.each([
    ['same version, 19 h ago', postponeRecord('0.3.0', 0), '0.3.0', 19 * HOUR, true],
    ['same version, 20 h 1 min ago', postponeRecord('0.3.0', 0), '0.3.0', 20 * HOUR + 60_000, false],
    ['exactly 20 h ago', postponeRecord('0.3.0', 0), '0.3.0', 20 * HOUR, false],
    ['another version', postponeRecord('0.3.0', 0), '0.3.1', HOUR, false],
    ['no record', null, '0.3.0', 0, false],
    ['broken record', 'lixo', '0.3.0', 0, false],
    ['version with a bar', postponeRecord('1|2', 5), '1|2', 10, true],
  ])('%s', (_name, record, version, now, want) => {
    expect(isPostponed(record, version, now)).toBe(want);
  });

  it.each([
    [50, 100, 50],
    [1, 3, 33],
    [300, 100, 100],
    [5, 0, null],
    [5, null, null],
  ])('done %d of %s gives %s', (done, total, want) => {
    expect(progressPercent(done, total)).toBe(want);
  });
});

describe('dropped files on the separation screen', () => {
  it.each([
    [['/a/capa.png', '/a/Musica.WAV', '/a/b.mp3'], '/a/Musica.WAV'],
    [['/a/x.Mp3'], '/a/x.Mp3'],
    [['/a/pacote.zip', '/a/som.flac'], null],
    [['/a/wav', '/a/notwav.wav.txt'], null],
    [[], null],
  ])('%j takes %s', (paths, want) => {
    expect(pickDroppedAudio(paths)).toBe(want);
  });
});
