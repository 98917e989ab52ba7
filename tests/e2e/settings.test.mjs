// Changing the processor from the main page, in-process and through airweb:
// a slider by keyboard, a switch, a list, a bypass button and the processor
// name. Each change goes out as a nested "set" followed by a "get" of the same
// path, reaches the processor (read back on the JSON port) and a second open
// page within a second, and, in-process, the stored state soon after.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { jsonCommand, loggedInPage as loggedIn, startBothLinks } from './support/airhost.mjs';
import { launchBrowser } from './support/browser.mjs';
import { atPath, recordSocket, sentCommands } from './support/socket.mjs';

let servers;
let browser;

before(async () => {
  servers = await startBothLinks();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (servers) await servers.stop();
});

const loggedInPage = (origin) => loggedIn(browser, origin);

// The processor's value at a path, read on its JSON port.
async function processorValue(path) {
  const get = path.split('.').reduceRight((inner, key) => ({ [key]: inner }), null);
  return atPath((await jsonCommand(servers.host.jsonPort, { get })).get, path);
}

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
    for (const change of changes) {
      test(change.what, async () => {
        const origin = servers.links[link];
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
        const sent = sentCommands(frames);
        const sets = sent.map((c, i) => [c, i]).filter(([c]) => c.set && atPath(c.set, change.path) !== undefined);
        assert.ok(sets.length > 0, JSON.stringify(sent));
        assert.ok(same(atPath(sets.at(-1)[0].set, change.path), expected), JSON.stringify(sets.at(-1)[0]));
        for (const [, index] of sets) {
          const next = sent[index + 1];
          assert.ok(next && Object.keys(next).join() === 'get' && atPath(next.get, change.path) === null,
            `after ${JSON.stringify(sent[index])}: ${JSON.stringify(next)}`);
        }

        if (link === 'in-process') {
          const stored = () => {
            try {
              return atPath(JSON.parse(readFileSync(join(servers.host.directory, 'st', 'state.json'), 'utf8')), change.path);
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
