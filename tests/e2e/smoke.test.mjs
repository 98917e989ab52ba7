// The harness itself: Debian's chromium loads a page from a local server and
// runs its script.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, newCheckedPage } from './support/browser.mjs';
import { startStaticServer } from './support/servers.mjs';

let directory;
let server;
let browser;

before(async () => {
  directory = mkdtempSync(join(tmpdir(), 'brelvox-e2e-'));
  writeFileSync(join(directory, 'index.html'), `<!doctype html>
<html><head><meta charset="utf-8"><title>harness page</title><link rel="icon" href="data:,"></head>
<body><p id="state">static</p>
<script>document.getElementById('state').textContent = 'scripted ' + location.port;</script>
</body></html>`);
  server = await startStaticServer(directory);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (directory) rmSync(directory, { recursive: true, force: true });
});

test('chromium loads a page from a local server and runs its script', async () => {
  const { context, page, errors } = await newCheckedPage(browser);
  const response = await page.goto(`${server.origin}/index.html`);
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), 'harness page');
  assert.equal(await page.textContent('#state'), `scripted ${server.port}`);
  assert.match(await browser.version(), /^\d+\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a missing page answers 404 to the browser', async () => {
  const { context, page } = await newCheckedPage(browser);
  const response = await page.goto(`${server.origin}/missing.html`);
  assert.equal(response.status(), 404);
  await context.close();
});
