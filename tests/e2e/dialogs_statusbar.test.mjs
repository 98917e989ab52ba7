// The main page's status bar, About dialog and value bubbles, in-process and
// through airweb.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';

const fixture = useBothLinks({ feed: true });

const ask = fixture.command;
const processorValue = async (path) => path.split('.').reduce((node, key) => node[key], (await ask({ get: null })).get);
const realErrors = (errors) => errors.filter((e) => !/404/.test(e));

// The status bar's items: the path each shows and how its text must read.
const statusItems = [
  ['vu.r128.bs_user', /^-?\d+\.\d$/],
  ['vu.mpxpwr.fast', /^-?\d+\.\d\d$/],
  ['vu.mpxpwr.norm', /^-?\d+\.\d\d$/],
  ['vu.settings.monodetect.active', /^(Voice\/Mono|Music\/Stereo)$/],
];

for (const link of ['in-process', 'airweb']) {
  describe(`main page dialogs and status bar, ${link}`, () => {
    test('the status bar\'s four items show their values within 2 s of the socket opening', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
      const opened = Date.now();
      const texts = page.locator('.vq-footer .item .vumetertext');
      assert.equal(await texts.count(), statusItems.length);
      for (const [path, reads] of statusItems) {
        const text = page.locator(`.vq-footer .item .vumetertext[data-variable="${path}"]`);
        await page.waitForFunction(([e, source]) => new RegExp(source).test(e.textContent),
          [await text.elementHandle(), reads.source], { timeout: Math.max(1, 2000 - (Date.now() - opened)) })
          .catch(async () => assert.fail(`${path} reads "${await text.textContent()}"`));
      }
      // The state reads as its own scale's text, the one the processor holds.
      const active = await processorValue('vu.settings.monodetect.active');
      const state = page.locator('.vq-footer .vumetertext[data-variable="vu.settings.monodetect.active"]');
      await page.waitForFunction(([e, wanted]) => e.textContent === wanted,
        [await state.elementHandle(), active ? 'Voice/Mono' : 'Music/Stereo'], { timeout: 2000 })
        .catch(async () => assert.fail(`${await state.textContent()} for ${active}`));
      // The MPX power items show only while the MPX output is active.
      const mpx = await processorValue('vu.mpx.active');
      assert.equal(await page.locator('.vq-footer .item[data-variable-show="vu.mpx.active"]:visible').count(),
        mpx ? 2 : 0);
      assert.deepEqual(realErrors(errors), []);
      await context.close();
    });

    test('the About dialog shows product, version, both logos and the credits link; Escape closes it', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      const info = (await ask({ _info: null }))._info;
      await page.focus('#open-about');
      await page.keyboard.press('Enter');
      const dialog = page.locator('.ui-dialog[aria-modal="true"]:visible');
      await dialog.waitFor();
      assert.equal(await dialog.locator('.ui-dialog-title').textContent(), 'About');
      assert.equal(await dialog.locator('.vq-about-name').textContent(), info.product);
      assert.equal(await dialog.locator('.vq-about-version').textContent(), info.version);
      for (const logo of ['.vq-about-product', '.vq-about-maker']) {
        await page.waitForFunction((e) => e.complete && e.naturalWidth > 0, await dialog.locator(logo).elementHandle());
      }
      const credits = dialog.locator('a[href="credits.html"]');
      assert.equal((await page.request.get(new URL('credits.html', page.url()).href)).status(), 200);
      assert.equal(await credits.isVisible(), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'open-about');
      assert.deepEqual(realErrors(errors), []);
      await context.close();
    });

    test('value bubbles show a slider\'s value until the setup dialog turns them off, for the next visit too', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      // A slider on the work area once its pieces are in.
      const addSlider = async () => page.waitForFunction(() => window.vqclient).then(() => page.evaluate(() => {
        const slider = document.createElement('div');
        Object.assign(slider, { id: 'probe-slider', tabIndex: 0 });
        slider.setAttribute('role', 'slider');
        slider.setAttribute('aria-label', 'Probe');
        slider.setAttribute('aria-valuetext', '-3.0 dB');
        document.getElementById('settings').prepend(slider);
      }));
      const bubble = page.locator('.vq-bubble');
      await addSlider();
      await page.focus('#probe-slider');
      await bubble.waitFor({ state: 'visible' });
      assert.equal(await bubble.textContent(), '-3.0 dB');
      await page.evaluate(() => document.getElementById('probe-slider').setAttribute('aria-valuetext', '-2.5 dB'));
      await page.keyboard.press('ArrowRight');
      assert.equal(await bubble.textContent(), '-2.5 dB');
      // The dialog's includes held back: its form must not show half-filled meanwhile.
      await page.route('**/generated/setup.html', async (route) => {
        await new Promise((resolve) => { setTimeout(resolve, 500); });
        await route.continue();
      });
      await page.click('#open-setup');
      const bubbles = page.locator('#vq-setup-bubbles');
      await bubbles.waitFor({ state: 'visible' });
      assert.equal(await bubbles.isChecked(), true);
      await bubbles.click();
      assert.equal(await bubbles.getAttribute('aria-checked'), 'false');
      await page.keyboard.press('Escape');
      await page.reload();
      await addSlider();
      await page.focus('#probe-slider');
      await page.waitForTimeout(200);
      assert.equal(await bubble.count(), 1);
      assert.equal(await bubble.isHidden(), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('bubbles')), '0');
      assert.deepEqual(realErrors(errors), []);
      await context.close();
    });
  });
}
