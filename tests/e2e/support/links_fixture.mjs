// The common fixture of a page test file: both links and a browser.
import { after, before } from 'node:test';

import { startBothLinks } from './airhost.mjs';
import { launchBrowser } from './browser.mjs';

// startBothLinks with options and a browser, started before the file's tests
// and stopped after them; the returned object's servers and browser are set
// once started.
export function useBothLinks(options) {
  const fixture = { servers: null, browser: null };
  before(async () => {
    fixture.servers = await startBothLinks(options);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    if (fixture.browser) await fixture.browser.close();
    if (fixture.servers) await fixture.servers.stop();
  });
  return fixture;
}
