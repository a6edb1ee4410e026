// The page in a plain browser: no shell bridge, so the demo host answers. The whole desktop
// flow, with the demo's data and refusal texts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveStatic, skipReason, waitFor } from './harness.mjs';

const skip = skipReason();

describe('demonstration in a plain browser', { skip: skip ?? false }, () => {
  let server;
  let browser;
  let page;
  before(async () => {
    server = await serveStatic();
    browser = await launch();
    page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem('tavrilen.wizard.done', '1'));
    await page.goto(server.url);
    await page.waitForSelector('.transport');
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  const text = (sel) => page.locator(sel).first().textContent();
  const rowNames = () => page.locator('.cols > div:first-child .row .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent));
  const until = (fn) => waitFor(fn);

  it('opens with the demo banner, the demo setlist and its message', async () => {
    assert.equal(await text('.banner.demo'), 'Modo de demonstração (dados falsos, sem áudio). Dentro do app de verdade esta faixa não aparece.');
    assert.equal(await text('.t-name'), 'Nenhuma música carregada');
    assert.equal(await text('.toast span'), 'Demonstração: nenhum áudio real está tocando.');
    await page.getByRole('tab', { name: 'Setlist' }).click();
    assert.equal(await text('h2'), 'Setlist: Culto de Domingo');
    assert.equal((await rowNames()).length, 5);
  });

  it('builds, orders, saves and loads a setlist', async () => {
    await page.locator('#sl-name').fill('Ensaio de sábado');
    await page.getByRole('button', { name: 'Criar' }).click();
    await until(async () => (await text('h2')) === 'Setlist: Ensaio de sábado');
    assert.equal(await page.locator('#sl-name').inputValue(), '');
    for (const song of ['Aleluia', 'Tu és Soberano', 'Santo Santo Santo']) {
      await page.locator('.cols > div:nth-child(2) .row', { hasText: song }).getByRole('button', { name: '+ Adicionar' }).click();
    }
    await until(async () => (await rowNames()).length === 3);
    await page.locator('.row[data-row="2"]').getByTitle('Subir').click();
    await until(async () => (await rowNames())[1] === 'Santo Santo Santo');
    page.once('dialog', (d) => void d.accept());
    await page.locator('.row[data-row="0"]').getByTitle('Tirar do setlist').click();
    await until(async () => (await rowNames()).length === 2);
    assert.deepEqual(await rowNames(), ['Santo Santo Santo', 'Tu és Soberano']);
    await page.getByRole('button', { name: 'Salvar este setlist' }).click();
    await until(() => page.locator('option', { hasText: 'Ensaio de sábado' }).count());
    await page.getByLabel('Abrir setlist salvo').selectOption('Ensaio de quinta');
    await until(async () => (await text('h2')) === 'Setlist: Ensaio de quinta');
    assert.deepEqual(await rowNames(), ['Grande é o Senhor', 'Quão Grande é o Meu Deus', 'Aleluia']);
  });

  it('plays, pauses and skips from the page and the keyboard; the section bar jumps', async () => {
    await page.locator('.row[data-row="0"]').getByTitle('Carregar e tocar').click();
    await until(async () => (await text('.t-name')) === 'Grande é o Senhor');
    assert.equal(await text('.t-sub'), 'Música 1 de 3 · Próxima: Quão Grande é o Meu Deus (já carregada)');
    await until(() => page.locator('button.big.pause').count());
    await until(() => page.locator('.seekbar.wave').count());
    assert.equal(await page.locator('.wave-mark').count(), 4);
    await page.keyboard.press('Space');
    await until(() => page.locator('button.big.play').count());
    assert.equal(await text('.secbar-info'), 'Arranjo: OriginalToque numa seção para pular — muda no próximo compasso Entrar no fim da seção');
    await page.locator('.secbar-sec', { hasText: 'Refrão' }).click();
    await until(async () => (await text('.secbar-sec.now b')) === 'Refrão');
    assert.equal(await text('.time'), '0:30 / 4:05');
    await page.keyboard.press('ArrowRight');
    await until(async () => (await text('.t-name')) === 'Quão Grande é o Meu Deus');
    await page.keyboard.press('ArrowRight');
    await until(async () => (await text('.t-name')) === 'Aleluia');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.toast.err');
    assert.equal(await text('.toast.err span'), 'esta e a ultima musica do setlist');
    assert.equal(await text('.t-name'), 'Aleluia');
    await page.keyboard.press('Escape');
  });

  it('lock and guide language follow the demo host', async () => {
    await page.getByRole('button', { name: 'Bloquear' }).click();
    await until(async () => (await text('button.lock')) === 'Bloqueado');
    await page.getByRole('button', { name: 'Bloqueado' }).click();
    await until(async () => (await text('button.lock')) === 'Bloquear');
    await page.getByRole('button', { name: 'EN' }).click();
    await until(async () => (await page.locator('.seg button.on').textContent()) === 'EN');
  });
});
