// Chromium logs in to airhost's web server by fetch from a page of the
// server's own origin, over HTTP and over HTTPS; the response to the login
// challenge is computed here, the password never travels.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { useAirhost } from './support/links_fixture.mjs';

const realm = 'Authentification is required';
const md5 = (text) => createHash('md5').update(text, 'utf8').digest('hex');

const fixture = useAirhost();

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
  const context = await fixture.browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const { http, https, httpPort, httpsPort } = fixture.host;
  assert.deepEqual(await logIn(page, http, 'setup', 'pw'), ['opaqueredirect', 200, 'Refreshed']);
  // Visitors lose their rights: the probe now tells who is logged in.
  assert.equal(await post(page, '/auth.html', { action: 'disable_unlogged' }), 'opaqueredirect');

  const stranger = await fixture.browser.newContext({ ignoreHTTPSErrors: true });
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
