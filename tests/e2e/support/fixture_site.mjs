// An airhost, airweb through the line proxy with fixture descriptions, and
// a browser, for the tests of one file: made before its tests, stopped after.
import { readFileSync } from 'node:fs';

import { useBothLinks } from './links_fixture.mjs';

// The fixtures are names of files in tests/e2e/fixtures/ without ".xml".
// Gives an object whose host, web and browser are set once the tests run,
// and command, a command with the port secret to the host's JSON port.
export function useFixtureSite(fixtures, hostOptions = {}) {
  const fragments = fixtures.map((name) => readFileSync(new URL(`../fixtures/${name}.xml`, import.meta.url), 'utf8'));
  const links = useBothLinks(hostOptions, { proxied: { fragments } });
  return {
    get host() { return links.servers && links.servers.host; },
    get web() { return links.servers && links.servers.web; },
    get browser() { return links.browser; },
    command: links.command,
  };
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
