// A socket the server ends for an expired login (close code 1008), in-process
// and through airweb: the page asks "refresh" first, which renews a login
// that is due, and then opens a new socket with the session cookie it holds
// then (the server refuses a socket without a login), without reloading. The close comes from a route of the page's
// socket to the real server, as the server's own close at the end of a login
// comes only after its 24 h lifetime.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { changedValues } from './support/until.mjs';

const fixture = useBothLinks({ feed: true });

for (const link of ['in-process', 'airweb']) {
  test(`a socket closed with 1008 reopens after "refresh" with the page's login, ${link}`, async () => {
    const origin = fixture.servers.links[link];
    const { context, page, errors } = await loggedInPage(fixture.browser, origin);
    // What the page asks, in order: "refresh" and its sockets.
    const routes = [];
    const requests = [];
    // The first page's socket opens before the route exists: only the
    // reloaded page's sockets are routed.
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await page.routeWebSocket(/\/wscloud$/, (route) => {
      routes.push(route);
      requests.push('/wscloud');
      route.connectToServer();
    });
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/refresh') requests.push('/refresh');
    });
    await page.reload();
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await page.evaluate(() => { window.notReloaded = true; window.firstClient = window.vqclient; });
    await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length >= 5);
    const before = requests.length;
    await routes[0].close({ code: 1008, reason: 'login expired' });
    await page.waitForFunction(() => window.firstClient.closed && window.vqclient !== window.firstClient
      && window.vqclient.socket.readyState === 1, null, { timeout: 10000 });
    assert.equal(routes.length, 2, 'one new socket');
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'the page reloaded');
    const after = requests.slice(before);
    assert.ok(after.indexOf('/refresh') >= 0 && after.indexOf('/refresh') < after.indexOf('/wscloud'), after.join(' '));
    // The server takes the new socket only with a valid login: it carries
    // the meters again.
    const values = () => page.$$eval('.wsserverlink-vumeter', (meters) => meters.map((m) => m.dataset.value));
    assert.ok(await changedValues(values, await values(), 5) >= 5, 'the meters stand still');
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });
}

for (const link of ['in-process', 'airweb']) {
  test(`a socket closed with 1008 after the login went away logs the page out, ${link}`, async () => {
    const origin = fixture.servers.links[link];
    const { context, page } = await loggedInPage(fixture.browser, origin);
    const routes = [];
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await page.routeWebSocket(/\/wscloud$/, (route) => { routes.push(route); route.connectToServer(); });
    const alerts = [];
    page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
    await page.reload();
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await context.clearCookies();
    await routes[0].close({ code: 1008, reason: 'login expired' });
    await page.waitForURL(/\/login\.html$/, { timeout: 10000 });
    assert.deepEqual(alerts, ["You've been logged out"]);
    assert.equal(routes.length, 1, 'a socket was opened without a login');
    await context.close();
  });
}
