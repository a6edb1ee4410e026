// The program without a window for the end-to-end screen tests: tavrilen-bridge started on a
// data folder of the test's own, on a free port, and the core called as another device would.
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { UI_DIR, monoWav16, skipReason } from './harness.mjs';

export const BRIDGE = process.env.TAVRILEN_BRIDGE ?? join(UI_DIR, '..', 'build', 'default', 'tools', 'tavrilen-bridge');

/** Why the end-to-end tests cannot run here, or null.  */
export function bridgeSkip() {
  return skipReason() ?? (existsSync(BRIDGE) ? null : `tavrilen-bridge nao construido (${BRIDGE}): teste de ponta a ponta pulado`);
}

/** Starts the bridge on `dir`/data with the virtual devices of `dir`/devices.json; answers
    {child, url} once it serves the page.  */
export function startBridge(dir) {
  const child = spawn(BRIDGE, ['--data', join(dir, 'data'), '--port', '0'], {
    env: { ...process.env, TAVRILEN_VIRTUAL_DEVICES: join(dir, 'devices.json') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    // A bridge that never says it is ready is stopped, or it would keep the test run alive.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`tavrilen-bridge nao ficou pronto: ${out}`));
    }, 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /tavrilen-bridge: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`tavrilen-bridge saiu (${code}): ${out}`)));
  });
}

/** Sends one command to the core of the bridge at `url` and answers its reply.  */
export async function callBridge(url, cmd) {
  const res = await fetch(new URL('invoke', url), { method: 'POST', body: JSON.stringify({ name: 'host_call', args: { cmd } }) });
  const text = await res.text();
  if (res.status !== 200) throw new Error(text);
  return JSON.parse(text);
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

/** Points the core at the songs folder `songs` and starts its engine on "Placa".  */
export async function readyHost(url, songs) {
  await callBridge(url, { cmd: 'set_root', root: songs });
  await callBridge(url, {
    cmd: 'apply_engine_settings',
    settings: { version: 1, mode: 'SingleInterface', master: { name: 'Placa', backend: 'WasapiShared' }, routing: { routes: [] }, vs_fold: 'Sum' },
  });
}
