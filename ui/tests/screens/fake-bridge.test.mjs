// The page against a recording fake of the shell bridge: what keys, buttons and rows send.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  clearCalls, commandsAfter, launch, openWithFake, sentCommands, serveStatic, setSnapshot, skipReason, waitFor,
} from './harness.mjs';
import { baseSnapshot, liveStatus } from './snapshot.mjs';

const skip = skipReason();

describe('frame and setlist against the shell bridge', { skip: skip ?? false }, () => {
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

  const open = (snap = baseSnapshot(), storage = '') => openWithFake(browser.context, server.url, snap, storage);

  it('draws the real snapshot: no demo banner, header lines, tabs', async () => {
    const page = await open();
    assert.equal(await page.locator('.banner.demo').count(), 0);
    assert.equal(await page.locator('.t-name').textContent(), 'Alfa');
    assert.equal(await page.locator('.t-sub').textContent(), 'Música 1 de 4 · Próxima: Beta');
    await setSnapshot(page, { setlist: { next_preloaded: true } });
    await waitFor(async () => (await page.locator('.t-sub').textContent()).endsWith('(já carregada)'));
    await setSnapshot(page, { setlist: { current: null } });
    await waitFor(async () => (await page.locator('.t-sub').textContent()) === 'Escolha uma música no Setlist');
    assert.equal(await page.locator('.t-name').textContent(), 'Alfa');
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Mixer', 'Arranjo', 'Setlist', 'Biblioteca', 'Loop', 'Separar', 'Setup']);
    assert.equal(await page.locator('.time').textContent(), '0:00 / 3:20');
    await page.close();
  });

  it('keys send the transport commands, except in fields and with modifiers', async () => {
    const page = await open();
    await clearCalls(page);
    for (const key of ['Space', 'Escape', 'ArrowRight', 'PageDown', 'ArrowLeft', 'PageUp', 'Shift+Space', 'Control+Space', 'Alt+ArrowRight']) {
      await page.keyboard.press(key);
    }
    assert.deepEqual((await commandsAfter(page, 7)).map((c) => c.cmd), ['play', 'stop', 'next', 'next', 'prev', 'prev', 'play']);
    await setSnapshot(page, { transport: { state: 'playing' } });
    await waitFor(() => page.locator('button.big.pause').count());
    await clearCalls(page);
    await page.keyboard.press('Space');
    assert.deepEqual((await commandsAfter(page)).map((c) => c.cmd), ['pause']);

    await page.getByRole('tab', { name: 'Setlist' }).click();
    await clearCalls(page);
    await page.locator('#sl-name').focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowLeft');
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(await sentCommands(page), []);
    assert.equal(await page.locator('#sl-name').inputValue(), ' ');
    await page.close();
  });

  it('header buttons send their commands; buttons follow the snapshot', async () => {
    const page = await open();
    await clearCalls(page);
    await page.getByTitle('Música anterior (←)').click();
    await page.getByTitle('Espaço').click();
    await page.getByTitle('Próxima música (→)').click();
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await page.getByRole('button', { name: 'Bloquear' }).click();
    assert.deepEqual(await commandsAfter(page, 5), [
      { cmd: 'prev', from: 0, expect: 'Alfa' }, { cmd: 'play' }, { cmd: 'next', from: 0, expect: 'Alfa' },
      { cmd: 'set_language', lang: 'En' }, { cmd: 'set_locked', locked: true },
    ]);
    assert.equal(await page.getByTitle('Esc').isDisabled(), true);
    await setSnapshot(page, { transport: { state: 'paused' }, locked: true });
    await waitFor(async () => (await page.getByTitle('Espaço').textContent()).includes('Continuar'));
    assert.equal(await page.getByTitle('Esc').isDisabled(), false);
    assert.equal(await page.locator('button.lock.on').textContent(), 'Bloqueado');
    await setSnapshot(page, { engine: { running: false } });
    await waitFor(() => page.getByTitle('Espaço').isDisabled());

    await page.getByRole('button', { name: 'Áudio com problema' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Setup' }).getAttribute('aria-selected'), 'true');
    await page.close();
  });

  it('a click on the seek bar sends seek and the knob holds the spot while the core catches up', async () => {
    const page = await open();
    await clearCalls(page);
    const bar = page.locator('.seekbar');
    const box = await bar.boundingBox();
    await page.mouse.click(box.x + box.width * 0.6, box.y + box.height / 2);
    const [seek] = await commandsAfter(page);
    assert.equal(seek.cmd, 'seek');
    assert.ok(Math.abs(seek.seconds - 120) < 1, `seek ${seek.seconds}`);
    assert.ok(Math.abs(Number(await bar.getAttribute('data-shown')) - 120) < 1);
    await setSnapshot(page, { transport: { position_s: 119.5 } });
    await waitFor(async () => Number(await bar.getAttribute('data-shown')) === 119.5);
    await page.close();
  });

  it('a dragged position holds at most 3 s while the paused core has not caught up', async () => {
    const { fakeBridgeScript } = await import('./harness.mjs');
    const snap = baseSnapshot();
    snap.transport.state = 'paused';
    const page = await browser.context.newPage();
    // The page's time moves only when the test says: a busy machine must not age the hold.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
    await page.addInitScript(fakeBridgeScript(snap));
    await page.goto(server.url);
    await page.clock.runFor(200);
    await page.waitForSelector('.transport');
    const bar = page.locator('.seekbar');
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 4 });
    assert.equal(await page.locator('.seekbar.dragging').count(), 1);
    assert.equal(await page.locator('.seek-tip').textContent(), '2:00');
    await page.mouse.up();
    await page.clock.runFor(2900);
    assert.ok(Math.abs(Number(await bar.getAttribute('data-shown')) - 120) < 1, 'held at 2:00');
    await page.clock.runFor(200);
    await waitFor(async () => Number(await bar.getAttribute('data-shown')) === 0);
    assert.equal(Number(await bar.getAttribute('data-shown')), 0);
    await page.clock.resume();  // the context's later pages run on real time
    await page.close();
  });

  it('before the first snapshot the frame says it is opening, or that the core does not answer', async () => {
    const { fakeBridgeScript } = await import('./harness.mjs');
    const page = await browser.context.newPage();
    await page.addInitScript(fakeBridgeScript(baseSnapshot()) + 'window.__fake.offline = true;');
    await page.goto(server.url);
    await page.waitForSelector('.loading');
    await waitFor(async () => (await page.locator('.loading').textContent()) === 'Sem resposta do motor de áudio.');
    assert.equal(await page.locator('.loading').textContent(), 'Sem resposta do motor de áudio.');
    await page.keyboard.press('Space');
    await page.evaluate(() => (window.__fake.offline = false));
    await page.waitForSelector('.transport');
    assert.deepEqual(await sentCommands(page), []);
    await page.close();
  });

  it('banners: lost interface first, stopped engine, offline keeps the last state', async () => {
    const snap = baseSnapshot();
    snap.engine.running = false;
    snap.engine.error = 'a interface sumiu';
    snap.engine.health.devices[0].lost = true;
    const page = await open(snap);
    assert.equal(await page.locator('.banner').first().textContent(), '⚠ Interface desconectada: Virtual 1. Confira o cabo USB e reabra.Reabrir interfaces');
    await clearCalls(page);
    await page.getByRole('button', { name: 'Reabrir interfaces' }).click();
    assert.deepEqual((await commandsAfter(page))[0], { cmd: 'apply_engine_settings', settings: snap.config.engine });

    await setSnapshot(page, { engine: { health: null } });
    await waitFor(() => page.locator('.banner.warn').count());
    assert.match(await page.locator('.banner.warn').textContent(), /^Motor de áudio parado: a interface sumiuTentar abrir de novoDetectar e usar a saída do PCIr para o Setup$/);

    await page.evaluate(() => (window.__fake.offline = true));
    await waitFor(async () => (await page.locator('.banner').first().textContent()) === '⚠ Sem resposta do motor de áudio.');
    assert.equal(await page.locator('.t-name').textContent(), 'Alfa');
    await page.close();
  });

  it('a refused command shows the core text in the toast, hidden after 7 s', async () => {
    const page = await browser.context.newPage();
    const { fakeBridgeScript } = await import('./harness.mjs');
    // The page's time moves only when the test says: a busy machine must not age the hold.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
    await page.addInitScript(fakeBridgeScript(baseSnapshot()));
    await page.goto(server.url);
    await page.clock.runFor(200);
    await page.waitForSelector('.transport');
    await page.evaluate(() => (window.__fake.refuse.next = 'esta e a ultima musica do setlist'));
    await page.getByTitle('Próxima música (→)').click();
    await page.clock.runFor(50);
    await page.waitForSelector('.toast.err');
    assert.equal(await page.locator('.toast.err span').textContent(), 'esta e a ultima musica do setlist');
    await page.clock.runFor(6800);
    assert.equal(await page.locator('.toast.err').count(), 1);
    await page.clock.runFor(300);
    await waitFor(async () => (await page.locator('.toast.err').count()) === 0);
    assert.equal(await page.locator('.toast.err').count(), 0);

    // Host messages: the last three, cleared 8 s after the count last changed.
    await setSnapshot(page, { messages: ['um', 'dois', 'tres', 'quatro'] });
    await page.clock.runFor(200);
    await page.waitForSelector('.toast:not(.err)');
    assert.deepEqual(await page.locator('.toast:not(.err) span').allTextContents(), ['dois', 'tres', 'quatro']);
    await clearCalls(page);
    await page.clock.runFor(7500);
    assert.deepEqual(await sentCommands(page), []);
    await page.clock.runFor(600);
    assert.deepEqual(await sentCommands(page), [{ cmd: 'clear_messages' }]);
    await page.clock.resume();  // the context's later pages run on real time
    await page.close();
  });

  it('setlist rows send their commands with expect; a refused select sends no play', async () => {
    const page = await open();
    await page.getByRole('tab', { name: 'Setlist' }).click();
    const row = (i) => page.locator(`.row[data-row="${i}"]`);
    await clearCalls(page);
    await row(1).getByTitle('Carregar e tocar').click();
    await row(1).getByTitle('Só carregar').click();
    await row(1).getByTitle('Subir').click();
    await row(1).getByTitle('Descer').click();
    await row(1).locator('button.count').click();
    page.once('dialog', (d) => {
      assert.equal(d.message(), 'Tirar "Beta" do setlist?');
      void d.accept();
    });
    await row(1).getByTitle('Tirar do setlist').click();
    assert.deepEqual(await commandsAfter(page, 7), [
      { cmd: 'select', index: 1, expect: 'Beta' },
      { cmd: 'play' },
      { cmd: 'select', index: 1, expect: 'Beta' },
      { cmd: 'setlist_move', from: 1, to: 0, expect: 'Beta' },
      { cmd: 'setlist_move', from: 1, to: 2, expect: 'Beta' },
      { cmd: 'set_count_in', row: 1, on: false },
      { cmd: 'setlist_remove', index: 1, expect: 'Beta' },
    ]);

    await page.evaluate(() => (window.__fake.refuse.select = 'o setlist mudou (outro aparelho mexeu nele): confira e tente de novo'));
    await clearCalls(page);
    await row(1).getByTitle('Carregar e tocar').click();
    await page.waitForSelector('.toast.err');
    assert.deepEqual(await sentCommands(page), [{ cmd: 'select', index: 1, expect: 'Beta' }]);
    assert.equal(await page.locator('.toast.err span').textContent(), 'o setlist mudou (outro aparelho mexeu nele): confira e tente de novo');
    await clearCalls(page);
    await row(1).getByRole('button', { name: 'Arranjo' }).click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'select', index: 1 }]);
    assert.equal(await page.getByRole('tab', { name: 'Setlist' }).getAttribute('aria-selected'), 'true');

    await page.evaluate(() => delete window.__fake.refuse.select);
    await clearCalls(page);
    await row(1).getByRole('button', { name: 'Arranjo' }).click();
    await waitFor(async () => (await page.getByRole('tab', { name: 'Arranjo' }).getAttribute('aria-selected')) === 'true');
    assert.deepEqual(await sentCommands(page), [{ cmd: 'select', index: 1 }]);
    await page.close();
  });

  it('setlist texts: statuses, marks, disabled controls, library search', async () => {
    const snap = baseSnapshot();
    snap.transport.state = 'playing';
    const page = await open(snap);
    await page.getByRole('tab', { name: 'Setlist' }).click();
    assert.equal(await page.locator('h2').textContent(), 'Setlist: Culto');
    const small = (i) => page.locator(`.row[data-row="${i}"] .nm small`).textContent();
    assert.equal(await small(0), 'tocando / carregada');
    assert.equal(await small(1), 'próxima · carregando... · ♪ +1½ tons · ⏱ 126 BPM');
    assert.equal(await small(2), 'não está mais na biblioteca');
    assert.equal(await small(3), ' · loop: repete até passar para a próxima');
    const row = (i) => page.locator(`.row[data-row="${i}"]`);
    // Row 0 plays: its arrangement opens, its count-in is held; other rows' arrangements wait.
    assert.equal(await row(0).getByRole('button', { name: 'Arranjo' }).isDisabled(), false);
    assert.equal(await row(0).locator('button.count').getAttribute('title'), 'Pare a música para mudar a contagem dela');
    assert.equal(await row(0).locator('button.count').isDisabled(), true);
    assert.equal(await row(1).locator('button.count').isDisabled(), false);
    assert.equal(await row(1).getByRole('button', { name: 'Arranjo' }).getAttribute('title'), 'Pare a música que está tocando para abrir o arranjo de outra');
    assert.equal(await row(1).getByRole('button', { name: 'Arranjo' }).isDisabled(), true);
    for (const t of ['Carregar e tocar', 'Só carregar']) assert.equal(await row(2).getByTitle(t).isDisabled(), true);
    for (const t of ['Subir', 'Descer', 'Tirar do setlist']) assert.equal(await row(2).getByTitle(t).isDisabled(), false);
    assert.equal(await row(3).locator('button.count').count(), 0);
    assert.equal(await row(0).getByTitle('Subir').isDisabled(), true);
    assert.equal(await row(3).getByTitle('Descer').isDisabled(), true);

    await clearCalls(page);
    await row(0).getByRole('button', { name: 'Arranjo' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Arranjo' }).getAttribute('aria-selected'), 'true');
    await page.getByRole('tab', { name: 'Setlist' }).click();

    assert.equal(await page.getByRole('button', { name: 'Criar' }).isDisabled(), true);
    await page.locator('#sl-name').fill('   ');
    assert.equal(await page.getByRole('button', { name: 'Criar' }).isDisabled(), true);
    await page.locator('#sl-name').fill(' Noite ');
    await page.getByRole('button', { name: 'Criar' }).click();
    await waitFor(async () => (await page.locator('#sl-name').inputValue()) === '');
    await page.getByLabel('Abrir setlist salvo').selectOption('Ensaio');
    assert.equal(await page.getByLabel('Abrir setlist salvo').inputValue(), '');
    await page.getByLabel('Buscar na biblioteca').fill('sao');
    assert.deepEqual(await page.locator('.cols > div:nth-child(2) .row .nm').allTextContents(), ['São Jorge5 faixas']);
    await page.getByRole('button', { name: '+ Adicionar' }).click();
    await page.getByRole('button', { name: 'Salvar este setlist' }).click();
    assert.deepEqual(await commandsAfter(page, 4), [
      { cmd: 'setlist_new', name: ' Noite ' },
      { cmd: 'setlist_load', name: 'Ensaio' },
      { cmd: 'setlist_add', song: 'São Jorge' },
      { cmd: 'setlist_save' },
    ]);
    await page.getByLabel('Buscar na biblioteca').fill('zzz');
    assert.equal(await page.locator('.cols > div:nth-child(2) .empty').textContent(), 'Nenhuma música. Escolha a pasta na aba Biblioteca.');
    assert.equal(await page.locator('.row[data-row="1"] .nm small').evaluate((el) => getComputedStyle(el).fontSize), '12px');

    await setSnapshot(page, { setlist: { rows: [], current: null } });
    await waitFor(() => page.locator('.cols > div:first-child .empty').count());
    assert.equal(await page.locator('.cols > div:first-child .empty').textContent(), 'O setlist está vazio. Adicione músicas pela lista ao lado.');
    assert.equal(await page.getByRole('button', { name: 'Salvar este setlist' }).isDisabled(), true);
    await page.close();
  });

  it('section bar: stopped lane, jumps, queue and its cancel', async () => {
    const page = await open();
    const secs = page.locator('.secbar-sec');
    assert.deepEqual(await secs.locator('small').allTextContents(), ['4 comp.', '8 comp.', '8 comp.', '2 comp.']);
    for (const b of await secs.all()) assert.equal(await b.isDisabled(), true);
    assert.equal(await secs.first().getAttribute('title'), 'Toque a música para pular entre as seções');
    assert.equal(await page.locator('.secbar-info').textContent(), 'Arranjo: Original Entrar no fim da seção');

    await setSnapshot(page, { transport: { state: 'paused' }, arrangement: { status: liveStatus() } });
    await waitFor(async () => !(await secs.first().isDisabled()));
    assert.deepEqual(await secs.evaluateAll((els) => els.map((e) => e.className)), ['secbar-sec done', 'secbar-sec now', 'secbar-sec next', 'secbar-sec']);
    assert.deepEqual(await secs.locator('small').allTextContents(), ['4 comp.', 'compasso 3 de 8', 'a seguir', '2 comp.']);
    await clearCalls(page);
    await secs.nth(2).click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'jump_to_section', section: 3 }]);

    await page.getByLabel('Entrar no fim da seção').check();
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrilen.jumpAtEnd')), '1');
    await clearCalls(page);
    await secs.nth(3).click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'queue_jump', section: 4 }]);
    await setSnapshot(page, { arrangement: { status: liveStatus({ queued_section: 4, queued_name: 'Final', change_beats_left: 3.2 }) } });
    await waitFor(() => page.locator('.secbar-sec.queued').count());
    assert.deepEqual(await secs.locator('small').allTextContents(), ['4 comp.', 'compasso 3 de 8', '8 comp.', 'na fila · 4 tempos']);
    assert.match(await page.locator('.secbar-info').textContent(), /Vai para Final no fim de Verso — faltam 4 tempos Cancelar/);
    await clearCalls(page);
    await secs.nth(3).click();
    await page.getByRole('button', { name: 'Cancelar' }).click();
    assert.deepEqual(await commandsAfter(page, 2), [{ cmd: 'queue_jump', section: null }, { cmd: 'queue_jump', section: null }]);

    await setSnapshot(page, { locked: true });
    await waitFor(() => page.getByRole('button', { name: 'Cancelar' }).isDisabled());
    for (const b of await secs.all()) assert.equal(await b.isDisabled(), true);
    await page.getByLabel('Entrar no fim da seção').uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrilen.jumpAtEnd')), '0');
    await page.close();
  });

  it('a touch device asks for the folder and opens the device output once, without the wizard', async () => {
    const { fakeBridgeScript } = await import('./harness.mjs');
    const snap = baseSnapshot();
    snap.config.root = null;
    snap.engine.running = false;
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setUserAgentOverride', { userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126 Mobile Safari/537.36' });
    await page.addInitScript(fakeBridgeScript(snap) + 'try { localStorage.removeItem("tavrilen.wizard.done"); } catch {}');
    await page.goto(server.url);
    await page.waitForSelector('.transport');
    const startup = () => page.evaluate(() => window.__fake.calls.filter((c) => c.name !== 'waveform' && (c.name !== 'host_call' || c.args.cmd.cmd !== 'snapshot')));
    await waitFor(async () => (await startup()).length >= 2);
    await new Promise((r) => setTimeout(r, 400));  // a quiet time in which a third call would show
    const calls = await startup();
    assert.deepEqual(calls.map((c) => (c.name === 'host_call' ? c.args.cmd.cmd : c.name)), ['pick_folder', 'auto_configure']);
    assert.equal(await page.locator('.wizard').count(), 0);
    assert.equal(await page.locator('.banner.warn').textContent(), 'Motor de áudio parado.Tentar abrir de novoUsar o som do aparelho');
    await page.close();
  });

  it('the wizard opens once when the folder is missing; keys wait while it shows; closing goes to Setlist', async () => {
    const snap = baseSnapshot();
    snap.config.root = null;
    const page = await open(snap, 'try { localStorage.removeItem("tavrilen.wizard.done"); } catch {}');
    await page.waitForSelector('.wizard');
    await clearCalls(page);
    await page.keyboard.press('Escape');
    await page.keyboard.press('ArrowRight');
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(await sentCommands(page), []);
    await page.getByRole('button', { name: 'Pular o assistente' }).click();
    assert.equal(await page.locator('.wizard').count(), 0);
    assert.equal(await page.getByRole('tab', { name: 'Setlist' }).getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrilen.wizard.done')), '1');
    await page.close();

    const again = await open(snap);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await again.locator('.wizard').count(), 0);
    await again.getByRole('tab', { name: 'Setup' }).click();
    await again.getByRole('button', { name: 'Assistente de primeiros passos' }).click();
    await again.waitForSelector('.wizard');
    await again.close();
  });
});
