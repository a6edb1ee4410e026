// End to end on the Arranjo tab against tavrilen-bridge: sections marked while a song plays
// survive the next song loading by itself, and every number field takes what is typed (keys
// pressed one by one), applying it as the musician meant and nothing in between.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bridgeSkip, callBridge, readyHost, startBridge, writeSongs } from './bridge.mjs';
import { UI_DIR, launch, waitFor } from './harness.mjs';

const skip = bridgeSkip();
const RATE = 44100;
const SHOTS = join(UI_DIR, 'test-results', 'screens');

/** Alfa: 16 s, 120 BPM in 4 (2 s bars), Intro 0-1, Verso 2-3, Refrão 6-7, one spoken cue for
    Verso at 1-2 s. Beta: 8 s, no map.  */
function writeLibrary(dir) {
  const sections = [
    ['Intro', 0, 2],
    ['Verso', 2, 2],
    ['Refrão', 6, 2],
  ];
  const more = { cues: { pt: [{ section: 2, start: RATE, end: 2 * RATE }], en: [] }, cue_lead_beats: 4, auto_tried: true };
  writeSongs(
    dir,
    [
      ['Alfa', 16],
      ['Beta', 8],
    ],
    { sections, more },
  );
}

describe('the Arranjo tab against tavrilen-bridge', { skip: skip ?? false }, () => {
  let dir;
  let bridge;
  let browser;
  let page;
  const sent = [];

  const hostCall = (cmd) => callBridge(bridge.url, cmd);
  const snapshot = async () => (await hostCall({ cmd: 'snapshot' })).data;
  const hostMap = async () => (await snapshot()).arrangement?.map;
  const until = async (what, fn) => assert.ok(await waitFor(fn), `esperava: ${what}`);
  const heading = () => page.locator('.arr-head h2').textContent().catch(() => '');
  const discard = () => page.getByRole('button', { name: 'Descartar' });
  const field = (label) => page.getByLabel(label, { exact: true });
  const shoot = async (name) => {
    mkdirSync(SHOTS, { recursive: true });
    for (const [w, h] of [[1280, 800], [900, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      // the field being typed into stays in sight at either size
      await page.evaluate(() => document.activeElement?.tagName === 'INPUT' && document.activeElement.scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: join(SHOTS, `${name}-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  };

  /** Selects all of a field and presses `keys` one at a time (Backspace first, so the field
      starts empty); after each key the field shows exactly the text typed so far.  */
  const typeInto = async (label, keys) => {
    const f = field(label);
    await f.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    assert.equal(await f.inputValue(), '', `${label} vazio depois de apagar`);
    let typed = '';
    for (const k of keys) {
      await page.keyboard.type(k);
      typed += k;
      assert.equal(await f.inputValue(), typed, `${label} mostra o que foi digitado`);
    }
    return f;
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tavrilen-arranjo-'));
    writeLibrary(dir);
    bridge = await startBridge(dir);
    await readyHost(bridge.url, join(dir, 'songs'));
    await hostCall({ cmd: 'setlist_new', name: 'Ensaio' });
    await hostCall({ cmd: 'setlist_add', song: 'Alfa' });
    await hostCall({ cmd: 'setlist_add', song: 'Beta' });
    await hostCall({ cmd: 'select', index: 0 });
    browser = await launch();
    page = await browser.context.newPage();
    // Every command the page sends, in order (snapshots left out).
    page.on('request', (req) => {
      if (!req.url().endsWith('/invoke')) return;
      const body = JSON.parse(req.postData() ?? '{}');
      if (body.name === 'host_call' && body.args.cmd.cmd !== 'snapshot') sent.push(body.args.cmd);
    });
    await page.addInitScript(() => localStorage.setItem('tavrilen.wizard.done', '1'));
    await page.goto(bridge.url);
    await page.waitForSelector('.transport');
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    await until('Alfa no Arranjo', async () => (await heading()) === 'Arranjo · Alfa');
  });
  after(async () => {
    await browser?.close();
    bridge?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a section marked in play survives the next song loading by itself, and is saved when Alfa comes back', async () => {
    assert.equal((await snapshot()).auto_advance, true);
    await page.getByTitle('Espaço').click();
    await until('tocando', async () => (await snapshot()).transport.state === 'playing');
    // The nearest bar is 3, inside Verso, from 5 s to 7 s: paused there, the mark falls on it
    // whatever the machine's pace.
    await hostCall({ cmd: 'seek', seconds: 5.1 });
    await until('tocando desde 5,1 s', async () => (await snapshot()).transport.position_s >= 5.1);
    await hostCall({ cmd: 'pause' });
    await until('pausado', async () => (await snapshot()).transport.state === 'paused');
    const at = (await snapshot()).transport.position_s;
    assert.ok(at < 7, `pausou em ${at} s`);
    await page.getByRole('button', { name: 'Marcar seção aqui' }).click();
    await until('a marca no timeline', () => page.locator('.tl-block', { hasText: 'Seção 4' }).count());
    // Paused, saving would load the song again from its start: it waits for a stop.
    assert.equal(await page.getByRole('button', { name: 'Salvar seções' }).isDisabled(), true);

    await page.getByTitle('Espaço').click();
    await until('tocando de novo', async () => (await snapshot()).transport.state === 'playing');
    await hostCall({ cmd: 'seek', seconds: 15.5 });
    await until('Beta carregada sozinha', async () => (await snapshot()).song_name === 'Beta');
    const notice = page.locator('.float-notices [role="status"]', { hasText: '“Alfa” tem seções alteradas que não foram salvas' });
    await until('o aviso que nomeia Alfa', () => notice.count());
    assert.equal(
      await notice.locator('span').textContent(),
      '“Alfa” tem seções alteradas que não foram salvas. Elas ficam guardadas: abra “Alfa” de novo para salvar ou descartar.',
    );
    await until('Arranjo · Beta', async () => (await heading()) === 'Arranjo · Beta');
    await until('o aviso da marca em Alfa sai com ela', async () => (await page.getByText('Seção marcada no compasso 4').count()) === 0);
    assert.equal(await discard().isDisabled(), true);
    await shoot('arranjo-kept-notice');
    // Beta showed as stopped for a moment before it played: nothing started by itself was refused.
    assert.equal(await page.locator('.toast.err').count(), 0);
    const onDisk = JSON.parse(readFileSync(join(dir, 'songs', 'Alfa', 'song.json'), 'utf8'));
    assert.equal(onDisk.map.sections.length, 3);

    // Another tab and back: the kept changes belong to the song, not to the screen.
    const playing = (song) => async () => {
      const s = await snapshot();
      return s.song_name === song && s.transport.state === 'playing';
    };
    await until('Beta tocando', playing('Beta'));
    await page.getByRole('tab', { name: 'Setlist' }).click();
    await page.keyboard.press('Escape');
    await until('parado', async () => (await snapshot()).transport.state === 'stopped');
    await page.locator('.row[data-row="0"]').getByTitle('Carregar e tocar').click();
    await until('Alfa tocando de novo', playing('Alfa'));
    await page.keyboard.press('Escape');
    await until('parado', async () => (await snapshot()).transport.state === 'stopped');
    await until('o aviso some com Alfa aberta', async () => (await notice.count()) === 0);
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    await until('Arranjo · Alfa', async () => (await heading()) === 'Arranjo · Alfa');
    assert.equal(await page.locator('.tl-block', { hasText: 'Seção 4' }).count(), 1);
    await until('a nota de mudanças não salvas', () => page.getByText('Seções alteradas, não salvas').isVisible());
    await page.getByRole('button', { name: 'Salvar seções' }).click();
    await until('o host guarda a marca', async () => (await hostMap())?.sections.some((s) => s.name === 'Seção 4'));
    const secs = (await hostMap()).sections.map((s) => [s.name, s.start_bar, s.bars]);
    assert.deepEqual(secs, [['Intro', 0, 2], ['Verso', 2, 1], ['Seção 4', 3, 1], ['Refrão', 6, 2]]);
    await until('limpo depois de salvar', () => discard().isDisabled());
  });

  it('the map fields apply a finished entry on Enter or on leaving, and nothing half typed or out of range', async () => {
    await page.locator('summary', { hasText: 'Andamento e compassos' }).click();
    await page.locator('summary', { hasText: 'Guia dinâmico' }).click();
    await page.locator('.tl-block', { hasText: 'Refrão' }).click();

    // Refused entries: the field is marked while it holds them, and leaving shows the stored
    // value again without touching the map.
    const refused = [
      ['Tempos por compasso', '17', '4', 'Digite um número inteiro de 1 a 16'],
      ['Compassos', '0', '2', 'Digite um número inteiro a partir de 1'],
      ['1º tempo forte (s)', '0,', '0.000', 'Digite um número a partir de 0'],
      ['Andamento (bpm)', '-', '120', 'Digite um número de 20 a 400'],
      ['fim (s)', '0.5', '2.00', 'Digite um número maior que 1'],
    ];
    for (const [label, keys, stored, why] of refused) {
      const f = await typeInto(label, keys);
      assert.equal(await f.getAttribute('aria-invalid'), 'true', label);
      assert.equal(await f.getAttribute('title'), why, label);
      assert.equal(await page.locator('.num-field[data-hint]').getAttribute('data-hint'), why, label);
      if (label === 'Tempos por compasso') await shoot('arranjo-field-refused');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await until(`${label} volta a ${stored}`, async () => (await f.inputValue()) === stored);
      assert.equal(await discard().isDisabled(), true, `${label} não mexe no mapa`);
    }

    const rows = [
      // label, keys, shown after leaving, the host's value once saved
      ['1º tempo forte (s)', '0.25', '0.250', (m) => m.grid.first_beat, 11025],
      ['Andamento (bpm)', '96,5', '96.5', (m) => m.grid.bpm, 96.5],
      ['Tempos por compasso', '3', '3', (m) => m.grid.beats_per_bar, 3],
      ['Começa no compasso', '5', '5', (m) => m.sections.find((s) => s.name === 'Refrão').start_bar, 4],
      ['Compassos', '3', '3', (m) => m.sections.find((s) => s.name === 'Refrão').bars, 3],
      ['Aviso antes da seção (batidas)', '8', '8', (m) => m.cue_lead_beats, 8],
      ['início (s)', '3,5', '3.50', (m) => m.cues.pt[0].start, 154350],
      ['fim (s)', '12.34', '12.34', (m) => m.cues.pt[0].end, 544194],
    ];
    for (const [label, keys, shown] of rows) {
      const f = await typeInto(label, keys);
      await page.keyboard.press('Enter');
      assert.equal(await f.inputValue(), keys, `${label} segue como digitado depois do Enter`);
      await until(`${label} aplicado`, async () => !(await discard().isDisabled()));
      await page.keyboard.press('Tab');
      await until(`${label} mostra ${shown}`, async () => (await f.inputValue()) === shown);
    }
    await page.getByRole('button', { name: 'Salvar seções' }).click();
    await until('o host guarda o mapa', async () => (await hostMap())?.cue_lead_beats === 8);
    const saved = await hostMap();
    for (const [label, , , read, want] of rows) assert.equal(read(saved), want, label);
  });

  it('the arrangement fields send each finished entry at once, and never an emptied one', async () => {
    const played = async () => {
      const m = await hostMap();
      return m.arrangements[m.active].items[1];
    };
    const sentItems = () => sent.filter((c) => c.cmd === 'set_row_arrangement').map((c) => c.arrangement.items[1]);
    await page.locator('.seq-card', { hasText: 'Verso' }).click();

    const from = sentItems().length;
    await typeInto('Vezes seguidas', '3');
    await until('o host toca Verso 3 vezes', async () => (await played()).repeat === 3);
    await shoot('arranjo-item-panel');
    await typeInto('Cortar em (compassos)', '2');
    await until('o host corta Verso em 2', async () => (await played()).bars === 2);
    await page.keyboard.press('Backspace');
    assert.equal(await field('Cortar em (compassos)').inputValue(), '');
    await page.keyboard.press('Tab');
    await until('vazio, Verso volta inteira', async () => (await played()).bars === null);
    assert.deepEqual(
      sentItems().slice(from).map((i) => [i.repeat, i.bars]),
      [[3, null], [3, 2], [3, null]],
    );
  });

  it('the output buffer takes a typed value and Aplicar sends it', async () => {
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.locator('summary', { hasText: 'Ajustes avançados' }).click();
    const label = 'Buffer (ms): maior = mais estável (a latência não importa aqui)';
    await typeInto(label, '45');
    await shoot('setup-buffer');
    await page.keyboard.press('Tab');
    await page.getByRole('button', { name: 'Aplicar' }).click();
    await until('o host guarda 45 ms', async () => (await snapshot()).config.engine?.master.buffer_ms === 45);
  });
});
