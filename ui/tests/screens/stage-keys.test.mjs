// The stage keys stay with the stage: marking a section while the song plays leaves the focus
// where it was, so Space pauses and the next press of "Marcar seção aqui" lands; the name field
// keeps the keys only once the user chose it. Each tab opens at its own scroll. Screenshots of
// each state land in test-results/screens.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NO_WIZARD, UI_DIR, clearCalls, openWithFake, sentCommands, setSnapshot, sharedBrowser, snapshotPolled, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot, consoleSnapshot, liveStatus } from './snapshot.mjs';

const skip = skipReason();
const SHOTS = join(UI_DIR, 'test-results', 'screens');
const shared = sharedBrowser(skip);

async function until(what, fn) {
  const v = await waitFor(fn);
  assert.ok(v, `esperei demais: ${what}`);
  return v;
}

/** The transport commands the page sent since the last clearCalls.  */
const transportSent = async (page) => (await sentCommands(page)).map((c) => c.cmd).filter((c) => ['play', 'pause', 'stop', 'next', 'prev'].includes(c));

/** What holds the focus: its tag, its label's or its own text.  */
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return `${e.tagName.toLowerCase()}:${(e.closest('label')?.firstChild?.textContent ?? e.textContent ?? '').trim()}`;
  });

/** The Arranjo tab of a song playing (or `state`) in its second section.  */
async function arranjo(state = 'playing') {
  const snap = baseSnapshot();
  snap.transport = { state, position_s: 30, duration_s: 200, finished: false };
  snap.arrangement.status = liveStatus();
  const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
  mkdirSync(SHOTS, { recursive: true });
  await page.getByRole('tab', { name: 'Arranjo' }).click();
  const mark = page.getByRole('button', { name: 'Marcar seção aqui' });
  await until('o botão de marcar livre', async () => !(await mark.isDisabled()));
  return { page, mark, name: page.locator('.sec-editor').getByLabel('Nome') };
}

describe('stage keys while marking sections', { skip: skip ?? false }, () => {
  it('marking while playing leaves the focus on the button: Space pauses, a second mark lands, the name field is untouched', async () => {
    const { page, mark, name } = await arranjo();
    await mark.click();
    await until('o painel da seção', () => name.count());
    await page.screenshot({ path: join(SHOTS, 'keys-marked-playing.png') });
    assert.equal(await focused(page), 'button:Marcar seção aqui');
    const named = await name.inputValue();
    await clearCalls(page);
    await page.keyboard.press('Space');
    await until('a pausa enviada', async () => (await transportSent(page)).length === 1);
    assert.deepEqual(await transportSent(page), ['pause']);
    assert.equal(await name.inputValue(), named, 'Space typed into the name field');
    // the press did not also reach the focused button: no second section came from it
    assert.equal(await page.locator('.tl-block').count(), 5);
    // 25 s in: the middle of Verso
    await setSnapshot(page, { transport: { position_s: 25 }, arrangement: { status: liveStatus({ file_frame: 1200000 }) } });
    await snapshotPolled(page);
    await mark.click();
    await until('a segunda seção marcada', async () => (await page.locator('.tl-block').count()) === 6);
    assert.equal(await focused(page), 'button:Marcar seção aqui');
    await page.close();
  });

  it('a field the user chose keeps Space; one the page offered leaves it to the stage until typed in', async () => {
    const cases = [
      // [state while marking, how the user reaches the field, what Space does next]
      ['playing', 'click', 'types'],
      ['paused', 'offered', 'plays'],
      ['paused', 'offered then typed', 'types'],
    ];
    for (const [state, reach, space] of cases) {
      const { page, mark, name } = await arranjo(state);
      await mark.click();
      await until('o painel da seção', () => name.count());
      if (reach === 'click') await name.click();
      if (reach !== 'click') await until('o nome com o cursor', async () => (await focused(page)) === 'input:Nome');
      if (reach === 'offered then typed') {
        await page.keyboard.press('Control+A');
        await page.keyboard.type('Verso');
      }
      await page.screenshot({ path: join(SHOTS, `keys-${state}-${reach.replaceAll(' ', '-')}.png`) });
      const before = await name.inputValue();
      await clearCalls(page);
      await page.keyboard.press('Space');
      if (space === 'types') {
        const spaces = (t) => t.split(' ').length;
        await until('o espaço no nome', async () => (await name.inputValue()).length === before.length + 1);
        assert.equal(spaces(await name.inputValue()), spaces(before) + 1);
        assert.deepEqual(await transportSent(page), [], `${state}/${reach}`);
      } else {
        await until('o play enviado', async () => (await transportSent(page)).length === 1);
        assert.deepEqual(await transportSent(page), ['play'], `${state}/${reach}`);
        assert.equal(await name.inputValue(), before, `${state}/${reach}: Space typed`);
      }
      await page.close();
    }
  });

  it('Space and Escape reach the stage from a checkbox and a list; the list keeps the arrows, which move it', async () => {
    const snap = consoleSnapshot({ n: 6, groups: 0, outputs: 1 });
    snap.transport.state = 'playing';
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await until('a mesa', () => page.locator('select.strip-role').count());
    const cases = [
      ['checkbox', page.getByLabel('Entrar no fim da seção'), ['pause', 'next', 'stop']],
      ['list', page.locator('select.strip-role').first(), ['pause', 'stop']],
    ];
    for (const [what, el, wanted] of cases) {
      await el.focus();
      const ticked = what === 'checkbox' ? await el.isChecked() : null;
      await clearCalls(page);
      for (const key of ['Space', 'ArrowRight', 'Escape']) await page.keyboard.press(key);
      await until(`os comandos de ${what}`, async () => (await transportSent(page)).length >= wanted.length);
      assert.deepEqual(await transportSent(page), wanted, what);
      if (ticked !== null) assert.equal(await el.isChecked(), ticked, 'Space ticked the box');
    }
    await page.close();
  });
});

describe('tabs keep their own scroll', { skip: skip ?? false }, () => {
  it('Mixer opens at its own place after a scrolled tab, and each tab comes back where it was left', async () => {
    const snap = consoleSnapshot({ n: 14, groups: 1, outputs: 2 });
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.setViewportSize({ width: 1280, height: 600 });
    mkdirSync(SHOTS, { recursive: true });
    const content = page.locator('main.content');
    const top = () => content.evaluate((e) => Math.round(e.scrollTop));
    const open = async (name) => {
      await page.getByRole('tab', { name }).click();
      await until(`a aba ${name}`, async () => (await page.getByRole('tab', { name }).getAttribute('aria-selected')) === 'true');
    };
    await until('a mesa', () => page.locator('.console .strip').count());
    const tom = page.locator('.adj', { has: page.getByLabel('Subir meio tom') });
    const tomBox = await tom.boundingBox();

    await open('Setup');
    await content.evaluate((e) => e.scrollTo(0, 700));
    await until('o Setup rolado', async () => (await top()) === 700);
    await page.screenshot({ path: join(SHOTS, 'scroll-setup-scrolled.png') });
    await open('Mixer');
    await page.screenshot({ path: join(SHOTS, 'scroll-mixer-after-setup.png') });
    assert.equal(await top(), 0);
    assert.deepEqual(await tom.boundingBox(), tomBox, 'Tom is where it was the first time');
    assert.equal(await tom.evaluate((e) => e.getBoundingClientRect().top >= document.querySelector('main.content').getBoundingClientRect().top), true);

    // each tab keeps its own place: Mixer scrolled a little, Setup where it was left
    await content.evaluate((e) => e.scrollTo(0, 120));
    await until('a mesa rolada', async () => (await top()) === 120);
    const places = [
      ['Setup', 700],
      ['Setlist', 0],
      ['Mixer', 120],
      ['Setup', 700],
    ];
    for (const [name, at] of places) {
      await open(name);
      assert.equal(await top(), at, name);
    }
    await page.close();
  });
});
