// The output scan of Setup and the transport: scanning loads the device drivers, so while a song
// plays or is paused the tab shows the last list it had and scans once the transport stops.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { UI_DIR, openWithFake, setSnapshot, sharedBrowser, skipReason, waitFor } from './harness.mjs';
import { baseSnapshot, devicesReply } from './snapshot.mjs';

const skip = skipReason();
const DEADLINE = 20000;

const scans = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'host_call' && c.args.cmd.cmd === 'list_devices').length);
const polls = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'host_call' && c.args.cmd.cmd === 'snapshot').length);

/** Waits for `n` more polls: the page has seen the state it was given by then.  */
async function pollsPass(page, n = 5) {
  const start = await polls(page);
  assert.ok(await waitFor(async () => (await polls(page)) >= start + n, DEADLINE), 'the page stopped polling');
}

const suite = sharedBrowser(skip);

describe('setup scan and the transport', { skip: skip ?? false }, () => {
  it('waits for the transport to stop and keeps the last list meanwhile', async () => {
    const snap = baseSnapshot();
    snap.transport.state = 'playing';
    const page = await openWithFake(suite.browser.context, suite.server.url, snap,
      `window.__fake.replies.list_devices = ${JSON.stringify(devicesReply([['Placa USB', 'Placa USB', 'WasapiShared'], ['Saída HDMI', 'Saída HDMI', 'WasapiShared']]))};`);
    const outputs = page.locator('.out-row');

    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.getByRole('heading', { name: 'Setup de saídas' }).waitFor({ timeout: DEADLINE });
    await pollsPass(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await pollsPass(page);
    assert.equal(await scans(page), 0, 'no scan while playing');

    await setSnapshot(page, { transport: { state: 'stopped' } });
    assert.ok(await waitFor(async () => (await scans(page)) === 1, DEADLINE), 'one scan once stopped');
    assert.ok(await waitFor(async () => (await outputs.count()) === 2, DEADLINE));

    // Back on Setup during a paused song: the list of the last scan, and no new scan.
    await page.getByRole('tab', { name: 'Mixer' }).click();
    await setSnapshot(page, { transport: { state: 'paused' } });
    await pollsPass(page);
    await page.getByRole('tab', { name: 'Setup' }).click();
    await page.getByRole('heading', { name: 'Setup de saídas' }).waitFor({ timeout: DEADLINE });
    await pollsPass(page);
    assert.equal(await scans(page), 1);
    assert.equal(await outputs.count(), 2);
    assert.ok((await outputs.allTextContents()).some((t) => t.includes('Placa USB')));
    await outputs.first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(UI_DIR, 'test-results', 'screens', 'setup-paused-last-list.png') });

    await setSnapshot(page, { transport: { state: 'stopped' } });
    assert.ok(await waitFor(async () => (await scans(page)) === 2, DEADLINE), 'the owed scan once stopped');
    await page.close();
  });
});
