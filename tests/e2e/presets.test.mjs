// The preset bar and the preset dialog in chromium, in-process and through
// airweb: save as, new from a factory preset, load, export and import,
// rename, delete, a preset name that looks like markup shown as text, and
// the bar's changed mark and save button.
// The processor is read back through its JSON port.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { until } from './support/until.mjs';

const fixture = useBothLinks();

const { command, get } = fixture;
const libraryNames = async () => (await get('presetlist')).map((p) => p.name);


const MARKUP_NAME = '<img src=x onerror=window.x=1>';

for (const link of ['in-process', 'airweb']) {
  describe(`presets, ${link}`, () => {
    test('save as, new from factory, load, export, import, rename and delete', async () => {
      const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
      const dialog = page.locator('#vq-preset-dialog');
      const library = dialog.locator('#vq-preset-library');
      const act = (name) => dialog.locator(`[data-preset-action="${name}"]`).click();
      const listed = (name) => until(`${name} listed in the dialog`, async () =>
        (await library.locator('option').evaluateAll((o) => o.map((x) => x.value))).includes(name));

      // The store starts with a copy named Rock of every factory preset.
      await command({ delete: 'Rock' });
      await page.locator('.vq-preset-open').click();
      await dialog.waitFor({ state: 'visible' });
      assert.equal(await dialog.locator('[data-preset-action="exportfactory"]').count(), 0);
      assert.equal(await dialog.getByRole('button', { name: /factory/i }).count(), 0);

      // Save as: the values on air now are Jazz's.
      const jazzGate = await get('preset.setup.gate');
      await dialog.locator('#vq-preset-name').fill('Jazz');
      await act('saveas');
      await until('Jazz in the library', async () => (await libraryNames()).includes('Jazz'));
      await listed('Jazz');

      // New from a factory preset puts it on air.
      await until('factory list', async () => (await dialog.locator('#vq-preset-factory option').count()) > 0);
      await dialog.locator('#vq-preset-factory').selectOption('Kalmeric - Rock');
      await dialog.locator('#vq-preset-factory-name').fill('Rock');
      await act('new');
      await until('Rock on air', async () => (await get('presetinfo.name')) === 'Rock');
      await until('the bar names Rock', async () => (await page.locator('.vq-preset-name').textContent()) === 'Rock');

      // After a change, loading Jazz brings its values back.
      const changed = jazzGate - 7;
      await command({ set: { preset: { setup: { gate: changed } } } });
      assert.equal(await get('preset.setup.gate'), changed);
      await library.selectOption('Jazz');
      await act('load');
      await until('Jazz on air', async () => (await get('presetinfo.name')) === 'Jazz');
      assert.equal(await get('preset.setup.gate'), jazzGate);

      // Export downloads Jazz's file; importing it adds a copy.
      await library.selectOption('Jazz');
      const [download] = await Promise.all([page.waitForEvent('download'), act('export')]);
      assert.equal(download.suggestedFilename(), 'Jazz.quorvel');
      const file = await download.path();
      assert.equal(JSON.parse(readFileSync(file, 'utf8')).presetinfo.name, 'Jazz');
      await dialog.locator('.vq-preset-import-file').setInputFiles(file);
      await until('Jazz(1) imported', async () => (await libraryNames()).includes('Jazz(1)'));

      // Rename, then delete.
      await listed('Jazz(1)');
      await library.selectOption('Jazz(1)');
      await dialog.locator('#vq-preset-name').fill('Jazz copy');
      await act('rename');
      await until('renamed', async () => {
        const names = await libraryNames();
        return names.includes('Jazz copy') && !names.includes('Jazz(1)');
      });
      await listed('Jazz copy');
      await library.selectOption('Jazz copy');
      await act('delete');
      await until('deleted', async () => !(await libraryNames()).includes('Jazz copy'));
      await until('gone from the dialog', async () => !(await library.locator('option').evaluateAll((o) => o.map((x) => x.value))).includes('Jazz copy'));

      // A name that looks like markup is shown as text.
      await dialog.locator('#vq-preset-name').fill(MARKUP_NAME);
      await act('saveas');
      await until('markup name saved', async () => (await libraryNames()).includes(MARKUP_NAME));
      await listed(MARKUP_NAME);
      const texts = await library.locator('option').evaluateAll((o) => o.map((x) => x.textContent));
      assert.ok(texts.some((t) => t.startsWith(MARKUP_NAME)), texts.join(' | '));
      // Saved under a new name, it is on air: the bar shows it as text too.
      await until('the bar names it', async () => (await page.locator('.vq-preset-name').textContent()) === MARKUP_NAME);
      assert.equal(await page.locator('img[src="x"]').count(), 0);
      assert.equal(await page.evaluate(() => window.x), undefined);

      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });

      // A change marks the preset on air; the bar's save button stores it.
      const mark = page.locator('.vq-preset-changed');
      assert.equal(await mark.isVisible(), false);
      await command({ set: { preset: { setup: { gate: jazzGate - 3 } } } });
      await until('changed on air', async () => (await get('status.preset_changed')) === true);
      await mark.waitFor({ state: 'visible' });
      await page.locator('.vq-preset-save').click();
      await until('saved', async () => (await get('status.preset_changed')) === false);
      await mark.waitFor({ state: 'hidden' });
      assert.deepEqual(errors, []);
      await context.close();

      // The next link starts from the same library.
      await command({ load: 'Natural' });
      await command({ delete: ['Jazz', 'Rock', MARKUP_NAME] });
    });
  });
}

test('a preset command the processor refuses shows its message in view, over the preset dialog', async () => {
  const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links['in-process']);
  const dialog = page.locator('#vq-preset-dialog');
  await page.locator('.vq-preset-open').click();
  await dialog.waitFor({ state: 'visible' });
  const [first, second] = await libraryNames();
  await dialog.locator('#vq-preset-library').selectOption(first);
  await dialog.locator('#vq-preset-name').fill(second);
  await dialog.locator('[data-preset-action="rename"]').click();
  await page.locator('#vq-message', { hasText: /^rename: / }).waitFor();
  // The element at the message's centre, within the window, is the message.
  const onTop = await page.evaluate(() => {
    const message = document.getElementById('vq-message');
    const box = message.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    return x >= 0 && x < window.innerWidth && y >= 0 && y < window.innerHeight
      && message.contains(document.elementFromPoint(x, y));
  });
  assert.equal(onTop, true);
  assert.deepEqual((await libraryNames()).slice(0, 2), [first, second]);
  await context.close();
});
