// End to end: the built page served by tavrilen-bridge (the program's start-up, router and
// host without a window) on a library this test writes. Skipped while the tool is not built.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bridgeSkip, callBridge, readyHost, startBridge, wav, writeSongs } from './bridge.mjs';
import { UI_DIR, launch, waitFor } from './harness.mjs';

const skip = bridgeSkip();

const RATE = 44100;

/** Songs Alfa (with a 120 BPM grid and three sections) and Beta, and the virtual device.  */
function writeLibrary(dir) {
  writeSongs(dir, [
    ['Alfa', 24],
    ['Beta', 16],
  ]);
}

describe('against tavrilen-bridge', { skip: skip ?? false }, () => {
  let dir;
  let bridge;
  let browser;
  let page;

  /** Calls the core directly, as another device would.  */
  const hostCall = (cmd) => callBridge(bridge.url, cmd);
  const snapshot = async () => (await hostCall({ cmd: 'snapshot' })).data;
  const text = (sel) => page.locator(sel).first().textContent();
  const rowNames = () => page.locator('.cols > div:first-child .row .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent));
  const until = (fn, ms = 30000) => waitFor(fn, ms);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tavrilen-e2e-'));
    writeLibrary(dir);
    bridge = await startBridge(dir);
    await readyHost(bridge.url, join(dir, 'songs'));
    browser = await launch();
    page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem('tavrilen.wizard.done', '1'));
    await page.goto(bridge.url);
    await page.waitForSelector('.transport');
  });
  after(async () => {
    await browser?.close();
    bridge?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('the frame shows the real snapshot, without the demo banner', async () => {
    assert.equal(await page.locator('.banner.demo').count(), 0);
    assert.equal(await page.locator('.banner').count(), 0);
    assert.equal(await text('.t-name'), 'Nenhuma música carregada');
    assert.equal(await text('.audio-status'), 'Áudio OK');
  });

  it('builds, reorders, saves and loads a setlist on the host', async () => {
    await page.getByRole('tab', { name: 'Setlist' }).click();
    await page.locator('#sl-name').fill('Ensaio');
    await page.getByRole('button', { name: 'Criar' }).click();
    await until(async () => (await text('h2')) === 'Setlist: Ensaio');
    for (const song of ['Alfa', 'Beta']) {
      await page.locator('.cols > div:nth-child(2) .row', { hasText: song }).getByRole('button', { name: '+ Adicionar' }).click();
      await until(async () => (await rowNames()).includes(song));
    }
    await page.locator('.row[data-row="1"]').getByTitle('Subir').click();
    await until(async () => (await rowNames()).join() === 'Beta,Alfa');
    await page.getByRole('button', { name: 'Salvar este setlist' }).click();
    await until(() => page.locator('option', { hasText: 'Ensaio' }).count());
    await page.locator('#sl-name').fill('Vazio');
    await page.getByRole('button', { name: 'Criar' }).click();
    await until(async () => (await rowNames()).length === 0);
    await page.getByLabel('Abrir setlist salvo').selectOption('Ensaio');
    await until(async () => (await rowNames()).join() === 'Beta,Alfa');
    assert.deepEqual((await snapshot()).setlist.rows.map((r) => r.name), ['Beta', 'Alfa']);
  });

  it('plays and pauses from the page and the keyboard; the host follows', async () => {
    await page.locator('.row[data-row="1"]').getByTitle('Carregar e tocar').click();
    await until(async () => (await snapshot()).transport.state === 'playing');
    assert.equal(await text('.t-name'), 'Alfa');
    assert.equal(await text('.row[data-row="1"] .nm small'), 'tocando / carregada');
    await page.keyboard.press('Space');
    await until(async () => (await snapshot()).transport.state === 'paused');
    await until(() => page.locator('button.big.play').count());
    await page.getByTitle('Espaço').click();
    await until(async () => (await snapshot()).transport.state === 'playing');
    assert.deepEqual(await page.locator('.secbar-sec b').allTextContents(), ['Intro', 'Verso', 'Refrão']);
    mkdirSync(join(UI_DIR, 'test-results', 'screens'), { recursive: true });
    await page.screenshot({ path: join(UI_DIR, 'test-results', 'screens', 'bridge-playing.png') });
    await page.locator('.secbar-sec', { hasText: 'Refrão' }).click();
    await until(async () => (await snapshot()).arrangement?.status?.section === 3);
    await page.keyboard.press('Escape');
    await until(async () => (await snapshot()).transport.state === 'stopped');
    await page.keyboard.press('ArrowLeft');
    await until(async () => (await snapshot()).song_name === 'Beta');
  });

  it('a remove that crosses another device change is refused by the host', async () => {
    // Hold the page's snapshots so it keeps showing the old rows while another device loads
    // a different list.
    let holding = true;
    await page.route('**/invoke', async (route) => {
      const body = route.request().postData() ?? '';
      while (holding && body.includes('"snapshot"')) await new Promise((r) => setTimeout(r, 20));
      await route.continue().catch(() => {});
    });
    await hostCall({ cmd: 'setlist_new', name: 'Outro' });
    await hostCall({ cmd: 'setlist_add', song: 'Alfa' });
    page.once('dialog', (d) => void d.accept());
    await page.locator('.row[data-row="0"]').getByTitle('Tirar do setlist').click();
    await page.waitForSelector('.toast.err');
    assert.equal(await text('.toast.err span'), 'o setlist mudou (outro aparelho mexeu nele): confira e tente de novo');
    holding = false;
    await page.unroute('**/invoke');
    assert.deepEqual((await snapshot()).setlist.rows.map((r) => r.name), ['Alfa']);
    await until(async () => (await rowNames()).join() === 'Alfa');
  });

  it('library: the folder field and Abrir reach the host; the mixer then mutes a track there', async () => {
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await page.getByLabel('Pasta das músicas (cada subpasta é uma música, com os arquivos WAV e MP3 das faixas)').fill(join(dir, 'songs'));
    await page.getByRole('button', { name: 'Usar esta pasta' }).click();
    await until(async () => (await page.locator('.list .row').count()) === 2);
    await page.locator('.list .row', { hasText: 'Beta' }).getByRole('button', { name: 'Abrir' }).click();
    await until(async () => (await snapshot()).song_name === 'Beta');
    await until(async () => (await page.getByRole('tab', { name: 'Mixer' }).getAttribute('aria-selected')) === 'true');
    await until(() => page.locator('.strips .strip').count());
    assert.deepEqual(await page.locator('.strips .strip-name b').allTextContents(), ['Click', 'VS']);
    await page.locator('.strips .strip').nth(1).locator('.ms.mute').click();
    await until(async () => (await snapshot()).tracks.find((t) => t.file === 'VS.wav')?.mute === true);
  });

  it('setup: lists the virtual device, applies a new mode and saves the word lists', async () => {
    await page.getByRole('tab', { name: 'Setup' }).click();
    await until(() => page.locator('.out-row', { hasText: 'Placa' }).count());
    await page.getByRole('radio', { name: /Teste no PC/ }).click();
    await page.getByRole('button', { name: 'Aplicar' }).click();
    await until(async () => (await snapshot()).config.engine?.mode === 'Monitor');
    await until(() => page.getByText('✓ Já está valendo. Mude o modo ou a saída acima para trocar.').count());
    await page.getByLabel('Clique', { exact: true }).fill('click\n  metronomo \n');
    await page.getByRole('button', { name: 'Salvar nomes e reler a biblioteca' }).click();
    await until(async () => (await snapshot()).config.rules.click.join() === 'click,metronomo');
  });

  it('arranjo: a split section is saved with set_map and the host keeps it', async () => {
    await hostCall({ cmd: 'open_song', song: 'Alfa' });
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    await until(async () => (await page.locator('.arr-head h2').textContent().catch(() => '')) === 'Arranjo · Alfa');
    await page.locator('.tl-block', { hasText: 'Refrão' }).click();
    await page.getByRole('button', { name: 'Dividir ao meio' }).click();
    await page.getByRole('button', { name: 'Salvar seções' }).click();
    await until(async () => (await snapshot()).arrangement?.map.sections.length === 4);
    const secs = (await snapshot()).arrangement.map.sections.map((x) => [x.name, x.start_bar, x.bars]);
    assert.deepEqual(secs, [['Intro', 0, 2], ['Verso', 2, 4], ['Refrão', 6, 2], ['Refrão (2)', 8, 2]]);
    await until(() => page.getByRole('button', { name: 'Descartar' }).isDisabled());
  });

  it('loop: the LOOPS folder is listed after Atualizar', async () => {
    mkdirSync(join(dir, 'songs', 'LOOPS'), { recursive: true });
    writeFileSync(join(dir, 'songs', 'LOOPS', 'Loop 75 bpm - Suave.wav'), wav(4, 330));
    await page.getByRole('tab', { name: 'Loop' }).click();
    await page.getByRole('button', { name: 'Atualizar' }).click();
    await until(() => page.locator('.loop-row').count());
    assert.equal(await page.locator('.loop-row .loop-bpm').first().textContent(), '754/4');
    assert.equal(await page.getByText(/· 1 loop$/).count(), 1);
    await page.getByRole('tab', { name: 'Setlist' }).click();
  });

  it('stopping the core shows the offline banner and keeps the last state', async () => {
    bridge.child.kill('SIGTERM');
    await until(async () => (await page.locator('.banner').first().textContent().catch(() => '')) === '⚠ Sem resposta do motor de áudio.');
    assert.equal(await text('h2'), 'Setlist: Outro');
  });
});
