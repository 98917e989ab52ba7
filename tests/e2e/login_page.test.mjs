// The login page in chromium, in-process and through airweb: the challenge
// answer instead of the password, the flash messages, cancel and logout, and
// the fallback when no challenge comes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';

const SECRET = 'pé1';

const fixture = useBothLinks({ password: SECRET });

// The page's posts to /login, their fields decoded.
function recordLogins(page) {
  const posts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/login') {
      posts.push(Object.fromEntries(new URLSearchParams(request.postData() || '')));
    }
  });
  return posts;
}

async function submit(page, user, password) {
  await page.fill('#login-username', user);
  await page.fill('#login-password', password);
  await Promise.all([page.waitForNavigation(), page.click('#login-submit')]);
}

const message = (page) => page.locator('#login-message').textContent();

for (const link of ['in-process', 'airweb']) {
  describe(`login page, ${link}`, () => {
    test('"/" sends a visitor to the login page; the answer to the challenge logs in and lands on "/"', async () => {
      const origin = fixture.servers.links[link];
      const { context, page, errors } = await newCheckedPage(fixture.browser);
      const posts = recordLogins(page);
      await page.goto(`${origin}/`);
      await page.waitForURL(/\/login\.html$/);
      assert.ok((await page.title()).endsWith('log in'));
      await submit(page, 'setup', SECRET);
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal(posts.length, 1);
      const [fields] = posts;
      assert.deepEqual(Object.keys(fields).sort(), ['nonce', 'response', 'response_legacy', 'username']);
      assert.equal(fields.username, 'setup');
      assert.match(fields.response, /^[0-9a-f]{32}$/);
      assert.match(fields.response_legacy, /^[0-9a-f]{32}$/);
      assert.notEqual(fields.response, fields.response_legacy);
      const refresh = await page.evaluate(async () => (await fetch('/refresh')).status);
      assert.equal(refresh, 200);

      // Logging out lands on the login page again.
      await page.goto(`${origin}/logout`);
      assert.match(page.url(), /\/login\.html$/);
      assert.deepEqual(errors.filter((e) => !/favicon|index\.html|404/.test(e)), []);
      await context.close();
    });

    test('a wrong password shows "Login failed"; quick retries are held back', async () => {
      const { context, page } = await newCheckedPage(fixture.browser);
      const posts = recordLogins(page);
      await page.goto(`${fixture.servers.links[link]}/login.html`);
      await submit(page, 'setup', 'wrong');
      assert.equal(await message(page), 'Login failed');
      // An ASCII text has no legacy answer.
      assert.deepEqual(Object.keys(posts[0]).sort(), ['nonce', 'response', 'username']);
      let last = '';
      for (let attempt = 2; attempt <= 7; attempt++) {
        await submit(page, 'setup', 'wrong');
        last = await message(page);
      }
      assert.match(last, /^Too many failed logins, retry in \d+ s$/);
      await context.close();
    });

    test('Cancel goes through logincancel', async () => {
      const { context, page } = await newCheckedPage(fixture.browser);
      await page.goto(`${fixture.servers.links[link]}/login.html`);
      const [request] = await Promise.all([
        page.waitForRequest((r) => new URL(r.url()).pathname === '/logincancel'),
        page.click('#login-cancel'),
      ]);
      assert.equal(request.method(), 'GET');
      await context.close();
    });
  });
}

describe('without a challenge', () => {
  test('over HTTP nothing is posted and the page says the server did not answer', async () => {
    const { context, page } = await newCheckedPage(fixture.browser);
    const posts = recordLogins(page);
    await page.goto(`${fixture.servers.host.http}/login.html`);
    await page.route('**/loginnonce', (route) => route.abort());
    await page.fill('#login-username', 'setup');
    await page.fill('#login-password', SECRET);
    await page.click('#login-submit');
    await page.waitForFunction(() => document.querySelector('#login-message').textContent !== '');
    assert.equal(await message(page), 'Login failed: no answer from the server');
    assert.deepEqual(posts, []);
    assert.match(page.url(), /\/login\.html$/);
    await context.close();
  });

  test('over HTTPS the password is posted and logs in', async () => {
    const context = await fixture.browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const posts = recordLogins(page);
    await page.goto(`${fixture.servers.host.https}/login.html`);
    await page.route('**/loginnonce', (route) => route.abort());
    await submit(page, 'setup', SECRET);
    assert.deepEqual(posts, [{ username: 'setup', password: SECRET }]);
    assert.equal(new URL(page.url()).pathname, '/');
    await context.close();
  });
});
