// The remote cards and the checklist at the foot of Setup, against the recording shell fake:
// the switches and their answers, the shared code, failures, and the remembered ticks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openWithFake, serveStatic, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot } from './snapshot.mjs';

const skip = skipReason();

const ENV = {
  portable: false,
  data_dir: 'C:\\Users\\ana\\AppData\\Roaming\\Tavrilen',
  items: [
    { id: 'power', title: 'Plano de energia em alto desempenho', status: 'ok', detail: 'Plano atual: Alto desempenho.', how: 'Painel' },
    { id: 'rate', title: 'Interfaces em 44,1 kHz', status: 'warn', detail: 'Alguma saida roda a 48000 Hz.', how: 'Fixe 44100 Hz.' },
    { id: 'exclusive', title: 'Nenhum outro programa usando as interfaces', status: 'manual', detail: 'Feche tudo.', how: '' },
  ],
};

// Answers remote_status / remote_set / remote_set_lyrics from window.__remote (status, or
// `fail` with a text; `hold` keeps remote_status open until window.__release()), and env_check
// from window.__env (a reply object).
const remoteScript = (status, env) => `(() => {
  const r = { status: ${JSON.stringify(status)}, fail: null, hold: false, calls: [] };
  window.__remote = r;
  window.__env = ${JSON.stringify(env)};
  const base = window.__TAVRILEN__.invoke;
  window.__TAVRILEN__.invoke = (name, args) => {
    if (name === 'host_call' && args.cmd.cmd === 'env_check') return Promise.resolve(JSON.parse(JSON.stringify(window.__env)));
    if (!name.startsWith('remote_')) return base(name, args);
    r.calls.push({ name, args });
    if (r.fail) return Promise.reject(r.fail);
    if (name === 'remote_set') {
      r.status.on = args.on;
      if (args.newCode) r.status.pin = '777777';
    }
    if (name === 'remote_set_lyrics') r.status.lyrics = args.on;
    const answer = () => JSON.parse(JSON.stringify(r.status));
    if (name === 'remote_status' && r.hold) return new Promise((res) => (window.__release = () => res(answer())));
    return Promise.resolve(answer());
  };
})();`;

const status = (over = {}) => ({
  on: false, lyrics: false, lyrics_urls: [], port: null, pin: '042137', urls: [], qr_svg: null, error: null, ...over,
});

describe('setup cards', { skip: skip ?? false }, () => {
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

  const open = async (st, env = { type: 'env', data: ENV }, extra = '') => {
    const page = await openWithFake(browser.context, server.url, baseSnapshot(), remoteScript(st, env) + extra);
    await page.getByRole('tab', { name: 'Setup' }).click();
    return page;
  };
  const card = (page, title) => page.locator('.remote-card', { has: page.getByRole('heading', { name: title }) });
  const phone = (page) => card(page, 'Controle pelo celular ou iPad');
  const lyrics = (page) => card(page, 'Letra para o Tavril Lyrics');

  it('reads "Desligado" with every button disabled until the first status arrives', async () => {
    const page = await open(status({ on: true, lyrics: true }), undefined, 'window.__remote.hold = true;');
    await phone(page).waitFor();
    assert.deepEqual(await page.locator('.remote-card .chip').allTextContents(), ['Desligado', 'Desligado']);
    const buttons = page.locator('.remote-card button');
    assert.equal(await buttons.count(), 2);
    for (const b of await buttons.all()) assert.ok(await b.isDisabled());
    await page.evaluate(() => window.__release());
    await waitFor(async () => (await page.locator('.remote-card .chip.ok').count()) === 2);
    assert.equal(await phone(page).getByRole('button', { name: 'Trocar código' }).count(), 1);
    await page.close();
  });

  it('switches the phone remote on and shows the QR code, the addresses and the code', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><path d="M0 0h7v7H0z"/></svg>';
    const page = await open(status({ urls: ['http://192.168.1.20:7878/remoto?k=T', 'http://10.0.0.5:7878/remoto?k=T'], qr_svg: svg }));
    await phone(page).getByRole('button', { name: 'Ligar controle pelo celular' }).click();
    await phone(page).locator('.remote-on').waitFor();
    assert.deepEqual(await page.evaluate(() => window.__remote.calls.map((c) => [c.name, c.args])), [
      ['remote_status', {}],
      ['remote_set', { on: true, newCode: false }],
    ]);
    assert.equal(await phone(page).locator('.remote-qr svg path').count(), 1);
    assert.equal(await phone(page).getByRole('img', { name: 'QR code para abrir o controle' }).count(), 1);
    assert.deepEqual(await phone(page).locator('.remote-url').allTextContents(), [
      'http://192.168.1.20:7878/remoto?k=T',
      'http://10.0.0.5:7878/remoto?k=T',
    ]);
    assert.equal(await phone(page).locator('.remote-pin').textContent(), '042137');
    assert.equal(await page.getByText('(Demonstração: no app de verdade aparece o QR code.)').count(), 0);
    await page.close();
  });

  it('warns without a network and shows the code without a picture', async () => {
    const page = await open(status({ on: true }));
    await phone(page).locator('.remote-pin').waitFor();
    assert.equal(await phone(page).locator('.remote-qr').count(), 0);
    assert.equal(await phone(page).locator('.remote-url').count(), 0);
    assert.equal(
      await phone(page).locator('.warm-text').textContent(),
      'Este computador não está em nenhuma rede. Conecte no Wi-Fi ou no cabo.',
    );
    await page.close();
  });

  it('renews the code from the lyrics card with the phone remote off, which stays off', async () => {
    const page = await open(status({ lyrics: true, lyrics_urls: ['http://localhost:7878'] }));
    await lyrics(page).locator('.remote-pin').waitFor();
    assert.equal(await phone(page).getByRole('button', { name: 'Trocar código' }).count(), 0);
    assert.equal(await lyrics(page).getByText('Tavril Lyrics em outro computador da rede:').count(), 0);
    // a control that has just appeared answers once its quiet moment is over
    await lyrics(page).locator('button:not([data-settling])', { hasText: 'Trocar código' }).click();
    await waitFor(async () => (await lyrics(page).locator('.remote-pin').textContent()) === '777777');
    assert.deepEqual(await page.evaluate(() => window.__remote.calls.at(-1)), { name: 'remote_set', args: { on: false, newCode: true } });
    assert.equal(await phone(page).locator('.chip').textContent(), 'Desligado');
    await page.close();
  });

  it('shows a failed command and the status error in the hot colour and keeps the shown status', async () => {
    const page = await open(status({ error: 'nenhuma porta livre entre 7878 e 7887' }));
    await phone(page).getByText('nenhuma porta livre entre 7878 e 7887').waitFor();
    await page.evaluate(() => (window.__remote.fail = 'o controle nao respondeu'));
    await phone(page).getByRole('button', { name: 'Ligar controle pelo celular' }).click();
    await phone(page).getByText('o controle nao respondeu').waitFor();
    assert.deepEqual(await phone(page).locator('.hot-text').allTextContents(), [
      'o controle nao respondeu',
      'nenhuma porta livre entre 7878 e 7887',
    ]);
    assert.equal(await phone(page).locator('.chip').textContent(), 'Desligado');
    assert.ok(await phone(page).getByRole('button', { name: 'Ligar controle pelo celular' }).isEnabled());
    await page.close();
  });

  it('lists the checks, remembers a tick across a restart, and says so when the answer is of another kind', async () => {
    const page = await open(status());
    const rows = page.locator('.env-row');
    await rows.first().waitFor();
    assert.deepEqual(await page.locator('.env-row .chip').allTextContents(), ['OK', 'Ajustar', 'Conferir']);
    assert.equal(await rows.nth(0).getByText(/Como ajustar/).count(), 0, 'an ok item never shows how to fix it');
    assert.equal(await rows.nth(1).getByText('Como ajustar: Fixe 44100 Hz.').count(), 1);
    assert.equal(await page.locator('.env-row input[type=checkbox]').count(), 1);
    assert.equal(await page.locator('.env-foot .muted').textContent(), `Dados do app em ${ENV.data_dir}`);
    await page.getByLabel('Feito').check();
    await page.reload();
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.locator('.env-row').first().waitFor();
    assert.ok(await page.getByLabel('Feito').isChecked());
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrilen-env-ticks')), '{"exclusive":true}');

    await page.evaluate(() => (window.__env = { type: 'ok' }));
    await page.getByRole('button', { name: 'Conferir de novo' }).click();
    await page.locator('.env-card .warnlist').waitFor();
    assert.equal(await page.locator('.env-card .warnlist').textContent(), 'resposta inesperada');
    assert.equal(await page.locator('.env-row').count(), 3, 'the old items stay');
    await page.close();
  });
});
