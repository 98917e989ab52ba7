// The main page in chromium, in-process and through airweb: the socket's
// polling rules and a refused command shown by name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { loggedInPage as loggedIn } from './support/airhost.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { recordSocket } from './support/socket.mjs';

const fixture = useBothLinks();

const loggedInPage = (origin) => loggedIn(fixture.browser, origin);

// The times the page itself sends its changes at (performance.now), kept
// across reloads in window.changeTimes of the current page.
async function stampChanges(page) {
  await page.addInitScript(() => {
    window.changeTimes = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function stamped(data) {
      if (String(data) === '{"change":null}') window.changeTimes.push(performance.now());
      return send.call(this, data);
    };
  });
}

// The page's change times within `ms` of its first change after a reload, so
// a slow page load on a loaded machine does not take from the counted time.
async function changesInWindow(page, ms) {
  await page.waitForFunction(() => window.changeTimes.length > 0);
  await page.waitForTimeout(ms + 100);
  const times = await page.evaluate(() => window.changeTimes);
  return times.filter((t) => t - times[0] <= ms);
}

function checkGaps(times, period) {
  for (let i = 1; i < times.length; i++) {
    assert.ok(times[i] - times[i - 1] >= period, `gap ${times[i] - times[i - 1]} ms`);
  }
}

// Checks the polling rules on the frames of the last socket.
function checkPolling(all) {
  const last = Math.max(...all.map((f) => f.socket));
  const frames = all.filter((f) => f.socket === last);
  let unanswered = 0;
  let changeUnanswered = false;
  const pending = [];
  for (const frame of frames) {
    if (frame.dir === 'out') {
      assert.equal(frame.text.split('\n').filter(Boolean).length, 1, frame.text);
      const command = Object.keys(JSON.parse(frame.text))[0];
      if (command === 'change') {
        assert.equal(changeUnanswered, false, 'a change was sent while one was unanswered');
        changeUnanswered = true;
      }
      pending.push(command);
      unanswered++;
    } else {
      if (pending.shift() === 'change') changeUnanswered = false;
      unanswered--;
    }
  }
  assert.ok(unanswered >= 0);
}

test('the HTTPS page opens its socket with wss:', async () => {
  const context = await fixture.browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  await page.goto(`${fixture.servers.host.https}/login.html`);
  await page.fill('#login-username', 'setup');
  await page.fill('#login-password', 'pw');
  const opened = page.waitForEvent('websocket');
  await Promise.all([page.waitForNavigation(), page.click('#login-submit')]);
  const socket = await opened;
  assert.equal(socket.url(), `wss://127.0.0.1:${fixture.servers.host.httpsPort}/wscloud`);
  await context.close();
});

for (const link of ['in-process', 'airweb']) {
  describe(`main page, ${link}`, () => {
    test('"/" sends a visitor to the login page', async () => {
      const { context, page } = await newCheckedPage(fixture.browser);
      await page.goto(`${fixture.servers.links[link]}/`);
      await page.waitForURL(/\/login\.html$/);
      await context.close();
    });

    test('one change at a time, spaced by the refresh period, 100 ms after a reload with refreshrate 100', async () => {
      const { context, page } = await loggedInPage(fixture.servers.links[link]);
      const frames = recordSocket(page);
      await stampChanges(page);
      await page.reload();
      const fast = await changesInWindow(page, 1500);
      checkPolling(frames);
      assert.ok(fast.length >= 10, `${fast.length} changes in 1.5 s`);
      checkGaps(fast, 20);
      await page.evaluate(() => localStorage.setItem('refreshrate', '100'));
      await page.reload();
      const slow = await changesInWindow(page, 1500);
      checkPolling(frames);
      assert.ok(slow.length >= 5 && slow.length <= 16, `${slow.length} changes in 1.5 s`);
      checkGaps(slow, 100);
      await context.close();
    });

    test('the setup dialog by keyboard: theme and refresh rate kept, Escape closes it', async () => {
      const { context, page, errors } = await loggedInPage(fixture.servers.links[link]);
      await page.focus('#open-setup');
      await page.keyboard.press('Enter');
      const dialog = page.locator('.ui-dialog[role="dialog"]');
      await dialog.waitFor({ state: 'visible' });
      assert.equal(await dialog.locator('.ui-dialog-title').textContent(), 'Setup');
      assert.deepEqual(await page.locator('#vq-setup-theme option').allTextContents(),
        ['Square White', 'Square Dark', 'Round White', 'Round Dark']);
      assert.equal(await page.locator('#vq-setup-theme').inputValue(), 'Round Dark ');
      await page.selectOption('#vq-setup-theme', 'Square White');
      await page.selectOption('#vq-setup-refresh', '50');
      assert.equal(await page.getAttribute('#vq-theme', 'href'), 'css/theme_square_white.css');
      assert.deepEqual(await page.evaluate(() => [localStorage.getItem('theme'), localStorage.getItem('refreshrate')]),
        ['Square White', '50']);
      // The tabs switch by keyboard and by a click on the tab.
      const tabs = page.locator('#vq-setup-tabs [role="tab"]');
      assert.ok(await tabs.count() >= 2);
      await tabs.nth(0).focus();
      const selected = (index) => page.waitForFunction((i) =>
        document.querySelectorAll('#vq-setup-tabs [role="tab"]')[i].getAttribute('aria-selected') === 'true',
      index, { timeout: 2000 });
      await page.keyboard.press('ArrowRight');
      await selected(1);
      await tabs.nth(0).click();
      await selected(0);
      assert.equal(await page.locator('#vq-setup-general').isVisible(), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'open-setup');
      // The theme holds for the next visit.
      await page.reload();
      assert.equal(await page.getAttribute('#vq-theme', 'href'), 'css/theme_square_white.css');
      assert.deepEqual(errors.filter((e) => !/404|generated|favicon/.test(e)), []);
      await context.close();
    });

    test('every request goes to the page\'s origin', async () => {
      const { context, page } = await loggedInPage(fixture.servers.links[link]);
      const elsewhere = [];
      await context.route((url) => url.origin !== fixture.servers.links[link], (route) => {
        elsewhere.push(route.request().url());
        return route.abort();
      });
      await page.reload();
      await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
      await page.click('#open-setup');
      await page.locator('.ui-dialog').waitFor({ state: 'visible' });
      assert.deepEqual(elsewhere, []);
      await context.close();
    });

    test('a refused set shows a message naming "set", then the page asks {"get":null}', async () => {
      const { context, page } = await loggedInPage(fixture.servers.links[link]);
      const frames = recordSocket(page);
      await page.reload();
      await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
      await page.evaluate(() => window.vqclient.send({ set: { processorname: 12 } }));
      await page.waitForFunction(() => document.getElementById('vq-message').textContent !== '', null, { timeout: 2000 });
      assert.match(await page.locator('#vq-message').textContent(), /^set: /);
      const sent = frames.filter((f) => f.dir === 'out').map((f) => f.text);
      const index = sent.findIndex((t) => t === '{"set":{"processorname":12}}');
      assert.ok(sent.slice(index + 1).includes('{"get":null}'));
      await context.close();
    });
  });
}

describe('legal page', () => {
  test('the served credits page lists every package of the site\'s lockfile', async () => {
    const { context, page } = await newCheckedPage(fixture.browser);
    await page.goto(`${fixture.servers.links.airweb}/credits.html`);
    const text = await page.locator('table').textContent();
    const lock = JSON.parse(readFileSync(new URL('../../web/site/package-lock.json', import.meta.url), 'utf8'));
    for (const key of Object.keys(lock.packages).filter(Boolean)) {
      assert.ok(text.includes(key.split('node_modules/').pop()), key);
    }
    await context.close();
  });
});
