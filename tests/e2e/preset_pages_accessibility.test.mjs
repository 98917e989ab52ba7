// axe-core on the account page, the open preset dialog and the open undo
// history dialog in every theme: no critical or serious finding, no script
// or console error. Screenshots go beside the other pages' under
// build/release/e2e/screenshots/<link>/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { build, loggedInPage, startBothLinks } from './support/airhost.mjs';
import { launchBrowser } from './support/browser.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['Square White', 'Square Dark', 'Round White', 'Round Dark '];
let servers;
let browser;

before(async () => {
  servers = await startBothLinks();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (servers) await servers.stop();
});

async function findings(page) {
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(async () => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
}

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
      const origin = servers.links[link];
      const { context, page, errors } = await loggedInPage(browser, origin);
      for (const theme of THEMES) {
        for (const [name, open] of views) {
          await page.goto(`${origin}/`);
          await page.evaluate((t) => localStorage.setItem('theme', t), theme);
          await page.reload();
          await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
          await open(page, origin);
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme.trim());
          assert.deepEqual(await findings(page), [], `${name}, ${theme}`);
          keepShot(await page.screenshot({ fullPage: true }), link, `${name}-${theme.trim().replace(' ', '-').toLowerCase()}`);
        }
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
}
