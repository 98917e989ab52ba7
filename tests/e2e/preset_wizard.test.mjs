// The wizard of new presets in the preset dialog, in chromium: with the
// introduction that the fixture description's options give (airweb through
// the line proxy), "new from a factory preset" first shows that text, as
// text, with Next and Cancel; without it (the built-in description, on both
// links) the factory choice shows at once. Either way Create makes the
// preset, read back on the JSON port.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { loggedInPage, setVisitorRights, startAirweb } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { until } from './support/until.mjs';

const INTRO = 'Pick a factory preset close to your format. <img src=x onerror="window.hacked=1"></script><b>bold</b> & done';
const fragment = readFileSync(new URL('fixtures/preset_wizard.xml', import.meta.url), 'utf8');

let plain;

const fixture = useBothLinks({}, {
  proxied: { fragments: [fragment] },
  setUp: async ({ host }) => {
    plain = await startAirweb(host);
    await setVisitorRights(host, [plain.http], '-');
  },
  tearDown: async () => { if (plain) await plain.stop(); },
});

const CASES = [
  { name: 'airweb with the fixture\'s introduction', origin: () => fixture.servers.links.airweb, intro: INTRO },
  { name: 'in-process without one', origin: () => fixture.servers.links['in-process'], intro: null },
  { name: 'airweb without one', origin: () => plain.http, intro: null },
];

for (const [index, { name, origin, intro }] of CASES.entries()) {
  test(`new from a factory preset, ${name}`, async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, origin());
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    const dialog = page.locator('#vq-preset-dialog');
    const wizard = dialog.locator('.vq-preset-wizard');
    const factory = dialog.locator('#vq-preset-factory');
    const create = dialog.locator('[data-preset-action="new"]');
    const open = async () => {
      await page.locator('.vq-preset-open').click();
      await dialog.waitFor({ state: 'visible' });
    };
    await open();
    if (intro !== null) {
      for (const round of ['first', 'after Cancel']) {
        assert.equal(await wizard.isVisible(), true, round);
        assert.equal(await dialog.locator('.vq-preset-wizard-intro').textContent(), intro);
        assert.equal(await dialog.locator('.vq-preset-wizard-intro *').count(), 0, 'the text made elements');
        assert.equal(await factory.isVisible(), false, round);
        assert.equal(await create.isVisible(), false, round);
        if (round === 'first') {
          await dialog.getByRole('button', { name: 'Cancel' }).click();
          await dialog.waitFor({ state: 'hidden' });
          await open();
        }
      }
      await dialog.getByRole('button', { name: 'Next' }).click();
      assert.equal(await wizard.isVisible(), false);
      assert.equal(await factory.evaluate((select) => document.activeElement === select), true);
    } else {
      assert.equal(await wizard.isVisible(), false);
      assert.equal(await page.locator('.vq-preset-wizard-intro').textContent(), '');
    }
    assert.equal(await factory.isVisible(), true);
    await until('factory list', async () => (await factory.locator('option').count()) > 0);
    await factory.selectOption({ index: 0 });
    const preset = `Wizard ${index}`;
    await dialog.locator('#vq-preset-factory-name').fill(preset);
    await create.click();
    await until(`${preset} stored`, async () => {
      return (await fixture.get('presetlist')).some((p) => p.name === preset);
    });
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    assert.deepEqual(errors.filter((e) => !/generated\/product|favicon/.test(e)), []);
    await context.close();
  });
}
