// The undo history dialog in chromium, in-process and through airweb: three
// changes, undo two steps from the dialog, redo one; the processor is read
// back through its JSON port.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { until } from './support/until.mjs';

const fixture = useBothLinks();

const setup = () => fixture.get('preset.setup');

// A, B and C: three preset variables, each changed once.
const changes = [['gate', (v) => v + 3], ['hp_freq', (v) => v + 2], ['changespeed', (v) => v + 1]];

for (const link of ['in-process', 'airweb']) {
  describe(`undo history, ${link}`, () => {
    test('undo 2 brings C and B back, A keeps its new value; redo 1 brings B again', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      await page.waitForFunction(() => window.vqclient && window.vqclient.tree.undoredo);
      const before = await setup();
      const after = Object.fromEntries(changes.map(([name, change]) => [name, change(before[name])]));
      for (const [name] of changes) {
        await page.evaluate(([path, value]) => window.vqclient.setValue(path, value), [`preset.setup.${name}`, after[name]]);
        await until(`${name} set`, async () => (await setup())[name] === after[name]);
      }

      await page.locator('.vq-undoredo-open').click();
      const dialog = page.locator('#vq-undoredo-dialog');
      await dialog.waitFor({ state: 'visible' });
      const undoSteps = dialog.locator('[data-undoredo-stack="undo"] .vq-undoredo-step');
      // Nearest first: C, B, A (earlier steps may follow), each with its time.
      const nearest = async () => (await undoSteps.allTextContents()).slice(0, 3);
      await until('the three steps listed', async () => {
        const texts = await nearest();
        return texts.length === 3 && texts.every((t, i) => t.includes(`.${changes[2 - i][0]} =`));
      });
      for (let i = 0; i < 3; i++) assert.notEqual((await undoSteps.nth(i).locator('time').textContent()).trim(), '');
      await undoSteps.nth(1).click();
      await until('undo 2', async () => {
        const now = await setup();
        return now.changespeed === before.changespeed && now.hp_freq === before.hp_freq;
      });
      assert.equal((await setup()).gate, after.gate);

      const redoSteps = dialog.locator('[data-undoredo-stack="redo"] .vq-undoredo-step');
      await until('two redo steps', async () => (await redoSteps.count()) === 2);
      assert.match(await redoSteps.first().textContent(), /hp_freq/);
      await redoSteps.first().click();
      await until('redo 1', async () => (await setup()).hp_freq === after.hp_freq);
      const now = await setup();
      assert.deepEqual([now.gate, now.changespeed], [after.gate, before.changespeed]);

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(errors, []);
      await context.close();
    });
  });
}
