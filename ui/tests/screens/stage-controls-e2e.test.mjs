// End to end against tavrilen-bridge: controls a musician presses in the middle of a song do what
// the hand asked. Real pointer moves and presses; the host's own state and the boxes of what is
// on screen are read before and after each press. Screenshots of each screen at 1280x800 and
// 900x600 land in test-results/screens. Skipped while the tool is not built.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bridgeSkip, callBridge, freePort, invokeBridge, startBridge, writeSongs } from './bridge.mjs';
import { UI_DIR, launch, waitFor } from './harness.mjs';

const skip = bridgeSkip();
const SHOTS = join(UI_DIR, 'test-results', 'screens');
const SIZES = [
  [1280, 800],
  [900, 600],
];

/** Song Alfa (20 s, 120 BPM, three sections), Beta, and one virtual device.  */
function writeLibrary(dir) {
  writeSongs(dir, [
    ['Alfa', 20],
    ['Beta', 20],
  ]);
}

/** Fails with `what` when `fn` never answers a truthy value.  */
async function until(what, fn) {
  const v = await waitFor(fn);
  assert.ok(v, `esperei demais: ${what}`);
  return v;
}

/** The look of an element once its transitions have run: background, text and border colours.  */
const look = (loc) =>
  loc.evaluate(async (el) => {
    await Promise.all(el.getAnimations().map((a) => a.finished));
    const c = getComputedStyle(el);
    return [c.backgroundImage, c.backgroundColor, c.color, c.borderTopColor].join(' | ');
  });

/** Rounded boxes of the elements matching `selector`, in document order.  */
const boxes = (page, selector) =>
  page.locator(selector).evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return `${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)}`;
    }),
  );

/** The centre of an element, scrolled into view, for real pointer presses.  */
async function centre(loc) {
  await loc.scrollIntoViewIfNeeded();
  const b = await loc.boundingBox();
  assert.ok(b, 'elemento fora da tela');
  return [b.x + b.width / 2, b.y + b.height / 2];
}

/** Whether the element is what a press at its centre would reach (nothing covers it) and lies
    inside the window without scrolling.  */
const reachable = (loc) =>
  loc.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth && !!hit && el.contains(hit);
  });

describe('stage controls against tavrilen-bridge', { skip: skip ?? false }, () => {
  let dir;
  let bridge;
  let browser;
  let page;
  const shot = (name) => page.screenshot({ path: join(SHOTS, name) });
  const row = async () => {
    const s = await bridge.snapshot();
    return s.setlist.rows[s.setlist.current];
  };
  const atSizes = async (name, check = async () => {}) => {
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await page.waitForFunction(([ww, hh]) => window.innerWidth === ww && window.innerHeight === hh, [w, h]);
      await shot(`${name}-${w}.png`);
      await check(w);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tavrilen-stage-e2e-'));
    writeLibrary(dir);
    mkdirSync(SHOTS, { recursive: true });
    bridge = await startBridge(dir, {
      args: ['--remote-port', String(await freePort()), '--cloud-base-url', 'http://127.0.0.1:9', '--secrets', `file:${join(dir, 'secrets.json')}`],
    });
    bridge.invoke = (name, args) => invokeBridge(bridge.url, name, args);
    bridge.hostCall = (cmd) => callBridge(bridge.url, cmd);
    bridge.snapshot = async () => (await bridge.hostCall({ cmd: 'snapshot' })).data;
    // a first start with nothing set up, and no sound
    if ((await bridge.snapshot()).engine.running) await bridge.hostCall({ cmd: 'stop_engine' });
    browser = await launch();
    page = await browser.context.newPage();
    await page.goto(bridge.url);
    await page.waitForSelector('.transport');
  });
  after(async () => {
    await browser?.close();
    bridge?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('the wizard fits the window with "Começar a usar" in reach, and the engine banner works over it', async () => {
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    await dlg.waitFor();
    const detect = page.getByRole('button', { name: 'Detectar e usar a saída do PC' });
    await until('o aviso do motor parado', () => detect.count());
    await atSizes('wizard-banner', async (w) => assert.ok(await reachable(detect), `o botão do aviso some sob o assistente a ${w}px`));
    await page.mouse.click(...(await centre(detect)));
    await until('o motor aberto pelo aviso', async () => (await bridge.snapshot()).engine.running);
    await until('o aviso some', async () => (await detect.count()) === 0);

    const next = dlg.getByRole('button', { name: 'Continuar' });
    await next.click();
    await dlg.getByLabel('Pasta das músicas').fill(join(dir, 'songs'));
    await dlg.getByRole('button', { name: 'Usar esta pasta' }).click();
    await until('as músicas encontradas', () => dlg.getByText('2 músicas encontradas').count());
    await next.click();
    await dlg.getByRole('button', { name: /Só testar no PC/ }).click();
    await next.click();
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    await until('o áudio aberto', () => dlg.getByText('Áudio funcionando').count());
    await next.click();
    await next.click();
    await until('a lista do sistema', () => dlg.locator('.env-row').count());
    const start = dlg.getByRole('button', { name: 'Começar a usar' });
    await atSizes('wizard-last', async (w) => assert.ok(await reachable(start), `"Começar a usar" fora de alcance a ${w}px`));
    await page.mouse.click(...(await centre(start)));
    await until('o assistente fechado', async () => (await dlg.count()) === 0);
  });

  it('the tabs stand still when one of them opens', async () => {
    const before = await boxes(page, '.tabs button');
    for (const name of ['Mixer', 'Arranjo', 'Biblioteca', 'Setup', 'Setlist']) {
      await page.mouse.click(...(await centre(page.getByRole('tab', { name }))));
      await until(`a aba ${name} aberta`, async () => (await page.getByRole('tab', { name }).getAttribute('aria-selected')) === 'true');
      assert.deepEqual(await boxes(page, '.tabs button'), before, `as abas andaram ao abrir ${name}`);
    }
  });

  it('Biblioteca keeps the typed folder and search across a visit to Nuvem', async () => {
    await page.getByRole('tab', { name: 'Biblioteca' }).click();
    const folder = page.getByLabel('Pasta das músicas (cada subpasta é uma música, com os arquivos WAV e MP3 das faixas)');
    await folder.fill('/outra/pasta');
    await page.getByLabel('Buscar música').fill('bet');
    await until('a busca filtra', async () => (await page.locator('.list .row').count()) === 1);
    await page.getByRole('tab', { name: /^Nuvem/ }).click();
    await page.getByRole('tab', { name: 'Neste computador' }).click();
    assert.equal(await folder.inputValue(), '/outra/pasta');
    assert.equal(await page.getByLabel('Buscar música').inputValue(), 'bet');
    assert.deepEqual(await page.locator('.list .row .nm').evaluateAll((els) => els.map((e) => e.firstChild.textContent)), ['Beta']);
    await atSizes('library');
    assert.equal((await bridge.snapshot()).library.root, join(dir, 'songs'), 'nothing was applied');
  });

  it('Tom: a double press on "+ ½" gives two steps; no press moves the rack or the mixer; "Aplicar" ignores the rest of a double click', async () => {
    await bridge.hostCall({ cmd: 'setlist_new', name: 'Culto' });
    await bridge.hostCall({ cmd: 'setlist_add', song: 'Alfa' });
    await bridge.hostCall({ cmd: 'select', index: 0 });
    await page.getByRole('tab', { name: 'Mixer' }).click();
    const tom = page.locator('.adj', { has: page.getByLabel('Subir meio tom') });
    await until('o cartão do tom', () => tom.count());
    await until('a mesa', () => page.locator('.console .strip').count());
    const still = '.adj-rack .adj, .adj-step, .adj-room-box, .console';
    const layout = await boxes(page, still);
    const settled = (name) => tom.locator('button:not([data-settling])', { hasText: name });

    await page.mouse.dblclick(...(await centre(tom.getByRole('button', { name: 'Subir meio tom' }))));
    await until('dois passos', async () => (await tom.locator('.adj-value').textContent()) === '+1 tom');
    assert.deepEqual(await boxes(page, still), layout, 'o toque mexeu no cartão ou na mesa');
    await atSizes('mixer-key-edit');

    await page.mouse.click(...(await centre(settled('Aplicar'))));
    await until('o tom aplicado no motor', async () => (await row()).transpose === 2);
    await until('o tom preparado', async () => !(await row()).transpose_pending && (await tom.getByRole('button', { name: 'Voltar ao original' }).count()) === 1);
    assert.deepEqual(await boxes(page, still), layout, 'aplicar mexeu no cartão ou na mesa');

    // A quick double click on "Voltar ao original": its second press lands on "Aplicar" or on
    // "Cancelar", which have just taken that place, and neither acts on it.
    const place = (name) =>
      tom.locator('.adj-act button', { hasText: name }).evaluate((e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
    for (const name of ['Aplicar', 'Cancelar']) {
      await settled('Voltar ao original').waitFor();
      const [v, t] = [await place('Voltar ao original'), await place(name)];
      const left = Math.max(v.x, t.x);
      const right = Math.min(v.x + v.width, t.x + t.width);
      assert.ok(right > left, `"${name}" takes no part of the place of "Voltar ao original"`);
      await page.mouse.dblclick((left + right) / 2, v.y + v.height / 2);
      await until('o valor original à espera de aplicar', async () => (await tom.locator('.adj-value').textContent()) === 'tom original');
      await waitFor(async () => (await tom.getAttribute('class')) !== 'adj dirty' || (await settled(name).isVisible()));
      assert.equal(await tom.getAttribute('class'), 'adj dirty', `the second press reached "${name}"`);
      assert.equal((await row()).transpose, 2);
      assert.deepEqual(await boxes(page, still), layout);
      await page.mouse.click(...(await centre(settled('Cancelar'))));
      await until('a edição cancelada', async () => (await tom.locator('.adj-value').textContent()) === '+1 tom');
    }
    assert.deepEqual(await boxes(page, still), layout);
    assert.equal((await row()).transpose, 2);
  });

  it('a held loop, a mute, a solo and the open tab keep their colours under the pointer and after a tap', async () => {
    await bridge.hostCall({ cmd: 'play' });
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    const loop = page.locator('button.big-loop');
    // the card is there stopped too, its buttons off until the song plays
    await until('o loop pronto', async () => (await loop.count()) === 1 && (await loop.isEnabled()));
    await page.mouse.click(...(await centre(loop)));
    await until('o loop ligado no motor', async () => (await bridge.snapshot()).arrangement?.status?.looping === true);
    await until('o botão aceso', async () => (await loop.getAttribute('class')) === 'big-loop loop-on');
    await atSizes('arranjo-loop');

    const underPointer = async (what, loc) => {
      await page.mouse.move(1, 1);
      const away = await look(loc);
      await page.mouse.move(...(await centre(loc)));
      assert.equal(await look(loc), away, `${what} perde a cor sob o ponteiro`);
      return away;
    };
    const held = await underPointer('o loop', loop);
    const hold = page.locator('.seq-loop').first();
    await page.mouse.click(...(await centre(hold)));
    await until('o ⟳ da parte aceso', async () => (await hold.getAttribute('class')) === 'seq-loop on');
    await underPointer('o ⟳ da parte', hold);
    await underPointer('a aba aberta', page.getByRole('tab', { name: 'Arranjo' }));

    // On a touch screen (a device that cannot hover), taps switch the loop off and on again; the
    // hover a tap leaves behind on some screens must not grey the lit loop.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    assert.equal(await page.evaluate(() => matchMedia('(hover: none)').matches), true);
    const tap = async (loc) => {
      const [x, y] = await centre(loc);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    await tap(loop);
    await until('o loop desligado por toque', async () => (await bridge.snapshot()).arrangement?.status?.looping === false);
    await until('o botão apagado', async () => (await loop.getAttribute('class')) === 'big-loop');
    await tap(loop);
    await until('o loop religado por toque', async () => (await loop.getAttribute('class')) === 'big-loop loop-on');
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: 'button.big-loop' });
    await cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses: ['hover'] });
    assert.equal(await look(loop), held, 'o loop aceso fica cinza depois do toque');
    await cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses: [] });
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await cdp.detach();

    await page.getByRole('tab', { name: 'Mixer' }).click();
    const strip = page.locator('.strips .strip').filter({ has: page.locator('.strip-name b', { hasText: /^VS$/ }) });
    for (const [name, field] of [['mute', 'mute'], ['solo', 'solo']]) {
      const button = strip.locator(`.ms.${name}`);
      await page.mouse.click(...(await centre(button)));
      await until(`${name} no motor`, async () => (await bridge.snapshot()).tracks.find((t) => t.file === 'VS.wav')?.[field] === true);
      await until(`${name} aceso`, async () => (await button.getAttribute('class')) === `ms ${name} on`);
      await underPointer(name, button);
    }
    await atSizes('mixer-mute-solo');
    await bridge.hostCall({ cmd: 'stop' });
  });

  it('"Marcar seção aqui" while the song plays stays put and keeps the focus: Space pauses the host and plays it again', async () => {
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    const mark = page.getByRole('button', { name: 'Marcar seção aqui' });
    await mark.waitFor();
    await mark.scrollIntoViewIfNeeded();
    const stopped = await mark.boundingBox();
    await shot('arranjo-mark-stopped.png');
    await bridge.hostCall({ cmd: 'play' });
    await until('os botões ao vivo', async () => (await mark.isEnabled()) && (await page.locator('.card.live.idle').count()) === 0);
    await shot('arranjo-mark-playing.png');
    assert.deepEqual(await mark.boundingBox(), stopped, 'the button moved as the song started');
    await page.mouse.click(...(await centre(mark)));
    await until('a seção marcada', () => page.locator('.sec-editor').count());
    await shot('arranjo-mark-marked.png');
    assert.deepEqual(await mark.boundingBox(), stopped, 'the button moved as the section was marked');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Marcar seção aqui');
    const name = page.locator('.sec-editor').getByLabel('Nome');
    const named = await name.inputValue();
    for (const [state, button] of [['paused', 'big play'], ['playing', 'big pause']]) {
      await page.keyboard.press('Space');
      await until(`o motor ${state}`, async () => (await bridge.snapshot()).transport.state === state);
      // the page has the new state before the next press
      await until(`a página ${state}`, async () => (await page.getByTitle('Espaço').getAttribute('class')) === button);
    }
    assert.equal(await name.inputValue(), named, 'Space typed into the name field');
    await bridge.hostCall({ cmd: 'stop' });
    // a mark on a bar where a section starts already only selects that section
    const discard = page.getByRole('button', { name: 'Descartar' });
    if (await discard.isEnabled()) await discard.click();
    await until('nada por salvar', () => discard.isDisabled());
  });

  it('"Ligar controle pelo celular": a quick double click switches the remote on and nothing else; the switch stays put', async () => {
    await page.getByRole('tab', { name: 'Setup' }).click();
    const card = page.locator('.remote-card', { has: page.getByRole('heading', { name: 'Controle pelo celular ou iPad' }) });
    const on = card.getByRole('button', { name: 'Ligar controle pelo celular' });
    await until('o cartão com o estado', () => on.isEnabled());
    const pin = (await bridge.invoke('remote_status')).pin;
    const at = await centre(on);
    const box = await on.boundingBox();
    // The second press of the double click comes once the first one's answer is on screen.
    await page.mouse.move(...at);
    await page.mouse.down();
    await page.mouse.up();
    await until('o controle ligado', () => card.getByRole('button', { name: 'Trocar código' }).count());
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await until('os botões livres', async () => (await card.locator('button:disabled').count()) === 0);
    const status = await bridge.invoke('remote_status');
    assert.equal(status.on, true, 'the second press switched the remote off');
    assert.equal(status.pin, pin, 'the second press renewed the code');
    const off = card.getByRole('button', { name: 'Desligar' });
    assert.deepEqual(await off.boundingBox(), box, 'the switch moved or changed size');
    await atSizes('setup-remote');
    await page.mouse.click(...(await centre(card.locator('button:not([data-settling])', { hasText: 'Desligar' }))));
    await until('o controle desligado', async () => (await bridge.invoke('remote_status')).on === false);
  });
});
