// Tables in chromium through airweb, whose description gets the fixture's
// tables from the line proxy: a table of the four EQ bands (titles, copying
// a row, a row preset saved and loaded, a row's setup dialog), a view-only
// table, and dynamic tables in both modes, where adding, deleting, dragging
// and copying a row each send the whole array in one "set".
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { axeFindingsWithin } from './support/axe_within.mjs';
import { until, useFixtureSite } from './support/fixture_site.mjs';
import { atPath, recordSocket, sentCommands } from './support/socket.mjs';

const site = useFixtureSite(['tables']);

const port = site.command;
const read = async (path) => atPath((await port({ get: null })).get, path);

const bands = {
  eq_on: [true, true, false, true], eq_freq: [100, 200, 300, 400], eq_Q: [1, 2, 3, 4], eq_gain: [1, 2, 3, 4],
};
const channel = (parameq, index) => Object.fromEntries(Object.keys(bands).map((key) => [key, parameq[key][index]]));

// A logged-in page whose socket is recorded from its start, once the table
// rows are bound to the processor's values.
async function tablePage() {
  const checked = await loggedInPage(site.browser, site.web.http);
  const frames = recordSocket(checked.page);
  await checked.page.reload();
  await checked.page.waitForFunction(() => {
    const cell = document.querySelector('tr[data-preset="preset.parameq.0"] .vq-slider');
    return cell && cell.getAttribute('data-variable') === 'preset.parameq.eq_freq.0' && window.vqclient;
  });
  return { ...checked, frames };
}

async function chooseInMenu(page, row, entry) {
  await page.click(`button[aria-label="Menu of ${row}"]`);
  await page.click(`[role="menu"]:visible [role="menuitem"]:text-is("${entry}")`);
}

const editable = 'table.ws-table[data-allowcopy="true"]';

describe('a table of channels', () => {
  test('four channels give four rows titled from %NUM%; copying row 1 onto row 3 shows on the JSON port', async () => {
    await port({ set: { preset: { parameq: bands } } });
    const { context, page, frames, errors } = await tablePage();
    const titles = await page.$$eval(`${editable} tbody > tr > th`, (cells) => cells.map((c) => c.firstChild.textContent.trim()));
    assert.deepEqual(titles, ['Band 1', 'Band 2', 'Band 3', 'Band 4']);
    // A menu opened and left by a click elsewhere closes.
    await page.click('button[aria-label="Menu of Band 2"]');
    await page.locator('[role="menu"]:visible').waitFor();
    await page.click(`${editable} thead`);
    await page.locator('[role="menu"]:visible').waitFor({ state: 'hidden' });
    const before = sentCommands(frames).length;
    await chooseInMenu(page, 'Band 1', 'Copy to Band 3');
    const parameq = await until(() => read('preset.parameq'), (p) => JSON.stringify(channel(p, 2)) === JSON.stringify(channel(p, 0)));
    assert.deepEqual(channel(parameq, 2), channel(parameq, 0));
    assert.deepEqual(channel(parameq, 1), channel({ ...bands }, 1), 'the other rows keep their values');
    const sets = sentCommands(frames).slice(before).filter((c) => c.set);
    assert.deepEqual(sets.map((c) => Object.keys(c.set.preset.parameq)).flat().sort(),
      ['eq_Q[2]', 'eq_freq[2]', 'eq_gain[2]', 'eq_on[2]']);
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });

  test('row 2 saved as a row preset file and loaded onto row 4', async () => {
    await port({ set: { preset: { parameq: bands } } });
    const { context, page } = await tablePage();
    await page.waitForFunction(() => document.querySelector('tr[data-preset="preset.parameq.1"] .vq-switch[aria-checked="true"]'));
    const [download] = await Promise.all([page.waitForEvent('download'), chooseInMenu(page, 'Band 2', 'Save row preset')]);
    assert.equal(download.suggestedFilename(), 'EQ band 2.eqband');
    const file = await download.path();
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { eq_on: true, eq_freq: 200, eq_Q: 2, eq_gain: 2 });
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), chooseInMenu(page, 'Band 4', 'Load row preset')]);
    assert.equal(await chooser.element().getAttribute('accept'), '.eqband');
    await chooser.setFiles(file);
    const parameq = await until(() => read('preset.parameq'), (p) => p.eq_freq[3] === 200 && p.eq_gain[3] === 2);
    assert.deepEqual(channel(parameq, 3), channel(bands, 1));
    assert.deepEqual(channel(parameq, 2), channel(bands, 2));
    await context.close();
  });

  test('a row\'s setup cell opens that row\'s dialog', async () => {
    const { context, page } = await tablePage();
    await page.click(`${editable} td.setupdlg[aria-label="Setup Band 2"]`);
    const dialog = page.locator('.ui-dialog:visible');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ui-dialog-title').textContent(), 'EQ band 2');
    assert.equal(await dialog.locator('.vq-slider').getAttribute('data-variable'), 'preset.parameq.eq_gain.1');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await context.close();
  });

  test('the view-only table edits nothing, where the same actions on the editable one send', async () => {
    await port({ set: { preset: { parameq: bands } } });
    const { context, page, frames } = await tablePage();
    const viewOnly = 'table.ws-table[data-viewonly="true"]';
    assert.equal(await page.locator(`${viewOnly} button[aria-haspopup="menu"]`).count(), 0);
    const act = async (table) => {
      const start = sentCommands(frames).length;
      await page.click(`${table} tbody tr:nth-child(1) .vq-switch`);
      const handle = page.locator(`${table} tbody tr:nth-child(2) .ui-slider-handle`).last();
      await handle.focus();
      await page.keyboard.press('ArrowRight');
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      await page.waitForTimeout(400);
      return sentCommands(frames).slice(start).filter((c) => c.set);
    };
    assert.deepEqual(await act(viewOnly), []);
    assert.deepEqual(await read('preset.parameq.eq_on'), bands.eq_on);
    assert.deepEqual(await read('preset.parameq.eq_gain'), bands.eq_gain);
    assert.ok((await act(editable)).length >= 2, 'the editable table sends');
    await context.close();
  });

  test('axe finds nothing critical or serious on the tables', async () => {
    const { context, page } = await tablePage();
    assert.deepEqual(await axeFindingsWithin(page, '#process_process_tables'), []);
    await context.close();
  });
});

// Moves a row by its drag handle above the first row.
async function dragToTop(page, table, index) {
  const handle = page.locator(`${table} tbody tr:nth-child(${index + 1}) .vq-table-drag`);
  await page.locator(table).scrollIntoViewIfNeeded();
  const top = await page.locator(`${table} tbody tr:nth-child(1)`).boundingBox();
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 10, { steps: 4 });
  await page.mouse.move(box.x + box.width / 2, top.y - 5, { steps: 8 });
  await page.mouse.up();
}

const afTable = 'table[data-variable="settings.rds.af"][data-title="AF %NUM%"]';
const gainTable = 'table[data-variable="preset.parameq.eq_gain"]';
const af = [{ value: '98.5 MHz', kind: 'main' }, { value: '#3', kind: 'same' }, { value: '101.1 MHz', kind: 'main' }];

describe('dynamic tables', () => {
  // Each step: the action, the whole array it sends, what the JSON port then
  // holds (null: the processor keeps the length of this array).
  const cases = [
    {
      mode: 'struct', table: afTable, path: 'settings.rds.af', start: af,
      steps: [
        ['add', (page) => page.click(`${afTable} ~ button.vq-table-add`),
          [...af, { value: '', kind: 'main' }], [...af, { value: '', kind: 'main' }]],
        ['delete row 2', (page) => page.click(`${afTable} button[aria-label="Delete AF 2"]`), [af[0], af[2]], [af[0], af[2]]],
        ['drag the last row to the top', (page) => dragToTop(page, afTable, 2), [af[2], af[0], af[1]], [af[2], af[0], af[1]]],
        ['copy row 1 onto row 3', (page) => page.selectOption(`${afTable} select[aria-label="Copy AF 1 to"]`, '2'),
          [af[0], af[1], af[0]], [af[0], af[1], af[0]]],
      ],
    },
    {
      mode: 'channel', table: gainTable, path: 'preset.parameq.eq_gain', start: [1, 2, 3, 4],
      steps: [
        ['drag the last row to the top', (page) => dragToTop(page, gainTable, 3), [4, 1, 2, 3], [4, 1, 2, 3]],
        ['add', (page) => page.click(`${gainTable} ~ button.vq-table-add`), [1, 2, 3, 4, 0], null],
        ['delete row 1', (page) => page.click(`${gainTable} button[aria-label="Delete Gain 1"]`), [2, 3, 4], null],
      ],
    },
  ];
  for (const { mode, table, path, start, steps } of cases) {
    test(`${mode} mode: add, delete and drag each send the whole array in one set`, async () => {
      const { context, page, frames } = await tablePage();
      for (const [name, action, sent, held] of steps) {
        await port({ set: nest(path, start) });
        // The rows show the start again (their first cells, in order).
        const firsts = start.map((element) => String(mode === 'struct' ? element.value : element));
        await page.waitForFunction(([selector, texts]) => JSON.stringify([...document.querySelectorAll(`${selector} tbody tr`)]
          .map((tr) => tr.querySelector('.vq-table-cell').value)) === JSON.stringify(texts), [table, firsts]);
        const before = sentCommands(frames).length;
        await action(page);
        await page.waitForTimeout(500);
        const sets = sentCommands(frames).slice(before).filter((c) => c.set);
        assert.equal(sets.length, 1, `${name}: ${JSON.stringify(sets)}`);
        assert.deepEqual(atPath(sets[0].set, path), sent, name);
        if (held) assert.deepEqual(await until(() => read(path), (v) => JSON.stringify(v) === JSON.stringify(held)), held, name);
      }
      await context.close();
    });
  }
});

test('a list\'s kind column shows the processor\'s value by its title, among its own choices only', async () => {
  await port({ set: nest('settings.rds.af', af) });
  const { context, page } = await tablePage();
  const kinds = () => page.$$eval(`${afTable} tbody tr select.vq-table-cell`, (selects) => selects
    .map((select) => [select.options[select.selectedIndex]?.text, select.options.length]));
  await page.waitForFunction((selector) => document.querySelectorAll(`${selector} tbody tr select.vq-table-cell`).length === 3, afTable);
  assert.deepEqual(await kinds(), [['Tuning Frequency', 3], ['\u2937 Same Program', 3], ['Tuning Frequency', 3]]);
  await context.close();
});

test('a cell whose value the processor refuses shows the held value again once it is left', async () => {
  await port({ set: nest('settings.rds.af', af) });
  const { context, page } = await tablePage();
  const cell = page.locator(`${afTable} tbody tr:first-child input.vq-table-cell`);
  await page.waitForFunction((selector) => document.querySelector(selector)?.value === '98.5 MHz',
    `${afTable} tbody tr:first-child input.vq-table-cell`);
  await cell.fill('300 MHz');
  await cell.press('Tab');
  await page.locator('#vq-message', { hasText: 'Illegal string content' }).waitFor();
  assert.deepEqual(await read('settings.rds.af'), af);
  await page.waitForFunction((selector) => document.querySelector(selector)?.value === '98.5 MHz',
    `${afTable} tbody tr:first-child input.vq-table-cell`, { timeout: 3000 });
  await context.close();
});

describe('a dynamic table\'s on/off column', () => {
  test('shows the texts of data-text-off and data-text-on, and a click sends the array with that element turned', async () => {
    await port({ set: { preset: { parameq: { eq_on: [true, false, false, true] } } } });
    const { context, page, frames } = await tablePage();
    const table = 'table[data-variable="preset.parameq.eq_on"]';
    await page.waitForFunction((selector) => [...document.querySelectorAll(`${selector} [role="switch"]`)]
      .map((b) => b.textContent).join() === 'On,Off,Off,On', table);
    assert.deepEqual(await page.$$eval(`${table} [role="switch"]`, (all) => all.map((b) => b.getAttribute('aria-checked'))),
      ['true', 'false', 'false', 'true']);
    const before = sentCommands(frames).length;
    await page.click(`${table} tbody tr:nth-child(2) [role="switch"]`);
    assert.deepEqual(await until(() => read('preset.parameq.eq_on'), (v) => v[1] === true), [true, true, false, true]);
    assert.deepEqual(sentCommands(frames).slice(before).filter((c) => c.set),
      [{ set: { preset: { parameq: { eq_on: [true, true, false, true] } } } }]);
    await context.close();
  });
});

// {"a":{"b":value}} for the path "a.b".
function nest(path, value) {
  return path.split('.').reduceRight((inner, key) => ({ [key]: inner }), value);
}
