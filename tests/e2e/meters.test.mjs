// The meters of the main page under live audio, in-process and through
// airweb: they move while audio comes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage as loggedIn } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { changedValues } from './support/until.mjs';

const fixture = useBothLinks({ feed: true });

const loggedInPage = (origin) => loggedIn(fixture.browser, origin);

const meterValues = (page) => page.$$eval('.wsserverlink-vumeter', (meters) => meters.map((m) => m.dataset.value));

for (const link of ['in-process', 'airweb']) {
  describe(`meters, ${link}`, () => {
    test('under audio at least five meters change and the strip moves', async () => {
      const { context, page, errors } = await loggedInPage(fixture.servers.links[link]);
      await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget').length > 0);
      await page.waitForTimeout(300);
      const before = await meterValues(page);
      const strip = page.locator('.vq-strip');
      const first = await strip.screenshot();
      await page.waitForTimeout(500);
      const second = await strip.screenshot();
      const changed = await changedValues(() => meterValues(page), before, 5);
      assert.ok(changed >= 5, `${changed} of ${before.length} meters changed`);
      assert.ok(!first.equals(second), 'two shots of the strip 500 ms apart are the same');
      assert.deepEqual(errors.filter((e) => !/404|generated|favicon/.test(e)), []);
      await context.close();
    });

    test('the monitor page shows the moving meters alone', async () => {
      const { context, page, errors } = await loggedInPage(fixture.servers.links[link]);
      await page.goto(`${fixture.servers.links[link]}/monitor.html`);
      assert.ok((await page.title()).endsWith('monitor'));
      await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length >= 5);
      const before = await meterValues(page);
      const changed = await changedValues(() => meterValues(page), before, 5);
      assert.ok(changed >= 5, `${changed} meters changed`);
      assert.equal(await page.locator('#settings, #open-setup').count(), 0);
      assert.deepEqual(errors.filter((e) => !/404|generated|favicon/.test(e)), []);
      await context.close();
    });
  });
}


describe('after a restart of the instance', () => {
  test('the in-process page reloads itself and its meters move again; the airweb page reopens its socket', async () => {
    const inProcess = await loggedInPage(fixture.servers.links['in-process']);
    const viaAirweb = await loggedInPage(fixture.servers.links.airweb);
    const sockets = [];
    viaAirweb.page.on('websocket', (socket) => sockets.push(socket.url()));
    for (const { page } of [inProcess, viaAirweb]) {
      await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length >= 5);
      await page.evaluate(() => { window.notReloaded = true; });
    }
    await fixture.servers.host.restart();
    const moving = async (page) => {
      await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length >= 5,
        null, { timeout: 10000 });
      const before = await meterValues(page);
      await page.waitForTimeout(1500);
      return (await meterValues(page)).filter((value, i) => value !== before[i]).length;
    };
    await inProcess.page.waitForFunction(() => !window.notReloaded, null, { timeout: 10000 });
    assert.ok(await moving(inProcess.page) >= 5);
    await viaAirweb.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1,
      null, { timeout: 10000 });
    assert.equal(await viaAirweb.page.evaluate(() => window.notReloaded), true);
    assert.ok(sockets.length >= 1, 'no new socket');
    assert.ok(await moving(viaAirweb.page) >= 5);
    for (const { context } of [inProcess, viaAirweb]) await context.close();
  });
});

describe('meter texts', () => {
  test('a meter text ends on the newest value, also one that came within its second', async () => {
    const { context, page } = await loggedInPage(fixture.servers.links['in-process']);
    await page.waitForFunction(() => window.jQuery?.vq?.vqlumeral);
    const cases = [ // widget, first value, value 200 ms later, text after 1.5 s
      ['vqbasedisplay', -20, -99.9, '-99.9 LUFS'],
      ['vqvumeter', [-20, -20], [-140, -140], '-140.0'],
      ['vqlumeral', -20, -99.9, '-99.9'],
    ];
    const texts = await page.evaluate(async (rows) => {
      const shown = rows.map(([widget, first]) => {
        const e = jQuery('<div data-unit="LUFS" data-min="-36" data-max="0"></div>').appendTo(document.body);
        e[widget]();
        e[widget]('value', first);
        return e;
      });
      await new Promise((resolve) => setTimeout(resolve, 200));
      rows.forEach(([widget, , second], i) => shown[i][widget]('value', second));
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return shown.map((e) => e.find('.vq-vumeter-text, .vq-lumeral-numerals').text() || e.text());
    }, cases);
    assert.deepEqual(texts, cases.map((c) => c[3]));
    await context.close();
  });
});
