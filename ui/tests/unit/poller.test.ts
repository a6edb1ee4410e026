import { describe, expect, it } from 'vitest';
import { CodeLockedOut, CodeRefused } from '../../src/core/bridge';
import { PollerCore } from '../../src/core/poller';
import type { Cmd } from '../../src/core/commands';
import type { HostReply, Snapshot } from '../../src/core/types';
import { fullSnapshot, hotOf } from './fixtures';

/** A core whose answers the test scripts one by one; a pending answer stays open until released.  */
function harness() {
  let now = 1000;
  let code = 'abc';
  const calls: Cmd[] = [];
  const queue: ((cmd: Cmd) => Promise<HostReply>)[] = [];
  const poller = new PollerCore({
    call: (cmd) => {
      calls.push(cmd);
      const next = queue.shift();
      return next ? next(cmd) : Promise.resolve({ type: 'ok' });
    },
    now: () => now,
    readCode: () => code,
  });
  return {
    poller,
    calls,
    reply: (r: HostReply) => queue.push(async () => r),
    fail: (e: Error) => queue.push(async () => Promise.reject(e)),
    hold: () => {
      let release!: (r: HostReply) => void;
      queue.push(() => new Promise((res) => (release = res)));
      return (r: HostReply) => release(r);
    },
    advance: (ms: number) => (now += ms),
    setCode: (c: string) => (code = c),
  };
}

const snapshots = (h: ReturnType<typeof harness>) => h.calls.filter((c) => c.cmd === 'snapshot').length;

describe('StatePoller', () => {
  it('an unchanged hot snapshot leaves snap untouched; a changed one replaces it', async () => {
    const h = harness();
    const full = { ...fullSnapshot(), cold_rev: 5 };
    h.reply({ type: 'snapshot', data: full });
    await h.poller.step();
    const first = h.poller.state.snap;
    expect(first).toBe(full);

    h.reply({ type: 'snapshot_hot', data: hotOf(full) });
    await h.poller.step();
    expect(h.poller.state.snap).toBe(first);

    h.reply({ type: 'snapshot_hot', data: { ...hotOf(full), locked: true } });
    await h.poller.step();
    expect(h.poller.state.snap).not.toBe(first);
    expect(h.poller.state.snap!.locked).toBe(true);
    expect(h.poller.state.snap!.setlist).toBe(full.setlist);
  });

  it('a failed snapshot sets offline and keeps the last state; the next success clears it', async () => {
    const h = harness();
    const full = fullSnapshot();
    h.reply({ type: 'snapshot', data: full });
    await h.poller.step();
    h.fail(new Error('o motor foi encerrado'));
    await h.poller.step();
    expect(h.poller.state).toMatchObject({ offline: true, snap: full, toast: null });
    h.reply({ type: 'snapshot', data: { ...full, locked: true } });
    await h.poller.step();
    expect(h.poller.state.offline).toBe(false);
  });

  it('a step is skipped while one is in flight, and a send meanwhile still answers true', async () => {
    const h = harness();
    const release = h.hold();
    const first = h.poller.step();
    await h.poller.step();
    expect(snapshots(h)).toBe(1);
    expect(await h.poller.send({ cmd: 'play' })).toBe(true);
    expect(snapshots(h)).toBe(1);
    release({ type: 'snapshot', data: fullSnapshot() });
    await first;
    expect(h.poller.state.snap).not.toBeNull();
  });

  it('after a 401 no snapshot is asked until the code changes', async () => {
    const h = harness();
    h.fail(new CodeRefused());
    await h.poller.step();
    expect(h.poller.state).toMatchObject({ badKey: true, locked: false, offline: false });
    await h.poller.step();
    h.setCode('abc');
    await h.poller.step();
    expect(snapshots(h)).toBe(1);
    h.setCode('xyz');
    h.reply({ type: 'snapshot', data: fullSnapshot() });
    await h.poller.step();
    expect(snapshots(h)).toBe(2);
    expect(h.poller.state.badKey).toBe(false);
  });

  it('after a 429 no snapshot is asked for 61 s, even with a new code', async () => {
    const h = harness();
    h.fail(new CodeLockedOut());
    await h.poller.step();
    expect(h.poller.state).toMatchObject({ badKey: true, locked: true });
    h.setCode('new');
    h.advance(60_999);
    await h.poller.step();
    expect(snapshots(h)).toBe(1);
    h.advance(1);
    h.reply({ type: 'snapshot', data: fullSnapshot() });
    await h.poller.step();
    expect(snapshots(h)).toBe(2);
    expect(h.poller.state).toMatchObject({ badKey: false, locked: false });
  });

  it('a refused send answers false, shows the text and does not go offline; a success polls at once', async () => {
    const h = harness();
    h.fail(new Error('o setlist mudou (outro aparelho mexeu nele): confira e tente de novo'));
    expect(await h.poller.send({ cmd: 'select', index: 0, expect: 'A' })).toBe(false);
    expect(h.poller.state).toMatchObject({ toast: 'o setlist mudou (outro aparelho mexeu nele): confira e tente de novo', offline: false });
    expect(snapshots(h)).toBe(0);
    h.reply({ type: 'ok' });
    expect(await h.poller.send({ cmd: 'play' })).toBe(true);
    expect(snapshots(h)).toBe(1);
    h.poller.clearToast();
    expect(h.poller.state.toast).toBeNull();
  });

  it('a 401 on a command sets badKey as well as the toast', async () => {
    const h = harness();
    h.fail(new CodeRefused());
    expect(await h.poller.send({ cmd: 'play' })).toBe(false);
    expect(h.poller.state).toMatchObject({ badKey: true, toast: 'código errado' });
  });

  it('listeners hear only real changes', async () => {
    const h = harness();
    let heard = 0;
    h.poller.subscribe(() => heard++);
    const full = fullSnapshot() as Snapshot;
    h.reply({ type: 'snapshot', data: full });
    await h.poller.step();
    h.reply({ type: 'snapshot_hot', data: hotOf(full) });
    await h.poller.step();
    expect(heard).toBe(1);
  });
});
