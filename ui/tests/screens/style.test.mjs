// The look: screenshots at the window's sizes and on a touch device, the layout changes at the
// breakpoints, reduced motion, and the style gallery. The pictures land in test-results/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { UI_DIR, launch, serveStatic, skipReason, waitFor } from './harness.mjs';

const skip = skipReason();
const OUT = join(UI_DIR, 'test-results', 'screens');
const GALLERY = join(UI_DIR, 'dist-gallery');
const IPAD = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';

describe('look of the page', { skip: skip ?? false }, () => {
  let server;
  let browser;
  before(async () => {
    mkdirSync(OUT, { recursive: true });
    server = await serveStatic();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /** The demo page with a song playing, on the Setlist tab.  */
  async function playing(page) {
    await page.addInitScript(() => localStorage.setItem('tavrilen.wizard.done', '1'));
    await page.goto(server.url);
    await page.waitForSelector('.transport');
    await page.getByRole('tab', { name: /Setlist/ }).click();
    await page.locator('.row[data-row="0"]').getByTitle('Carregar e tocar').click();
    await page.waitForSelector('.seekbar.wave');
    await page.waitForSelector('.secbar-sec.now');
  }

  const columns = (page, sel) => page.locator(sel).first().evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);

  it('desktop at 1280, 900 and 700 px wide', async () => {
    const page = await browser.context.newPage();
    await playing(page);
    for (const width of [1280, 900, 700]) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      await page.screenshot({ path: join(OUT, `desktop-${width}.png`) });
      const wide = width > 900;
      assert.equal(await columns(page, '.cols'), wide ? 2 : 1, `cols at ${width}`);
      // one row of song, buttons and status when they fit; below 1100 px the status row goes under
      assert.equal(await columns(page, '.transport'), width >= 1100 ? 3 : 2, `transport at ${width}`);
      // Nothing spills sideways out of the window.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `no sideways scroll at ${width}`);
    }
    assert.equal(await page.locator('.time').evaluate((el) => getComputedStyle(el).fontFamily.split(',')[0].replace(/["']/g, '')), 'Saira');
    assert.ok(await page.evaluate(() => document.fonts.check('700 28px Saira')));
    await page.close();
  });

  it('a touch device gets the zoomed layout with the icon tab bar at the bottom', async () => {
    const ctx = browser.context;
    const page = await ctx.newPage();
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Emulation.setUserAgentOverride', { userAgent: IPAD });
    await page.setViewportSize({ width: 1024, height: 768 });
    await playing(page);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mobile')), true);
    const tabs = page.locator('.tabs');
    assert.equal(await tabs.evaluate((el) => getComputedStyle(el).position), 'fixed');
    assert.equal(await page.locator('.tab-ic').first().isVisible(), true);
    assert.equal(await page.getByRole('tab').last().textContent(), 'Ajustes');
    assert.equal(await page.locator('.audio-status').count(), 0);
    const h = await page.getByRole('button', { name: 'Bloquear' }).evaluate((el) => parseFloat(getComputedStyle(el).minHeight));
    assert.ok(h >= 44);
    await page.screenshot({ path: join(OUT, 'touch-1024.png') });
    await page.close();
  });

  it('reduced motion stops every transition', async () => {
    const page = await browser.context.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await playing(page);
    const durations = await page.evaluate(() =>
      [...document.querySelectorAll('*')].map((el) => getComputedStyle(el).transitionDuration).filter((d) => d.split(',').some((x) => parseFloat(x) > 0)),
    );
    assert.deepEqual(durations, []);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    assert.equal(await page.locator('.secbar-fill').evaluate((el) => getComputedStyle(el).transitionDuration), '0.25s');
    await page.close();
  });

  it('the style gallery', { skip: existsSync(join(GALLERY, 'index.html')) ? false : 'galeria nao construida (npm run build:gallery)' }, async () => {
    const gallery = await serveStatic(GALLERY);
    const page = await browser.context.newPage();
    await page.goto(gallery.url);
    await page.waitForSelector('#g-secbar');
    await page.screenshot({ path: join(OUT, 'gallery.png'), fullPage: true });
    const bg = (sel) => page.locator(sel).first().evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(await bg('.secbar-sec.queued'), 'rgb(46, 37, 22)');
    assert.equal(await bg('.row.current'), 'rgb(45, 31, 69)');
    assert.equal(await bg('button.primary'), 'rgb(122, 31, 192)');
    assert.equal(await page.locator('button:disabled').first().evaluate((el) => getComputedStyle(el).opacity), '0.45');
    await waitFor(() => page.evaluate(() => document.fonts.status === 'loaded'));

    // The key stepper: a step holds an unapplied value; stepping back onto the applied one drops
    // it; another song drops it too; "Aplicar" hands it over.
    const key = page.locator('#g-key');
    const foot = () => key.locator('.adj-note').textContent();
    await key.getByLabel('Subir meio tom').click();
    assert.equal(await key.locator('.adj-value').textContent(), '+1½ tons');
    assert.equal(await foot(), 'Aplique para preparar as faixas. Agora: +1 tom');
    assert.equal(await key.locator('.adj').getAttribute('class'), 'adj dirty');
    await key.getByLabel('Descer meio tom').click();
    assert.equal(await key.getByRole('button', { name: 'Aplicar' }).count(), 0);
    assert.equal(await key.getByRole('button', { name: 'Cancelar' }).count(), 0);
    assert.equal(await foot(), 'Original: tom da gravação');
    await key.getByLabel('Subir meio tom').click();
    await page.locator('#g-next-song').click();
    assert.equal(await key.locator('.adj-value').textContent(), '+1 tom');
    // An action that has just appeared, or taken the place of the one pressed, answers once its
    // quiet moment is over.
    const settled = (name) => key.locator('button:not([data-settling])', { hasText: name });
    await settled('Voltar ao original').click();
    await settled('Aplicar').click();
    assert.equal(await page.locator('#g-applied').textContent(), '0');

    // The slider returns to its reset value on a double click.
    const slider = page.getByRole('slider');
    await slider.dblclick();
    assert.equal(await page.locator('.slider-value').textContent(), '0 dB');
    await page.close();
    await gallery.close();
  });
});
