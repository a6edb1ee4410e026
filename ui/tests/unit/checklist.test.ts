import { describe, expect, it } from 'vitest';
import { TICKS_KEY, dataLine, howLine, readTicks, writeTick, type EnvItem } from '../../src/setup/checklist';

function memory(initial: string | null) {
  const data = new Map<string, string>();
  if (initial !== null) data.set(TICKS_KEY, initial);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe('checklist ticks', () => {
  it.each([
    [null, {}],
    ['not json', {}],
    ['[true]', {}],
    ['"x"', {}],
    ['{"exclusive":true,"notifications":"yes"}', { exclusive: true }],
  ])('reads %j as %o', (stored, want) => expect(readTicks(memory(stored))).toEqual(want));

  it('writes the whole map back, keeping the other entries, and survives a failed write', () => {
    const m = memory('{"exclusive":true}');
    const next = writeTick(m, readTicks(m), 'notifications', true);
    expect(JSON.parse(m.data.get(TICKS_KEY)!)).toEqual({ exclusive: true, notifications: true });
    const failing = { setItem: () => { throw new Error('cheio'); } };
    expect(writeTick(failing, next, 'exclusive', false)).toEqual({ exclusive: false, notifications: true });
  });
});

describe('checklist lines', () => {
  const item = (status: EnvItem['status'], how: string): EnvItem => ({ id: 'usb', title: 't', status, detail: 'd', how });
  it.each([
    [item('ok', 'Opções de Energia'), null],
    [item('warn', 'Opções de Energia'), 'Como ajustar: Opções de Energia'],
    [item('manual', ''), null],
  ])('how line of %o', (i, want) => expect(howLine(i)).toBe(want));

  it('names the data folder by mode', () => {
    expect(dataLine({ items: [], portable: true, data_dir: 'D:\\dados' })).toBe('Modo portátil: D:\\dados');
    expect(dataLine({ items: [], portable: false, data_dir: '/home/x' })).toBe('Dados do app em /home/x');
  });
});
