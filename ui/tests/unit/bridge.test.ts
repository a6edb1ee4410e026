import { describe, expect, it } from 'vitest';
import { CodeLockedOut, CodeRefused, fetchSnapshot, listDevices, phoneCall } from '../../src/core/bridge';
import type { Cmd } from '../../src/core/commands';
import type { HostReply } from '../../src/core/types';
import { fullSnapshot, hotOf } from './fixtures';

function recorder(replies: HostReply[]) {
  const calls: Cmd[] = [];
  const call = async (cmd: Cmd) => {
    calls.push(cmd);
    return replies.shift()!;
  };
  return { calls, call };
}

describe('fetchSnapshot', () => {
  it('the first request carries no cold key and takes a full snapshot unchanged', async () => {
    const snap = fullSnapshot();
    const r = recorder([{ type: 'snapshot', data: snap }]);
    expect(await fetchSnapshot(null, r.call)).toBe(snap);
    expect(r.calls).toEqual([{ cmd: 'snapshot' }]);
  });

  it('a hot answer keeps the previous cold objects, whatever the reply carries under those keys', async () => {
    const prev = { ...fullSnapshot(), cold_rev: 77 };
    const hot = { ...hotOf(prev), song_name: 'Outra', setlist: { name: 'intruso' }, library: null };
    const r = recorder([{ type: 'snapshot_hot', data: hot }]);
    const next = await fetchSnapshot(prev, r.call);
    expect(r.calls).toEqual([{ cmd: 'snapshot', cold: 77 }]);
    expect(next.song_name).toBe('Outra');
    for (const k of ['library', 'config', 'setlist', 'arrangement', 'loops', 'groups'] as const) expect(next[k]).toBe(prev[k]);
  });

  it.each([
    ['a hot answer to the first request', null, { type: 'snapshot_hot', data: {} }],
    ['another reply kind', 'prev', { type: 'ok' }],
  ])('%s fails with the unexpected-reply text', async (_, prev, reply) => {
    const r = recorder([reply as HostReply]);
    await expect(fetchSnapshot(prev ? fullSnapshot() : null, r.call)).rejects.toThrow('resposta inesperada do motor');
  });
});

describe('listDevices', () => {
  it('answers the devices data, and refuses another kind', async () => {
    const data = { devices: [], warnings: ['x'], asio_available: false };
    expect(await listDevices(recorder([{ type: 'devices', data }]).call)).toBe(data);
    await expect(listDevices(recorder([{ type: 'ok' }]).call)).rejects.toThrow('resposta inesperada do motor');
  });
});

describe('phone requests', () => {
  const answer = (status: number, body: string) => (async () => new Response(body, { status })) as unknown as typeof fetch;
  it.each([
    [401, 'codigo errado', CodeRefused, 'código errado'],
    [429, 'x', CodeLockedOut, 'muitas tentativas erradas: espere 1 minuto'],
    [403, 'este comando so pode ser feito no computador', Error, 'este comando so pode ser feito no computador'],
  ])('status %s fails with its text', async (status, body, kind, text) => {
    const p = phoneCall({ cmd: 'play' }, answer(status, body));
    await expect(p).rejects.toBeInstanceOf(kind);
    await expect(phoneCall({ cmd: 'play' }, answer(status, body))).rejects.toThrow(text);
  });

  it('sends the command as JSON with the code header and yields the parsed reply', async () => {
    let seen: RequestInit | undefined;
    const f = (async (_url: string, init: RequestInit) => {
      seen = init;
      return new Response('{"type":"ok"}', { status: 200 });
    }) as unknown as typeof fetch;
    expect(await phoneCall({ cmd: 'next' }, f)).toEqual({ type: 'ok' });
    expect(seen?.method).toBe('POST');
    expect(seen?.body).toBe('{"cmd":"next"}');
    expect((seen?.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect((seen?.headers as Record<string, string>)['X-Tavril-Key']).toBe('');
  });
});
