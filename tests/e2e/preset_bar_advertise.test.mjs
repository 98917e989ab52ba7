// The advertise dialog and the preset bar's load and save buttons in
// chromium, with the fixture description of the line proxy (airweb only):
// the advertise button opens a dialog whose input sets its advertise
// variable; the bar's save writes part of the preset to a file and its load
// reads it back. Without advertise inputs there is no advertise button.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { loggedInPage, setVisitorRights } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { startProxiedAirweb } from './support/proxy.mjs';
import { until } from './support/until.mjs';

let proxied;

const fragments = ['advertise', 'presets'].map((name) => readFileSync(new URL(`fixtures/${name}.xml`, import.meta.url), 'utf8'));

const fixture = useBothLinks({}, {
  setUp: async ({ host }) => {
    proxied = await startProxiedAirweb(host, { fragments });
    await setVisitorRights(host, [proxied.http], '-');
  },
  tearDown: async () => { if (proxied) await proxied.stop(); },
});

const { get } = fixture;

describe('advertise, airweb with the fixture', () => {
  test('the button opens the dialog, whose input sets the advertise variable', async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, proxied.http);
    await page.locator('#open-advertise').click();
    const dialog = page.locator('#vq-advertise-dialog');
    await dialog.waitFor({ state: 'visible' });
    // The edit is titled after its own variable (the RDS programme service).
    const input = dialog.getByLabel('PS');
    await input.fill('Buy local honey');
    await input.press('Enter');
    await input.evaluate((element) => element.blur());
    await until('the advertise variable set', async () => (await get('settings.rds')).rt === 'Buy local honey');
    assert.notEqual((await get('settings.rds')).ps, 'Buy local honey');
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the bar saves part of the preset to a file and loads it back', async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, proxied.http);
    await page.waitForFunction(() => window.vqclient && window.vqclient.tree.preset);
    const before = await get('preset.setup');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save setup' }).click()]);
    assert.equal(download.suggestedFilename(), 'Setup.blk');
    const saved = JSON.parse(readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(saved, before);

    const changed = { ...saved, gate: saved.gate - 5 };
    const file = join(fixture.servers.host.directory, 'changed.blk');
    writeFileSync(file, JSON.stringify(changed));
    const chooser = page.locator('.btloadsave[data-type="load"] + input[type=file]');
    assert.equal(await chooser.getAttribute('accept'), '.blk');
    await chooser.setInputFiles(file);
    await until('the loaded value', async () => (await get('preset.setup')).gate === changed.gate);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

for (const link of ['in-process', 'airweb']) {
  test(`no advertise button without advertise inputs, ${link}`, async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    assert.equal(await page.locator('#open-advertise').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
