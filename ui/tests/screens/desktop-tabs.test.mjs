// The Mixer, Arranjo and Setup tabs and the first-run wizard against the recording fake of the
// shell bridge, in one browser.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { NO_WIZARD, clearCalls, commandsAfter, emit, openWithFake, sentCommands, setSnapshot, sharedBrowser, skipReason, snapshotPolled, waitFor } from './harness.mjs';
import { baseSnapshot, consoleSnapshot, devicesReply } from './snapshot.mjs';

const skip = skipReason();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// a loaded machine may take a while to redraw; a wait that runs out fails on the next check
const until = (fn) => waitFor(fn);

const shared = sharedBrowser(skip);

describe('mixer screen', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    const snap = consoleSnapshot({ n: 6, groups: 1, outputs: 2 });
    snap.tracks[3].volume = 0; // Kick off
    snap.tracks[4].volume = 4; // Snare above +6 dB
    snap.tracks[5].kind = { Guide: 'Pt' }; // Baixo taken for a guide by hand
    page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.waitForSelector('.strip');
  });
  after(() => page?.close());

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
    // The double-click ends at unity; on a slow machine the place of its clicks may go first.
    const master = (cmds) => cmds.filter((c) => c.cmd === 'set_vs_master');
    await waitFor(async () => {
      const cmds = await sentCommands(page);
      return master(cmds).at(-1)?.value === 1 && cmds.some((c) => c.pan !== undefined);
    });
    const cmds = await commandsAfter(page, 3);
    assert.equal(cmds[0].cmd, 'set_track');
    assert.equal(cmds[0].index, 0);
    assert.ok(Math.abs(cmds[0].volume - Math.pow(10, -3 / 20)) < 1e-9);
    assert.deepEqual(cmds.slice(1).filter((c) => c.cmd === 'set_track'), [{ cmd: 'set_track', index: 3, pan: 0.2 }]);
    assert.deepEqual(master(cmds).at(-1), { cmd: 'set_vs_master', value: 1 });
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
    await until(async () => (await sentCommands(page)).at(-1)?.volume === 0);  // the last one goes after the throttle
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
    await page.getByRole('button', { name: 'Sugerir pelos nomes' }).click();
    assert.equal(await page.locator('.group-editor .error-text').count(), 0);
    assert.deepEqual(await page.getByLabel('Nome do grupo').evaluateAll((els) => els.map((e) => e.value)), ['Bateria']);
    await page.evaluate(() => (window.__fake.refuse.set_groups = 'de um nome ao grupo'));
    await page.getByRole('button', { name: 'Salvar grupos' }).click();
    await until(() => page.locator('.toast').count());
    assert.equal(await page.locator('.group-editor').count(), 1);
    await page.evaluate(() => delete window.__fake.refuse.set_groups);
    await page.getByRole('button', { name: 'Cancelar' }).click();
  });

  it('locked: every strip control, Grupos, count-in and adjusters are off; auto-advance works', async () => {
    await setSnapshot(page, { locked: true });
    await until(() => page.getByText('Mixer bloqueado. Desbloqueie na barra de cima para mexer nas faixas.').count());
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
    await until(async () => (await page.locator('.mixer-head').count()) === 0);
    assert.equal(await page.locator('.mixer-head, .adj-rack, .console').count(), 0);
    assert.equal(await page.locator('main .empty').textContent(), 'Nenhuma música carregadaAbra a aba Setlist e escolha uma música para ver as faixas aqui.');
  });
});

const itemsOf = (cmd) => cmd.arrangement.items.map((i) => i.section);

describe('arrangement screen', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    const snap = baseSnapshot();
    snap.arrangement.lyrics = [{ section: 1, text: 'Primeira linha', custom: false }];
    page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    page.on('dialog', (d) => d.accept());
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    await page.waitForSelector('.arr');
  });
  after(() => page?.close());

  it('a second arrangement edit before the snapshot keeps the first; a refusal falls back to the host map', async () => {
    await clearCalls(page);
    await page.getByRole('button', { name: '+ Verso' }).click();
    await page.getByRole('button', { name: '+ Verso' }).click();
    const [a, b] = await commandsAfter(page, 2);
    assert.deepEqual(itemsOf(a), [1, 2, 3, 4, 2]);
    assert.deepEqual(itemsOf(b), [1, 2, 3, 4, 2, 2]);
    assert.equal(b.arrangement.name, 'Original');

    await page.evaluate(() => (window.__fake.refuse.set_row_arrangement = 'o arranjo ficou vazio: deixe pelo menos uma secao'));
    await clearCalls(page);
    await page.getByRole('button', { name: '+ Final' }).click();
    await until(() => page.getByText('o arranjo ficou vazio: deixe pelo menos uma secao').count());
    await page.evaluate(() => delete window.__fake.refuse.set_row_arrangement);
    await page.getByRole('button', { name: '+ Intro' }).click();
    const cmds = await commandsAfter(page, 2);
    assert.deepEqual(itemsOf(cmds[1]), [1, 2, 3, 4, 1]);
    // the card shows the host's arrangement again, and the Arranjo stays clean
    await until(async () => (await page.locator('.seq-card').count()) === 4);
    assert.equal(await page.getByRole('button', { name: 'Descartar' }).isDisabled(), true);
  });

  it('item panel, loop button, tabs and the naming field', async () => {
    assert.equal(await page.getByRole('tab', { name: 'Original (como a música é)' }).getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('.tab-x').count(), 0);
    await page.evaluate(() => (window.__fake.snapshot.arrangement.map.arrangements[0].items[1].repeat = 3));
    await until(async () => (await page.locator('.seq-badges').nth(1).textContent()) === '×3');
    // from here the fake takes row arrangements as the host does
    await page.evaluate(() => {
      const inner = window.__TAVRILEN__.invoke;
      window.__TAVRILEN__.invoke = (name, args) => {
        const cmd = args?.cmd;
        if (name === 'host_call' && cmd.cmd === 'set_row_arrangement' && cmd.arrangement) {
          const m = window.__fake.snapshot.arrangement.map;
          m.arrangements[m.active].items = JSON.parse(JSON.stringify(cmd.arrangement.items));
        }
        return inner(name, args);
      };
    });
    await clearCalls(page);
    await page.locator('.seq-loop').nth(1).click();
    await page.locator('.seq-card').first().click();
    await page.getByLabel('Cortar em (compassos)').fill('-3');
    assert.equal(await page.getByLabel('Cortar em (compassos)').getAttribute('aria-invalid'), 'true');
    await page.getByLabel('Cortar em (compassos)').fill('1');
    await page.getByLabel('Cortar em (compassos)').fill('');
    await page.getByRole('button', { name: 'Depois ▶' }).click();
    const cmds = await commandsAfter(page, 4);
    assert.deepEqual(cmds[0].arrangement.items[1], { section: 2, repeat: 1, bars: null, hold: true });
    assert.deepEqual(cmds[1].arrangement.items[0], { section: 1, repeat: 1, bars: 1, hold: false });
    assert.equal(cmds[2].arrangement.items[0].bars, null);
    assert.deepEqual(itemsOf(cmds[3]), [2, 1, 3, 4]);
    assert.equal(await page.locator('.seq-card.sel .seq-name').textContent(), 'Intro');
    await page.locator('.seq-card.sel').click();

    await setSnapshot(page, { arrangement: { setlist: { own: true, saved: false } } });
    await page.evaluate(() => {
      const m = window.__fake.snapshot.arrangement.map;
      m.arrangements.push({ name: 'Domingo', items: [{ section: 1, repeat: 1, bars: null, hold: false }] });
      m.arrangements.push({ name: 'Neste setlist', items: [{ section: 3, repeat: 1, bars: null, hold: false }] });
      m.active = 2;
      window.__fake.snapshot.arrangement.setlist.models = 2;
    });
    await until(() => page.getByText('Recomeçar de:').count());
    // the poll that brings the two new arrangements may come after the one that shows the note
    await until(async () => (await page.locator('.arr-tabs [role=tab]').count()) === 2);
    assert.equal(await page.locator('.arr-tabs [aria-selected=true]').count(), 0);
    assert.deepEqual(await page.locator('.arr-tabs [role=tab]').allTextContents(), ['Original (como a música é)', 'Domingo']);
    await page.getByRole('button', { name: 'Guardar na música' }).click();
    const name = page.getByLabel('Nome do arranjo');
    for (const [text, label, off] of [['Original', 'Substituir', true], ['   ', 'Guardar', true], [' Domingo ', 'Substituir', false], ['Noite', 'Guardar', false]]) {
      await name.fill(text);
      const btn = page.locator('.setlist-arr .primary');
      assert.equal(await btn.textContent(), label);
      assert.equal(await btn.isDisabled(), off, text);
    }
    await clearCalls(page);
    await page.locator('.setlist-arr .primary').click();
    await page.getByRole('button', { name: 'Apagar o arranjo Domingo da música' }).click();
    assert.deepEqual(await commandsAfter(page, 2), [
      { cmd: 'save_row_arrangement', name: 'Noite' },
      { cmd: 'delete_song_arrangement', name: 'Domingo' },
    ]);
    await setSnapshot(page, { transport: { state: 'playing' } });
    await until(() => page.getByText('mudanças entram no próximo compasso').count());
    assert.equal(await page.getByRole('button', { name: 'Apagar o arranjo Domingo da música' }).isDisabled(), true);
    await page.evaluate(() => {
      const a = window.__fake.snapshot.arrangement;
      a.map.arrangements.splice(1, 2);
      a.map.active = 0;
      a.setlist.models = 1;
      a.setlist.own = false;
      window.__fake.snapshot.transport.state = 'stopped';
    });
    await until(() => page.getByText('Arranjos da música:').count());
  });

  it('marks a section while playing, saves it after stopping; a refused save keeps the edits', async () => {
    await setSnapshot(page, { transport: { state: 'playing', position_s: 5.2 } });
    await page.getByRole('button', { name: 'Marcar seção aqui' }).click();
    await until(() => page.getByText('Seção marcada no compasso 3: escolha o nome dela abaixo (ex.: Verso, Refrão) e salve quando terminar.').count());
    assert.equal(await page.getByText('Seções alteradas: pare a música para salvar').isVisible(), true);
    assert.equal(await page.getByRole('button', { name: 'Salvar seções' }).isDisabled(), true);
    assert.equal(await page.getByLabel('Nome', { exact: true }).inputValue(), 'Seção 5');
    await page.getByRole('button', { name: 'Refrão', exact: true }).click();
    await setSnapshot(page, { transport: { state: 'stopped', position_s: 0 } });
    await page.evaluate(() => (window.__fake.refuse.set_map = 'as secoes se sobrepoem'));
    await page.getByRole('button', { name: 'Salvar seções' }).click();
    await until(() => page.getByText('as secoes se sobrepoem').count());
    assert.equal(await page.getByRole('button', { name: 'Descartar' }).isDisabled(), false);
    await page.evaluate(() => delete window.__fake.refuse.set_map);
    await clearCalls(page);
    await page.getByRole('button', { name: 'Salvar seções' }).click();
    const [cmd] = await commandsAfter(page);
    assert.equal(cmd.cmd, 'set_map');
    assert.deepEqual(cmd.map.sections.slice(0, 2), [
      { id: 1, name: 'Intro', start_bar: 0, bars: 2 },
      { id: 5, name: 'Refrão', start_bar: 2, bars: 2 },
    ]);
    await until(() => page.getByRole('button', { name: 'Descartar' }).isDisabled());
  });

  it('a tempo out of 20 to 400 or not a number is never written; a stored one draws no bars', async () => {
    await page.getByText('Andamento e compassos').click();
    const bpm = page.getByLabel('Andamento (bpm)');
    for (const text of ['0', '-5', '0.0', '7', '400,5', '1e2']) {
      await bpm.fill(text);
      await bpm.press('Enter');
      assert.equal(await page.getByRole('button', { name: 'Descartar' }).isDisabled(), true, text);
    }
    await bpm.blur();
    assert.equal(await bpm.inputValue(), '96');
    await bpm.fill('120');
    await bpm.press('Enter');
    await until(() => page.getByText('120.0 bpm · 4/4').count());
    await page.getByRole('button', { name: 'Descartar' }).click();

    await page.evaluate(() => (window.__fake.snapshot.arrangement.map.grid.bpm = 0));
    await until(() => page.getByText('Defina o andamento abaixo (ou detecte pelo clique) para marcar as seções.').isVisible());
    // the timeline keeps its room, empty
    assert.equal(await page.locator('.timeline .tl-block').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Marcar seção aqui' }).getAttribute('title'), 'Defina o andamento primeiro');
    assert.doesNotMatch(await page.locator('.arr').textContent(), /NaN|Infinity/);
    await page.evaluate(() => (window.__fake.snapshot.arrangement.map.grid = null));
    await until(() => page.getByText('sem andamento').count());
    await bpm.fill('90');
    await bpm.blur();
    await until(() => page.getByText('90.0 bpm · 4/4').count());
    await page.getByRole('button', { name: 'Descartar' }).click();

    await page.evaluate(() => {
      window.__fake.snapshot.arrangement.map.grid = { bpm: 96, beats_per_bar: 4, first_beat: 0, sample_rate: 48000, bars: [] };
      window.__fake.replies.detect_beats = { type: 'beats', data: { grid: { bpm: 128, beats_per_bar: 3, first_beat: 480, sample_rate: 48000 }, confidence: 0.876, tempo_changes: true } };
    });
    await page.getByRole('button', { name: 'Detectar pelo clique' }).click();
    await until(() =>
      page.getByText('Andamento detectado: 128.0 bpm, 3 tempos por compasso (confiança 88%). Atenção: o andamento muda no meio da música. Confira e salve.').count(),
    );
    await page.locator('.float-notices .banner[role=status] button').click();
    await page.getByRole('button', { name: 'Descartar' }).click();
  });

  it('section lyrics: left changed sends, emptied sends null, Escape sends nothing; an unsaved section shows the note', async () => {
    await page.locator('.seq-card', { hasText: 'Intro' }).first().click();
    const field = page.getByLabel('Letra desta seção');
    assert.equal(await field.inputValue(), 'Primeira linha');
    await clearCalls(page);
    await field.fill('  Primeira linha ');
    await field.blur();
    await field.fill('Nova');
    await field.press('Escape');
    assert.equal(await field.inputValue(), 'Primeira linha');
    await field.fill('Nova\n\nSegunda');
    await field.blur();
    await field.fill('   ');
    await field.blur();
    assert.deepEqual(await commandsAfter(page, 2), [
      { cmd: 'set_section_lyrics', section: 1, text: 'Nova\n\nSegunda' },
      { cmd: 'set_section_lyrics', section: 1, text: null },
    ]);
    await page.locator('.seq-card', { hasText: 'Refrão' }).first().click();
    assert.equal(await page.locator('.lyrics-note').textContent(), 'Letra: salve as seções primeiro para escrever a letra desta.');
    await page.locator('.seq-card.sel').click();
  });

  it('starts automatic sections once for a song without sections; no view shows the empty panel', async () => {
    await clearCalls(page);
    await page.evaluate(() => {
      const a = window.__fake.snapshot.arrangement;
      a.map.sections = [];
      a.map.arrangements = [{ name: 'Original', items: [] }];
      a.map.auto_tried = false;
      a.map.no_dynamic = 'o guia nao fala as secoes';
    });
    await until(() => page.getByText('Esta multitrack não possui sessões dinâmicas.').count());
    await setSnapshot(page, { transport: { position_s: 1 } });
    await sleep(300);
    assert.deepEqual(await sentCommands(page), [{ cmd: 'auto_map', force: false, unasked: true }]);
    assert.equal(await page.getByText('Marque as seções acima para montar arranjos.').count(), 1);
    await page.evaluate(() => (window.__fake.snapshot.arrangement = null));
    await until(() => page.getByText('Abra uma música no Setlist para ver e montar o arranjo dela.').count());
  });
});

const DEVICES = {
  type: 'devices',
  data: {
    devices: [
      { name: 'Placa USB', id: 'p1', backend: 'WasapiExclusive' },
      { name: 'Placa USB', id: 'p2', backend: 'Asio' },
      { name: 'Alto-falantes', id: 'a1', backend: 'WasapiShared' },
    ],
    warnings: ['driver antigo'],
    asio_available: true,
  },
};

describe('setup screen and first-run wizard', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    page = await openWithFake(shared.browser.context, shared.server.url, baseSnapshot(), NO_WIZARD + `window.__fakeReplies = ${JSON.stringify({ list_devices: DEVICES })};`);
    await page.evaluate(() => Object.assign(window.__fake.replies, window.__fakeReplies));
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.waitForSelector('.out-row');
  });
  after(() => page?.close());

  it('lists outputs, picks backends by role, and applies the whole edit', async () => {
    assert.deepEqual(await page.locator('.out-row .nm').allTextContents(), ['Placa USBJACK · ALSA exclusivo', 'Alto-falantesALSA compartilhado']);
    assert.equal(await page.getByText('Aviso: driver antigo').count(), 1);
    assert.equal(await page.getByText('✓ Já está valendo. Mude o modo ou a saída acima para trocar.').count(), 1);
    await page.getByRole('radio', { name: /Duas interfaces/ }).click();
    assert.equal(await page.getByRole('button', { name: 'Aplicar' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Aplicar' }).getAttribute('title'), 'Escolha a saída na lista');
    const usb = page.locator('.out-row', { hasText: 'Placa USB' });
    await usb.getByRole('button', { name: '○ Principal' }).click();
    await usb.getByRole('button', { name: '○ Secundária' }).click();
    assert.equal(await page.locator('.apply-bar').textContent(), 'Vai mudar para: Duas interfaces por Placa USB + Placa USBDesfazer escolhaAplicar');
    await clearCalls(page);
    await page.getByRole('button', { name: 'Aplicar' }).click();
    const [cmd] = await commandsAfter(page);
    assert.equal(cmd.cmd, 'apply_engine_settings');
    assert.equal(cmd.settings.mode, 'TwoInterfaces');
    assert.deepEqual([cmd.settings.master.name, cmd.settings.master.backend], ['Placa USB', 'Asio']);
    assert.deepEqual(cmd.settings.slave, { name: 'Placa USB', backend: 'WasapiExclusive', buffer_ms: 30, offset_ms: 0 });
    await page.getByRole('button', { name: 'Desfazer escolha' }).click();
    await until(() => page.getByText('✓ Já está valendo. Mude o modo ou a saída acima para trocar.').count());
  });

  it('test tones toggle; the matrix edits device-0 routes and needs one', async () => {
    await clearCalls(page);
    await page.getByRole('button', { name: '♪ L · clique + guia' }).click();
    await page.getByRole('button', { name: '■ L · clique + guia' }).click();
    assert.deepEqual(await commandsAfter(page, 2), [
      { cmd: 'tone', device: 0, channel: 0 },
      { cmd: 'tone', device: null, channel: 0 },
    ]);
    await page.getByRole('radio', { name: /Interface com 4\+ saídas/ }).click();
    assert.equal(await page.locator('.route-table thead th').count(), 9);
    for (const [label, k] of [['Clique', 1], ['Guia', 2], ['VS esquerdo', 3], ['VS direito', 4]]) {
      await page.getByRole('button', { name: `${label} na saída ${k}`, exact: true }).click();
    }
    assert.equal(await page.getByText('Marque pelo menos uma saída.').count(), 1);
    assert.equal(await page.getByRole('button', { name: 'Aplicar' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Voltar ao padrão (clique 1 · guia 2 · VS 3 e 4)' }).click();
    assert.equal(await page.locator('.route-table button.on').count(), 4);
    await page.getByRole('radio', { name: /L clique · R VS/ }).click();
  });

  it('saves trimmed word lists; an empty device list says so', async () => {
    await page.getByLabel('Clique', { exact: true }).fill('  click \n\n  metro ');
    await clearCalls(page);
    await page.getByRole('button', { name: 'Salvar nomes e reler a biblioteca' }).click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'set_rules', rules: { click: ['click', 'metro'], guide_pt: ['guia pt'], guide_en: ['guide en'] } }]);
    await page.evaluate(() => (window.__fake.replies.list_devices = { type: 'devices', data: { devices: [], warnings: [], asio_available: false } }));
    await page.getByRole('button', { name: 'Procurar de novo' }).click();
    await until(() => page.getByText('Nenhuma saída de áudio encontrada.').count());
    assert.equal(await page.getByText('0 saídas · sem JACK neste programa').count(), 1);
    await page.evaluate(() => (window.__fake.replies.list_devices = window.__fakeReplies.list_devices));
  });

  it('the wizard walks to a working output in Monitor mode and silences its tone when it closes', async () => {
    await page.getByRole('button', { name: 'Assistente de primeiros passos' }).click();
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    const next = dlg.getByRole('button', { name: 'Continuar' });
    await next.click();
    assert.equal(await dlg.getByText('3 músicas encontradas').count(), 1);
    assert.equal(await dlg.getByLabel('Pasta das músicas').inputValue(), '/musicas');
    await next.click();
    await dlg.getByRole('button', { name: /Só testar no PC/ }).click();
    await next.click();
    assert.equal(await next.isDisabled(), true);
    assert.equal(await next.getAttribute('title'), 'Abra o áudio primeiro');
    await clearCalls(page);
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    await until(() => dlg.getByText('Áudio funcionando').count());
    await next.click();
    await dlg.getByRole('button', { name: '▶ Lado direito' }).click();
    // playing, the button reads the drawn speaker and the label
    await until(async () => (await dlg.getByRole('button', { name: 'Lado direito', exact: true }).getAttribute('class')) === 'primary');
    assert.equal(await dlg.getByRole('button', { name: 'Lado direito', exact: true }).locator('svg.sym-speaker').count(), 1);
    await next.click();
    await dlg.getByRole('button', { name: 'Começar a usar' }).click();
    // The last step's system checklist asks for env_check on its own.
    const cmds = (await commandsAfter(page, 4)).filter((c) => c.cmd !== 'env_check');
    assert.deepEqual(cmds.slice(0, 4), [
      { cmd: 'auto_configure' },
      { cmd: 'tone', device: 0, channel: 1 },
      { cmd: 'tone', device: null, channel: 0 },
      { cmd: 'tone', device: null, channel: 0 },
    ]);
    assert.equal(await page.getByRole('tab', { name: 'Setlist' }).getAttribute('aria-selected'), 'true');
  });

  it('wizard devices: the stored fragment finds its device, ASIO goes to the main one', async () => {
    const reply = devicesReply([
      ['Interna', 'i', 'WasapiShared'],
      ['Placa USB 2x2', 'p', 'Asio'],
      ['Placa USB 2x2', 'q', 'WasapiExclusive'],
      ['Outra ASIO', 'o', 'Asio'],
    ]);
    await page.evaluate((r) => {
      window.__fake.replies.list_devices = r;
      const e = window.__fake.snapshot.config.engine;
      e.mode = 'TwoInterfaces';
      e.master.name = 'usb';
      e.slave = { name: 'outra', backend: 'Asio', buffer_ms: 30, offset_ms: 0 };
    }, reply);
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.getByRole('button', { name: 'Assistente de primeiros passos' }).click();
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    for (let i = 0; i < 3; i++) await dlg.getByRole('button', { name: 'Continuar' }).click();
    await until(async () => (await dlg.getByLabel('Principal (clique e guia)').inputValue()) === 'Placa USB 2x2');
    assert.equal(await dlg.getByLabel('Secundária (VS)').inputValue(), 'Outra ASIO');
    await clearCalls(page);
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    const [cmd] = await commandsAfter(page);
    assert.deepEqual([cmd.settings.master.backend, cmd.settings.slave.backend, cmd.settings.slave.name], ['Asio', 'WasapiShared', 'Outra ASIO']);
    await dlg.getByRole('button', { name: 'Pular o assistente' }).click();
  });
});

const shellCalls = (page, name) => page.evaluate((n) => window.__fake.calls.filter((c) => c.name === n).map((c) => c.args), name);

describe('loop screen', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    const snap = baseSnapshot();
    snap.loops = {
      dir: '/musicas/LOOPS',
      items: [
        { file: 'Loop 72 bpm - Suave.mp3', name: 'Suave', bpm: 72, meter: '4/4' },
        { file: '6-8/Balada.wav', name: 'Balada', bpm: 62.5, meter: '6/8' },
      ],
      playing: 'Sumiu.wav',
    };
    page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.evaluate(() => (window.__fake.replies.setlist_peek = { type: 'songs', data: { songs: ['Alfa', 'Beta'] } }));
    await page.getByRole('tab', { name: 'Loop' }).click();
    await page.waitForSelector('.loop-row');
  });
  after(() => page?.close());

  it('lists, filters, plays and adds a loop to a setlist', async () => {
    assert.equal(await page.locator('.now-loop').textContent(), 'Tocando loop: Sumiu.wavmesmo sinal no clique e no VS, sem parar■ Parar loop');
    assert.equal(await page.getByText('Pasta: /musicas/LOOPS · 2 loops').count(), 1);
    await page.getByRole('radio', { name: '6/8' }).first().click();
    assert.deepEqual(await page.locator('.loop-row .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), ['Balada']);
    await page.getByPlaceholder('Procurar por nome ou BPM').fill('7');
    assert.equal(await page.getByText('Nenhum loop com esse filtro.').count(), 1);
    await page.getByRole('radio', { name: 'Todos' }).click();
    await clearCalls(page);
    await page.getByRole('button', { name: '▶ Ouvir' }).click();
    await page.getByRole('button', { name: '+ Setlist…' }).click();
    await until(() => page.getByRole('option', { name: 'Antes de 2. Beta' }).count());
    assert.deepEqual(await page.getByLabel('Em qual setlist?').locator('option').allTextContents(), ['Setlist: Culto (aberto)', 'Setlist: Ensaio']);
    await page.getByLabel('Para qual música é este loop?').selectOption('1');
    await page.getByRole('button', { name: 'Adicionar' }).click();
    const cmds = (await commandsAfter(page, 3)).filter((c) => c.cmd !== 'setlist_peek');
    assert.deepEqual(cmds, [
      { cmd: 'loop_play', file: 'Loop 72 bpm - Suave.mp3' },
      { cmd: 'loop_to_setlist', setlist: 'Culto', file: 'Loop 72 bpm - Suave.mp3', index: 1 },
    ]);
    assert.equal(await page.locator('.loop-add').count(), 0);
  });

  it('the import form needs a metre and a tempo from 20 to 300, and clears after saving', async () => {
    const save = page.getByRole('button', { name: 'Salvar loop' });
    await page.getByLabel('Arquivo').fill('/tmp/pad.wav');
    assert.equal(await save.getAttribute('title'), 'Escolha o compasso');
    await page.getByRole('radio', { name: '6/8' }).last().click();
    for (const [bpm, off] of [['19.9', true], ['300,5', true], ['300', false]]) {
      await page.getByLabel('BPM', { exact: true }).fill(bpm);
      assert.equal(await save.isDisabled(), off, bpm);
    }
    assert.equal(await page.getByRole('button', { name: 'Escolher arquivo...' }).isDisabled(), false);
    await clearCalls(page);
    await save.click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'loop_import', path: '/tmp/pad.wav', name: null, bpm: 300, meter: '6/8' }]);
    await until(async () => (await page.getByLabel('Arquivo').inputValue()) === '');
    await page.evaluate(() => (window.__fake.snapshot.loops = { dir: null, items: [], playing: null }));
    await until(() => page.getByText('Escolha antes a pasta das músicas na aba Biblioteca (os loops ficam na pasta LOOPS dentro dela).').count());
    assert.equal(await page.getByText('Nenhum loop na pasta LOOPS.').count(), 1);
  });
});

describe('library screen and cloud view', { skip: skip ?? false }, () => {
  let page;
  const cloudSongs = [
    { name: 'Alfa', size: 3e8, files: [{ path: 'a.wav', size: 1e8 }, { path: '_original.zip', size: 2e8 }] },
    { name: 'Gama', size: 5e8, files: [{ path: '_original.zip', size: 5e8 }] },
    { name: 'Delta', size: 2e6 },
  ];
  before(async () => {
    const snap = baseSnapshot();
    page = await openWithFake(
      shared.browser.context,
      shared.server.url,
      snap,
      NO_WIZARD +
        `window.__fake.shell = ${JSON.stringify({
          cloud_status: { signed_in: true, google: true, email: 'ana@igreja.org', name: 'Ana', online: true, storage_used: 1.5e9, storage_total: 1e10 },
          cloud_songs: cloudSongs,
        })};`,
    );
    page.on('dialog', (d) => d.accept());
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await until(() => page.getByRole('tab', { name: 'Nuvem (3)' }).count());
  });
  after(() => page?.close());

  it('local rows: search, chips, open goes to the mixer; an upload runs and shows its progress', async () => {
    await page.getByLabel('Buscar música').fill('SAO');
    assert.deepEqual(await page.locator('.list .row .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), ['São Jorge']);
    assert.equal(await page.getByText('1 de 3').count(), 1);
    await page.getByLabel('Buscar música').fill('');
    const alfa = page.locator('.list .row', { hasText: 'Alfa' });
    assert.equal(await alfa.getByText('na nuvem').count(), 1);
    assert.equal(await alfa.getByRole('button', { name: 'Enviar para a nuvem' }).count(), 0);
    // an upload that stays open until the test ends it
    await page.evaluate(() => {
      const inner = window.__TAVRILEN__.invoke;
      window.__TAVRILEN__.invoke = (name, args) => {
        if (name === 'cloud_upload') {
          window.__fake.calls.push({ name, args });
          return new Promise((resolve, reject) => (window.__finishUpload = (err) => (err ? reject(err) : resolve(null))));
        }
        return inner(name, args);
      };
    });
    await page.locator('.list .row', { hasText: 'Beta' }).getByRole('button', { name: 'Enviar para a nuvem' }).click();
    await page.locator('.list .row', { hasText: 'São Jorge' }).getByRole('button', { name: 'Enviar para a nuvem' }).click();
    await until(() => page.getByText('Enviando “Beta”').count());
    await emit(page, 'cloud-progress', { name: 'Gama', kind: 'download', done: 9, total: 10 });
    await emit(page, 'cloud-progress', { name: 'Beta', kind: 'upload', done: 1, total: 4 });
    await until(() => page.getByText('25% · mais 1 na fila').count());
    assert.equal(await page.locator('.list .row', { hasText: 'Beta' }).getByRole('button', { name: 'Enviando 25%' }).isDisabled(), true);
    assert.equal(await page.locator('.list .row', { hasText: 'São Jorge' }).getByRole('button', { name: 'Na fila' }).count(), 1);
    await page.evaluate(() => window.__finishUpload('sem espaco na nuvem'));
    await until(() => page.getByText('Enviando “São Jorge”').count());
    await page.evaluate(() => window.__finishUpload());
    await until(() => page.getByText('Beta: sem espaco na nuvem').count());
    assert.deepEqual(await shellCalls(page, 'cloud_upload'), [{ name: 'Beta', root: '/musicas' }, { name: 'São Jorge', root: '/musicas' }]);
    await page.getByRole('button', { name: 'Fechar' }).click();
    await clearCalls(page);
    await page.locator('.list .row', { hasText: 'Alfa' }).getByRole('button', { name: 'Abrir' }).click();
    assert.deepEqual(await commandsAfter(page), [{ cmd: 'open_song', song: 'Alfa' }]);
    await until(async () => (await page.getByRole('tab', { name: 'Mixer' }).getAttribute('aria-selected')) === 'true');
  });

  it('cloud rows, downloads without a folder, deletion and the send panel', async () => {
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    await page.getByRole('tab', { name: /Nuvem/ }).click();
    await until(() => page.locator('.nv-account').count());
    assert.deepEqual(await page.locator('.list .row small').allTextContents(), [
      '1 faixas · 100 MB · com o .zip original · baixada neste computador',
      'Multitrack em .zip · 500 MB',
      'Multitrack em .zip · 2 MB',
    ]);
    assert.equal(await page.locator('.nv-space small').textContent(), '1,5 GB de 10 GB');
    const gama = page.locator('.list .row', { hasText: 'Gama' });
    assert.equal(await gama.getByRole('button', { name: 'Baixar .zip' }).count(), 1);
    assert.equal(await page.locator('.list .row', { hasText: 'Delta' }).getByRole('button', { name: 'Baixar .zip' }).count(), 0);
    await page.evaluate(() => (window.__fake.snapshot.library.root = null));
    await snapshotPolled(page);
    await gama.getByRole('button', { name: 'Baixar', exact: true }).click();
    await until(() => page.getByText('Escolha a pasta das músicas em “Neste computador” antes.').count());
    assert.deepEqual(await shellCalls(page, 'cloud_download'), []);
    await gama.getByRole('button', { name: 'Apagar' }).click();
    await until(async () => (await shellCalls(page, 'cloud_delete')).length === 1);
    assert.deepEqual(await shellCalls(page, 'cloud_delete'), [{ name: 'Gama' }]);

    await page.getByRole('button', { name: 'Enviar para a nuvem' }).click();
    await page.getByRole('button', { name: /Escolher da biblioteca/ }).click();
    assert.deepEqual(await page.locator('.nv-check .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), ['Beta', 'São Jorge']);
    await page.getByRole('button', { name: 'Marcar todas' }).click();
    assert.equal(await page.getByRole('button', { name: 'Enviar 2 músicas' }).count(), 1);
    await page.getByRole('button', { name: 'Desmarcar todas' }).click();
    assert.equal(await page.getByRole('button', { name: 'Marque uma música' }).isDisabled(), true);
  });

  it('signing in by e-mail keeps only six digits in the code', async () => {
    await page.evaluate(() => {
      window.__fake.shell.cloud_status = { signed_in: false, google: false, email: null };
      window.__fake.shell.cloud_logout = null;
      window.__fake.shell.cloud_login_start = { dev_code: '123456' };
      window.__fake.shell.cloud_login_verify = { reject: 'codigo expirado' };
    });
    await page.getByRole('button', { name: 'Sair' }).click();
    await until(() => page.getByText('Faça o login para acessar a nuvem').count());
    assert.equal(await page.getByText('Login protegido: sem senha, só um código que vale uma vez.').count(), 1);
    await page.getByRole('button', { name: 'Entrar com e-mail' }).click();
    await page.getByLabel('E-mail').fill(' ana@igreja.org ');
    await page.getByRole('button', { name: 'Receber código por e-mail' }).click();
    await until(() => page.getByText('Servidor de teste: o código é 123456').count());
    const code = page.getByLabel('Código');
    await code.fill('12a34');
    assert.equal(await code.inputValue(), '1234');
    assert.equal(await page.getByRole('button', { name: 'Entrar', exact: true }).isDisabled(), true);
    await code.fill('1234567');
    assert.equal(await code.inputValue(), '123456');
    await page.getByRole('button', { name: 'Entrar', exact: true }).click();
    await until(() => page.getByText('codigo expirado').count());
    assert.deepEqual(await shellCalls(page, 'cloud_login_verify'), [{ email: 'ana@igreja.org', code: '123456' }]);
    assert.equal(await code.inputValue(), '123456');
  });
});
