// The Mixer tab against the recording fake of the shell bridge.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clearCalls, commandsAfter, launch, openWithFake, sentCommands, serveStatic, setSnapshot, skipReason, waitFor } from './harness.mjs';
import { consoleSnapshot } from './snapshot.mjs';

const skip = skipReason();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('mixer screen', { skip: skip ?? false }, () => {
  let server;
  let browser;
  let page;
  before(async () => {
    server = await serveStatic();
    browser = await launch();
    const snap = consoleSnapshot({ n: 6, groups: 1, outputs: 2 });
    snap.tracks[3].volume = 0; // Kick off
    snap.tracks[4].volume = 4; // Snare above +6 dB
    snap.tracks[5].kind = { Guide: 'Pt' }; // Baixo taken for a guide by hand
    page = await openWithFake(browser.context, server.url, snap, 'localStorage.setItem("tavrilen.wizard.done","1");');
    await page.waitForSelector('.strip');
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('draws the strips in kind order with their readouts, knobs and plates', async () => {
    const plates = await page.locator('.strips .strip-name b').allTextContents();
    assert.deepEqual(plates, ['Click', 'Guia PT', 'Baixo', 'Guide EN', 'Kick', 'Snare']);
    const db = await page.locator('.strips .strip-db').allTextContents();
    assert.equal(db[4], '\u2212\u221e');
    assert.equal(db[5], '+6.0');
    assert.equal(await page.getByRole('slider', { name: 'Volume de Snare.wav' }).getAttribute('aria-valuenow'), '6');
    assert.equal(await page.locator('.strips .knob-val').first().textContent(), '—');
    assert.equal(await page.locator('.strips .ms.solo').first().isDisabled(), true);
    const en = page.locator('.strips .strip').nth(3);
    assert.equal(await en.locator('.ms.mute').isDisabled(), true);
    assert.equal(await en.locator('.ms.mute').getAttribute('title'), 'Mudo pelo idioma do guia');
    assert.equal(await en.locator('.strip-name').getAttribute('title'), 'Guide EN.wav · mono · mudo pelo idioma do guia');
    // Kick belongs to the group: its plate names the group
    assert.equal(await page.locator('.strips .strip').nth(4).locator('.strip-group').textContent(), 'Bateria');
    assert.deepEqual(await page.locator('.out-strip .out-ch small').allTextContents(), ['Clq+Guia', 'VS', 'S1', 'S2']);
    assert.deepEqual(await page.locator('.out-strip .strip-role').allTextContents(), ['Principal', 'Secundária']);
    assert.equal(await page.locator('.group-strip .strip-role').textContent(), 'Grupo · 1');
  });

  it('buttons, selectors, keys and boxes send their commands', async () => {
    await clearCalls(page);
    const kick = page.locator('.strips .strip').nth(4);
    await kick.locator('.ms.mute').click();
    await kick.locator('.ms.solo').click();
    await page.locator('.strips .strip').nth(2).locator('.strip-role').selectOption('guide-pt'); // detected is Vs
    await kick.locator('.strip-role').selectOption('vs');
    await page.locator('.group-strip .ms.mute').click();
    await page.getByRole('radio', { name: 'Tercina' }).click();
    await page.getByLabel('Contagem antes da música').click();
    await page.getByLabel('Avançar sozinho para a próxima').click();
    assert.deepEqual(await commandsAfter(page, 8), [
      { cmd: 'set_track', index: 3, mute: true },
      { cmd: 'set_track', index: 3, solo: true },
      { cmd: 'set_track_role', file: 'Baixo.wav', role: { Guide: 'Pt' } },
      { cmd: 'set_track_role', file: 'Kick.wav', role: null },
      { cmd: 'set_group', index: 0, mute: true },
      { cmd: 'set_click_sub', sub: 3 },
      { cmd: 'set_count_in', on: false },
      { cmd: 'set_auto_advance', on: false },
    ]);

    await clearCalls(page);
    await page.getByRole('slider', { name: 'Volume de Click.wav' }).focus();
    await page.keyboard.press('Shift+ArrowDown');
    await sleep(60);
    await page.getByRole('slider', { name: 'Volume master do VS' }).dblclick();
    await page.getByRole('slider', { name: 'Balanço de Kick.wav' }).focus();
    await page.keyboard.press('ArrowLeft');
    const cmds = await commandsAfter(page, 3);
    assert.equal(cmds[0].cmd, 'set_track');
    assert.equal(cmds[0].index, 0);
    assert.ok(Math.abs(cmds[0].volume - Math.pow(10, -3 / 20)) < 1e-9);
    assert.deepEqual(cmds.slice(1).sort((a, b) => a.cmd.localeCompare(b.cmd)), [
      { cmd: 'set_track', index: 3, pan: 0.2 },
      { cmd: 'set_vs_master', value: 1 },
    ]);
  });

  it('a fader pulled to the bottom sends off; a drag sends at most one command per 40 ms', async () => {
    await clearCalls(page);
    const rail = page.getByRole('slider', { name: 'Volume de Snare.wav' });
    const box = await rail.boundingBox();
    const x = box.x + box.width / 2;
    await page.mouse.move(x, box.y + 5);
    await page.mouse.down();
    const start = Date.now();
    for (let i = 0; i <= 40; i++) {
      await page.mouse.move(x, box.y + (box.height * i) / 40);
    }
    await page.mouse.move(x, box.y + box.height + 30);
    const elapsed = Date.now() - start;
    await page.mouse.up();
    await sleep(120);
    const cmds = await sentCommands(page);
    assert.ok(cmds.every((c) => c.cmd === 'set_track' && c.index === 4));
    assert.ok(cmds.length <= Math.ceil(elapsed / 40) + 2, `${cmds.length} commands in ${elapsed} ms`);
    assert.equal(cmds.at(-1).volume, 0);
  });

  it('the group editor suggests, moves files and saves only what should be saved', async () => {
    await page.getByRole('button', { name: 'Grupos (1)' }).click();
    const editor = page.locator('.group-editor');
    await editor.getByRole('button', { name: '+ Novo grupo' }).click();
    await editor.getByRole('button', { name: '+ Novo grupo' }).click();
    const names = editor.getByLabel('Nome do grupo');
    await names.nth(1).fill('Vazio');
    await names.nth(2).fill('  ');
    // Kick sits in Bateria: checking it in the second group moves it
    const second = editor.locator('.group-card').nth(1);
    assert.equal(await second.locator('.group-file.elsewhere').getAttribute('title'), 'Hoje está em “Bateria”: marcar aqui tira de lá');
    await second.getByLabel('Kick', { exact: false }).check();
    await clearCalls(page);
    await editor.getByRole('button', { name: 'Salvar grupos' }).click();
    const [cmd] = await commandsAfter(page);
    assert.deepEqual(cmd, {
      cmd: 'set_groups',
      groups: [
        { name: 'Bateria', files: [], volume: 0.8, mute: false },
        { name: 'Vazio', files: ['Kick.wav'], volume: 1, mute: false },
      ],
    });
    assert.equal(await page.locator('.group-editor').count(), 0);

    await page.getByRole('button', { name: 'Grupos (1)' }).click();
    await page.getByRole('button', { name: '✨ Sugerir pelos nomes' }).click();
    assert.equal(await page.locator('.group-editor .error-text').count(), 0);
    assert.deepEqual(await page.getByLabel('Nome do grupo').evaluateAll((els) => els.map((e) => e.value)), ['Bateria']);
    await page.evaluate(() => (window.__fake.refuse.set_groups = 'de um nome ao grupo'));
    await page.getByRole('button', { name: 'Salvar grupos' }).click();
    await waitFor(() => page.locator('.toast').count());
    assert.equal(await page.locator('.group-editor').count(), 1);
    await page.evaluate(() => delete window.__fake.refuse.set_groups);
    await page.getByRole('button', { name: 'Cancelar' }).click();
  });

  it('locked: every strip control, Grupos, count-in and adjusters are off; auto-advance works', async () => {
    await setSnapshot(page, { locked: true });
    await waitFor(() => page.getByText('Mixer bloqueado. Desbloqueie na barra de cima para mexer nas faixas.').count());
    for (const sel of ['.strips .ms.mute', '.strips .strip-role', '.group-strip .ms.mute']) {
      for (const b of await page.locator(sel).all()) assert.equal(await b.isDisabled(), true, sel);
    }
    for (const s of await page.locator('.console [role=slider]').all()) assert.equal(await s.getAttribute('tabindex'), '-1');
    assert.equal(await page.getByRole('button', { name: 'Grupos (1)' }).isDisabled(), true);
    assert.equal(await page.getByLabel('Contagem antes da música').isDisabled(), true);
    assert.equal(await page.getByRole('radio', { name: 'Normal' }).isDisabled(), true);
    assert.equal(await page.getByLabel('Avançar sozinho para a próxima').isDisabled(), false);
    await setSnapshot(page, { locked: false });
  });

  it('a song without tracks shows only the empty state', async () => {
    await page.evaluate(() => (window.__fake.snapshot.tracks = []));
    await waitFor(() => page.getByText('Nenhuma música carregada').nth(1).count());
    assert.equal(await page.locator('.mixer-head, .adj-rack, .console').count(), 0);
    assert.equal(await page.locator('main .empty').textContent(), 'Nenhuma música carregadaAbra a aba Setlist e escolha uma música para ver as faixas aqui.');
  });
});
