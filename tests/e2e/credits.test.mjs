// The credits page of the site renders in the browser through its style
// sheet and names every component with its licence, the browser libraries of
// the site's lockfile with their versions among them.
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { newCheckedPage } from './support/browser.mjs';
import { useStaticSite } from './support/static_site_fixture.mjs';

const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'site');
const build = process.env.BRELVOX_BUILD_DIR || join(source, '..', '..', 'build', 'release');
const built = join(build, 'web', 'site_libraries');

const site = useStaticSite('credits-', (directory) => {
  copyFileSync(join(source, 'credits.xsl'), join(directory, 'credits.xsl'));
  for (const name of ['credits.xml', 'credits.html']) copyFileSync(join(built, name), join(directory, name));
});

const unescape = (text) => text.replaceAll('&quot;', '"').replaceAll('&amp;', '&');
const xml = () => readFileSync(join(site.directory, 'credits.xml'), 'utf8');
const components = () => [...xml().matchAll(/<component name="([^"]+)"(?: version="([^"]+)")? licence="([^"]+)"/g)]
  .map(([, name, version, licence]) => ({ name: unescape(name), version, licence: unescape(licence) }));

test('every package of the lockfile is credited with its version and licence', () => {
  const lock = JSON.parse(readFileSync(join(source, 'package-lock.json'), 'utf8'));
  const credited = new Map(components().filter((c) => c.version).map((c) => [c.name, c]));
  const packages = Object.entries(lock.packages).filter(([key]) => key);
  assert.ok(packages.length >= 10);
  for (const [key, entry] of packages) {
    const name = key.split('node_modules/').pop();
    assert.equal(credited.get(name)?.version, entry.version, name);
    if (entry.license) assert.equal(credited.get(name).licence, entry.license, name);
  }
});

for (const page of ['credits.xml', 'credits.html']) {
  test(`${page} shows a table of the components and their licences`, async () => {
    const expected = components().map((c) => [c.name, c.licence]);
    assert.ok(expected.length >= 20);
    const { context, page: tab, errors } = await newCheckedPage(site.browser);
    const response = await tab.goto(`${site.server.origin}/${page}`);
    assert.equal(response.status(), 200);
    assert.equal(await tab.title(), 'Open-source components');
    const rows = await tab.$$eval('table tr', (trs) =>
      trs.slice(1).map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.textContent.trim())));
    assert.deepEqual(rows, expected);
    // The browser asks for a favicon this directory does not have.
    assert.deepEqual(errors.filter((text) => !text.includes('404')), []);
    await context.close();
  });
}
