// The stage screen holds still under the finger: the tabs and the main buttons keep their places
// when a song, its waveform and its sections arrive, when the audio status or the lock changes
// and when the section bar goes live; "Marcar seção aqui", the live pads and the tempo fields
// keep theirs as the song starts, pauses and stops and as a tempo is entered; the wizard's
// buttons keep theirs as its notices come and go and from step to step (screenshots of each state
// in test-results/screens); the mixer's output strip leaves the Master VS fader free; toasts read
// above the wizard; the page's symbols are drawn and its words are Linux words.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NO_WIZARD, UI_DIR, openWithFake, setSnapshot, sharedBrowser, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot, consoleSnapshot, devicesReply, liveStatus } from './snapshot.mjs';

const skip = skipReason();
const SHOTS = join(UI_DIR, 'test-results', 'screens');
const until = (fn) => waitFor(fn);
const SIZES = [
  [1280, 800],
  [900, 600],
];
const WAVE = {
  peaks: Array.from({ length: 600 }, (_, i) => Math.abs(Math.sin(i / 9)) * 0.8),
  marks: [
    { at_s: 0, section: 1, name: 'Intro' },
    { at_s: 20, section: 2, name: 'Verso' },
  ],
};

/** The host before any song: engine running, nothing loaded, no sections.  */
function idleSnapshot() {
  const s = baseSnapshot();
  s.song_name = null;
  s.tracks = [];
  s.arrangement = null;
  s.transport = { state: 'stopped', position_s: 0, duration_s: 0, finished: false };
  s.setlist.current = null;
  return s;
}

/** Rectangles of what the musician aims at, by selector, rounded to whole pixels.  */
function targets(page) {
  return page.evaluate(() => {
    const sel = ['[role=tab]', '.t-buttons button', '.t-right .seg button', '.t-right .lock', '.audio-status', '.seekbar', '.tabs', '.content'];
    const rect = (e) => {
      const b = e.getBoundingClientRect();
      return [b.left, b.top, b.width, b.height].map(Math.round).join(',');
    };
    return Object.fromEntries(sel.map((s) => [s, [...document.querySelectorAll(s)].map(rect)]));
  });
}

/** For each tab, whether a press at the centre it had in `before` still lands on that tab.  */
function tabsHit(page, before) {
  return page.evaluate((rects) => {
    const tabs = [...document.querySelectorAll('[role=tab]')];
    return rects.map((r, i) => {
      const [x, y, w, h] = r.split(',').map(Number);
      const hit = document.elementFromPoint(x + w / 2, y + h / 2);
      return hit?.closest('[role=tab]') === tabs[i];
    });
  }, before['[role=tab]']);
}

const shared = sharedBrowser(skip);

describe('stage layout', { skip: skip ?? false }, () => {
  for (const [width, height] of SIZES) {
    it(`nothing below the header moves at ${width}×${height}`, async () => {
      const page = await openWithFake(shared.browser.context, shared.server.url, idleSnapshot(), `${NO_WIZARD} window.__fake.wave = ${JSON.stringify(WAVE)};`);
      await page.setViewportSize({ width, height });
      await until(async () => (await page.locator('.secbar').count()) === 1);
      const start = await targets(page);
      const same = async (what) => assert.deepEqual(await targets(page), start, what);

      // a song with its waveform and sections
      const loaded = baseSnapshot();
      await setSnapshot(page, {
        song_name: loaded.song_name,
        tracks: loaded.tracks,
        transport: loaded.transport,
        setlist: { current: 0 },
        arrangement: loaded.arrangement,
      });
      await until(async () => (await page.locator('.seekbar.wave').count()) === 1 && (await page.locator('.secbar-sec').count()) === 4);
      await same('song, waveform and sections loaded');
      assert.deepEqual(await tabsHit(page, start), start['[role=tab]'].map(() => true));

      // playing with a queued jump: the bar's line of words is at its longest
      await setSnapshot(page, {
        transport: { state: 'playing', position_s: 754, duration_s: 900 },
        arrangement: { status: liveStatus({ queued_section: 4, queued_name: 'Final', change_beats_left: 3.2 }) },
      });
      await until(() => page.locator('.secbar-sec.queued').count());
      await same('section bar live with a queued jump');

      // the audio status turns bad (a device lost), the lock goes on
      await setSnapshot(page, {
        locked: true,
        engine: { health: { any_lost: true, devices: [{ name: 'Virtual 1', backend: 'Asio', lost: true, underruns: 0, errors: 1, frames: 0, info: null }] } },
      });
      await until(async () => (await page.locator('.audio-status').textContent()) === 'Áudio com problema');
      await until(async () => (await page.locator('.t-right .lock').textContent()) === 'Bloqueado');
      await until(() => page.getByText('Interface desconectada: Virtual 1', { exact: false }).count());
      await same('audio status bad, mixer locked, banner shown');
      assert.deepEqual(await tabsHit(page, start), start['[role=tab]'].map(() => true));
      // the status stays on one line, as tall as the lock button beside it
      const [status, lock] = await Promise.all([page.locator('.audio-status').boundingBox(), page.locator('.t-right .lock').boundingBox()]);
      assert.equal(Math.round(status.height), Math.round(lock.height));
      await page.close();
    });
  }

  it('a notice of the Arranjo tab pushes no button: "Marcar seção aqui" stays under the finger', async () => {
    const snap = baseSnapshot();
    snap.transport.state = 'playing';
    snap.transport.position_s = 30;
    snap.arrangement.status = liveStatus();
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    const mark = page.getByRole('button', { name: 'Marcar seção aqui' });
    await until(async () => !(await mark.isDisabled()));
    await mark.scrollIntoViewIfNeeded();
    const before = await mark.boundingBox();
    await mark.click();
    await until(() => page.getByText(/Seção marcada no compasso|Já existe uma seção/).count());
    assert.deepEqual(await mark.boundingBox(), before);
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent, [before.x + before.width / 2, before.y + before.height / 2]);
    assert.equal(hit, 'Marcar seção aqui');
    await page.close();
  });
});

describe('controls keep their place as the state changes', { skip: skip ?? false }, () => {
  /** The rounded box of each locator, scrolled as the page is (no scrolling here).  */
  const boxesOf = (locs) =>
    Promise.all(locs.map(async (l) => ((b) => b && [b.x, b.y, b.width, b.height].map(Math.round).join(','))(await l.boundingBox())));
  const shoot = (page, name) => {
    mkdirSync(SHOTS, { recursive: true });
    return page.screenshot({ path: join(SHOTS, name) });
  };

  for (const [width, height] of SIZES) {
    it(`"Marcar seção aqui", the pads and the tempo stay put as the song starts, pauses and stops, and as a section is marked, at ${width}×${height}`, async () => {
      const page = await openWithFake(shared.browser.context, shared.server.url, baseSnapshot(), NO_WIZARD);
      await page.setViewportSize({ width, height });
      await page.getByRole('tab', { name: 'Arranjo' }).click();
      const mark = page.getByRole('button', { name: 'Marcar seção aqui' });
      const held = [mark, page.locator('.pad').first(), page.locator('button.big-loop'), page.locator('.tempo-fields summary')];
      await held[1].waitFor();
      const start = await boxesOf(held);
      await shoot(page, `arranjo-stopped-${width}.png`);
      const states = [
        ['playing', liveStatus()],
        ['paused', liveStatus()],
        ['playing', null],
        ['stopped', null],
      ];
      for (const [state, status] of states) {
        await setSnapshot(page, { transport: { state, position_s: status ? 12.5 : 0 }, arrangement: { status } });
        const live = state !== 'stopped' && status !== null;
        await until(async () => (await page.locator('.card.live.idle').count()) === (live ? 0 : 1) && (await mark.isDisabled()) === (state === 'stopped'));
        await shoot(page, `arranjo-${state}${status ? '' : '-no-status'}-${width}.png`);
        assert.deepEqual(await boxesOf(held), start, `${state}${status ? '' : ' without status'}`);
      }
      // marking a section while playing: the words about unsaved sections held their room in the
      // head, and the section's panel opens below the button (the tempo fields make way for it)
      await setSnapshot(page, { transport: { state: 'playing', position_s: 12.5 }, arrangement: { status: liveStatus() } });
      await until(async () => !(await mark.isDisabled()) && (await page.locator('.card.live.idle').count()) === 0);
      await mark.evaluate((b) => b.click());
      await until(() => page.locator('.sec-editor').count());
      await shoot(page, `arranjo-marked-${width}.png`);
      assert.deepEqual((await boxesOf(held)).slice(0, 3), start.slice(0, 3), 'a section marked');
      await page.close();
    });
  }

  it('the "1º tempo forte" field stays put when the tempo is entered, and takes the "12,34" typed next', async () => {
    const snap = baseSnapshot();
    snap.arrangement.map.grid = null;
    snap.arrangement.map.sections = [];
    snap.arrangement.arranged = false;
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.getByRole('tab', { name: 'Arranjo' }).click();
    await page.locator('.tempo-fields summary').click();
    const first = page.getByLabel('1º tempo forte (s)');
    const held = [first, page.getByLabel('Andamento (bpm)'), page.getByRole('button', { name: 'Detectar pelo clique' })];
    const start = await boxesOf(held);
    await shoot(page, 'tempo-none.png');
    await page.getByLabel('Andamento (bpm)').fill('96');
    await page.keyboard.press('Tab');
    await until(async () => (await page.locator('.arr-tags').textContent()).includes('96.0 bpm'));
    await shoot(page, 'tempo-entered.png');
    assert.deepEqual(await boxesOf(held), start);
    const at = await first.boundingBox();
    await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
    await page.keyboard.press('Control+A');
    await page.keyboard.type('12,34');
    await page.keyboard.press('Tab');
    await until(async () => (await first.inputValue()) === '12.340');
    await shoot(page, 'tempo-first-beat.png');
    assert.deepEqual(await boxesOf(held), start);
    await page.close();
  });

  for (const [width, height] of SIZES) {
    it(`the wizard's "Continuar" stays put as the notices under it close and from step to step at ${width}×${height}`, async () => {
      const snap = baseSnapshot();
      snap.config.root = null;
      snap.engine.running = false;
      snap.messages = ['Pasta das músicas lida: 3 músicas'];
      const page = await openWithFake(shared.browser.context, shared.server.url, snap, 'localStorage.removeItem("tavrilen.wizard.done");');
      await page.setViewportSize({ width, height });
      const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
      const next = dlg.getByRole('button', { name: 'Continuar' });
      const held = [next, dlg.getByRole('button', { name: 'Pular o assistente' })];
      const banner = page.getByText('Motor de áudio parado', { exact: false });
      await until(async () => (await banner.count()) === 1 && (await page.locator('.wizard-notices .toast').count()) === 1);
      const start = await boxesOf(held);
      await shoot(page, `wizard-notices-${width}.png`);
      // the host's message goes, then the engine starts and its banner goes
      await setSnapshot(page, { messages: [] });
      await until(async () => (await page.locator('.wizard-notices .toast').count()) === 0);
      await shoot(page, `wizard-banner-only-${width}.png`);
      assert.deepEqual(await boxesOf(held), start, 'the message closed');
      await setSnapshot(page, { engine: { running: true } });
      await until(async () => (await banner.count()) === 0);
      await shoot(page, `wizard-no-notice-${width}.png`);
      assert.deepEqual(await boxesOf(held), start, 'the banner closed');
      // a refusal's toast comes and goes
      await page.evaluate(() => (window.__fake.refuse.set_root = 'a pasta /nada nao existe'));
      await next.click();
      await setSnapshot(page, { messages: ['Pasta das músicas lida: 3 músicas'] });
      await dlg.getByLabel('Pasta das músicas').fill('/nada');
      await dlg.getByRole('button', { name: 'Usar esta pasta' }).click();
      await until(async () => (await page.locator('.wizard-notices .toast').count()) === 2);
      await shoot(page, `wizard-step1-toasts-${width}.png`);
      assert.deepEqual(await boxesOf(held), start, 'a toast came');
      await page.locator('.wizard-notices .toast.err .toast-x').click();
      await until(async () => (await page.locator('.wizard-notices .toast.err').count()) === 0);
      assert.deepEqual(await boxesOf(held), start, 'a toast closed');
      await setSnapshot(page, { config: { root: '/musicas' }, messages: [] });
      await until(async () => !(await next.isDisabled()));
      for (const step of ['Como você toca', 'Interfaces']) {
        await next.click();
        await until(async () => (await dlg.locator('.wizard-steps .on').textContent()) === step);
        if (step === 'Interfaces') await shoot(page, `wizard-interfaces-${width}.png`);
        assert.deepEqual(await boxesOf(held), start, step);
      }
      await page.close();
    });
  }
});

describe('mixer output strip', { skip: skip ?? false }, () => {
  it('eight outputs fit their strip, the Master VS fader stays grabbable and the first row of faders is whole at 1280×800', async () => {
    const snap = consoleSnapshot({ n: 14, groups: 1, outputs: 2 });
    snap.meters[0].channels_db = Array.from({ length: 8 }, (_, i) => -6 - i * 3);
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForSelector('.out-strip .out-ch:nth-child(8)');
    const r = await page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const strip = document.querySelector('.out-strip');
      const s = box(strip);
      const channels = [...strip.querySelectorAll('.out-ch')].map(box);
      const cap = document.querySelector('.master-strip .fader-cap');
      const c = box(cap);
      const atCap = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
      const content = box(document.querySelector('.content'));
      // every fader of the console's row whose middle shows in its scrolled row
      const faders = [...document.querySelectorAll('.console .fader-rail')]
        .filter((rail) => {
          const b = box(rail);
          const row = box(rail.closest('.strips, .master-section'));
          const mid = b.left + b.width / 2;
          return mid > row.left && mid < row.right;
        })
        .map((rail) => {
          const b = box(rail);
          const k = box(rail.querySelector('.fader-cap'));
          const hit = document.elementFromPoint(k.left + k.width / 2, k.top + k.height / 2);
          return { label: rail.getAttribute('aria-label'), whole: b.top >= content.top && b.bottom <= Math.min(content.bottom, window.innerHeight), grabbed: hit?.closest('.fader-rail') === rail };
        });
      return {
        inside: channels.every((ch) => ch.left >= s.left && ch.right <= s.right),
        capHit: !!atCap?.closest('.master-strip'),
        scrolled: document.querySelector('.content').scrollTop,
        faders,
      };
    });
    assert.equal(r.inside, true, 'every output meter inside its strip');
    assert.equal(r.capHit, true, 'the centre of the Master VS fader is the fader');
    assert.equal(r.scrolled, 0);
    assert.ok(r.faders.length >= 8, JSON.stringify(r.faders));
    assert.deepEqual(
      r.faders.filter((f) => !f.whole || !f.grabbed),
      [],
    );
    await page.close();
  });
});

describe('wizard, toasts and symbols', { skip: skip ?? false }, () => {
  it('a refusal inside the wizard shows in a toast above it; the folder step says how tracks are named', async () => {
    const snap = baseSnapshot();
    snap.config.root = null;
    snap.config.rules = { click: ['click', 'clique'], guide_pt: ['guia pt', 'guide pt'], guide_en: ['guide en'] };
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, 'localStorage.removeItem("tavrilen.wizard.done");');
    await page.evaluate(() => (window.__fake.refuse.set_root = 'a pasta /nada nao existe'));
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    await dlg.getByRole('button', { name: 'Continuar' }).click();
    assert.equal(await dlg.getByLabel('Pasta das músicas').getAttribute('placeholder'), '~/Multitracks');
    assert.equal(
      await dlg.locator('.wizard-roles').textContent(),
      'O nome do arquivo diz o papel da faixa: com “click” ou “clique” é o clique; com “guia pt” ou “guide pt”, o guia em português; com “guide en”, o guia em inglês. Todo o resto é VS e vai para o PA: um guia chamado só “guia.wav” tocaria para o público. Renomeie (ex.: “Guia PT.wav”) ou mude as palavras em Nomes de clique e guia, na aba Setup.',
    );
    await dlg.getByLabel('Pasta das músicas').fill('/nada');
    await dlg.getByRole('button', { name: 'Usar esta pasta' }).click();
    const toast = page.locator('.toast.err');
    await until(() => toast.count());
    const b = await toast.boundingBox();
    const hit = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.toast'), [b.x + b.width / 2, b.y + b.height / 2]);
    assert.equal(hit, true, 'the toast is on top of the wizard');
    await page.close();
  });

  it('the sparkles, the speaker and the party popper are drawn, whatever fonts the system has', async () => {
    const snap = baseSnapshot();
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    await page.getByRole('tab', { name: 'Setup' }).click();
    const drawn = async (loc) => {
      await loc.waitFor();
      const box = await loc.boundingBox();
      const painted = await loc.evaluate((svg) => [...svg.querySelectorAll('path, circle')].some((p) => p.getBBox().width > 0));
      return box.width >= 12 && box.height >= 12 && painted;
    };
    const wizardButton = page.getByRole('button', { name: 'Assistente de primeiros passos' });
    assert.equal(await drawn(wizardButton.locator('svg.sym-sparkles')), true);
    await wizardButton.click();
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    const next = dlg.getByRole('button', { name: 'Continuar' });
    await next.click();
    await next.click();
    await dlg.getByRole('button', { name: /Só testar no PC/ }).click();
    await next.click();
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    await until(async () => !(await next.isDisabled()));
    await next.click();
    await dlg.getByRole('button', { name: /Lado esquerdo/ }).click();
    assert.equal(await drawn(dlg.locator('svg.sym-speaker')), true);
    await next.click();
    assert.equal(await drawn(dlg.getByRole('heading', { name: 'Tudo pronto' }).locator('svg.sym-party')), true);
    assert.match(await dlg.innerText(), /confira estes ajustes do Linux/);
    assert.doesNotMatch(await dlg.innerText(), /Windows/);
    // no character of a colour-emoji font is left in the page's words
    const text = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(text, /[\u{1F000}-\u{1FAFF}\u2728]/u);
    await page.close();
  });
});

describe('Linux words', { skip: skip ?? false }, () => {
  /** Every text the page shows or says: visible words, options, placeholders, tooltips, labels.  */
  const pageWords = (page) =>
    page.evaluate(() => {
      const words = [document.body.innerText];
      for (const e of document.querySelectorAll('[title], [placeholder], [aria-label], option')) {
        words.push(e.getAttribute('title') ?? '', e.getAttribute('placeholder') ?? '', e.getAttribute('aria-label') ?? '', e.tagName === 'OPTION' ? e.textContent : '');
      }
      return words.join('\n');
    });
  const WINDOWS_WORDS = /Windows|ASIO|WASAPI|D:\\/;

  it('no tab, card or wizard step speaks of Windows', async () => {
    const snap = baseSnapshot();
    snap.engine.running = false;
    snap.engine.error = 'nao achei nenhuma interface de JACK com \'Virtual 1\' no nome';
    snap.config.engine.mode = 'SingleInterface';
    const page = await openWithFake(shared.browser.context, shared.server.url, snap, NO_WIZARD);
    const reply = devicesReply(
      [
        ['JACK (default)', 'jack:default', 'Asio'],
        ['HDA Intel PCH, ALC892 Analog', 'hw:CARD=PCH,DEV=0', 'WasapiExclusive'],
        ['HDA Intel PCH, ALC892 Analog', 'plughw:CARD=PCH,DEV=0', 'WasapiShared'],
      ],
      false,
    );
    await page.evaluate((r) => (window.__fake.replies.list_devices = r), reply);
    const seen = [];
    for (const tab of ['Mixer', 'Arranjo', 'Setlist', 'Biblioteca', 'Loop', 'Separar', 'Setup']) {
      await page.getByRole('tab', { name: tab }).click();
      await until(async () => (await page.getByRole('tab', { name: tab }).getAttribute('aria-selected')) === 'true');
      seen.push(await pageWords(page));
    }
    await until(() => page.getByText('JACK (default)').count());
    seen.push(await pageWords(page));
    await page.getByRole('heading', { name: 'Checklist do Linux para tocar ao vivo' }).waitFor();
    await page.getByRole('button', { name: 'Assistente de primeiros passos' }).click();
    const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
    for (let step = 0; step < 5; step++) {
      if (step === 2) await dlg.getByRole('button', { name: /Uma interface/ }).click();
      seen.push(await pageWords(page));
      if (step === 3) {
        await until(async () => (await dlg.getByLabel('Interface').inputValue()) === 'JACK (default)');
        seen.push(await pageWords(page));
        await dlg.getByRole('button', { name: 'Voltar' }).click();
        await dlg.getByRole('button', { name: /Só testar no PC/ }).click();
        await dlg.getByRole('button', { name: 'Continuar' }).click();
        seen.push(await pageWords(page));
        break;
      }
      await dlg.getByRole('button', { name: 'Continuar' }).click();
    }
    const hits = seen.flatMap((t) => t.split('\n')).filter((line) => WINDOWS_WORDS.test(line));
    assert.deepEqual(hits, []);
    await page.close();
  });

  it('the demonstration page speaks of Linux too', async () => {
    const page = await shared.browser.context.newPage();
    await page.addInitScript(NO_WIZARD);
    await page.goto(shared.server.url);
    await page.waitForSelector('.transport');
    const seen = [];
    for (const tab of ['Mixer', 'Setlist', 'Biblioteca', 'Setup']) {
      await page.getByRole('tab', { name: tab }).click();
      await until(async () => (await page.getByRole('tab', { name: tab }).getAttribute('aria-selected')) === 'true');
      seen.push(await pageWords(page));
    }
    const hits = seen.flatMap((t) => t.split('\n')).filter((line) => WINDOWS_WORDS.test(line));
    assert.deepEqual(hits, []);
    await page.close();
  });
});
