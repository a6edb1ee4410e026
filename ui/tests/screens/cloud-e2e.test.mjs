// End to end: the cloud view of the built page, served by tavrilen-bridge, against the stand-in
// cloud service (tavrilen-cloud-standin): sign-in by e-mail code, a library song sent up and
// brought back down, a zip dropped on the window, with screenshots of each step. Skipped while
// the programs are not built.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, opendirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STANDIN, bridgeSkip, callBridge, control, startBridge, startProgram, writeDevices } from './bridge.mjs';
import { UI_DIR, launch, monoWav16 } from './harness.mjs';

const skip = bridgeSkip(STANDIN);
const SHOTS = join(UI_DIR, 'test-results', 'screens');

const RATE = 44100;

/** A mono 16-bit WAV of `seconds`: short 1 kHz clicks on every beat at 120 BPM, or a quiet
    tone at `freq`.  */
function wav(seconds, freq = 0) {
  const n = Math.round(seconds * RATE);
  const buf = monoWav16(n, RATE);
  for (let i = 0; i < n; i++) {
    const click = (i % (RATE / 2)) < 1200 ? Math.sin((2 * Math.PI * 1000 * i) / RATE) * 12000 : 0;
    const v = freq ? 3000 * Math.sin((2 * Math.PI * freq * i) / RATE) : click;
    buf.writeInt16LE(Math.round(v), 44 + i * 2);
  }
  return buf;
}

/** The bytes of a WAV file's "data" chunk.  */
function wavData(buf) {
  for (let at = 12; at + 8 <= buf.length; ) {
    const size = buf.readUInt32LE(at + 4);
    if (buf.toString('latin1', at, at + 4) === 'data') return buf.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size % 2);
  }
  throw new Error('sem bloco data');
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => (buf.reduce((c, b) => CRC[(c ^ b) & 0xff] ^ (c >>> 8), 0xffffffff) ^ 0xffffffff) >>> 0;

/** A zip of `entries` ([name, bytes]) stored without compression.  */
function zip(entries) {
  const locals = [];
  const central = [];
  let offset = 0;
  for (const [name, bytes] of entries) {
    const n = Buffer.from(name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(0x21, 12);
    head.writeUInt32LE(crc32(bytes), 14);
    head.writeUInt32LE(bytes.length, 18);
    head.writeUInt32LE(bytes.length, 22);
    head.writeUInt16LE(n.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(20, 4);
    dir.writeUInt16LE(20, 6);
    head.copy(dir, 10, 8, 30);
    dir.writeUInt32LE(offset, 42);
    locals.push(head, n, bytes);
    central.push(dir, n);
    offset += head.length + n.length + bytes.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

/** A folder's names in the order the system lists them (readdirSync sorts them).  */
function listingOrder(path) {
  const folder = opendirSync(path);
  const names = [];
  for (let e; (e = folder.readSync()) !== null; ) names.push(e.name);
  folder.closeSync();
  return names;
}

/** Runs before a wait gives up (a screenshot of the page, once there is one).  */
let onTimeout = async () => {};

/** Polls `fn` until it answers a truthy value; fails with `what` after `ms`.  */
async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 25));
  }
  await onTimeout();
  throw new Error(`esperei demais: ${what} (ultimo valor: ${JSON.stringify(last)})`);
}

describe('the cloud view against tavrilen-bridge and the stand-in cloud', { skip: skip ?? false }, () => {
  let dir;
  let standin;
  let bridge;
  let browser;
  let page;
  const songDir = () => join(dir, 'songs', 'Alfa');
  const original = {};

  const hostCall = (cmd) => callBridge(bridge.url, cmd);
  const shot = (name) => page.screenshot({ path: join(SHOTS, name) });
  const cloudRow = () => page.locator('.nv-cloud .list .row', { hasText: 'Alfa' });
  const held = async (n) => (await control(standin, 'held')) === `held ${n}`;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tavrilen-cloud-e2e-'));
    mkdirSync(songDir(), { recursive: true });
    original['Click.wav'] = wav(4);
    original['VS.wav'] = wav(4, 220);
    original['song.json'] = Buffer.from(
      JSON.stringify({ version: 1, map: { grid: { bpm: 120, beats_per_bar: 4, first_beat: 0, sample_rate: RATE }, sections: [], arrangements: [] } }),
    );
    for (const [name, bytes] of Object.entries(original)) writeFileSync(join(songDir(), name), bytes);
    writeFileSync(
      join(dir, 'Hino.zip'),
      zip([['Hino Zip/Click.wav', wav(2)], ['Hino Zip/letra.txt', Buffer.from('Santo, santo\n')], ['__MACOSX/Hino Zip/._Click.wav', Buffer.from('x')]]),
    );
    writeDevices(dir);
    mkdirSync(SHOTS, { recursive: true });

    standin = await startProgram(STANDIN, [], {}, /tavrilen-cloud-standin: (http:\/\/127\.0\.0\.1:\d+)\n/);
    bridge = await startBridge(dir, {
      data: join(dir, 'appdata', 'Tavrilen'),
      args: ['--cloud-base-url', standin.url, '--secrets', `file:${join(dir, 'secrets.json')}`, '--pick', join(dir, 'Hino.zip')],
    });
    await hostCall({ cmd: 'set_root', root: join(dir, 'songs') });
    browser = await launch();
    page = await browser.context.newPage();
    onTimeout = () => shot('cloud-failure.png').catch(() => {});
    await page.addInitScript(() => localStorage.setItem('tavrilen.wizard.done', '1'));
    await page.goto(bridge.url);
    await page.waitForSelector('.transport');
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await until('a biblioteca lista Alfa', () => page.locator('.list .row', { hasText: 'Alfa' }).count());
    await page.getByRole('tab', { name: /^Nuvem/ }).click();
  });
  after(async () => {
    await browser?.close();
    bridge?.child.kill('SIGTERM');
    standin?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('signs in with the code the service sends by e-mail; the token stays out of nuvem.json', async () => {
    await page.getByRole('button', { name: 'Entrar com e-mail' }).click();
    await page.getByLabel('E-mail').fill('ana@example.com');
    await page.getByRole('button', { name: 'Receber código por e-mail' }).click();
    const note = await until('o código de teste aparece', async () => /o código é (\d{6})$/.exec((await page.locator('.nv-signin b').last().textContent()) ?? ''));
    await shot('cloud-code.png');
    await page.getByLabel('Código').fill(note[1]);
    await page.getByRole('button', { name: 'Entrar', exact: true }).click();
    await until('o cartão da conta', () => page.locator('.nv-account b', { hasText: 'Conta ana@example.com' }).count());
    await until('a nuvem vazia', () => page.getByText('0 músicas na nuvem').count());
    assert.equal(await page.locator('.nv-account small').first().textContent(), 'ana@example.com');
    assert.equal(await page.locator('.nv-space small').textContent(), '0 MB de 1,1 GB');
    await shot('cloud-signed-in.png');

    const session = readFileSync(join(dir, 'appdata', 'app.tavrilen.player', 'nuvem.json'), 'utf8');
    assert.equal(JSON.parse(session).email, 'ana@example.com');
    assert.doesNotMatch(session, /tok-/);
    assert.match(readFileSync(join(dir, 'secrets.json'), 'utf8'), /tok-/);
  });

  it('sends the library song from the send panel; the strip follows the real progress', async () => {
    // The files go up in the folder's listing order; the one sent when about half is done waits
    // at the service, so the strip stands still mid-way.
    const files = listingOrder(songDir());
    const sizes = files.map((f) => statSync(join(songDir(), f)).size);
    const total = sizes.reduce((a, b) => a + b, 0);
    const donePercent = sizes.map((_, i) => Math.round((sizes.slice(0, i).reduce((a, b) => a + b, 0) / total) * 100));
    const mid = donePercent.reduce((best, p, i) => (Math.abs(p - 50) < Math.abs(donePercent[best] - 50) ? i : best), 0);
    const before = donePercent[mid];
    assert.equal(await control(standin, `hold PUT /songs/Alfa/${files[mid].replace(/\.wav$/i, '.flac')}`), 'ok');
    await page.evaluate(() => {
      window.__progress = [];
      window.__TAVRILEN__.listen('cloud-progress', (e) => window.__progress.push(e.payload));
    });

    await page.locator('.nv-tools').getByRole('button', { name: 'Enviar para a nuvem' }).click();
    await page.getByRole('button', { name: /Escolher da biblioteca/ }).click();
    await page.locator('.nv-check', { hasText: 'Alfa' }).getByRole('checkbox').check();
    await shot('cloud-send-panel.png');
    await page.getByRole('button', { name: 'Enviar 1 música' }).click();
    await until('o último arquivo chega ao serviço', () => held(1));
    await until(`a faixa de envio em ${before}%`, async () => (await page.locator('.nv-status small').textContent().catch(() => '')) === `${before}%`);
    assert.equal(await page.locator('.nv-status b').textContent(), 'Enviando “Alfa”');
    assert.equal(await page.locator('.nv-status .nv-bar > div').getAttribute('style'), `width: ${before}%;`);
    await shot('cloud-uploading.png');

    assert.equal(await control(standin, 'release'), 'ok');
    await until('a música na lista da nuvem', () => cloudRow().count());
    await until('a faixa de envio some', async () => (await page.locator('.nv-status').count()) === 0);
    assert.equal(await page.getByRole('tab', { name: /^Nuvem/ }).textContent(), 'Nuvem (1)');
    assert.equal(await cloudRow().locator('small').textContent(), '2 faixas · 1 MB · baixada neste computador');
    const events = await page.evaluate(() => window.__progress);
    assert.deepEqual(
      events.map((e) => [e.name, e.kind, e.total]),
      files.flatMap(() => [['Alfa', 'convertendo', total], ['Alfa', 'enviando', total]]),
    );
    assert.equal(events.at(-1).done, total);
    await shot('cloud-listed.png');

    await page.getByRole('tab', { name: 'Neste computador' }).click();
    await until('o selo na nuvem', () => page.locator('.list .row', { hasText: 'Alfa' }).getByText('na nuvem').count());
    await page.getByRole('tab', { name: /^Nuvem/ }).click();
  });

  it('brings the song back into the library with the same samples', async () => {
    rmSync(songDir(), { recursive: true });
    await hostCall({ cmd: 'refresh' });
    await until('o botão Baixar', () => cloudRow().getByRole('button', { name: 'Baixar', exact: true }).count());
    assert.equal(await control(standin, 'hold GET /files/Alfa/Click.flac'), 'ok');
    await cloudRow().getByRole('button', { name: 'Baixar', exact: true }).click();
    await until('a faixa do clique pedida', () => held(1));
    await until('o botão Baixando…', () => cloudRow().getByRole('button', { name: 'Baixando…' }).count());
    await shot('cloud-downloading.png');
    assert.equal(await control(standin, 'release'), 'ok');

    await until('o botão Tocar', () => cloudRow().getByRole('button', { name: 'Tocar' }).count());
    assert.equal(await cloudRow().locator('small').textContent(), '2 faixas · 1 MB · baixada neste computador');
    assert.equal(await page.locator('.nv-cloud .banner').count(), 0);
    await shot('cloud-downloaded.png');

    assert.deepEqual(readdirSync(songDir()).sort(), Object.keys(original).sort());
    assert.ok(readFileSync(join(songDir(), 'song.json')).equals(original['song.json']));
    for (const track of ['Click.wav', 'VS.wav']) {
      assert.ok(wavData(readFileSync(join(songDir(), track))).equals(wavData(original[track])), `${track} voltou com outras amostras`);
    }
    assert.deepEqual(readdirSync(join(dir, 'songs')), ['Alfa']);
  });

  it('sends a picked zip under a typed name, then deletes it from the cloud', async () => {
    await page.locator('.nv-tools').getByRole('button', { name: 'Enviar para a nuvem' }).click();
    await page.getByRole('button', { name: /Escolher .zip do computador/ }).click();
    await until('o nome tirado do .zip', async () => (await page.getByLabel('Nome da música').inputValue().catch(() => '')) === 'Hino Zip');
    assert.equal(await page.locator('.nv-zip small').textContent(), '1 faixa · 1 MB. O .zip original também fica guardado na sua conta.');
    await shot('cloud-zip-chosen.png');
    await page.getByLabel('Nome da música').fill('  Hino  ');
    await page.getByRole('button', { name: 'Enviar', exact: true }).click();
    const hino = page.locator('.nv-cloud .list .row', { hasText: 'Hino' });
    await until('o Hino na lista da nuvem', () => hino.count());
    await until('a faixa de envio some', async () => (await page.locator('.nv-status').count()) === 0);
    assert.equal(await hino.locator('small').textContent(), '1 faixas · 1 MB');
    assert.equal(await hino.getByRole('button', { name: 'Baixar', exact: true }).count(), 1);
    assert.equal(await page.locator('.nv-cloud .banner').count(), 0);

    page.once('dialog', (d) => void d.accept());
    await hino.getByRole('button', { name: 'Apagar' }).click();
    await until('o Hino sai da lista', async () => (await hino.count()) === 0);
    assert.equal(await page.getByRole('tab', { name: /^Nuvem/ }).textContent(), 'Nuvem (1)');
    assert.ok(existsSync(join(dir, 'Hino.zip')), 'o .zip escolhido continua no lugar');
  });

  it('files dropped on the window: the cloud view sends the .zip, Separar takes the WAV', async () => {
    // The bridge hands its input lines to the page as the window's own drag-and-drop events.
    const zipPath = join(dir, 'Hino.zip');
    assert.equal(await control(bridge, `over ${zipPath}`), 'ok');
    await until('o contorno de arrastar', () => page.locator('.nv-cloud.nv-drop').count());
    for (const [w, h] of [[1280, 800], [900, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await shot(`cloud-drag-over-${w}.png`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await control(bridge, `drop ${join(dir, 'capa.jpg')}\t${zipPath}`), 'ok');
    const dropped = page.locator('.nv-cloud .list .row', { hasText: 'Hino Zip' });
    await until('o .zip solto na lista da nuvem', () => dropped.count());
    assert.equal(await page.locator('.nv-cloud.nv-drop').count(), 0);
    await until('a faixa de envio some', async () => (await page.locator('.nv-status').count()) === 0);

    await page.getByRole('tab', { name: 'Separar' }).click();
    const file = page.locator('#sep-file');
    await file.waitFor();
    // The screen follows the drops once its subscription is made: drop until it shows.
    await until('o WAV solto no campo do arquivo', async () => {
      assert.equal(await control(bridge, `drop ${zipPath}\t/x/Voz Final.WAV`), 'ok');
      return (await file.inputValue()) === '/x/Voz Final.WAV';
    });
  });
});
