// The separation screen and the update banner against the recording fake of the shell bridge.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clearCalls, commandsAfter, fakeBridgeScript, launch, openWithFake, serveStatic, setSnapshot, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot } from './snapshot.mjs';

const skip = skipReason();
const SHOTS = process.env.TAVRILEN_SHOTS; // a folder: screenshots of both for a person to look at

describe('separation screen and update banner', { skip: skip ?? false }, () => {
  let server;
  let browser;
  before(async () => {
    server = await serveStatic();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const openSeparar = async (snap = baseSnapshot(), answers = '') => {
    const page = await openWithFake(browser.context, server.url, snap, answers);
    await page.getByRole('tab', { name: 'Separar' }).click();
    await page.waitForSelector('.sep-form');
    return page;
  };

  it('Separar waits for a metre; the command carries the form, then the form clears', async () => {
    const page = await openSeparar();
    const separar = page.getByRole('button', { name: 'Separar', exact: true });
    await page.locator('#sep-file').fill('/musicas/entrada.wav');
    await page.locator('#sep-name').fill('  Nova  ');
    assert.equal(await separar.isDisabled(), true);
    assert.equal(await separar.getAttribute('title'), 'Escolha o compasso da música');
    assert.equal(await page.locator('.sep-form .hint').first().textContent(), 'Escolha o compasso para liberar o botão Separar.');
    await page.getByLabel('6/8').check();
    assert.equal(await separar.isDisabled(), false);
    await page.locator('#sep-chart').fill('[Intro] C G');

    // Rápida hides the keyboard box and keeps its last value; click and guide off drops the chart.
    await page.getByRole('checkbox', { name: /tecladista/ }).uncheck();
    await page.getByLabel('Rápida').check();
    assert.equal(await page.getByRole('checkbox', { name: /tecladista/ }).count(), 0);
    await page.getByRole('checkbox', { name: /Criar clique e guia/ }).uncheck();
    assert.equal(await page.locator('#sep-chart').isDisabled(), true);
    assert.equal(await page.locator('#sep-link').isDisabled(), true);
    await clearCalls(page);
    await separar.click();
    assert.deepEqual((await commandsAfter(page))[0], {
      cmd: 'separate_stems', input: '/musicas/entrada.wav', name: 'Nova', best: false, simple: true, keys_live: false,
      no_click_guide: true, meter: '6/8', chart: null,
    });
    await waitFor(async () => (await page.locator('#sep-file').inputValue()) === '');
    assert.equal(await page.locator('#sep-name').inputValue(), '');
    assert.equal(await page.locator('#sep-chart').inputValue(), '');
    assert.equal(await separar.isDisabled(), true, 'the metre is back to none');
    assert.equal(await page.getByLabel('Rápida').isChecked(), true, 'the options stay');

    // A refusal keeps the values and shows the host's text in the toast.
    await page.evaluate(() => (window.__fake.refuse.separate_stems = 'ja estou separando uma musica: espere terminar'));
    await page.locator('#sep-file').fill('/musicas/b.mp3');
    await page.getByLabel('4/4').check();
    await separar.click();
    await page.waitForSelector('.toast.err');
    assert.equal(await page.locator('.toast.err span').textContent(), 'ja estou separando uma musica: espere terminar');
    assert.equal(await page.locator('#sep-file').inputValue(), '/musicas/b.mp3');
    await page.close();
  });

  it('a chart fetched from a link fills the chart and a blank name; a failure shows its text', async () => {
    const answers = `window.__fake.answer = {
      fetch_chart: (a) => a.url.includes('erro') ? Promise.reject('por enquanto so funciona com link do Cifra Club (https://www.cifraclub.com.br/...)')
                                                 : ['Canção Nova', '[Intro] C G\\nEu canto a letra'],
    };`;
    const page = await openSeparar(baseSnapshot(), answers);
    const button = page.getByRole('button', { name: 'Buscar cifra' });
    assert.equal(await button.isDisabled(), true, 'blank link');
    await page.locator('#sep-link').fill('  https://www.cifraclub.com.br/artista/musica/ ');
    await page.locator('#sep-link').press('Enter');
    await waitFor(() => page.locator('[role=status]').count());
    assert.equal(await page.locator('#sep-chart').inputValue(), '[Intro] C G\nEu canto a letra');
    assert.equal(await page.locator('#sep-name').inputValue(), 'Canção Nova');
    assert.equal(await page.locator('span[role=status]').textContent(), 'Cifra de "Canção Nova" carregada: confira abaixo.');
    const call = await page.evaluate(() => window.__fake.calls.find((c) => c.name === 'fetch_chart'));
    assert.deepEqual(call.args, { url: 'https://www.cifraclub.com.br/artista/musica/' });

    await page.locator('#sep-name').fill('Meu nome');
    await page.locator('#sep-chart').fill('minha cifra');
    await page.locator('#sep-link').fill('https://erro/');
    await button.click();
    await waitFor(() => page.locator('.banner.warn[role=status]').count());
    assert.equal(await page.locator('.banner.warn[role=status]').textContent(),
      'por enquanto so funciona com link do Cifra Club (https://www.cifraclub.com.br/...)');
    assert.equal(await page.locator('#sep-chart').inputValue(), 'minha cifra');
    assert.equal(await page.locator('#sep-name').inputValue(), 'Meu nome');
    await page.close();
  });

  it('a dropped WAV fills the file field, other files do not; over outlines the card', async () => {
    const page = await openSeparar();
    await waitFor(() => page.evaluate(() => window.__fake.listeners.some((l) => l.event === 'tavrilen://drag-drop')));
    const emit = (payload) => page.evaluate((p) => window.__fake.emit('tavrilen://drag-drop', p), payload);
    await emit({ type: 'enter', paths: ['/x/a.wav'] });
    await emit({ type: 'over' });
    await page.waitForSelector('.sep-form.drag');
    await emit({ type: 'drop', paths: ['/x/capa.zip', '/x/Voz Final.WAV', '/x/b.mp3'] });
    await waitFor(async () => (await page.locator('#sep-file').inputValue()) === '/x/Voz Final.WAV');
    assert.equal(await page.locator('.sep-form.drag').count(), 0);
    await emit({ type: 'drop', paths: ['/x/pacote.zip', '/x/som.flac'] });
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(await page.locator('#sep-file').inputValue(), '/x/Voz Final.WAV');

    // Leaving the tab ends the subscription.
    await page.getByRole('tab', { name: 'Setlist' }).click();
    await waitFor(() => page.evaluate(() => !window.__fake.listeners.some((l) => l.event === 'tavrilen://drag-drop')));
    assert.equal(await page.evaluate(() => window.__fake.listeners.some((l) => l.event === 'tavrilen://drag-drop')), false);
    await page.close();
  });

  it('a running separation disables the form and shows its stage and percent', async () => {
    const page = await openSeparar();
    await setSnapshot(page, { stems: { name: 'Hino', stage: '', percent: 0 } });
    await page.waitForSelector('.sep-progress');
    assert.equal(await page.locator('.sep-progress b').textContent(), 'Separando "Hino"');
    assert.equal(await page.locator('.sep-progress .line').textContent(), 'Preparando');
    assert.equal(await page.locator('.sep-progress .meter-fill').getAttribute('style'), 'width: 2%;');
    for (const sel of ['#sep-file', '#sep-name', '#sep-chart']) assert.equal(await page.locator(sel).isDisabled(), true, sel);
    await setSnapshot(page, { stems: { name: 'Hino', stage: 'Separando a voz', percent: 42.6 } });
    await waitFor(async () => (await page.locator('.sep-progress .line').textContent()) === 'Separando a voz · 43%');
    assert.equal(await page.locator('.sep-progress .meter-fill').getAttribute('style'), 'width: 42.6%;');
    if (SHOTS) {
      await page.setViewportSize({ width: 1280, height: 1500 });
      await page.screenshot({ path: `${SHOTS}/separar.png` });
    }
    await page.close();
  });

  /** The page with a fake clock, update answers from window.__upd, and `storage` set first.  */
  const openWithClock = async (snap, storage = '') => {
    const page = await browser.context.newPage();
    const t0 = Date.now();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 2000); // from here on, time moves only when the test says so
    await page.addInitScript(
      fakeBridgeScript(snap) +
        `localStorage.removeItem('tavrilen.update.depois');
         window.__upd = { offer: { version: '0.3.0', current: '0.2.8', notes: 'Conserta o clique.\\nNovo banner.' } };
         window.__fake.answer = {
           update_check: () => window.__upd.offer,
           update_install: () => new Promise((resolve, reject) => { window.__upd.finish = { resolve, reject }; }),
         };` + storage,
    );
    await page.goto(server.url);
    await page.clock.runFor(200);
    await page.waitForSelector('.transport');
    return page;
  };
  const checks = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'update_check').length);

  it('the banner asks after 8 s, offers the version, postpones it for 20 h', async () => {
    const page = await openWithClock(baseSnapshot());
    await page.clock.runFor(7500);
    assert.equal(await checks(page), 0, 'no request in the first 8 s');
    await page.clock.runFor(600);
    await waitFor(() => page.locator('.banner.update').count());
    const banner = page.locator('.banner.update');
    assert.equal(await banner.locator('b').textContent(), 'Tavrilen 0.3.0 disponível');
    assert.equal(await banner.locator('small').first().textContent(), 'você está na 0.2.8');
    await banner.getByRole('button', { name: 'O que mudou' }).click();
    assert.equal(await banner.locator('.notes').textContent(), 'Conserta o clique.\nNovo banner.');
    assert.equal(await banner.getByRole('button', { name: 'Esconder novidades' }).count(), 1);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/update-banner.png`, clip: { x: 0, y: 0, width: 1280, height: 200 } });

    await banner.getByRole('button', { name: 'Depois' }).click();
    assert.equal(await page.locator('.banner.update').count(), 0);
    const record = await page.evaluate(() => localStorage.getItem('tavrilen.update.depois'));
    assert.match(record, /^0\.3\.0\|\d+$/);

    await page.clock.fastForward(21_600_000); // the 6-hour check, 6 h after postponing
    await waitFor(async () => (await checks(page)) === 2);
    await page.clock.runFor(100);
    assert.equal(await page.locator('.banner.update').count(), 0, 'still postponed');
    await page.evaluate(() => localStorage.setItem('tavrilen.update.depois', `0.3.0|${Date.now() - 72_060_000}`));
    await page.clock.fastForward(21_600_000);
    await waitFor(async () => (await checks(page)) === 3);
    await waitFor(() => page.locator('.banner.update').count());
    assert.equal(await page.locator('.banner.update').count(), 1, 'offered again after 20 h and a minute');
    await page.close();
  });

  it('installing shows 0 % at once, follows the progress events, and shows a failure', async () => {
    const page = await openWithClock(baseSnapshot());
    await page.clock.runFor(8100);
    await waitFor(() => page.locator('.banner.update').count());
    await page.getByRole('button', { name: 'Atualizar agora' }).click();
    const text = () => page.locator('.banner.update').textContent();
    await waitFor(async () => (await text()).includes('Baixando 0%'));
    assert.equal(await page.getByRole('button', { name: 'Depois' }).count(), 0);
    const emit = (p) => page.evaluate((x) => window.__fake.emit('update-progress', x), p);
    await emit({ done: 50, total: 200 });
    await waitFor(async () => (await text()).includes('Baixando 25%'));
    await emit({ done: 70, total: 0 });
    await emit({ done: 80, total: null });
    await new Promise((r) => setTimeout(r, 50));
    assert.match(await text(), /Baixando 25%/);
    await emit({ done: 900, total: 200 });
    await waitFor(async () => (await text()).includes('Baixando 100%'));
    assert.equal(await page.locator('.banner.update .prog > div').getAttribute('style'), 'width: 100%;');
    await page.evaluate(() => window.__upd.finish.reject('a assinatura nao confere com o pacote'));
    await waitFor(() => page.locator('.banner.update .err').count());
    assert.equal(await page.locator('.banner.update .err').textContent(), 'a assinatura nao confere com o pacote');
    assert.equal(await page.getByRole('button', { name: 'Atualizar agora' }).count(), 1);

    await setSnapshot(page, { transport: { state: 'playing' } });
    await page.clock.runFor(200);
    await waitFor(async () => (await text()).includes('Pare a música para atualizar'));
    assert.equal(await page.getByRole('button', { name: 'Atualizar agora' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Depois' }).count(), 0);
    await page.close();
  });

  it('a failed check shows nothing and a demo page never asks', async () => {
    const page = await openWithClock(baseSnapshot(), `window.__fake.answer.update_check = () => Promise.reject('sem rede');`);
    await page.clock.runFor(9000);
    await waitFor(async () => (await checks(page)) === 1);
    assert.equal(await page.locator('.banner.update').count(), 0);
    await page.close();

    const demo = await browser.context.newPage();
    await demo.goto(server.url);
    await demo.waitForSelector('.transport');
    assert.equal(await demo.locator('.banner.update').count(), 0);
    await demo.close();
  });
});
