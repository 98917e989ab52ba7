// The interface by keyboard alone, in-process and through airweb: log in,
// switch the work area's tabs, move a slider, turn a switch over, open and
// close the setup dialog, with a visible focus outline at every step; a
// bloc's configurations as tabs; and a visible focus on each value widget in
// all four themes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage, processorValue } from './support/airhost.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { reloadInTheme, THEMES } from './support/themes.mjs';


const fixture = useBothLinks();

const held = (path) => processorValue(fixture.servers.host, path);

async function changed(path, before) {
  const deadline = Date.now() + 1000;
  let value = await held(path);
  while (value === before && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    value = await held(path);
  }
  return value;
}

// The focused element's description and whether its focus shows: an outline
// at least 2 px wide in a colour other than the page's background.
const focusShown = (page) => page.evaluate(() => {
  const element = document.activeElement;
  const style = getComputedStyle(element);
  const background = getComputedStyle(document.body).backgroundColor;
  const visible = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2
    && style.outlineColor !== background && style.outlineColor !== 'rgba(0, 0, 0, 0)';
  return { what: `${element.tagName} ${element.className} ${element.getAttribute('aria-label') || element.id}`, visible };
});

// Presses Tab (or Shift+Tab) until the focused element matches the selector;
// every element passed on the way must show its focus.
async function tabTo(page, selector, { back = false, max = 120 } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const focus = await focusShown(page);
    if (focus.what.startsWith('BODY')) continue;
    assert.equal(focus.visible, true, `no visible focus on ${focus.what}`);
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
  }
  assert.fail(`${selector} not reached by ${back ? 'Shift+Tab' : 'Tab'}`);
}

const gateHandle = '.vq-slider[data-variable="preset.setup.gate"] .ui-slider-handle';
const hpSwitch = '.vq-button[data-variable="preset.setup.hp_on"]';

for (const link of ['in-process', 'airweb']) {
  describe(`keyboard only, ${link}`, () => {
    test('log in, switch tabs, move a slider, turn a switch, open and close the setup dialog', async () => {
      const origin = fixture.servers.links[link];
      const { context, page, errors } = await newCheckedPage(fixture.browser);
      await page.goto(`${origin}/login.html`);
      await tabTo(page, '#login-username');
      await page.keyboard.type('setup');
      await tabTo(page, '#login-password');
      await page.keyboard.type('pw');
      await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
      assert.equal(new URL(page.url()).pathname, '/');
      await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);

      // The tabs: arrows move between them and show the chosen panel only.
      await tabTo(page, '.ws-tab-header [role="tab"]');
      const panels = () => page.$$eval('.ws-tab-header [role="tab"]', (tabs) => tabs.map((tab) =>
        [tab.getAttribute('aria-selected'), document.getElementById(tab.getAttribute('aria-controls')).checkVisibility()]));
      assert.deepEqual((await panels()).slice(0, 2), [['true', true], ['false', false]]);
      await page.keyboard.press('ArrowRight');
      assert.deepEqual((await panels()).slice(0, 2), [['false', false], ['true', true]]);
      assert.equal((await focusShown(page)).visible, true);
      await page.keyboard.press('Home');
      assert.deepEqual((await panels()).slice(0, 2), [['true', true], ['false', false]]);

      const gate = await held('preset.setup.gate');
      await tabTo(page, gateHandle);
      await page.keyboard.press('ArrowRight');
      assert.ok(await changed('preset.setup.gate', gate) > gate);

      const hp = await held('preset.setup.hp_on');
      await tabTo(page, hpSwitch);
      await page.keyboard.press('Space');
      assert.equal(await changed('preset.setup.hp_on', hp), !hp);

      await tabTo(page, '#open-setup', { back: true });
      await page.keyboard.press('Enter');
      const dialog = page.locator('.ui-dialog[role="dialog"]');
      await dialog.waitFor({ state: 'visible' });
      assert.equal(await page.evaluate(() => document.activeElement.closest('.ui-dialog') !== null), true);
      assert.equal((await focusShown(page)).visible, true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'open-setup');
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    });

    test('a bloc\'s configurations are tabs: a click and the arrows show one panel', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      const tabs = page.locator('#process_process_limiter .vq-bloc-configs [role="tab"]');
      await tabs.first().waitFor();
      const shown = () => tabs.evaluateAll((all) => all.map((tab) =>
        document.getElementById(tab.getAttribute('aria-controls')).checkVisibility()));
      assert.ok((await tabs.count()) >= 3);
      assert.deepEqual(await shown(), [true, false, false]);
      await tabs.nth(1).click();
      assert.deepEqual(await shown(), [false, true, false]);
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await shown(), [false, false, true]);
      assert.equal(await tabs.nth(2).evaluate((tab) => tab === document.activeElement), true);
      // A configuration's information reads as its scale's text.
      const info = tabs.locator('.wsserverlink-settingstabconfiginfo');
      const path = await info.getAttribute('data-variable');
      const value = await processorValue(fixture.servers.host, path);
      const descr = await page.evaluate((p) => document.variabledescr.getObjJSON(p), path);
      assert.equal((await info.textContent()).trim(), value ? descr.checked : descr.unchecked);
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    });

    test('the value widgets carry their roles and the names of their titles', async () => {
      const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      await page.locator(gateHandle).waitFor();
      for (const [role, name] of [['slider', 'Gate'], ['switch', 'Input High-Pass On'], ['combobox', 'Release'],
        ['switch', '2-Band AGC on'], ['switch', 'Operate'], ['textbox', 'Processor name'], ['tab', 'Preset Setup']]) {
        assert.ok(await page.getByRole(role, { name }).count() >= 1, `${role} "${name}"`);
      }
      // Every slider handle and switch is named.
      const unnamed = await page.$$eval('.ui-slider-handle, [role="switch"]', (all) =>
        all.filter((el) => !(el.getAttribute('aria-label') || '').trim()).length);
      assert.equal(unnamed, 0);
      await context.close();
    });

    test('each value widget shows its focus in every theme', async () => {
      const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      const widgets = [gateHandle, hpSwitch, 'button.bloc-button-bypass', '.wsserverlink-combo [role="combobox"]',
        'input[data-variable="processorname"]', '.ws-tab-header [role="tab"][aria-selected="true"]'];
      for (const theme of THEMES) {
        await reloadInTheme(page, theme);
        await page.waitForFunction(() => document.querySelector('.vq-slider .ui-slider-handle') !== null);
        for (const selector of widgets) {
          // Focus by keyboard: from the element before it in the tab order.
          await page.locator(selector).first().focus();
          await page.keyboard.press('Shift+Tab');
          await page.keyboard.press('Tab');
          const focus = await focusShown(page);
          assert.equal(focus.visible, true, `${theme}: ${focus.what}`);
        }
      }
      await context.close();
    });
  });
}
