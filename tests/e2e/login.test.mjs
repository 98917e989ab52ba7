// Chromium logs in to airhost's web server by fetch from a page of the
// server's own origin, over HTTP and over HTTPS; the response to the login
// challenge is computed here, the password never travels.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser } from './support/browser.mjs';
import { freePort, startProgram } from './support/servers.mjs';

const build = process.env.BRELVOX_BUILD_DIR || join('..', '..', 'build', 'release');
const realm = 'Authentification is required';
const md5 = (text) => createHash('md5').update(text, 'utf8').digest('hex');

let directory;
let host;
let httpPort;
let httpsPort;
let browser;

before(async () => {
  directory = mkdtempSync(join(tmpdir(), 'login-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(directory, 'key.pem'),
    '-out', join(directory, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  mkdirSync(join(directory, 'st'));
  httpPort = await freePort();
  httpsPort = httpPort + 1;
  const jsonPort = httpPort + 2;
  // Raw mode on an idle input: the server runs while no audio comes.
  host = await startProgram(join(build, 'airhost'), ['-r', '-d', '0', '-D', join(directory, 'st'),
    '-j', String(jsonPort), '-w', String(httpPort), '-s', String(httpsPort),
    '-a', `SSL_CERTIFICATE_PATH=${join(directory, 'cert.pem')}`, '-a', `SSL_PRIVATE_PATH=${join(directory, 'key.pem')}`],
  httpPort, { idleInput: true, env: { ...process.env, SETUP_USER: 'setup', SETUP_SECRET: 'pw' } });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (directory) rmSync(directory, { recursive: true, force: true });
});

// Logs in from a page of origin; gives the login's status and Location.
async function logIn(page, origin, user, password) {
  await page.goto(`${origin}/health`);
  const { nonce, realm: served } = await page.evaluate(async () => (await fetch('/loginnonce')).json());
  assert.equal(served, realm);
  const response = md5(`${md5(`${user}:${realm}:${password}`)}:${nonce}`);
  return page.evaluate(async (fields) => {
    const answer = await fetch('/login', { method: 'POST', body: new URLSearchParams(fields), redirect: 'manual' });
    const probe = await fetch('/refresh');
    return [answer.type, probe.status, await probe.text()];
  }, { username: user, nonce, response });
}

async function post(page, path, fields) {
  return page.evaluate(async ([target, body]) => {
    const answer = await fetch(target, { method: 'POST', body: new URLSearchParams(body), redirect: 'manual' });
    return answer.type;
  }, [path, fields]);
}

test('chromium logs in over HTTP and HTTPS, each port with its own session cookie', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const http = `http://127.0.0.1:${httpPort}`;
  const https = `https://127.0.0.1:${httpsPort}`;
  assert.deepEqual(await logIn(page, http, 'setup', 'pw'), ['opaqueredirect', 200, 'Refreshed']);
  // Visitors lose their rights: the probe now tells who is logged in.
  assert.equal(await post(page, '/auth.html', { action: 'disable_unlogged' }), 'opaqueredirect');

  const stranger = await browser.newContext({ ignoreHTTPSErrors: true });
  const other = await stranger.newPage();
  assert.deepEqual(await logIn(other, https, 'setup', 'wrong'), ['opaqueredirect', 403, 'Forbidden']);
  assert.equal((await stranger.cookies()).some((c) => c.name === 'login_device'), false);
  await stranger.close();

  assert.deepEqual(await logIn(page, https, 'setup', 'pw'), ['opaqueredirect', 200, 'Refreshed']);
  const cookies = Object.fromEntries((await context.cookies()).map((c) => [c.name, c]));
  const secure = cookies[`login_session_${httpsPort}`];
  assert.ok(secure, Object.keys(cookies).join(' '));
  assert.equal(secure.httpOnly, true);
  assert.equal(secure.secure, true);
  assert.equal(cookies.login_device.sameSite, 'Lax');
  assert.equal(cookies.login_device.secure, true);
  assert.equal(cookies.login_device.httpOnly, true);
  assert.equal(cookies[`login_session_${httpPort}`].secure, false);
  assert.equal(cookies[`login_session_${httpPort}`].httpOnly, true);
  await context.close();
});
