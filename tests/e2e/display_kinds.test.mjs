// The display kinds the built-in description lacks (LEDs, icon states, a
// lumeral, a pair of meters, the meter table, texts in columns and groups, an
// HTML control, a setup button with its dialog, multi-line texts and the
// debug console), from the fixture
// description through the line proxy and airweb, bound to the processor's
// real paths and shown live.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { findings } from './support/axe.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { reloadInTheme, THEMES } from './support/themes.mjs';

const fragment = readFileSync(new URL('./fixtures/display_kinds.xml', import.meta.url), 'utf8');
const knownScripts = 'vu.settings.metadata.known_scripts';

const fixture = useBothLinks({ feed: true }, { proxied: { fragments: [fragment] } });

const processorValue = async (path) => {
  const tree = (await fixture.command({ get: null })).get;
  return path.split('.').reduce((node, key) => node[key], tree);
};

// The preset bar's pieces are not in the site yet: their includes answer 404.
const realErrors = (errors) => errors.filter((e) => !/404/.test(e));

async function mainPage() {
  const checked = await loggedInPage(fixture.browser, fixture.servers.web.http);
  await checked.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
  return checked;
}

describe('display kinds through airweb', () => {
  test('each kind carries its widget and shows the value of its path', async () => {
    const { context, page, errors } = await mainPage();
    const standby = await processorValue('vu.in.standby');
    const mpxActive = await processorValue('vu.mpx.active');
    const metadataShown = await processorValue('vu.settings.metadata.show');
    const kinds = [
      // selector, widget, what the page must show (given the argument)
      ['.wsserverlink-led[data-variable="vu.mpx.active"]', 'vqled',
        ([e, lit]) => e.dataset.value === String(lit) && e.querySelectorAll('.vq-led-lamp').length === 1, mpxActive],
      ['.wsserverlink-led[data-variable="vu.agc.gated"]', 'vqled',
        ([e]) => e.querySelectorAll('.vq-led-lamp').length === 2 && e.getAttribute('aria-label').startsWith('AGC gate: ')],
      ['.wsserverlink-iconstate[data-variable="vu.in.standby"]', 'vqiconstate',
        ([e, icon]) => e.textContent === icon, standby ? 'play_circle' : 'pause_circle'],
      ['.wsserverlink-iconstate[data-variable="vu.settings.monodetect.active"]', 'vqiconstate',
        ([e]) => e.textContent === 'graphic_eq'],
      ['.wsserverlink-lumeral', 'vqlumeral',
        ([e]) => /^-?\d+\.\d$/.test(e.querySelector('.vq-lumeral-numeral')?.textContent ?? '')],
      ['#settings .ws-container-col .ws-vumetertext[data-variable="vu.in.bs_long"]', 'vqbasedisplay',
        ([e]) => /^-?\d+\.\d LUFS$/.test(e.textContent)],
      ['#settings .ws-group .ws-vumetertext[data-variable="vu.mpxpwr.norm"]', 'vqbasedisplay',
        ([e]) => /^-?\d+\.\d\d dBr$/.test(e.textContent)],
      // Both channels of both meters of a pair.
      ['#settings .wsserverlink-vumeter-dbl', 'vqvumeter',
        ([e]) => e.querySelectorAll('.vq-vumeter-track').length === 4
          && e.dataset.value.split(',').filter((v) => Number.isFinite(Number(v))).length === 4],
      // The meter table's row takes its error flag (here a flag that is set).
      ['.vq-vutable .vustatus-vumetertext[data-variable="vu.in.bs_long"]', 'vqbasedisplay',
        ([e, flagged]) => /^-?\d+\.\d$/.test(e.textContent)
          && e.closest('tr').classList.contains('vq-display-error') === flagged, metadataShown],
    ];
    for (const [selector, widget, shows, argument] of kinds) {
      const element = page.locator(selector).first();
      assert.equal(await element.evaluate((e, name) => Boolean(window.jQuery(e)[name]('instance')), widget), true,
        `${selector} is not a ${widget}`);
      const handle = await element.elementHandle();
      await page.waitForFunction(shows, [handle, argument], { timeout: 3000 })
        .catch(async () => assert.fail(`${selector} shows ${await element.evaluate((e) => e.outerHTML)}`));
    }
    // The HTML control's markup stays as written and its bound element is live.
    const pan = page.locator('#settings .htmlctrl .wsserverlink-varvalue');
    assert.equal(await page.locator('#settings .htmlctrl b').textContent(), 'Pan');
    await page.waitForFunction((e) => /^-?\d/.test(e.textContent), await pan.elementHandle(), { timeout: 3000 });
    // The group shows while its condition holds.
    const group = page.locator('#settings .ws-group[data-variable-show="vu.settings.monodetect.active"]');
    const deadline = Date.now() + 3000;
    let agree = false;
    while (!agree && Date.now() < deadline) {
      const wanted = await processorValue('vu.settings.monodetect.active');
      await page.waitForTimeout(200);
      agree = await group.isVisible() === wanted && wanted === await processorValue('vu.settings.monodetect.active');
    }
    assert.ok(agree, 'the group does not follow its condition');
    assert.deepEqual(realErrors(errors), []);
    await context.close();
  });

  test('the lumeral follows the instant power under audio, at most once a second', async () => {
    const { context, page } = await mainPage();
    const numeral = page.locator('.wsserverlink-lumeral .vq-lumeral-numeral').first();
    await numeral.waitFor();
    const texts = [];
    const real = [];
    // The bound on the changes goes with the time the samples took: each
    // round trip to the processor may take longer on a loaded machine. Twelve
    // samples, and more while the numeral has not changed (the power may sit
    // at one shown value for a few seconds), up to ten seconds.
    const changesOf = () => texts.filter((text, i) => i > 0 && text !== texts[i - 1]).length;
    const start = Date.now();
    for (let i = 0; i < 12 || (changesOf() === 0 && Date.now() - start < 10000); i++) {
      texts.push(await numeral.textContent());
      real.push(await processorValue('vu.mpxpwr.fast'));
      await page.waitForTimeout(250);
    }
    const seconds = (Date.now() - start) / 1000;
    const changes = changesOf();
    assert.ok(changes >= 1, `no change in ${texts} (the processor: ${real})`);
    assert.ok(changes <= Math.ceil(seconds) + 1, `${changes} changes in ${seconds} s`);
    const shown = texts.map(Number.parseFloat);
    assert.ok(shown.every((n) => n >= Math.min(...real) - 1 && n <= Math.max(...real) + 1), `${shown} against ${real}`);
    await context.close();
  });

  test('a setup button opens its dialog: accordion, multi-line text and console; Escape closes it', async () => {
    const { context, page, errors } = await mainPage();
    const scripts = await processorValue(knownScripts);
    assert.ok(scripts.length >= 2);
    const button = page.locator('#settings .btsetupdlg');
    await button.focus();
    await page.keyboard.press('Enter');
    const dialog = page.locator('.ui-dialog[aria-modal="true"]:visible');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ui-dialog-title').textContent(), 'Fixture details');
    assert.equal(await dialog.locator('.accordion').evaluate((e) => Boolean(window.jQuery(e).vqaccordion('instance'))), true);
    const multiline = dialog.locator('.ws-vumetertext-multiline');
    await page.waitForFunction(([e, expected]) => e.textContent === expected,
      [await multiline.elementHandle(), scripts.join('\n')], { timeout: 3000 });
    // One line per item on screen.
    assert.equal(await multiline.evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    }), scripts.length);
    assert.equal(await dialog.locator('.wsserverlink-varconsole').textContent(), scripts.join('\n'));
    assert.equal(await dialog.locator('.wsserverlink-varconsole').getAttribute('role'), 'log');
    // Tab stays inside the dialog.
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('.ui-dialog'))), true);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('btsetupdlg')), true);
    assert.deepEqual(realErrors(errors), []);
    await context.close();
  });

  test('the setup dialog shows the generated setup pages one at a time with their live kinds', async () => {
    const { context, page, errors } = await mainPage();
    await page.click('#open-setup');
    await page.locator('#vq-setup').waitFor({ state: 'visible' });
    await page.click('#vq-setup-tabs [aria-controls="vq-setup-processing"]');
    const link = page.locator('.vq-setup-pages a', { hasText: 'Fixture texts' });
    await link.click();
    assert.equal(await link.getAttribute('aria-current'), 'page');
    const panel = page.locator('#setup_fixture_settings');
    assert.equal(await panel.isVisible(), true);
    const visiblePanels = await page.locator('#vq-setup-processing .tabscontainer:visible').count();
    assert.equal(visiblePanels, 1);
    const scripts = (await processorValue(knownScripts)).join('\n');
    await page.waitForFunction(([e, expected]) => e.textContent === expected,
      [await panel.locator('.ws-vumetertext-multiline').elementHandle(), scripts], { timeout: 3000 });
    await page.waitForFunction((e) => e.textContent !== '',
      await panel.locator('.htmlctrl .wsserverlink-varvalue').elementHandle(), { timeout: 3000 });
    assert.equal(await panel.locator('.htmlctrl .wsserverlink-varvalue').textContent(),
      await processorValue('vu.settings.metadata.status'));
    assert.equal(await panel.locator('.wsserverlink-varconsole').textContent(), scripts);
    assert.deepEqual(realErrors(errors), []);
    await context.close();
  });

  test('axe finds nothing critical or serious with these kinds in every theme, nor in their dialogs', async () => {
    const { context, page } = await mainPage();
    for (const theme of THEMES) {
      await reloadInTheme(page, theme);
      await page.waitForFunction(() => document.querySelector('.wsserverlink-lumeral .vq-lumeral-numeral'));
      assert.deepEqual(await findings(page), [], theme);
      await page.click('#settings .btsetupdlg');
      await page.locator('.ui-dialog[aria-modal="true"]:visible').waitFor();
      assert.deepEqual(await findings(page), [], `${theme}: the setup button's dialog`);
      await page.keyboard.press('Escape');
      await page.click('#open-setup');
      await page.click('#vq-setup-tabs [aria-controls="vq-setup-processing"]');
      await page.locator('.vq-setup-pages a', { hasText: 'Fixture texts' }).click();
      assert.deepEqual(await findings(page), [], `${theme}: the fixture's setup page`);
    }
    await context.close();
  });
});
