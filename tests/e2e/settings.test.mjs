// Changing the processor from the main page, in-process and through airweb:
// a slider by keyboard, a switch, a list, a bypass button and the processor
// name. Each change goes out as a nested "set" followed by a "get" of the same
// path, reaches the processor (read back on the JSON port) and a second open
// page within a second, and, in-process, the stored state soon after. A
// control under an enable condition is usable only while it holds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { jsonCommand, loggedInPage as loggedIn, processorValue as readBack } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { atPath, recordSocket, sentCommands } from './support/socket.mjs';

const fixture = useBothLinks();

const loggedInPage = (origin) => loggedIn(fixture.browser, origin);

const processorValue = (path) => readBack(fixture.servers.host, path);

const same = (a, b) => (typeof a === 'number' && typeof b === 'number' ? Math.abs(a - b) < 1e-6 : a === b);

async function until(read, expected, ms) {
  const deadline = Date.now() + ms;
  let value = await read();
  while (!same(value, expected) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    value = await read();
  }
  return value;
}

const slider = '.vq-slider[data-variable="preset.setup.gate"]';
const onoff = '.vq-button[data-variable="preset.setup.hp_on"]';
const combo = '.wsserverlink-combo[data-variable="preset.optidrive.release"]';
const bypass = 'button.bloc-button-bypass[data-variable="preset.agc.on"]';
const presetBar = '.presetbar-button-onoff[data-variable="settings.general.operate"]';
const name = 'input[data-variable="processorname"]';

// Each change: the control's path, how the user makes it (giving the value
// it should set) and how a page shows the value.
const changes = [
  {
    what: 'a preset slider by keyboard (focus, ArrowRight x5)',
    path: 'preset.setup.gate',
    act: async (page, held) => {
      const handle = page.locator(`${slider} .ui-slider-handle`);
      await handle.focus();
      for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowRight');
      const step = Number(await page.getAttribute(slider, 'data-step'));
      return Number((held + 5 * step).toFixed(6));
    },
    shown: (page) => page.locator(`${slider} .ui-slider-handle`).getAttribute('aria-valuenow').then(Number),
  },
  {
    what: 'the second band of a slider per band, PageUp (a fifth of the range)',
    path: 'preset.agc.gate.1',
    act: async (page, held) => {
      const band = `.vq-slider[data-variable="preset.agc.gate"]`;
      await page.locator(`${band} .ui-slider-handle`).nth(1).focus();
      await page.keyboard.press(held < -60 ? 'PageUp' : 'PageDown');
      const [min, max] = await Promise.all(['data-min', 'data-max'].map((a) => page.getAttribute(band, a).then(Number)));
      return held + (held < -60 ? 1 : -1) * (max - min) / 5;
    },
    shown: (page) => page.locator('.vq-slider[data-variable="preset.agc.gate"] .ui-slider-handle').nth(1)
      .getAttribute('aria-valuenow').then(Number),
  },
  {
    what: 'a slider on a logarithmic scale, End or Home',
    path: 'preset.agc.freq',
    act: async (page, held) => {
      const freq = '.vq-slider[data-variable="preset.agc.freq"]';
      const max = Number(await page.getAttribute(freq, 'data-max'));
      await page.locator(`${freq} .ui-slider-handle`).focus();
      await page.keyboard.press(held === max ? 'Home' : 'End');
      return held === max ? Number(await page.getAttribute(freq, 'data-min')) : max;
    },
    shown: (page) => page.locator('.vq-slider[data-variable="preset.agc.freq"] .ui-slider-handle')
      .getAttribute('aria-valuenow').then(Number),
  },
  {
    what: 'a switch click',
    path: 'preset.setup.hp_on',
    act: async (page, held) => { await page.click(onoff); return !held; },
    shown: (page) => page.getAttribute(onoff, 'aria-checked').then((checked) => checked === 'true'),
  },
  {
    what: 'a combo choice',
    path: 'preset.optidrive.release',
    act: async (page, held) => {
      const button = page.locator(`${combo} [role="combobox"]`);
      await button.click();
      const menu = page.locator(`#${await button.getAttribute('aria-owns')}`);
      const item = menu.locator('.ui-menu-item-wrapper').filter({ hasNotText: held }).first();
      const choice = await item.textContent();
      await item.click();
      return choice;
    },
    shown: (page) => page.locator(`${combo} select`).inputValue(),
  },
  {
    what: 'the preset bar\'s switch',
    path: 'settings.general.operate',
    act: async (page, held) => { await page.click(presetBar); return !held; },
    shown: (page) => page.getAttribute(presetBar, 'aria-checked').then((checked) => checked === 'true'),
  },
  {
    what: 'a bypass button',
    path: 'preset.agc.on',
    act: async (page, held) => { await page.click(bypass); return !held; },
    shown: (page) => page.getAttribute(bypass, 'aria-checked').then((checked) => checked === 'true'),
  },
  {
    what: 'the processor name',
    path: 'processorname',
    act: async (page) => {
      const text = `FM ${Date.now() % 100000}`;
      await page.fill(name, text);
      await page.press(name, 'Enter');
      return text;
    },
    shown: (page) => page.inputValue(name),
  },
];

for (const link of ['in-process', 'airweb']) {
  describe(`settings, ${link}`, () => {
    test('a slider under an enable condition is usable only while it holds', async () => {
      const { context, page, errors } = await loggedInPage(fixture.servers.links[link]);
      const handle = page.locator('.vq-slider[data-variable="preset.limiter.driveless"] .ui-slider-handle');
      const disabledWhen = async (on) => {
        await jsonCommand(fixture.servers.host.jsonPort, { set: { preset: { limiter: { driveless_on: on } } } });
        await page.waitForFunction((expected) => document.querySelector(
          '.vq-slider[data-variable="preset.limiter.driveless"] .ui-slider-handle').getAttribute('aria-disabled') === expected,
        String(!on), { timeout: 1000 });
      };
      await handle.waitFor({ state: 'attached' });
      const held = await processorValue('preset.limiter.driveless_on');
      for (const on of [!held, held]) await disabledWhen(on);
      // A key on the disabled handle sends nothing.
      const frames = recordSocket(page);
      if (held) await disabledWhen(false);
      await handle.focus();
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(300);
      assert.deepEqual(sentCommands(frames).filter((c) => 'set' in c), []);
      await disabledWhen(held);
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    });

    for (const change of changes) {
      test(change.what, async () => {
        const origin = fixture.servers.links[link];
        const first = await loggedInPage(origin);
        const second = await loggedInPage(origin);
        const frames = recordSocket(first.page);
        await first.page.reload();
        await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
        const held = await processorValue(change.path);
        // The page shows the held value before it is changed.
        await first.page.waitForFunction(() => document.querySelector('.vq-widget') !== null);
        assert.ok(same(await until(() => change.shown(first.page), held, 2000), held));

        const expected = await change.act(first.page, held);
        assert.ok(!same(expected, held), `${change.path} stays ${held}`);
        assert.ok(same(await until(() => processorValue(change.path), expected, 1000), expected),
          `${change.path} on the JSON port`);
        assert.ok(same(await until(() => change.shown(second.page), expected, 1000), expected), 'second page');

        // Every set of the path is nested along it and followed by its get.
        // An array element is set through its indexed member: a.b.1 as a.b[1].
        const setPath = change.path.replace(/\.(\d+)(?=\.|$)/g, '[$1]');
        const sent = sentCommands(frames);
        const sets = sent.map((c, i) => [c, i]).filter(([c]) => c.set && atPath(c.set, setPath) !== undefined);
        assert.ok(sets.length > 0, JSON.stringify(sent));
        assert.ok(same(atPath(sets.at(-1)[0].set, setPath), expected), JSON.stringify(sets.at(-1)[0]));
        for (const [, index] of sets) {
          const next = sent[index + 1];
          assert.ok(next && Object.keys(next).join() === 'get' && atPath(next.get, setPath) === null,
            `after ${JSON.stringify(sent[index])}: ${JSON.stringify(next)}`);
        }

        if (link === 'in-process') {
          const stored = () => {
            try {
              const state = join(fixture.servers.host.directory, 'st', 'state.json');
              return atPath(JSON.parse(readFileSync(state, 'utf8')), change.path);
            } catch { return undefined; }
          };
          assert.ok(same(await until(stored, expected, 7000), expected), 'state.json');
        }
        for (const { context, errors } of [first, second]) {
          assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
          await context.close();
        }
      });
    }
  });
}
