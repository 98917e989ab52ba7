// The origin check as a browser meets it: a page of another origin cannot
// post to the server nor open its websocket; a page of the server's own
// origin reaches the route (here the not-found answer).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, newCheckedPage } from './support/browser.mjs';
import { freePort, startProgram, startStaticServer } from './support/servers.mjs';

const program = join(process.env.BRELVOX_BUILD_DIR || join('..', '..', 'build', 'release'), 'tests', 'web',
  'web_test_server');
let server;
let other;
let directory;
let browser;

before(async () => {
  const port = await freePort();
  server = await startProgram(program, ['--http', String(port), '--https', '0', '--wait-signal'], port);
  directory = mkdtempSync(join(tmpdir(), 'origin-'));
  writeFileSync(join(directory, 'page.html'), '<!doctype html><title>other site</title>');
  other = await startStaticServer(directory);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (other) await other.stop();
  if (server) await server.stop();
  if (directory) rmSync(directory, { recursive: true, force: true });
});

async function waitForLog(pattern, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const lines = server.log().split('\n').filter((line) => pattern.test(line));
    if (lines.length) return lines;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return [];
}

test('a page of another site is refused; the server\'s own page is not', async () => {
  const { context, page } = await newCheckedPage(browser);
  await page.goto(`http://localhost:${other.port}/page.html`);
  const target = `${server.origin}/x`;
  const answer = page.waitForResponse((response) => response.url() === target);
  await page.evaluate((url) => fetch(url, { method: 'POST', body: 'a', mode: 'no-cors' }).catch(() => null), target);
  assert.equal((await answer).status(), 403);
  const posted = await waitForLog(/ WARN .*Cross-origin request refused: POST \/x, /);
  assert.equal(posted.length, 1);
  assert.match(posted[0], /Origin "http:\/\/localhost:\d+", Host "127\.0\.0\.1:\d+", Sec-Fetch-Site "cross-site"/);

  const opened = await page.evaluate((url) => new Promise((resolve) => {
    const socket = new WebSocket(url);
    socket.onopen = () => resolve('open');
    socket.onerror = () => resolve('error');
  }), `ws://127.0.0.1:${server.port}/wscloud`);
  assert.equal(opened, 'error');
  const upgraded = await waitForLog(/ WARN .*Cross-origin request refused: GET \/wscloud, /);
  assert.equal(upgraded.length, 1);
  // Chromium sends no fetch metadata with a websocket handshake: the Origin
  // that does not match the Host refuses it.
  assert.match(upgraded[0], /Origin "http:\/\/localhost:\d+", Host "127\.0\.0\.1:\d+", Sec-Fetch-Site "" \(cross-origin request detected, and\/or browser is out of date/);

  await page.goto(`${server.origin}/health`);
  const own = await page.evaluate(async () => {
    const response = await fetch('/x', { method: 'POST', body: 'a' });
    return [response.status, await response.text()];
  });
  assert.deepEqual(own, [404, 'Not found']);
  assert.equal((await waitForLog(/Cross-origin request refused/)).length, 2);
  await context.close();
});
