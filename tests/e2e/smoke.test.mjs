// The harness itself: Debian's chromium loads a page from a local server and
// runs its script.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { newCheckedPage } from './support/browser.mjs';
import { useStaticSite } from './support/static_site_fixture.mjs';

const site = useStaticSite('brelvox-e2e-', (directory) => writeFileSync(join(directory, 'index.html'), `<!doctype html>
<html><head><meta charset="utf-8"><title>harness page</title><link rel="icon" href="data:,"></head>
<body><p id="state">static</p>
<script>document.getElementById('state').textContent = 'scripted ' + location.port;</script>
</body></html>`));

test('chromium loads a page from a local server and runs its script', async () => {
  const { context, page, errors } = await newCheckedPage(site.browser);
  const response = await page.goto(`${site.server.origin}/index.html`);
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), 'harness page');
  assert.equal(await page.textContent('#state'), `scripted ${site.server.port}`);
  assert.match(await site.browser.version(), /^\d+\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a missing page answers 404 to the browser', async () => {
  const { context, page } = await newCheckedPage(site.browser);
  const response = await page.goto(`${site.server.origin}/missing.html`);
  assert.equal(response.status(), 404);
  await context.close();
});
