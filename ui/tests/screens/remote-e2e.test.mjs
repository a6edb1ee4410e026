// End to end: the phone page served by tavrilen-remote (the host and the phone remote without a
// window) and the Setup cards switching that server through a shell fake that forwards the
// remote commands to the program's standard input. Skipped while the tool is not built.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeSongs } from './bridge.mjs';
import { UI_DIR, launch, serveStatic, skipReason, waitFor } from './harness.mjs';

const REMOTE = process.env.TAVRILEN_REMOTE ?? join(UI_DIR, '..', 'build', 'default', 'tools', 'tavrilen-remote');
const skip = skipReason() ?? (existsSync(REMOTE) ? null : `tavrilen-remote nao construido (${REMOTE}): teste de ponta a ponta pulado`);
const SHOTS = join(UI_DIR, 'test-results', 'screens');

function writeLibrary(dir) {
  writeSongs(
    dir,
    [
      ['Alfa', 30],
      ['Beta', 12],
    ],
    { backing: ['Baixo.wav', 110] },
  );
  writeFileSync(join(dir, 'adapters.txt'), 'Wi-Fi\t192.168.0.10\nEthernet\t10.0.0.7\n');
}

/** Starts the program; `line(text)` sends one stdin line and answers its "ok"/"err" line.  */
function startRemote(dir, port) {
  const child = spawn(REMOTE, ['--data', join(dir, 'data'), '--port', String(port), '--adapters', join(dir, 'adapters.txt'), '--test-clock'], {
    env: { ...process.env, TAVRILEN_VIRTUAL_DEVICES: join(dir, 'devices.json') },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (l) => waiting.shift()?.(l));
  const line = (text) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`sem resposta a: ${text}`)), 30000);
      waiting.push((l) => {
        clearTimeout(timer);
        resolve(l);
      });
      child.stdin.write(`${text}\n`);
    });
  const ok = async (text) => {
    const l = await line(text);
    if (!l.startsWith('ok')) throw new Error(`${text}: ${l}`);
    return l.length > 3 ? JSON.parse(l.slice(3)) : null;
  };
  return { child, line, ok };
}

// The shell fake of the desktop page: remote commands and host calls go to the program.
const shellScript = `(() => {
  window.__TAVRILEN__ = {
    async invoke(name, args) {
      const line = name === 'host_call' ? 'host_call ' + JSON.stringify(args)
        : name === 'remote_status' ? 'remote_status'
        : name.startsWith('remote_') ? name + ' ' + JSON.stringify(args) : null;
      if (line === null) {
        if (name === 'waveform') return null;
        throw 'command ' + name + ' not found';
      }
      const answer = await window.__remoteLine(line);
      if (answer.startsWith('err ')) throw answer.slice(4);
      return answer.length > 3 ? JSON.parse(answer.slice(3)) : null;
    },
    listen() { return Promise.resolve(() => {}); },
    unlisten() {},
  };
  localStorage.setItem('tavrilen.wizard.done', '1');
})();`;

describe('against tavrilen-remote', { skip: skip ?? false }, () => {
  let dir;
  let remote;
  let browser;
  let server;
  let port;
  const base = () => `http://127.0.0.1:${port}/`;
  const snapshot = async () => (await remote.ok('host_call {"cmd":{"cmd":"snapshot"}}')).data;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tavrilen-remote-e2e-'));
    writeLibrary(dir);
    port = 20000 + (process.pid % 20000);
    remote = startRemote(dir, port);
    const call = (cmd) => remote.ok(`host_call ${JSON.stringify({ cmd })}`);
    await call({ cmd: 'set_root', root: join(dir, 'songs') });
    await call({
      cmd: 'apply_engine_settings',
      settings: { version: 1, mode: 'SingleInterface', master: { name: 'Placa', backend: 'WasapiShared' }, routing: { routes: [] }, vs_fold: 'Sum' },
    });
    await call({ cmd: 'setlist_new', name: 'Culto' });
    await call({ cmd: 'setlist_add', song: 'Alfa' });
    await call({ cmd: 'setlist_add', song: 'Beta' });
    await call({ cmd: 'select', index: 0 });
    browser = await launch();
    server = await serveStatic();
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    remote?.child.stdin.end();
    remote?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('Setup switches the server on and shows its QR code, address and code', async () => {
    const page = await browser.context.newPage();
    await page.exposeFunction('__remoteLine', (l) => remote.line(l));
    await page.addInitScript(shellScript);
    await page.goto(server.url);
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.getByRole('button', { name: 'Ligar controle pelo celular' }).click();
    await page.locator('.remote-qr svg').waitFor();
    const status = await remote.ok('remote_status');
    assert.equal(status.on, true);
    assert.ok(status.port >= port && status.port < port + 10, 'one of the ten ports probed');
    port = status.port;
    assert.deepEqual(await page.locator('.remote-url').allTextContents(), status.urls);
    assert.equal(await page.locator('.remote-pin').textContent(), status.pin);
    await page.locator('.remote-card').first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, 'setup-remote-on.png') });
    await page.close();
  });

  it('signs in on the keypad with the PIN and drives the host', async () => {
    const { pin } = await remote.ok('remote_status');
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${base()}remoto`);
    await page.waitForSelector('.rx-pin');
    for (const d of pin) await page.locator('.rx-pin button', { hasText: new RegExp(`^${d}$`) }).click();
    await page.waitForSelector('.rx-songbar');
    assert.equal(await page.locator('.rx-title-text').textContent(), 'Alfa');
    await page.getByRole('button', { name: 'Tocar' }).click();
    await waitFor(async () => (await snapshot()).transport.state === 'playing');
    await page.locator('.rx-pad:not([disabled])').first().waitFor();
    await page.locator('.rx-pad', { hasText: 'Refrão' }).click();
    await waitFor(async () => (await snapshot()).arrangement?.status?.queued_section === 3 || (await snapshot()).arrangement?.status?.section === 3);
    await page.screenshot({ path: join(SHOTS, 'phone-playing.png') });
    await page.getByRole('tab', { name: 'Mixer' }).click();
    await page.getByRole('button', { name: 'Mudo: Baixo' }).click();
    await waitFor(async () => (await snapshot()).tracks.some((t) => t.file === 'Baixo.wav' && t.mute));
    await page.getByRole('button', { name: 'Parar' }).click();
    await waitFor(async () => (await snapshot()).transport.state === 'stopped');
    await page.close();
  });

  it('opens with the QR link without the keypad; a code switched off in Setup drops the phone', async () => {
    const { token } = JSON.parse(readFileSync(join(dir, 'data', 'remoto.json'), 'utf8'));
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(`${base()}remoto?k=${token}`);
    await page.waitForSelector('.rx-songbar');
    assert.equal(await page.locator('.rx-pin').count(), 0);
    await remote.ok('remote_set {"on":false,"newCode":false}');
    await waitFor(async () => (await page.locator('.rx-next').textContent()) === 'Sem conexão com o computador');
    assert.equal(await page.locator('.rx-next').textContent(), 'Sem conexão com o computador');
    await remote.ok('remote_set {"on":true,"newCode":false}');
    await page.close();
  });

  it('refuses a wrong code and locks the phone out after five', async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 390, height: 844 });
    await page.addInitScript(() => localStorage.setItem('tavrilen-remote-key', '000000'));
    await page.goto(`${base()}remoto`);
    await page.waitForSelector('.rx-dots.shake');
    const msg = page.locator('.rx-key-msg');
    assert.equal(await msg.textContent(), 'Código errado. Confira no computador, em Setup › Controle pelo celular.');
    const { pin } = await remote.ok('remote_status');
    // The fifth wrong code locks the phone out; the sixth request is answered 429.
    const wrong = ['111111', '222222', '333333', '444444', '555555', '666666'].filter((c) => c !== pin);
    for (const code of wrong.slice(0, 5)) {
      for (const d of code) await page.locator('.rx-pin button', { hasText: new RegExp(`^${d}$`) }).click();
      await page.waitForTimeout(400);
      for (let i = 0; i < 6; i++) await page.getByRole('button', { name: 'Apagar' }).click();
    }
    await waitFor(async () => (await msg.textContent()) === 'Muitas tentativas erradas. Espere 1 minuto e digite de novo.');
    assert.equal(await msg.textContent(), 'Muitas tentativas erradas. Espere 1 minuto e digite de novo.');
    await page.screenshot({ path: join(SHOTS, 'phone-locked.png') });
    await remote.ok('#advance 61000');
    await page.close();
  });
});
