// The code editor, the IP address entry and the file controls in chromium
// through airweb, whose description gets the fixture's controls from the
// line proxy, bound to the metadata settings; and what visitors who may only
// view can do with them and with the fixture's tables.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { loggedInPage, setVisitorRights } from './support/airhost.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { until, useFixtureSite } from './support/fixture_site.mjs';
import { atPath, recordSocket, sentCommands } from './support/socket.mjs';

const site = useFixtureSite(['editors', 'tables']);
const files = mkdtempSync(join(tmpdir(), 'editors-'));
after(() => rmSync(files, { recursive: true, force: true }));

const port = site.command;
const metadata = async (name) => atPath(await port({ get: { settings: { metadata: { [name]: null } } } }), `get.settings.metadata.${name}`);
const setMetadata = (values) => port({ set: { settings: { metadata: values } } });

async function editorsPage() {
  const checked = await loggedInPage(site.browser, site.web.http);
  const frames = recordSocket(checked.page);
  await checked.page.reload();
  await checked.page.waitForFunction(() => window.vqclient && document.querySelector('.vq-ipaddress'));
  await checked.page.waitForTimeout(300);
  return { ...checked, frames };
}

const sets = (frames, from) => sentCommands(frames).slice(from).filter((c) => c.set);

describe('code editor', () => {
  test('the metadata script\'s dialog highlights Lua keywords and Apply sends the text', async () => {
    await setMetadata({ script: 'function parse(line)\n  local x = 1\n  return x\nend\n' });
    const { context, page, frames, errors } = await editorsPage();
    await page.click('button.opendialog:text-is("Parser script")');
    const dialog = page.locator('.ui-dialog:visible');
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.ui-dialog .token.keyword').length >= 4);
    const keywords = await dialog.locator('.token.keyword').allTextContents();
    for (const word of ['function', 'local', 'return', 'end']) assert.ok(keywords.includes(word), keywords.join(','));
    assert.equal(await dialog.locator('.token.number').first().textContent(), '1');
    const text = 'function parse(line)\n  return line:upper()\nend\n';
    await dialog.locator('textarea').fill(text);
    const start = sentCommands(frames).length;
    await dialog.locator('button:text-is("Apply")').click();
    assert.equal(await until(() => metadata('script'), (v) => v === text), text);
    assert.deepEqual(sets(frames, start), [{ set: { settings: { metadata: { script: text } } } }]);
    await dialog.locator('button:text-is("Cancel")').click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });

  test('the editor in the page sends its text when it is left', async () => {
    await setMetadata({ script: '-- before\n' });
    const { context, page, frames } = await editorsPage();
    const editor = page.locator('.wsserverlink-codeedit textarea');
    await page.waitForFunction(() => document.querySelector('.wsserverlink-codeedit textarea').value === '-- before\n');
    const start = sentCommands(frames).length;
    await editor.fill('-- after\n');
    await page.waitForTimeout(300);
    assert.deepEqual(sets(frames, start), [], 'nothing while typing');
    await editor.blur();
    assert.equal(await until(() => metadata('script'), (v) => v === '-- after\n'), '-- after\n');
    assert.deepEqual(sets(frames, start), [{ set: { settings: { metadata: { script: '-- after\n' } } } }]);
    await context.close();
  });

  test('a stored script chosen in the dialog goes to its variable and shows in the editor', async () => {
    await setMetadata({ script: '-- nothing yet\n' });
    const { context, page } = await editorsPage();
    await page.click('button.opendialog:text-is("Parser script")');
    const dialog = page.locator('.ui-dialog:visible');
    await dialog.locator('.vq-codeedit-list select').waitFor();
    await dialog.locator('.vq-codeedit-list select').selectOption('xml-artist-title');
    const script = await until(() => metadata('script'), (v) => v.includes('UseXmlParser'));
    assert.match(script, /UseXmlParser/);
    await page.waitForFunction(() => document.querySelector('.ui-dialog textarea').value.includes('UseXmlParser'));
    await context.close();
  });

  test('the error text at the editor\'s error variable shows under the editor while it is set', async () => {
    // The metadata sources of this build do not run scripts, so no script
    // error comes from the processor: the fixture's second dialog reads its
    // error from a text set here.
    await setMetadata({ user: '' });
    const { context, page } = await editorsPage();
    await page.click('button.opendialog:text-is("Script with a stand-in error")');
    const error = page.locator('.ui-dialog:visible .vq-codeedit-error');
    assert.equal(await error.isHidden(), true);
    await setMetadata({ user: 'line 2: unexpected symbol near end' });
    await page.waitForFunction(() => [...document.querySelectorAll('.vq-codeedit-error')]
      .some((e) => !e.hidden && e.textContent === 'line 2: unexpected symbol near end'));
    await setMetadata({ user: '' });
    await error.waitFor({ state: 'hidden' });
    await context.close();
  });
});

describe('IP address entry', () => {
  test('"192.168.1.300" is marked invalid and sends nothing; "10.0.0.1" is sent', async () => {
    await setMetadata({ path: '' });
    const { context, page, frames } = await editorsPage();
    const octets = page.locator('.vq-ipaddress input');
    const type = async (address) => {
      const parts = address.split('.');
      for (let i = 0; i < 4; i++) await octets.nth(i).fill(parts[i]);
      await octets.nth(3).press('Enter');
      await octets.nth(3).blur();
      await page.waitForTimeout(300);
    };
    let start = sentCommands(frames).length;
    await type('192.168.1.300');
    assert.deepEqual(await octets.evaluateAll((fields) => fields.map((f) => f.getAttribute('aria-invalid'))),
      ['false', 'false', 'false', 'true']);
    assert.deepEqual(sets(frames, start), []);
    assert.equal(await metadata('path'), '');
    start = sentCommands(frames).length;
    await type('10.0.0.1');
    assert.deepEqual(sets(frames, start), [{ set: { settings: { metadata: { path: '10.0.0.1' } } } }]);
    assert.equal(await until(() => metadata('path'), (v) => v === '10.0.0.1'), '10.0.0.1');
    await context.close();
  });
});

describe('file controls', () => {
  test('a download saves the variable\'s text under its file name', async () => {
    const text = '-- saved script\nfunction parse(line) return line end\n';
    await setMetadata({ script: text });
    const { context, page } = await editorsPage();
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click('button.download-file[data-filename="parser.lua"]')]);
    assert.equal(download.suggestedFilename(), 'parser.lua');
    assert.equal(readFileSync(await download.path(), 'utf8'), text);
    await context.close();
  });

  test('an upload of a 2 KB text file sets the variable; the chooser accepts only ".lua"', async () => {
    const line = '-- a comment line of the uploaded script, long enough\n';
    const text = line.repeat(Math.ceil(2048 / line.length)).slice(0, 2047) + '\n';
    const file = join(files, 'upload.lua');
    writeFileSync(file, text);
    await setMetadata({ script: '' });
    const { context, page } = await editorsPage();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
      page.click('form.upload-file:has(input[accept=".lua"]) .div-bt')]);
    assert.equal(await chooser.element().getAttribute('accept'), '.lua');
    await chooser.setFiles(file);
    assert.equal(await until(() => metadata('script'), (v) => v === text), text);
    await context.close();
  });

  test('a binary file goes up as base64 text and comes down as its bytes', async () => {
    const bytes = Buffer.from([0, 1, 2, 0xfe, 0xff, 0x80, 10, 13, 65]);
    const file = join(files, 'data.bin');
    writeFileSync(file, bytes);
    await setMetadata({ path: '' });
    const { context, page } = await editorsPage();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'),
      page.click('form.upload-file:has(input[accept=".bin"]) .div-bt')]);
    await chooser.setFiles(file);
    assert.equal(await until(() => metadata('path'), (v) => v !== ''), bytes.toString('base64'));
    await page.waitForTimeout(300);
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.click('button.download-file[data-filename="data.bin"]')]);
    assert.deepEqual(readFileSync(await download.path()), bytes);
    await context.close();
  });
});

describe('visitors who may only view', () => {
  test('get no table menus, no list buttons, locked editors, address and uploads, and send nothing', async () => {
    await setVisitorRights(site.host, [site.web.http], 'v');
    try {
      const { context, page, errors } = await newCheckedPage(site.browser);
      const frames = recordSocket(page);
      await page.goto(`${site.web.http}/`);
      await page.waitForFunction(() => window.vqclient && document.querySelector('.vq-ipaddress')
        && document.querySelector('tr[data-preset] .vq-slider-row'));
      const seen = await page.evaluate(() => ({
        menus: document.querySelectorAll('.ws-table button[aria-haspopup="menu"]').length,
        adds: document.querySelectorAll('button.vq-table-add').length,
        rowActions: document.querySelectorAll('.vq-table-actions').length,
        octets: [...document.querySelectorAll('.vq-ipaddress input')].map((f) => f.disabled),
        dialogs: [...document.querySelectorAll('button.opendialog')].map((b) => b.disabled),
        inline: document.querySelector('.wsserverlink-codeedit textarea').readOnly,
        uploads: [...document.querySelectorAll('.upload-file .div-bt')].map((b) => b.getAttribute('aria-disabled')),
      }));
      assert.deepEqual(seen, {
        menus: 0, adds: 0, rowActions: 0, octets: [true, true, true, true], dialogs: [true, true], inline: true,
        uploads: ['true', 'true'],
      });
      const chooser = page.waitForEvent('filechooser', { timeout: 800 }).then(() => 'opened', () => 'none');
      await page.click('form.upload-file:has(input[accept=".lua"]) .div-bt', { force: true });
      assert.equal(await chooser, 'none');
      await page.waitForTimeout(300);
      assert.deepEqual(sentCommands(frames).filter((c) => c.set), []);
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    } finally {
      await setVisitorRights(site.host, [site.web.http], '-');
    }
  });
});
