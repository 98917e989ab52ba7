// A page template filled with hostile values (a user name that closes an
// attribute, a flash that closes a script, a script URL, options holding
// "</script>") runs in chromium without a dialog, a script error or a
// console error, and every value reads back as the text it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { newCheckedPage } from './support/browser.mjs';
import { useStaticSite } from './support/static_site_fixture.mjs';

const program = join(process.env.BRELVOX_BUILD_DIR || join('..', '..', 'build', 'release'), 'tests', 'web',
  'template_fixture_page');
const hostileUser = '"><img src=x onerror=alert(1)>';
const hostileFlash = '</script><script>alert(1)</script>';

const site = useStaticSite('brelvox-escaping-',
  (directory) => writeFileSync(join(directory, 'index.html'), execFileSync(program)));

test('hostile values stay text in every place of the page', async () => {
  const { context, page, errors } = await newCheckedPage(site.browser);
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  const response = await page.goto(`${site.server.origin}/index.html`);
  assert.equal(response.status(), 200);
  await page.waitForLoadState('load');
  assert.equal(await page.textContent('#text'), hostileUser);
  assert.equal(await page.getAttribute('#link', 'title'), hostileUser);
  assert.equal(await page.getAttribute('#link', 'data-user'), hostileUser);
  assert.equal(await page.getAttribute('#link', 'href'), '#');
  assert.equal(await page.textContent('#flashes li'), hostileFlash);
  assert.deepEqual(await page.evaluate(() => window.fixture), { user: hostileUser, flash: hostileFlash });
  const options = await page.evaluate(() => JSON.parse(document.getElementById('process-options').textContent));
  assert.deepEqual(options, { intro: hostileFlash });
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.locator('script').count(), 2);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
  await context.close();
});
