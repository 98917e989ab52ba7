// Visitors who may only view, in-process and through airweb: they see the
// meters polled, every write control is disabled and using one sends
// nothing; when visitors have no right at all they land on the login page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { jsonCommand, setVisitorRights } from './support/airhost.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { recordSocket } from './support/socket.mjs';

const fixture = useBothLinks();

const slider = '.vq-slider[data-variable="preset.setup.gate"]';

// Write controls and what says they are disabled.
const controls = [
  ['slider handle', `${slider} .ui-slider-handle`, (el) => el.getAttribute('aria-disabled') === 'true'],
  ['switch', '.vq-button[data-variable="preset.setup.hp_on"]', (el) => el.getAttribute('aria-disabled') === 'true'],
  ['list', '.wsserverlink-combo[data-variable="preset.optidrive.release"] [role="combobox"]',
    (el) => el.getAttribute('aria-disabled') === 'true'],
  ['bypass button', 'button.bloc-button-bypass[data-variable="preset.agc.on"]', (el) => el.disabled],
  ['preset bar switch', '.presetbar-button-onoff[data-variable="settings.general.operate"]',
    (el) => el.getAttribute('aria-disabled') === 'true'],
  ['processor name', 'input[data-variable="processorname"]', (el) => el.disabled],
];

const gate = async () => (await jsonCommand(fixture.servers.host.jsonPort,
  { get: { preset: { setup: { gate: null } } } })).get.preset.setup.gate;

for (const link of ['in-process', 'airweb']) {
  describe(`visitors, ${link}`, () => {
    test('with "v": meters polled, write controls disabled, a drag and a click send nothing', async () => {
      const origin = fixture.servers.links[link];
      await setVisitorRights(fixture.servers.host, Object.values(fixture.servers.links), 'v');
      try {
        const { context, page, errors } = await newCheckedPage(fixture.browser);
        const frames = recordSocket(page);
        await page.goto(`${origin}/`);
        assert.equal(new URL(page.url()).pathname, '/');
        await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length > 0);
        for (const [what, selector, disabled] of controls) {
          assert.equal(await page.locator(selector).evaluate(disabled), true, what);
        }
        const held = await gate();
        const box = await page.locator(`${slider} .vq-slider-track`).boundingBox();
        await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 8 });
        await page.mouse.up();
        await page.click(controls[1][1], { force: true });
        await page.waitForTimeout(500);
        const sent = frames.filter((f) => f.dir === 'out').map((f) => JSON.parse(f.text));
        assert.ok(sent.filter((c) => 'change' in c).length >= 5, 'the meters are polled');
        assert.deepEqual(sent.filter((c) => 'set' in c), []);
        assert.equal(await gate(), held);
        assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
        await context.close();
      } finally {
        await setVisitorRights(fixture.servers.host, Object.values(fixture.servers.links), '-');
      }
    });

    test('with "-": the start page sends a visitor to login.html', async () => {
      const { context, page } = await newCheckedPage(fixture.browser);
      await page.goto(`${fixture.servers.links[link]}/`);
      await page.waitForURL(/\/login\.html$/);
      await context.close();
    });
  });
}
