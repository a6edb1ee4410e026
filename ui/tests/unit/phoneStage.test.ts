import { describe, expect, it } from 'vitest';
import type { ArrangementView, Snapshot } from '../../src/core/types';
import {
  barCells, clampSeek, keypadMessage, KEYPAD_TEXT, lcdView, ledClasses, pendingHolds, phoneScreen, positionAt, pushDigit,
  songBarNext, timelineBlocks, timelineView, transportDisabled,
} from '../../src/phone/stageRules';
import { fullSnapshot } from './fixtures';

function snapWith(patch: (s: Snapshot) => void): Snapshot {
  const s = fullSnapshot();
  s.song_name = 'Alfa';
  s.engine.running = true;
  s.engine.health = { devices: [], track_underruns: 0, slave_correction_ppm: null, slave_underruns: null, any_lost: false };
  s.setlist.rows = ['Alfa', 'Beta', 'Gama'].map((name) => ({ ...s.setlist.rows[0], name }));
  s.setlist.current = 0;
  s.transport = { state: 'stopped', position_s: 0, duration_s: 200, finished: false };
  patch(s);
  return s;
}

function arrangement(over: Partial<ArrangementView['map']> = {}, arranged = true): ArrangementView {
  return {
    map: {
      grid: { bpm: 120, beats_per_bar: 4, first_beat: 0, sample_rate: 1000, bars: [] },
      sections: [
        { id: 2, name: 'Verso', start_bar: 4, bars: 8 },
        { id: 1, name: 'Intro', start_bar: 0, bars: 4 },
      ],
      arrangements: [{ name: 'Original', items: [] }],
      active: 0,
      cues: { pt: [], en: [] },
      cue_lead_beats: 4,
      auto_tried: false,
      no_dynamic: null,
      ...over,
    },
    arranged,
    status: null,
  } as unknown as ArrangementView;
}

describe('which phone screen shows', () => {
  it.each([
    [{ phone: true, hasCode: false, badKey: false, hasSnap: true }, 'keypad'],
    [{ phone: true, hasCode: true, badKey: true, hasSnap: true }, 'keypad'],
    [{ phone: true, hasCode: true, badKey: false, hasSnap: false }, 'wait'],
    [{ phone: false, hasCode: false, badKey: true, hasSnap: false }, 'wait'],
    [{ phone: true, hasCode: true, badKey: false, hasSnap: true }, 'work'],
  ] as const)('%o -> %s', (o, want) => expect(phoneScreen(o)).toBe(want));

  it('puts the lock-out first and marks only a refused stored code as bad', () => {
    expect(keypadMessage(true, true, true)).toEqual({ text: KEYPAD_TEXT.locked, bad: false });
    expect(keypadMessage(false, true, true)).toEqual({ text: KEYPAD_TEXT.refused, bad: true });
    expect(keypadMessage(false, true, false)).toEqual({ text: KEYPAD_TEXT.ask, bad: false });
  });

  it('keeps at most six digits', () => {
    expect(pushDigit('12345', '6')).toBe('123456');
    expect(pushDigit('123456', '7')).toBe('123456');
  });
});

describe('song bar', () => {
  it.each<[string, (s: Snapshot) => void, boolean, string, boolean]>([
    ['offline wins', (s) => (s.engine.running = false), true, 'Sem conexão com o computador', true],
    ['engine stopped', (s) => (s.engine.running = false), false, 'Áudio com problema no computador', true],
    ['lost device', (s) => (s.engine.health!.any_lost = true), false, 'Áudio com problema no computador', true],
    ['no current row', (s) => (s.setlist.current = null), false, 'Escolha uma música no setlist', false],
    ['middle row', (s) => (s.setlist.current = 1), false, '2 de 3 no setlist. Próxima: Gama', false],
    ['last row', (s) => (s.setlist.current = 2), false, '3 de 3 no setlist. É a última', false],
  ])('%s', (_name, patch, offline, text, bad) => {
    expect(songBarNext(snapWith(patch), offline)).toEqual({ text, bad });
  });

  it('lights by connection and engine, blinking only while playing online', () => {
    const playing = snapWith((s) => (s.transport.state = 'playing'));
    expect(ledClasses(playing, false)).toBe('rx-led ok live');
    expect(ledClasses(playing, true)).toBe('rx-led bad');
    expect(ledClasses(snapWith((s) => (s.engine.health!.any_lost = true)), false)).toBe('rx-led warn');
  });
});

describe('transport buttons', () => {
  it.each<[string, (s: Snapshot) => void, Partial<Record<'prev' | 'stop' | 'play' | 'next', boolean>>]>([
    ['first row, stopped', () => {}, { prev: true, stop: true, play: false, next: false }],
    ['no current row', (s) => (s.setlist.current = null), { prev: false, next: true }],
    ['last row, playing', (s) => ((s.setlist.current = 2), (s.transport.state = 'playing')), { prev: false, stop: false, next: true }],
    ['no song', (s) => (s.song_name = null), { prev: true, stop: true, play: true, next: true }],
    ['engine off', (s) => (s.engine.running = false), { play: true }],
    ['locked desktop does not matter', (s) => ((s.locked = true), (s.setlist.current = 1)), { prev: false, play: false, next: false }],
  ])('%s', (_n, patch, want) => {
    expect(transportDisabled(snapWith(patch))).toMatchObject(want);
  });
});

describe('position display', () => {
  it.each<[string, number, number, number | null, number | null, string | null, string | null]>([
    // 120 BPM in 4/4 at 1000 frames/s: a beat is 0.5 s, a bar 2 s.
    ['bar start', 4, 4, 3, 1, '120\u00a0BPM', '4/4'],
    ['third beat', 5.1, 4, 3, 3, '120\u00a0BPM', '4/4'],
    ['6/8 shows half the beat rate', 0.2, 6, 1, 1, '60\u00a0BPM', '6/8'],
  ])('%s', (_n, pos, bpb, bar, beat, bpm, metre) => {
    const s = snapWith((x) => {
      x.arrangement = arrangement({ grid: { bpm: 120, beats_per_bar: bpb, first_beat: 0, sample_rate: 1000, bars: [] } });
      x.transport.position_s = pos;
    });
    expect(lcdView(s)).toMatchObject({ bar, beat, bpm, metre });
  });

  it('shows the clock without a grid and never a negative remaining time', () => {
    const s = snapWith((x) => {
      x.arrangement = arrangement({ grid: null });
      x.transport.position_s = 205;
    });
    expect(lcdView(s)).toEqual({ bar: null, beat: null, clock: '3:25', remaining: '\u22120:00', bpm: null, metre: null });
  });
});

describe('timeline', () => {
  it('follows the active arrangement: repeats, own bar counts, unknown sections left out', () => {
    const a = arrangement({
      arrangements: [
        {
          name: 'Show',
          items: [
            { section: 1, repeat: 0, bars: null, hold: false },
            { section: 9, repeat: 1, bars: null, hold: false },
            { section: 2, repeat: 2, bars: 2, hold: true },
          ],
        },
      ],
    });
    const { blocks, timed } = timelineBlocks(a);
    expect(timed).toBe(true);
    expect(blocks).toEqual([
      { name: 'Intro', start: 0, length: 8 },
      { name: 'Verso', start: 8, length: 4 },
      { name: 'Verso', start: 12, length: 4 },
    ]);
  });

  it('draws one block per section in bar order, in bars without a tempo', () => {
    const { blocks, timed } = timelineBlocks(arrangement({ grid: null }, false));
    expect(timed).toBe(false);
    expect(blocks).toEqual([
      { name: 'Intro', start: 0, length: 4 },
      { name: 'Verso', start: 4, length: 8 },
    ]);
    expect(timelineBlocks(arrangement({ sections: [] })).blocks).toEqual([]);
  });

  it('scales timed blocks to the longer of song and blocks, untimed ones to the song', () => {
    const blocks = [
      { name: 'A', start: 0, length: 50 },
      { name: 'B', start: 50, length: 50 },
    ];
    const timed = timelineView(blocks, true, 200, 75);
    expect(timed.length).toBe(200);
    expect(timed.head).toBe(37.5);
    expect(timed.blocks.map((b) => [b.left, b.width, b.fill])).toEqual([
      [0, 25, 1],
      [25, 25, 0.5],
    ]);
    expect(timed.endLabel).toBe('3:20');
    const untimed = timelineView(blocks, false, 200, 300);
    expect([untimed.length, untimed.scale, untimed.head, untimed.endLabel]).toEqual([100, 200, 100, '3:20']);
  });

  it('is one plain block without sections, and has no head without a duration', () => {
    expect(timelineView([], false, 100, 25).plainFill).toBe(0.25);
    expect(timelineView([], false, 0, 25).head).toBe(0);
  });

  it('seeks inside the song and holds the target until the position arrives or 3 s pass', () => {
    expect(positionAt(1.4, 250, 200)).toBe(200);
    expect(positionAt(-0.2, 250, 200)).toBe(0);
    expect([clampSeek(-4, 200), clampSeek(260, 200), clampSeek(20, 200)]).toEqual([0, 200, 20]);
    const p = { target: 60, deadline: 3000 };
    expect(pendingHolds(p, 10, 1000)).toBe(true);
    expect(pendingHolds(p, 58.6, 1000)).toBe(false);
    expect(pendingHolds(p, 10, 3000)).toBe(false);
  });
});

describe('now card bar cells', () => {
  it.each([
    [3, 8, ['on', 'on', 'cur', '', '', '', '', '']],
    [1, 1, ['cur']],
    [0, 4, ['', '', '', '']],
  ] as const)('bar %i of %i', (bar, bars, want) => expect(barCells(bar, bars)).toEqual(want));

  it('draws at most 32 cells and lights them in proportion', () => {
    const cells = barCells(32, 64);
    expect(cells).toHaveLength(32);
    expect(cells.indexOf('cur')).toBe(15);
  });
});
