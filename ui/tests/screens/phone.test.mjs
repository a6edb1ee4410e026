// The phone page under /remoto in headless Chromium against a route fake of POST /api/call:
// sign-in by keypad or by the address, refused and locked-out codes, the transport and the
// panels, refusals as toasts, the wide arrangement.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, serveStatic, skipReason, waitFor } from './harness.mjs';
import { openPhone, phoneFake } from './phoneFake.mjs';
import { liveStatus } from './snapshot.mjs';

const skip = skipReason();
const TOKEN = 'A1B2C3D4E5F60718293A4B5C6D7E8F90';

describe('phone page', { skip: skip ?? false }, () => {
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

  const typeCode = async (page, code) => {
    for (const d of code) await page.locator('.rx-pin button', { hasText: new RegExp(`^${d}$`) }).click();
  };
  /** The button of `within` named `name` once it takes presses (buttons that appear under the
      finger ignore the first moment).  */
  const settled = (within, name) => within.locator('button:not([data-settling])', { hasText: name });
  const commands = async (fake, n = 1) => {
    await waitFor(() => fake.calls.length >= n);
    return fake.calls.map((c) => c.cmd);
  };

  it('signs in with the keypad, keeps the code in the address and sends it in the header', async () => {
    const fake = phoneFake();
    const page = await openPhone(browser.context, server.url, fake);
    await page.waitForSelector('.rx-pin');
    assert.equal(await page.title(), 'Tavrilen Remote');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('rx-doc')));
    assert.ok(fake.keys.every((k) => k === ''), 'without a code the page only asks with an empty one');
    await typeCode(page, '12345');
    assert.equal(await page.locator('.rx-dots').getAttribute('aria-label'), '5 de 6 dígitos');
    // Erasing right after the sixth digit does not stop the six digits going out.
    await page.evaluate(() => {
      [...document.querySelectorAll('.rx-pin button')].find((b) => b.textContent === '6').click();
      document.querySelector('.rx-pin .del').click();
    });
    await page.waitForSelector('.rx-songbar');
    assert.equal(await page.locator('.rx-title-text').textContent(), 'Alfa');
    assert.equal(new URL(page.url()).searchParams.get('k'), '123456');
    assert.equal(await page.evaluate(() => localStorage.getItem('tavrilen-remote-key')), '123456');
    assert.ok(fake.keys.filter((k) => k !== '').every((k) => k === '123456'));
    await page.close();
  });

  it('shows a refused code with the red message and shaking dots, and keeps a second refused code on the dots', async () => {
    const fake = phoneFake();
    const page = await openPhone(browser.context, server.url, fake, { stored: '111111' });
    await page.waitForSelector('.rx-dots.shake');
    assert.equal(
      await page.getByRole('alert').textContent(),
      'Código errado. Confira no computador, em Setup › Controle pelo celular.',
    );
    assert.equal(await page.locator('.rx-dots span.on').count(), 0);
    await typeCode(page, '222222');
    await waitFor(() => fake.keys.includes('222222'));
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.rx-dots span.on').count(), 6);
    assert.equal(await page.locator('.rx-dots.shake').count(), 0);
    const asked = fake.keys.length;
    await page.locator('.rx-pin button').nth(0).click();
    await page.waitForTimeout(600);
    assert.equal(fake.keys.length, asked, 'the refused code is not tried again');
    await page.getByRole('button', { name: 'Apagar' }).click();
    assert.equal(await page.locator('.rx-dots span.on').count(), 5);
    await page.close();
  });

  it('tells a locked-out phone to wait, and takes the token from the address over a stored code', async () => {
    const locked = phoneFake({ lockOut: true });
    const page = await openPhone(browser.context, server.url, locked, { stored: '123456' });
    await waitFor(async () => (await page.locator('.rx-key-msg').textContent()) === 'Muitas tentativas erradas. Espere 1 minuto e digite de novo.');
    assert.equal(await page.locator('.rx-key-msg').textContent(), 'Muitas tentativas erradas. Espere 1 minuto e digite de novo.');
    await page.close();

    const fake = phoneFake({ key: TOKEN });
    const qr = await openPhone(browser.context, server.url, fake, { stored: '654321', path: `remoto?k=${TOKEN}` });
    await qr.waitForSelector('.rx-songbar');
    assert.equal(await qr.locator('.rx-pin').count(), 0);
    assert.ok(fake.keys.length > 0 && fake.keys.every((k) => k === TOKEN));
    await qr.close();
  });

  it('waits, then reports a computer it cannot reach', async () => {
    const fake = phoneFake({ off: true });
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.waitForSelector('.rx-wait b');
    assert.equal(await page.locator('.rx-wait b').textContent(), 'Não achei o Tavrilen.');
    await page.close();
  });

  it('drives the transport, the pads, the loop button, the timeline and the guide language', async () => {
    const fake = phoneFake();
    fake.snapshot.transport = { state: 'playing', position_s: 20, duration_s: 200, finished: false };
    fake.snapshot.arrangement.status = liveStatus();
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.waitForSelector('.rx-pad');
    assert.equal(await page.locator('.rx-lcd-big').textContent(), '9|1');
    assert.equal(await page.locator('.rx-next').textContent(), '1 de 4 no setlist. Próxima: Beta');
    assert.ok(await page.getByRole('button', { name: 'Música anterior' }).isDisabled());
    await page.getByRole('button', { name: 'Pausar' }).click();
    await page.getByRole('button', { name: 'Parar' }).click();
    await page.getByRole('button', { name: 'Próxima música' }).click();
    await page.locator('.rx-pad', { hasText: 'Refrão' }).click();
    await page.getByRole('button', { name: 'Repetir a seção' }).click();
    await page.getByRole('slider', { name: 'Posição na música' }).focus();
    await page.keyboard.press('Shift+ArrowRight');
    await page.getByRole('button', { name: 'Guia em inglês' }).click();
    await commands(fake, 7);
    assert.deepEqual(fake.calls, [
      { cmd: 'pause' },
      { cmd: 'stop' },
      { cmd: 'next', from: 0, expect: 'Alfa' },
      { cmd: 'jump_to_section', section: 3 },
      { cmd: 'set_loop', on: true },
      { cmd: 'seek', seconds: 35 },
      { cmd: 'set_language', lang: 'En' },
    ]);
    assert.equal(await page.locator('.rx-pad.now .rx-pad-sub').textContent(), 'Tocando');
    assert.equal(await page.locator('.rx-pad.next .rx-pad-sub').textContent(), 'A seguir');

    fake.snapshot.transport.state = 'stopped';
    await waitFor(async () => (await page.locator('.rx-pad:disabled').count()) === 4);
    assert.equal(await page.locator('.rx-pad:disabled').count(), 4, 'pads wait for play even with a live status');
    assert.ok(await page.getByRole('button', { name: 'Repetir a seção' }).isDisabled());
    await page.close();
  });

  it('picks setlist rows with a second tap while playing and shows refusals as toasts', async () => {
    const fake = phoneFake();
    fake.snapshot.transport.state = 'playing';
    fake.refuse.select = 'o setlist mudou (outro aparelho mexeu nele): confira e tente de novo';
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.getByRole('tab', { name: 'Setlist' }).click();
    const beta = page.locator('.rx-sl button', { hasText: 'Beta' });
    await beta.click();
    assert.equal(await beta.locator('small').textContent(), 'Toque de novo para trocar. A música atual vai parar.');
    assert.deepEqual(fake.calls, []);
    await beta.click();
    await commands(fake);
    assert.deepEqual(fake.calls, [{ cmd: 'select', index: 1, expect: 'Beta' }]);
    const toast = page.locator('.rx-toast');
    await toast.waitFor();
    assert.equal(await toast.textContent(), fake.refuse.select);
    assert.equal(await page.getByRole('tab', { name: 'Setlist' }).getAttribute('aria-selected'), 'true');
    await toast.click();
    assert.equal(await toast.count(), 0);

    fake.calls.length = 0;
    delete fake.refuse.select;
    fake.snapshot.transport.state = 'paused';
    const asked = fake.keys.length;
    await waitFor(() => fake.keys.length >= asked + 2);  // a poll that read the pause has been answered
    await page.locator('.rx-sl button', { hasText: 'Beta' }).click();
    await commands(fake);
    await waitFor(async () => (await page.getByRole('tab', { name: 'Palco' }).getAttribute('aria-selected')) === 'true');
    assert.equal(await page.getByRole('tab', { name: 'Palco' }).getAttribute('aria-selected'), 'true');
    await page.close();
  });

  it('mixes: mute, solo and a fader step; the loop buttons get the desktop-only refusal', async () => {
    const fake = phoneFake();
    fake.snapshot.loops = { dir: '/m/LOOPS', items: [{ file: 'pad.wav', name: 'Pad Ré', bpm: 72.5, meter: '4/4' }], playing: null };
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.getByRole('tab', { name: 'Mixer' }).click();
    assert.deepEqual(await page.locator('.rx-strips .rx-strip-name span').allTextContents(), ['Clique', 'Português', 'Baixo']);
    await page.getByRole('button', { name: 'Mudo: Baixo' }).click();
    await page.getByRole('button', { name: 'Solo: Clique' }).click();
    await page.getByRole('slider', { name: 'Volume de Baixo' }).focus();
    await page.keyboard.press('Shift+ArrowDown');
    await commands(fake, 3);
    assert.deepEqual(fake.calls[0], { cmd: 'set_track', index: 2, mute: true });
    assert.deepEqual(fake.calls[1], { cmd: 'set_track', index: 0, solo: true });
    assert.equal(fake.calls[2].cmd, 'set_track');
    assert.equal(fake.calls[2].index, 2);
    assert.ok(Math.abs(fake.calls[2].volume - 10 ** (-3 / 20)) < 1e-9);
    assert.equal(await page.locator('.rx-strip-db').nth(2).textContent(), '\u22123.0');

    await page.getByRole('tab', { name: 'Loops' }).click();
    assert.equal(await page.locator('.rx-loop-bpm b').textContent(), '72,5');
    await page.getByRole('button', { name: 'Ouvir' }).click();
    await page.locator('.rx-toast').waitFor();
    assert.equal(await page.locator('.rx-toast').textContent(), 'este comando so pode ser feito no computador');
    await page.getByRole('button', { name: '+ Setlist' }).click();
    assert.deepEqual(await page.locator('.rx-loop-add select').nth(1).locator('option').allTextContents(), ['No fim do setlist']);
    await page.close();
  });

  it('keeps the song settings still under a tap, and a double tap does only what its first tap did', async () => {
    const fake = phoneFake();
    fake.snapshot.setlist.current = 1;
    fake.snapshot.transport.state = 'stopped';
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.getByRole('tab', { name: 'Ajustes' }).click();
    const tom = page.locator('.rx-adj', { has: page.getByLabel('Subir meio tom') });
    await settled(tom, 'Voltar ao original').waitFor();
    const boxes = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.rx-adj, .rx-adj-steps button, .rx-subs')].map((e) => {
          const r = e.getBoundingClientRect();
          return [r.x, r.y, r.width, r.height].map(Math.round).join(',');
        }),
      );
    const atRest = await boxes();
    // A double tap on "Voltar ao original": the first proposes the original key, the second
    // lands on the "Aplicar" that took its place and must not apply it.
    await settled(tom, 'Voltar ao original').dblclick();
    await tom.getByRole('button', { name: /^Aplicar/ }).waitFor();
    assert.equal(await tom.locator('.rx-adj-val:not(.adj-room)').textContent(), 'tom original');
    assert.deepEqual(await boxes(), atRest, 'proposing a value moved a step or a row');
    await page.getByRole('button', { name: 'Descer meio tom' }).click();
    await page.getByRole('button', { name: 'Mais rápido' }).click();
    assert.deepEqual(await boxes(), atRest, 'a step moved a step or a row');
    await settled(tom, 'Cancelar').dblclick();
    await tom.getByRole('button', { name: 'Voltar ao original' }).waitFor();
    assert.deepEqual(fake.calls, [], 'nothing was applied');
    // The tempo's proposal was kept through all of it and applies on its own button.
    await settled(page, 'Aplicar').click();
    await commands(fake);
    assert.equal(fake.calls.length, 1);
    assert.equal(fake.calls[0].cmd, 'set_tempo');
    assert.ok(fake.calls[0].speed > 1.05);
    await page.close();
  });

  it('moves the setlist and the song settings to the side column on a wide screen', async () => {
    const fake = phoneFake();
    const page = await openPhone(browser.context, server.url, fake, { stored: '123456' });
    await page.getByRole('tab', { name: 'Ajustes' }).click();
    await page.getByRole('button', { name: 'Subir meio tom' }).click();
    await settled(page, 'Aplicar +½ tom').click();
    await commands(fake);
    assert.deepEqual(fake.calls, [{ cmd: 'set_transpose', semitones: 1 }]);
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.locator('.rx.wide').waitFor();
    assert.deepEqual(await page.getByRole('tab').allTextContents(), ['Palco', 'Loops', 'Mixer']);
    assert.equal(await page.getByRole('tab', { name: 'Palco' }).getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('.rx-side .rx-inspector').count(), 1);
    assert.equal(await page.locator('.rx-side .rx-setlist').count(), 1);
    await page.close();
  });
});
