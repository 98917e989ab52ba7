// The credits page of the site renders in the browser through its style
// sheet and names every component with its licence.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { launchBrowser, newCheckedPage } from './support/browser.mjs';
import { startStaticServer } from './support/servers.mjs';

const site = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'site');
let server;
let browser;

before(async () => {
  server = await startStaticServer(site);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('credits.xml shows a table of the components and their licences', async () => {
  const xml = readFileSync(join(site, 'credits.xml'), 'utf8');
  const expected = [...xml.matchAll(/<component name="([^"]+)" licence="([^"]+)"/g)]
    .map(([, name, licence]) => [name.replaceAll('&amp;', '&'), licence]);
  assert.ok(expected.length >= 10);

  const { context, page, errors } = await newCheckedPage(browser);
  const response = await page.goto(`${server.origin}/credits.xml`);
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), 'Open-source components');
  const rows = await page.$$eval('table tr', (trs) =>
    trs.slice(1).map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.textContent.trim())));
  assert.deepEqual(rows, expected);
  // The browser asks for a favicon this directory does not have.
  assert.deepEqual(errors.filter((text) => !text.includes('404')), []);
  await context.close();
});
