// The program without a window for the end-to-end screen tests: tavrilen-bridge (and the other
// tools they start) on a data folder of the test's own, on free ports, the core called as
// another device would, and files dragged onto its page through its standard input.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { UI_DIR, monoWav16, skipReason } from './harness.mjs';

const TOOLS = join(UI_DIR, '..', 'build', 'default', 'tools');
export const BRIDGE = process.env.TAVRILEN_BRIDGE ?? join(TOOLS, 'tavrilen-bridge');
export const STANDIN = process.env.TAVRILEN_CLOUD_STANDIN ?? join(TOOLS, 'tavrilen-cloud-standin');

/** Why the end-to-end tests cannot run here (the page or one of `more` programs, besides the
    bridge, not built), or null.  */
export function bridgeSkip(...more) {
  const missing = [BRIDGE, ...more].find((p) => !existsSync(p));
  return skipReason() ?? (missing ? `${missing} nao construido: teste de ponta a ponta pulado` : null);
}

/** Starts a program that prints `ready` (a pattern whose first group is the address) when it
    serves; answers {child, url}. A program that does not within 30 s is killed, or it would keep
    the test run alive. Its standard input stays open for control().  */
export function startProgram(path, args, env, ready) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {}); // a program that died is reported by its exit, not here
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path} nao ficou pronto: ${out}${err}`));
    }, 30000);
    child.stderr.on('data', (d) => (err += d));
    const onData = (d) => {
      out += d;
      const m = ready.exec(out);
      if (m) {
        clearTimeout(timer);
        child.stdout.off('data', onData);
        resolve({ child, url: m[1] });
      }
    };
    child.stdout.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path} saiu (${code}): ${out}${err}`));
    });
  });
}

/** One line to a started program's standard input; answers its reply line.  */
export function control(program, line) {
  return new Promise((resolve, reject) => {
    let got = '';
    const timer = setTimeout(() => reject(new Error(`o programa nao respondeu a "${line}"`)), 30000);
    const onData = (d) => {
      got += d;
      const end = got.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      program.child.stdout.off('data', onData);
      resolve(got.slice(0, end));
    };
    program.child.stdout.on('data', onData);
    program.child.stdin.write(`${line}\n`);
  });
}

/** Starts the bridge on the data folder `data` (`dir`/data) with the virtual devices of
    `dir`/devices.json and the further `args`; answers {child, url} once it serves the page.
    Lines sent with control() drag files onto its page (see tavrilen_bridge.cpp).  */
export function startBridge(dir, { data = join(dir, 'data'), args = [] } = {}) {
  return startProgram(BRIDGE, ['--data', data, '--port', '0', ...args], { TAVRILEN_VIRTUAL_DEVICES: join(dir, 'devices.json') }, /tavrilen-bridge: (http:\/\/127\.0\.0\.1:\d+\/)/);
}

/** A port no other program listens on now, as the first of the ten the phone remote tries.  */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '0.0.0.0', () => {
      const { port } = s.address();
      s.close(() => resolve(Math.min(port, 65535 - 9)));
    });
  });
}

/** Calls the shell command `name` of the bridge at `url`, as another device would; answers its
    answer.  */
export async function invokeBridge(url, name, args = {}) {
  const res = await fetch(new URL('invoke', url), { method: 'POST', body: JSON.stringify({ name, args }) });
  const text = await res.text();
  if (res.status !== 200) throw new Error(text);
  return JSON.parse(text);
}

/** Sends one command to the core of the bridge at `url` and answers its reply.  */
export function callBridge(url, cmd) {
  return invokeBridge(url, 'host_call', { cmd });
}

/** A mono 16-bit WAV of `seconds` at 44,100 Hz with a quiet tone.  */
export function wav(seconds, freq = 220) {
  const rate = 44100;
  const n = Math.round(seconds * rate);
  const buf = monoWav16(n, rate);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * freq * i) / rate)), 44 + i * 2);
  return buf;
}

/** Writes `dir`/devices.json: one virtual device, "Placa", with two outputs.  */
export function writeDevices(dir) {
  writeFileSync(
    join(dir, 'devices.json'),
    JSON.stringify({ devices: [{ name: 'Placa', id: 'placa', backends: ['WasapiShared'], outputs: 2, rates: [44100], formats: ['F32'], buffer_frames: [32, 8192], default: true }] }),
  );
}

/** Writes `dir`/songs and the virtual device: each of `songs` ([name, seconds]) holds a click at
    1 kHz and a backing track (`backing`: file name and tone); the first song's song.json holds a
    120 BPM grid in 4, the `sections` ([name, first bar, bars]) played in order as "Original",
    and the map fields `more`.  */
export function writeSongs(
  dir,
  songs,
  {
    sections = [
      ['Intro', 0, 2],
      ['Verso', 2, 4],
      ['Refrão', 6, 4],
    ],
    backing = ['VS.wav', 220],
    more = {},
  } = {},
) {
  for (const [name, seconds] of songs) {
    const song = join(dir, 'songs', name);
    mkdirSync(song, { recursive: true });
    writeFileSync(join(song, 'Click.wav'), wav(seconds, 1000));
    writeFileSync(join(song, backing[0]), wav(seconds, backing[1]));
  }
  const map = {
    grid: { bpm: 120, beats_per_bar: 4, first_beat: 0, sample_rate: 44100 },
    sections: sections.map(([name, start_bar, bars], i) => ({ id: i + 1, name, start_bar, bars })),
    arrangements: [{ name: 'Original', items: sections.map((_, i) => ({ section: i + 1 })) }],
    ...more,
  };
  writeFileSync(join(dir, 'songs', songs[0][0], 'song.json'), JSON.stringify({ version: 1, map }));
  writeDevices(dir);
}

/** Points the core at the songs folder `songs` and starts its engine on "Placa".  */
export async function readyHost(url, songs) {
  await callBridge(url, { cmd: 'set_root', root: songs });
  await callBridge(url, {
    cmd: 'apply_engine_settings',
    settings: { version: 1, mode: 'SingleInterface', master: { name: 'Placa', backend: 'WasapiShared' }, routing: { routes: [] }, vs_fold: 'Sum' },
  });
}
