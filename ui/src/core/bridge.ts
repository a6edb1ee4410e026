// The one road between the page and the core. callCore sends one Cmd and yields the host's
// reply: through the shell's `host_call` inside the desktop window, as POST /api/call from a
// phone, or to the demo host in a plain browser. Failures are Error objects whose message is
// the core's text, unchanged.
import type { CallCore, Cmd, CmdOf } from './commands';
import type { DevicesData, HostReply, RemoteStatus, Snapshot, Waveform } from './types';
import { COLD_KEYS } from './types';
import { env } from './env';
import { invoke } from './shellApi';
import { demoHost } from './demo/instance';

export class CodeRefused extends Error {
  constructor(message = 'código errado') {
    super(message);
    this.name = 'CodeRefused';
  }
}

export class CodeLockedOut extends CodeRefused {
  constructor() {
    super('muitas tentativas erradas: espere 1 minuto');
    this.name = 'CodeLockedOut';
  }
}

export const UNEXPECTED_REPLY = 'resposta inesperada do motor';
const REMOTE_KEY = 'tavrilen-remote-key';
const PHONE_TIMEOUT_MS = 2500;

export type { CallCore } from './commands';

/** Turns whatever a call failed with into an Error carrying the text to show.  [page] */
export function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : String(e));
}

// ---- Phone code --------------------------------------------------------------------------------

export function readPhoneCode(): string {
  try {
    const k = new URLSearchParams(window.location.search).get('k');
    if (k) {
      try {
        localStorage.setItem(REMOTE_KEY, k);
      } catch {
        /* storage unavailable: the address still carries the code */
      }
      return k;
    }
  } catch {
    /* no address to read */
  }
  try {
    return localStorage.getItem(REMOTE_KEY) ?? '';
  } catch {
    return '';
  }
}

export function storePhoneCode(code: string): void {
  try {
    localStorage.setItem(REMOTE_KEY, code);
  } catch {
    /* ignored */
  }
  const url = new URL(window.location.href);
  url.searchParams.set('k', code);
  window.history.replaceState(window.history.state, '', url.toString());
}

/** POST /api/call with the phone code and a 2.5 s limit.  [page] */
export async function phoneCall(cmd: Cmd, fetchImpl: typeof fetch = fetch): Promise<HostReply> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PHONE_TIMEOUT_MS);
  try {
    const res = await fetchImpl('/api/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tavril-Key': readPhoneCode() },
      body: JSON.stringify(cmd),
      signal: ctl.signal,
    });
    if (res.status === 401) throw new CodeRefused();
    if (res.status === 429) throw new CodeLockedOut();
    if (res.status < 200 || res.status > 299) throw new Error(await res.text());
    return (await res.json()) as HostReply;
  } finally {
    clearTimeout(timer);
  }
}

// ---- Commands ----------------------------------------------------------------------------------

export const callCore: CallCore = async (cmd) => {
  try {
    if (env.shell) return await invoke('host_call', { cmd });
    if (env.phone) return await phoneCall(cmd);
    return demoHost().answer(cmd);
  } catch (e) {
    throw asError(e);
  }
};

/** Asks for a snapshot, handing back the last cold_rev, and merges a hot answer with the
    previous snapshot's cold part (the very same objects).  [page] */
export async function fetchSnapshot(prev: Snapshot | null, call: CallCore = callCore): Promise<Snapshot> {
  const cmd: CmdOf<'snapshot'> = { cmd: 'snapshot' };
  if (prev) cmd.cold = prev.cold_rev ?? null;
  const reply = await call(cmd);
  if (reply.type === 'snapshot') return reply.data as Snapshot;
  if (reply.type === 'snapshot_hot' && prev) {
    const merged = { ...(reply.data as object) } as Record<string, unknown>;
    for (const k of COLD_KEYS) merged[k] = (prev as unknown as Record<string, unknown>)[k];
    return merged as unknown as Snapshot;
  }
  throw new Error(UNEXPECTED_REPLY);
}

export async function listDevices(call: CallCore = callCore): Promise<DevicesData> {
  const reply = await call({ cmd: 'list_devices' });
  if (reply.type !== 'devices') throw new Error(UNEXPECTED_REPLY);
  return reply.data as DevicesData;
}

export async function fetchWaveform(bins: number): Promise<Waveform | null> {
  if (env.shell) {
    try {
      return await invoke('waveform', { bins });
    } catch (e) {
      throw asError(e);
    }
  }
  if (env.phone) return null;
  return demoHost().waveform(bins);
}

async function pick(name: 'pick_folder' | 'pick_audio_file' | 'pick_loop_file'): Promise<string | null> {
  if (!env.shell) return null;
  try {
    return (await invoke(name)) ?? null;
  } catch (e) {
    throw asError(e);
  }
}

export const pickFolder = () => pick('pick_folder');
export const pickAudioFile = () => pick('pick_audio_file');
export const pickLoopFile = () => pick('pick_loop_file');

export async function fetchChart(url: string): Promise<{ title: string; text: string }> {
  if (!env.shell) throw new Error('buscar pelo link só funciona no app instalado: na demonstração, cole a cifra');
  try {
    const [title, text] = await invoke('fetch_chart', { url });
    return { title, text };
  } catch (e) {
    throw asError(e);
  }
}

// ---- Phone remote switches ----------------------------------------------------------------------

const SAMPLE_ADDRESS = '192.168.0.12';
const demoRemote: RemoteStatus = {
  on: false,
  lyrics: false,
  lyrics_urls: [],
  port: null,
  pin: '4821',
  urls: [],
  qr_svg: null,
  error: null,
};

function refreshDemoRemote(): RemoteStatus {
  demoRemote.urls = demoRemote.on ? [`http://${SAMPLE_ADDRESS}:7878/remoto`] : [];
  demoRemote.lyrics_urls = demoRemote.lyrics ? ['http://localhost:7878', `http://${SAMPLE_ADDRESS}:7878`] : [];
  demoRemote.port = demoRemote.on || demoRemote.lyrics ? 7878 : null;
  return { ...demoRemote, urls: [...demoRemote.urls], lyrics_urls: [...demoRemote.lyrics_urls] };
}

export async function getRemoteStatus(): Promise<RemoteStatus> {
  if (env.shell) return invoke('remote_status').catch((e) => Promise.reject(asError(e)));
  return { ...demoRemote, urls: [...demoRemote.urls], lyrics_urls: [...demoRemote.lyrics_urls] };
}

export async function setRemote(on: boolean, newCode = false): Promise<RemoteStatus> {
  if (env.shell) return invoke('remote_set', { on, newCode }).catch((e) => Promise.reject(asError(e)));
  demoRemote.on = on;
  if (newCode) demoRemote.pin = String(Math.floor(Math.random() * 10000)).padStart(4, '0');
  return refreshDemoRemote();
}

export async function setRemoteLyrics(on: boolean): Promise<RemoteStatus> {
  if (env.shell) return invoke('remote_set_lyrics', { on }).catch((e) => Promise.reject(asError(e)));
  demoRemote.lyrics = on;
  return refreshDemoRemote();
}
