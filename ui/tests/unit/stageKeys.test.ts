import { describe, expect, it } from 'vitest';
import type { Snapshot } from '../../src/core/types';
import { stageKeyCommand, type KeyTarget } from '../../src/frame/stageKeys';
import { fullSnapshot } from './fixtures';

function snapAt(state: Snapshot['transport']['state']): Snapshot {
  const s = fullSnapshot();
  s.transport = { ...s.transport, state };
  s.setlist.rows = ['Alfa', 'Beta', 'Gama'].map((name) => ({ ...s.setlist.rows[0], name }));
  s.setlist.current = 1;
  return s;
}

const key = (k: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
  key: k, ctrlKey: false, altKey: false, metaKey: false, ...mods,
});

describe('stage keys', () => {
  // [key, modifiers, focused element, transport, the command sent (null: the key stays with the element)]
  const cases: [string, Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean }>, KeyTarget, Snapshot['transport']['state'], unknown][] = [
    [' ', {}, 'free', 'playing', { cmd: 'pause' }],
    [' ', {}, 'free', 'paused', { cmd: 'play' }],
    [' ', {}, 'free', 'stopped', { cmd: 'play' }],
    [' ', {}, 'typing', 'playing', null],
    [' ', {}, 'arrows', 'playing', { cmd: 'pause' }],
    [' ', { ctrlKey: true }, 'free', 'playing', null],
    ['Escape', {}, 'arrows', 'playing', { cmd: 'stop' }],
    ['Escape', {}, 'typing', 'playing', null],
    ['ArrowRight', {}, 'free', 'playing', { cmd: 'next', from: 1, expect: 'Beta' }],
    ['PageUp', {}, 'free', 'stopped', { cmd: 'prev', from: 1, expect: 'Beta' }],
    ['ArrowRight', {}, 'arrows', 'playing', null],
    ['PageDown', {}, 'arrows', 'playing', null],
    ['ArrowLeft', { altKey: true }, 'free', 'playing', null],
    ['a', {}, 'free', 'playing', null],
  ];
  it.each(cases)('%j %j from a %s element while %s', (k, mods, target, state, want) => {
    expect(stageKeyCommand(key(k, mods), target, snapAt(state))).toEqual(want);
  });
});
