// The common fixtures of a page test file: both links, or the airhost alone,
// and a browser.
import { after, before } from 'node:test';

import { jsonCommand, startAirhost, startBothLinks } from './airhost.mjs';
import { launchBrowser } from './browser.mjs';
import { startProxiedBothLinks } from './proxy.mjs';

// startBothLinks with options and a browser, started before the file's tests
// (or suite's, called in a describe) and stopped after them; the returned
// object's servers and browser are set once started. With proxied
// ({ fragments, info }) airweb is behind the line proxy, as in
// startProxiedBothLinks. A file that needs more on the servers gives setUp
// (called with them once they run, before the browser starts) and tearDown
// (called after the browser closes, before they stop, even when setUp
// failed). command and get reach the airhost's JSON port with its secret.
export function useBothLinks(options, { proxied, setUp, tearDown } = {}) {
  const fixture = {
    servers: null,
    browser: null,
    // The answer to one command.
    command: (command) => {
      const { host } = fixture.servers;
      return jsonCommand(host.jsonPort, command, { secret: host.secret });
    },
    // The processor's value at a dotted path; undefined where it has none.
    get: async (path) => {
      const keys = path.split('.');
      let node = (await fixture.command({ get: keys.reduceRight((inner, key) => ({ [key]: inner }), null) })).get;
      for (const key of keys) node = node == null ? undefined : node[key];
      return node;
    },
  };
  before(async () => {
    fixture.servers = await (proxied ? startProxiedBothLinks(options, proxied) : startBothLinks(options));
    if (setUp) await setUp(fixture.servers);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    if (fixture.browser) await fixture.browser.close();
    if (tearDown && fixture.servers) await tearDown();
    if (fixture.servers) await fixture.servers.stop();
  });
  return fixture;
}

// startAirhost with options and a browser, started before the file's tests
// and stopped after them; the returned object's host and browser are set
// once started.
export function useAirhost(options) {
  const fixture = { host: null, browser: null };
  before(async () => {
    fixture.host = await startAirhost(options);
    fixture.browser = await launchBrowser();
  });
  after(async () => {
    if (fixture.browser) await fixture.browser.close();
    if (fixture.host) await fixture.host.stop();
  });
  return fixture;
}
