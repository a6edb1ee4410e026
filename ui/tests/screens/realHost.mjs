// Shared pieces of the screen tests that run the real program: tavrilen-bridge (the start-up,
// router and host without a window) and the other tools they start, each on a free port of its
// own, with a tone WAV for the libraries they write.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { UI_DIR, monoWav16 } from './harness.mjs';

export const TOOLS = join(UI_DIR, '..', 'build', 'default', 'tools');
export const BRIDGE = process.env.TAVRILEN_BRIDGE ?? join(TOOLS, 'tavrilen-bridge');
export const STANDIN = process.env.TAVRILEN_CLOUD_STANDIN ?? join(TOOLS, 'tavrilen-cloud-standin');

/** Why the tests that need `paths` skip, or null when every program is built.  */
export function missingProgram(...paths) {
  const missing = paths.find((p) => !existsSync(p));
  return missing ? `${missing} nao construido: teste de ponta a ponta pulado` : null;
}

export const RATE = 44100;

/** A mono 16-bit WAV of `seconds` with a quiet tone at `freq`.  */
export function toneWav(seconds, freq = 220) {
  const n = Math.round(seconds * RATE);
  const buf = monoWav16(n, RATE);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * freq * i) / RATE)), 44 + i * 2);
  return buf;
}

/** One virtual two-output device, "Placa", for TAVRILEN_VIRTUAL_DEVICES.  */
export const ONE_DEVICE = JSON.stringify({
  devices: [{ name: 'Placa', id: 'placa', backends: ['WasapiShared'], outputs: 2, rates: [44100], formats: ['F32'], buffer_frames: [32, 8192], default: true }],
});

/** Starts a program that prints `ready` (a pattern whose first group is the address) when it
    serves; a program that does not within 30 s is killed.  */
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
        resolve({ child, url: m[1], rest: out.slice(m.index + m[0].length) });
      }
    };
    child.stdout.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path} saiu (${code}): ${out}${err}`));
    });
  });
}

/** One line to a program's standard input; answers its reply line.  */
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

/** A port no other program listens on now: the first of the ten the phone remote probes.  */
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

/** Starts tavrilen-bridge on the data folder `data` with the virtual devices of `devices` (a
    file) and `args`; answers {child, url, invoke(name, args), hostCall(cmd), snapshot()}.  */
export async function startBridge(data, devices, args = []) {
  const bridge = await startProgram(BRIDGE, ['--data', data, '--port', '0', ...args], { TAVRILEN_VIRTUAL_DEVICES: devices }, /tavrilen-bridge: (http:\/\/127\.0\.0\.1:\d+\/)/);
  /** Calls a shell command directly, as another device would.  */
  bridge.invoke = async (name, args = {}) => {
    const res = await fetch(new URL('invoke', bridge.url), { method: 'POST', body: JSON.stringify({ name, args }) });
    const text = await res.text();
    if (res.status !== 200) throw new Error(text);
    return JSON.parse(text);
  };
  bridge.hostCall = (cmd) => bridge.invoke('host_call', { cmd });
  bridge.snapshot = async () => (await bridge.hostCall({ cmd: 'snapshot' })).data;
  return bridge;
}
