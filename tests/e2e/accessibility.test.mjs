// axe-core on the login page, the main page in every theme and the open
// setup dialog: no critical or serious finding. Screenshots of each page and
// theme are kept under build/release/e2e/screenshots/<link>/ and must not be
// blank.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { PNG } from 'pngjs';

import { build, loggedInPage } from './support/airhost.mjs';
import { findings } from './support/axe.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { reloadInTheme, themeFileName, THEMES } from './support/themes.mjs';


const fixture = useBothLinks();

// Keeps a screenshot and checks it holds at least 50 colours.
async function keepShot(page, link, name) {
  const directory = join(build, 'e2e', 'screenshots', link);
  mkdirSync(directory, { recursive: true });
  const bytes = await page.screenshot({ fullPage: true });
  writeFileSync(join(directory, `${name}.png`), bytes);
  const image = PNG.sync.read(bytes);
  const colours = new Set();
  for (let i = 0; i < image.data.length && colours.size < 50; i += 4) {
    colours.add(image.data.readUInt32BE(i));
  }
  assert.ok(colours.size >= 50, `${name}: ${colours.size} colours`);
}

for (const link of ['in-process', 'airweb']) {
  describe(`accessibility, ${link}`, () => {
    test('the login page', async () => {
      const { context, page } = await newCheckedPage(fixture.browser);
      await page.goto(`${fixture.servers.links[link]}/login.html`);
      assert.deepEqual(await findings(page), []);
      await keepShot(page, link, 'login');
      await context.close();
    });

    test('the main page in every theme, and the open setup dialog', async () => {
      const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      for (const theme of THEMES) {
        await reloadInTheme(page, theme);
        await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme.trim());
        assert.deepEqual(await findings(page), [], theme);
        await keepShot(page, link, `index-${themeFileName(theme)}`);
      }
      await page.click('#open-setup');
      await page.locator('.ui-dialog').waitFor({ state: 'visible' });
      assert.deepEqual(await findings(page), [], 'setup dialog');
      await keepShot(page, link, 'setup');
      await context.close();
    });
  });
}
