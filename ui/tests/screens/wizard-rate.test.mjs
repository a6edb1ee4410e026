// The wizard's interface step against the recording fake of the shell bridge: it says when the
// output runs at another rate and is converted, and what to set on Linux when none opens.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { NO_WIZARD, openWithFake, setSnapshot, sharedBrowser, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot } from './snapshot.mjs';

const skip = skipReason();
const shared = sharedBrowser(skip);

/** The wizard opened from Setup and walked to the interface step in Monitor mode.  */
async function atInterfaceStep(page) {
  await page.getByRole('tab', { name: 'Setup' }).click();
  await page.getByRole('button', { name: 'Assistente de primeiros passos' }).click();
  const dlg = page.getByRole('dialog', { name: 'Primeiros passos' });
  await dlg.getByRole('button', { name: 'Continuar' }).click();
  await dlg.getByRole('button', { name: 'Continuar' }).click();
  await dlg.getByRole('button', { name: /Só testar no PC/ }).click();
  await dlg.getByRole('button', { name: 'Continuar' }).click();
  return dlg;
}

describe('wizard interface step and the device rate', { skip: skip ?? false }, () => {
  let page;
  before(async () => {
    page = await openWithFake(shared.browser.context, shared.server.url, baseSnapshot(), NO_WIZARD);
  });
  after(() => page?.close());

  it('says the server runs at 48 kHz and is converted, with what it costs, before and after opening', async () => {
    await setSnapshot(page, {
      engine: {
        streams: [
          { backend: 'Asio', device: 'JACK (default)', sample_rate: 44100, channels: 2, format: 'F32', buffer_frames: 128, notes: [], device_rate: 48000, conversion_ms: 0.9977 },
        ],
      },
    });
    const said = 'JACK roda a 48000 Hz: o Tavrilen converte para 44100 Hz (+1,0 ms de latência).';
    const dlg = await atInterfaceStep(page);
    // The first start opened the server already: the step says so before anything is pressed.
    assert.equal(await dlg.locator('.wizard-rate').textContent(), said);
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    await waitFor(() => dlg.getByText('Áudio funcionando').count());
    assert.equal(await dlg.locator('.wizard-rate').textContent(), said);
    assert.equal(await dlg.getByRole('button', { name: 'Continuar' }).isDisabled(), false);
    assert.equal(await dlg.locator('.wizard-help').count(), 0);
    await dlg.getByRole('button', { name: 'Pular o assistente' }).click();
  });

  it('when no output opens, says what to set on Linux in place of the bare reason', async () => {
    const reason = 'nenhuma configuracao a 44100 Hz com formato suportado. O dispositivo oferece: 2ch F32 192000-192000 Hz';
    await page.evaluate((r) => (window.__fake.refuse.auto_configure = r), reason);
    await setSnapshot(page, { engine: { running: false, streams: [], health: null, error: reason } });
    const dlg = await atInterfaceStep(page);
    await dlg.getByRole('button', { name: 'Abrir o áudio' }).click();
    await waitFor(() => dlg.locator('.wizard-help').count());
    assert.equal(await dlg.getByText('Não abriu', { exact: true }).count(), 1);
    assert.equal(await dlg.locator('.wizard-help pre').textContent(), 'jackd -R -d alsa -d hw:0 -r 48000 -p 256');
    assert.match(await dlg.locator('.wizard-help').textContent(), /pw-metadata -n settings 0 clock\.force-rate 48000/);
    assert.equal(await dlg.locator('.wizard-help .muted').textContent(), `Motivo: ${reason}`);
    assert.equal(await dlg.getByRole('button', { name: 'Continuar' }).isDisabled(), true);
    await dlg.getByRole('button', { name: 'Pular o assistente' }).click();
  });
});
