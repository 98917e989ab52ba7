// The graphs under live audio: spectrum, history, MPX power and frequency
// displays draw and move, the history's unit selector sets the unit, a
// display opens its copy in a dialog, the VU panel page moves, the
// equaliser curve follows the keyboard with "set" then "get", and the block
// diagram leads to its blocs. The built-in description has none of these
// kinds, so they come from the fixture through the line proxy and airweb.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { PNG } from 'pngjs';

import { axeFindingsWithin } from './support/axe_within.mjs';
import { jsonCommand, loggedInPage, setVisitorRights, startAirhost } from './support/airhost.mjs';
import { launchBrowser, newCheckedPage } from './support/browser.mjs';
import { startProxiedAirweb } from './support/proxy.mjs';
import { reloadInTheme, THEMES } from './support/themes.mjs';
import { changedValues } from './support/until.mjs';

const fragment = readFileSync(new URL('./fixtures/graphs.xml', import.meta.url), 'utf8');
let host;
let web;
let browser;

before(async () => {
  host = await startAirhost({ feed: true });
  web = await startProxiedAirweb(host, { fragments: [fragment], info: { devmode: true } });
  await setVisitorRights(host, [host.http, web.http], '-');
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (web) await web.stop();
  if (host) await host.stop();
});

// Pages other branches add (the preset bar pieces) may still answer 404.
const pageErrors = (errors) => errors.filter((e) => !/404|favicon/.test(e));

function colourCount(shot) {
  const image = PNG.sync.read(shot);
  const colours = new Set();
  for (let i = 0; i < image.data.length && colours.size < 50; i += 4) colours.add(image.data.readUInt32BE(i));
  return colours.size;
}

// Two shots of a locator 500 ms apart: both not blank, and whether they differ.
// Two shots 500 ms apart, taken again (up to four pairs) while they are the
// same: a slow level such as the MPX power may hold still for half a second.
async function twoShots(page, locator) {
  let colours = Infinity;
  for (let pair = 0; pair < 4; pair++) {
    const first = await locator.screenshot();
    await page.waitForTimeout(500);
    const second = await locator.screenshot();
    colours = Math.min(colours, colourCount(first), colourCount(second));
    if (!first.equals(second)) return { colours, moved: true };
  }
  return { colours, moved: false };
}

async function mainPage() {
  const checked = await loggedInPage(browser, web.http);
  await checked.page.waitForFunction(() => document.querySelectorAll('.vq-graph[data-frames]').length >= 5);
  return checked;
}

const path = (tree, dotted) => dotted.split('.').reduce((node, key) => (node === undefined ? node : node[key]), tree);
async function jsonValue(dotted) {
  const answer = await jsonCommand(host.jsonPort, { get: null }, { secret: host.secret });
  return path(answer.get, dotted);
}

describe('graphs through airweb', () => {
  test('every display draws and moves between two shots 500 ms apart', async () => {
    const { context, page, errors } = await mainPage();
    await page.waitForTimeout(1500);
    const displays = [
      ['output spectrum', '.vq-strip .pipcontrol .wsserverlink-spectrum[data-varin]'],
      ['MPX power history', '.vq-strip .pipcontrol .wsserverlink-history:not([data-varunit])'],
      ['MPX power', '.vq-strip .pipcontrol .wsserverlink-mpxpower'],
      ['MPX spectrum', '.vq-strip .pipcontrol .wsserverlink-spectrum:not([data-varin])'],
      ['frequency display, strip', '.vq-strip .wsserverlink-freq'],
      ['frequency display, work area', '#settings .wsserverlink-freq'],
    ];
    for (const [name, selector] of displays) {
      const display = page.locator(selector).first();
      await display.scrollIntoViewIfNeeded();
      const { colours, moved } = await twoShots(page, display);
      assert.ok(colours >= 10, `${name}: ${colours} colours`);
      assert.ok(moved, `${name}: two shots 500 ms apart are the same`);
    }
    // A display whose data stay the same is not drawn again: the equaliser
    // (no change of its bands).
    const still = ['#settings .wsserverlink-parameq:not(.parameq-displayonly)'];
    const framesOf = () => Promise.all(still.map((selector) => page.locator(selector).first()
      .evaluate((element) => Number(element.dataset.frames || 0))));
    const before = await framesOf();
    await page.waitForTimeout(1000);
    assert.deepEqual(await framesOf(), before, 'frames drawn without a change of data');
    assert.ok(before.every((count) => count >= 1), `${before}`);
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  test('no serious accessibility finding on the main page with the graphs, nor on the VU panel page', async () => {
    const { context, page, errors } = await mainPage();
    assert.deepEqual(await axeFindingsWithin(page), [], 'main page');
    await page.goto(`${web.http}/indexvumeterspanel.html`);
    await page.waitForFunction(() => document.querySelectorAll('.vupanel-display .vq-graph[data-frames]').length > 0);
    assert.deepEqual(await axeFindingsWithin(page), [], 'VU panel page');
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  test('the history unit selector sets Second, Minute, Hour and Day', async () => {
    const { context, page, errors } = await mainPage();
    const select = page.locator('.vq-strip .pipcontrol .wsserverlink-history .vq-history-unit').first();
    await select.click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.ui-dialog:visible').count(), 0, 'a click on the unit list opened the dialog');
    for (const unit of ['Minute', 'Hour', 'Day', 'Second']) {
      await select.selectOption(unit);
      let value;
      for (let i = 0; i < 20 && value !== unit; i++) {
        value = await jsonValue('settings.general.history_unit');
        if (value !== unit) await page.waitForTimeout(100);
      }
      assert.equal(value, unit);
    }
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  test('a click on a spectrum (or Enter on its button) opens its copy, which draws while open, in every theme; Escape closes it', async () => {
    const { context, page, errors } = await mainPage();
    for (const theme of THEMES) {
      await reloadInTheme(page, theme);
      await page.waitForFunction(() => document.querySelectorAll('.vq-graph[data-frames]').length >= 5);
      const spectrum = page.locator('.vq-strip .pipcontrol .wsserverlink-spectrum[data-varin]').first();
      const id = await spectrum.getAttribute('id');
      const copy = page.locator(`[id="${id}dlg"] .wsserverlink-spectrum`);
      const framesOf = () => copy.evaluate((element) => Number(element.dataset.frames || 0));
      await page.waitForTimeout(500);
      assert.equal(await framesOf(), 0, `${theme}: the closed copy was drawn`);
      // Opened by a click, or from the keyboard by the display's button.
      if (theme.startsWith('Square')) {
        await spectrum.locator('.vq-graph-open').focus();
        await page.keyboard.press('Enter');
      } else {
        await spectrum.click();
      }
      await copy.waitFor({ state: 'visible' });
      await page.waitForTimeout(300);
      const { colours, moved } = await twoShots(page, copy);
      assert.ok(colours >= 10 && moved, `${theme}: the copy: ${colours} colours, moved ${moved}`);
      assert.ok(await framesOf() > 0);
      assert.deepEqual(await axeFindingsWithin(page, `.ui-dialog:has([id="${id}dlg"])`), [], theme);
      await page.keyboard.press('Escape');
      await copy.waitFor({ state: 'hidden' });
      const closed = await framesOf();
      await page.waitForTimeout(500);
      assert.equal(await framesOf(), closed, `${theme}: the copy was drawn after it closed`);
    }
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  test('the VU panel page is offered in development mode and its displays move', async () => {
    const { context, page, errors } = await mainPage();
    await page.click('a[href="indexvumeterspanel.html"]');
    await page.waitForFunction(() => document.querySelectorAll('.vupanel-display .vq-graph[data-frames]').length > 0);
    await page.waitForTimeout(1000);
    const { colours, moved } = await twoShots(page, page.locator('.vupanel-display .wsserverlink-spectrum').first());
    assert.ok(colours >= 10 && moved, `panel spectrum: ${colours} colours, moved ${moved}`);
    const meters = () => page.$$eval('.vq-vupanel .vq-vumeter', (list) => list.map((m) => m.dataset.value));
    assert.ok(await changedValues(meters, await meters(), 1) >= 1, 'no panel meter moved');
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  test('a full tab fills the work area with its display, drawn only while its tab is shown', async (t) => {
    const { context, page, errors } = await mainPage();
    const full = page.locator('.ws_fullvu').first();
    const tabButton = page.locator('.ws-tab-header-button[data-settings="process_graphs"]');
    assert.equal(await full.evaluate((element) => element.dataset.frames), undefined, 'drawn in a hidden tab');
    if (!(await page.evaluate(() => Boolean(window.jQuery.fn.vqworktabs)))) {
      t.skip('this page has no switching of the work area tabs');
      await context.close();
      return;
    }
    await tabButton.click();
    await full.waitFor({ state: 'visible' });
    await page.waitForTimeout(500);
    const { colours, moved } = await twoShots(page, full);
    assert.ok(colours >= 10 && moved, `full tab: ${colours} colours, moved ${moved}`);
    const [fullBox, scrollBox] = await Promise.all([full.boundingBox(), full.locator('xpath=ancestor::div[contains(@class, "ws-scroll")][1]').boundingBox()]);
    assert.ok(fullBox.width >= scrollBox.width * 0.9, `the display is ${fullBox.width} px of ${scrollBox.width}`);
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });

  // Each way of changing a band: what it does on the page, the members it
  // sends, and the check of the values the JSON port shows afterwards.
  const bandChanges = [
    ['keyboard on a band\'s gain (ArrowUp x4)', 1, ['eq_gain'], async (page, handle) => {
      await handle.focus();
      for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowUp');
    }, (start, now) => now.eq_gain[1] === Math.round((start.eq_gain[1] + 2) * 10) / 10],
    ['a drag of a handle up and to the right', 2, ['eq_freq', 'eq_gain'], async (page, handle) => {
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2 - 30, { steps: 5 });
      await page.mouse.up();
    }, (start, now) => now.eq_freq[2] > start.eq_freq[2] && now.eq_gain[2] > start.eq_gain[2]],
    // Over the band the keyboard raised: a band at 0 dB is flat at any Q.
    ['the wheel over a handle', 1, ['eq_Q'], async (page, handle) => {
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -100);
    }, (start, now) => now.eq_Q[1] === Math.round(start.eq_Q[1] * 1.1 * 100) / 100],
  ];

  test('a band changed by keyboard, drag or wheel changes the curve and sends "set" then "get"', async () => {
    const { context, page, errors } = await mainPage();
    const sent = [];
    page.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(String(frame.payload))));
    await page.reload();
    const eq = page.locator('#settings .wsserverlink-parameq:not(.parameq-displayonly)').first();
    await page.waitForFunction(() => document.querySelectorAll('#settings .wsserverlink-parameq:not(.parameq-displayonly) .vq-parameq-handle').length === 4);
    await eq.scrollIntoViewIfNeeded();
    const original = await jsonValue('preset.parameq');
    for (const [name, band, members, act, holds] of bandChanges) {
      const start = await jsonValue('preset.parameq');
      // Shots without a focus outline: only the curve and handles differ.
      const shot = async () => {
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        return eq.screenshot();
      };
      const first = await shot();
      sent.length = 0;
      await act(page, eq.locator('.vq-parameq-handle').nth(band));
      let now;
      for (let i = 0; i < 20; i++) {
        now = await jsonValue('preset.parameq');
        if (holds(start, now)) break;
        await page.waitForTimeout(100);
      }
      assert.ok(holds(start, now), `${name}: the JSON port shows ${JSON.stringify(now)}`);
      for (const other of ['eq_freq', 'eq_gain', 'eq_Q']) {
        const untouched = (list) => list.filter((_, i) => i !== band);
        assert.deepEqual(untouched(now[other]), untouched(start[other]), `${name}: other bands of ${other}`);
      }
      await page.waitForTimeout(1200);
      const second = await shot();
      assert.ok(!first.equals(second), `${name}: the curve did not change`);
      const frames = sent.map((text) => JSON.parse(text)).filter((frame) => !('change' in frame));
      const sets = frames.map((frame, i) => [frame, i]).filter(([frame]) => 'set' in frame);
      const last = {};
      for (const [frame, i] of sets) {
        Object.assign(last, frame.set.preset.parameq);
        assert.ok(frames[i + 1] && 'get' in frames[i + 1], `${name}: after a set came ${JSON.stringify(frames[i + 1])}`);
      }
      assert.deepEqual(Object.keys(last).sort(), members.map((member) => `${member}[${band}]`).sort(), name);
      for (const member of members) assert.equal(last[`${member}[${band}]`], now[member][band], `${name}: ${member}`);
    }
    assert.deepEqual(pageErrors(errors), []);
    await jsonCommand(host.jsonPort, { set: { preset: { parameq: original } } }, { secret: host.secret });
    await context.close();
  });

  test('a drag released more than a second after another band was sent still sends its band', async () => {
    const { context, page } = await mainPage();
    const eq = page.locator('#settings .wsserverlink-parameq:not(.parameq-displayonly)').first();
    await page.waitForFunction(() => document.querySelectorAll('#settings .wsserverlink-parameq:not(.parameq-displayonly) .vq-parameq-handle').length === 4);
    await eq.scrollIntoViewIfNeeded();
    const original = await jsonValue('preset.parameq');
    await eq.locator('.vq-parameq-handle').nth(1).focus();
    await page.keyboard.press('ArrowUp');
    const box = await eq.locator('.vq-parameq-handle').nth(2).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2 - 30, { steps: 5 });
    // Held still past the first band's second, then released.
    await page.waitForTimeout(1300);
    await page.mouse.up();
    let now;
    for (let i = 0; i < 20 && !(now && now.eq_freq[2] > original.eq_freq[2]); i++) {
      await page.waitForTimeout(100);
      now = await jsonValue('preset.parameq');
    }
    assert.ok(now.eq_freq[2] > original.eq_freq[2] && now.eq_gain[2] > original.eq_gain[2], JSON.stringify(now));
    await jsonCommand(host.jsonPort, { set: { preset: { parameq: original } } }, { secret: host.secret });
    await context.close();
  });

  test('a visitor who may only view sees the graphs drawn, and the equaliser sends nothing', async () => {
    await setVisitorRights(host, [web.http], 'v');
    const { context, page, errors } = await newCheckedPage(browser);
    try {
      const sent = [];
      page.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(String(frame.payload))));
      await page.goto(web.http);
      await page.waitForFunction(() => document.querySelectorAll('.vq-graph[data-frames]').length >= 5);
      const spectrum = page.locator('.vq-strip .pipcontrol .wsserverlink-spectrum[data-varin]').first();
      const { colours, moved } = await twoShots(page, spectrum);
      assert.ok(colours >= 10 && moved, `spectrum: ${colours} colours, moved ${moved}`);
      const eq = page.locator('#settings .wsserverlink-parameq:not(.parameq-displayonly)').first();
      await eq.scrollIntoViewIfNeeded();
      const handle = eq.locator('.vq-parameq-handle').nth(1);
      assert.equal(await handle.getAttribute('aria-disabled'), 'true');
      const start = await jsonValue('preset.parameq');
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 40, box.y - 30, { steps: 5 });
      await page.mouse.up();
      await page.mouse.wheel(0, -100);
      await handle.evaluate((element) => element.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })));
      await page.waitForTimeout(800);
      assert.deepEqual(sent.filter((text) => text.includes('"set"')), []);
      assert.deepEqual(await jsonValue('preset.parameq'), start);
      assert.equal(await page.locator('.vq-history-unit').first().isDisabled(), true, 'the unit list');
      assert.deepEqual(pageErrors(errors), []);
    } finally {
      await context.close();
      await setVisitorRights(host, [web.http], '-');
    }
  });

  test('each diagram button\'s meters move, and a click leads to its bloc and marks it', async () => {
    const { context, page, errors } = await mainPage();
    const buttons = page.locator('.diagram .button-bloc[data-blocid]');
    assert.ok(await buttons.count() >= 2);
    const withMeters = page.locator('.diagram .button-bloc:has(.vq-vumeter)');
    assert.ok(await withMeters.count() >= 1);
    const values = () => withMeters.evaluateAll((list) => list.map((b) => [...b.querySelectorAll('.vq-vumeter')].map((m) => m.dataset.value).join()));
    // Each button's meters change within 3 s.
    const before = await values();
    const moved = before.map(() => false);
    for (let i = 0; i < 15 && !moved.every(Boolean); i++) {
      await page.waitForTimeout(200);
      (await values()).forEach((value, j) => { if (value !== before[j]) moved[j] = true; });
    }
    moved.forEach((change, i) => assert.ok(change, `diagram button ${i}: its meters stood still for 3 s`));
    for (let i = 0; i < await buttons.count(); i++) {
      const blocId = await buttons.nth(i).getAttribute('data-blocid');
      await buttons.nth(i).click();
      const bloc = page.locator(`[id="${blocId}"]`);
      assert.ok(await bloc.evaluate((element) => element.classList.contains('vq-bloc-marked')), `${blocId} not marked`);
      await assert.doesNotReject(() => bloc.waitFor({ state: 'visible' }));
      const inView = await bloc.evaluate((element) => {
        const box = element.getBoundingClientRect();
        return box.top < window.innerHeight && box.bottom > 0;
      });
      assert.ok(inView, `${blocId} not in view`);
      assert.equal(await page.locator('.vq-bloc-marked').count(), 1);
    }
    assert.deepEqual(pageErrors(errors), []);
    await context.close();
  });
});

// The instance's own information has no development mode; the proxy's
// answer for airweb sets it.
describe('the VU panel page is offered only in development mode', () => {
  for (const [link, origin, offered] of [['in-process', () => host.http, false], ['airweb, development mode', () => web.http, true]]) {
    test(`${link}: ${offered ? 'offered' : 'not offered'}`, async () => {
      const { context, page, errors } = await loggedInPage(browser, origin());
      await page.waitForFunction(() => document.querySelector('#settings .tabs') !== null);
      assert.equal(await page.locator('a[href="indexvumeterspanel.html"]').count(), offered ? 1 : 0);
      assert.deepEqual(pageErrors(errors), []);
      await context.close();
    });
  }
});
