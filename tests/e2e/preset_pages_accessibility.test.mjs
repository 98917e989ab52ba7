// axe-core on the account page, the open preset dialog and the open undo
// history dialog in every theme: no critical or serious finding, no script
// or console error. Screenshots go beside the other pages' under
// build/release/e2e/screenshots/<link>/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { build, loggedInPage } from './support/airhost.mjs';
import { findings } from './support/axe.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { reloadInTheme, themeFileName, THEMES } from './support/themes.mjs';

const fixture = useBothLinks();

function keepShot(bytes, link, name) {
  const directory = join(build, 'e2e', 'screenshots', link);
  mkdirSync(directory, { recursive: true });
  writeFileSync(join(directory, `${name}.png`), bytes);
}

// Each page or dialog: how to reach it from the main page.
const views = [
  ['auth', async (page, origin) => { await page.goto(`${origin}/auth.html`); }],
  ['preset-dialog', async (page) => {
    await page.locator('.vq-preset-open').click();
    await page.locator('#vq-preset-dialog').waitFor({ state: 'visible' });
  }],
  ['undo-dialog', async (page) => {
    await page.locator('.vq-undoredo-open').click();
    await page.locator('#vq-undoredo-dialog').waitFor({ state: 'visible' });
  }],
];

for (const link of ['in-process', 'airweb']) {
  describe(`preset and account pages, accessibility, ${link}`, () => {
    test('no critical or serious axe finding in any theme', async () => {
      const origin = fixture.servers.links[link];
      const { context, page, errors } = await loggedInPage(fixture.browser, origin);
      for (const theme of THEMES) {
        for (const [name, open] of views) {
          await page.goto(`${origin}/`);
          await reloadInTheme(page, theme);
          await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
          await open(page, origin);
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme.trim());
          assert.deepEqual(await findings(page), [], `${name}, ${theme}`);
          keepShot(await page.screenshot({ fullPage: true }), link, `${name}-${themeFileName(theme)}`);
        }
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
}
