// A directory of files served by the static server, and a browser, for the
// tests of one file.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { launchBrowser } from './browser.mjs';
import { startStaticServer } from './servers.mjs';

// Before the tests: a new directory under the system's temporary one (its
// name starting with prefix), filled by fill(directory), then its server and
// a browser. After them all three go. The returned object's directory,
// server and browser are set once made.
export function useStaticSite(prefix, fill) {
  const site = { directory: null, server: null, browser: null };
  before(async () => {
    site.directory = mkdtempSync(join(tmpdir(), prefix));
    fill(site.directory);
    site.server = await startStaticServer(site.directory);
    site.browser = await launchBrowser();
  });
  after(async () => {
    if (site.browser) await site.browser.close();
    if (site.server) await site.server.stop();
    if (site.directory) rmSync(site.directory, { recursive: true, force: true });
  });
  return site;
}
