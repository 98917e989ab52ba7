// The main page at desktop widths without a horizontal scroll, and on a
// 390x844 touch screen, in-process and through airweb: log in, reach the tabs
// and the first bloc, tap a switch, drag a slider with a finger.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage, processorValue } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';

const fixture = useBothLinks();

const slider = '.vq-slider[data-variable="preset.setup.gate"]';
const onoff = '.vq-button[data-variable="preset.setup.hp_on"]';

const held = (path) => processorValue(fixture.servers.host, path);

// A finger on the screen, through the browser's touch input.
async function touchDrag(page, from, to, steps = 8) {
  const cdp = await page.context().newCDPSession(page);
  const point = (p) => [{ x: p.x, y: p.y, id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(from) });
  for (let i = 1; i <= steps; i++) {
    const at = { x: from.x + (to.x - from.x) * i / steps, y: from.y + (to.y - from.y) * i / steps };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(at) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

const inViewport = (locator) => locator.evaluate((el) => {
  const box = el.getBoundingClientRect();
  return box.width > 0 && box.right > 0 && box.left < window.innerWidth && box.bottom > 0 && box.top < window.innerHeight;
});

for (const link of ['in-process', 'airweb']) {
  describe(`screen sizes, ${link}`, () => {
    test('no horizontal scroll at 1920x1080, 1366x768 and 1024x768', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      await page.waitForFunction(() => document.querySelectorAll('.vq-slider.vq-widget .ui-slider-handle').length > 0);
      for (const [width, height] of [[1920, 1080], [1366, 768], [1024, 768]]) {
        await page.setViewportSize({ width, height });
        await page.waitForTimeout(100);
        const [scroll, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
        assert.ok(scroll <= inner, `${width}x${height}: ${scroll} > ${inner}`);
      }
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    });

    test('390x844 touch: log in, reach the tabs and the first bloc, tap a switch, drag a slider', async () => {
      const context = await fixture.browser.newContext({
        viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      const origin = fixture.servers.links[link];
      await page.goto(`${origin}/login.html`);
      await page.fill('#login-username', 'setup');
      await page.fill('#login-password', 'pw');
      await Promise.all([page.waitForNavigation(), page.tap('#login-submit')]);
      assert.equal(new URL(page.url()).pathname, '/');
      await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
      await page.waitForFunction(() => document.querySelectorAll('.vq-slider.vq-widget .ui-slider-handle').length > 0);

      for (const selector of ['.ws-tab-header-button', '#settings .tabs']) {
        const target = page.locator(selector).first();
        await target.scrollIntoViewIfNeeded();
        assert.equal(await inViewport(target), true, selector);
      }

      const switchBefore = await held('preset.setup.hp_on');
      await page.locator(onoff).scrollIntoViewIfNeeded();
      await page.tap(onoff);
      const deadline = Date.now() + 1000;
      while (await held('preset.setup.hp_on') === switchBefore && Date.now() < deadline) await page.waitForTimeout(50);
      assert.equal(await held('preset.setup.hp_on'), !switchBefore);

      const sliderBefore = await held('preset.setup.gate');
      const handle = page.locator(`${slider} .ui-slider-handle`);
      await handle.scrollIntoViewIfNeeded();
      const box = await handle.boundingBox();
      const track = await page.locator(`${slider} .vq-slider-track`).boundingBox();
      const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      const to = { x: from.x < track.x + track.width / 2 ? track.x + track.width * 0.9 : track.x + track.width * 0.1, y: from.y };
      await touchDrag(page, from, to);
      const until = Date.now() + 1000;
      while (await held('preset.setup.gate') === sliderBefore && Date.now() < until) await page.waitForTimeout(50);
      const after = await held('preset.setup.gate');
      assert.notEqual(after, sliderBefore);
      assert.equal(Math.sign(after - sliderBefore), Math.sign(to.x - from.x));
      assert.equal(Number(await handle.getAttribute('aria-valuenow')), after);
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
}
