// An airhost, airweb through the line proxy with fixture descriptions, and
// a browser, for the tests of one file: made before its tests, stopped after.
import { readFileSync } from 'node:fs';
import { after, before } from 'node:test';

import { setVisitorRights, startAirhost } from './airhost.mjs';
import { launchBrowser } from './browser.mjs';
import { startProxiedAirweb } from './proxy.mjs';

// The fixtures are names of files in tests/e2e/fixtures/ without ".xml".
// Gives an object whose host, web and browser are set once the tests run.
export function useFixtureSite(fixtures, hostOptions = {}) {
  const site = {};
  before(async () => {
    const fragments = fixtures.map((name) => readFileSync(new URL(`../fixtures/${name}.xml`, import.meta.url), 'utf8'));
    site.host = await startAirhost(hostOptions);
    site.web = await startProxiedAirweb(site.host, { fragments });
    await setVisitorRights(site.host, [site.host.http, site.web.http], '-');
    site.browser = await launchBrowser();
  });
  after(async () => {
    if (site.browser) await site.browser.close();
    if (site.web) await site.web.stop();
    if (site.host) await site.host.stop();
  });
  return site;
}

// Reads until check holds for the value or ms have passed; gives the last
// value read.
export async function until(reader, check, ms = 2000) {
  const deadline = Date.now() + ms;
  let value = await reader();
  while (!check(value) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    value = await reader();
  }
  return value;
}
