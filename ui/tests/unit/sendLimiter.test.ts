import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SendLimiter } from '../../src/lib/sendLimiter';
import type { RawCmd } from '../../src/core/types';

describe('SendLimiter', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends only the last value of a control within 40 ms, controls in first-moved order', () => {
    const sent: RawCmd[] = [];
    const lim = new SendLimiter((c) => sent.push(c));
    lim.enqueue('pan:1', { cmd: 'set_track', index: 1, pan: 0.1 });
    vi.advanceTimersByTime(10);
    lim.enqueue('vol:0', { cmd: 'set_track', index: 0, volume: 0.1 });
    lim.enqueue('pan:1', { cmd: 'set_track', index: 1, pan: 0.2 });
    vi.advanceTimersByTime(20);
    lim.enqueue('vol:0', { cmd: 'set_track', index: 0, volume: 0.3 });
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(10);
    expect(sent).toEqual([
      { cmd: 'set_track', index: 1, pan: 0.2 },
      { cmd: 'set_track', index: 0, volume: 0.3 },
    ]);
  });

  it('a new window starts with the next value', () => {
    const sent: RawCmd[] = [];
    const lim = new SendLimiter((c) => sent.push(c));
    lim.enqueue('v', { cmd: 'set_vs_master', value: 0.5 });
    vi.advanceTimersByTime(40);
    lim.enqueue('v', { cmd: 'set_vs_master', value: 0.6 });
    vi.advanceTimersByTime(39);
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sent.map((c) => c.value)).toEqual([0.5, 0.6]);
  });

  it('a refused send does not stop the others', () => {
    const sent: string[] = [];
    const lim = new SendLimiter(async (c) => {
      sent.push(String(c.k));
      if (c.k === 'a') throw new Error('recusado');
    });
    lim.enqueue('a', { cmd: 'x', k: 'a' });
    lim.enqueue('b', { cmd: 'x', k: 'b' });
    vi.advanceTimersByTime(40);
    expect(sent).toEqual(['a', 'b']);
  });
});
