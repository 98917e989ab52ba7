// Text fields, radio buttons and a list of a boolean, which the built-in
// description lacks, through airweb behind the line proxy that adds them
// bound to real paths: a value typed and committed, or an item chosen,
// reaches the processor and a second page; a host name that is not one or a
// number out of range is marked invalid and not sent; Escape puts the held
// value back; a password field never shows the held value; a setup section
// applied as a whole sends its changes only on Apply.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { loggedInPage, processorValue } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { recordSocket, sentCommands } from './support/socket.mjs';

const fixtures = ['text_fields', 'apply_section'].map((name) =>
  readFileSync(new URL(`./fixtures/${name}.xml`, import.meta.url), 'utf8'));

const field = (path) => `.wsserverlink-text[data-variable="${path}"]`;

// Each field: its path, the text typed, how it is committed and the value
// the processor should then hold.
const commits = [
  { what: 'an edit field, Enter', path: 'settings.rds.ps', text: 'BRELVOX', key: 'Enter' },
  { what: 'a number field, Enter', path: 'preset.setup.changespeed', text: '3.5', key: 'Enter', value: 3.5 },
  { what: 'a text area, leaving it', path: 'settings.rds.rt', text: 'Now on air: the news', key: 'Tab' },
  { what: 'a host name field, Enter', path: 'settings.metadata.path', text: 'meta.example.org', key: 'Enter' },
];

describe('text fields and radio buttons, airweb', () => {
  const fixture = useBothLinks({}, { proxied: { fragments: fixtures } });

  async function pages() {
    const first = await loggedInPage(fixture.browser, fixture.servers.links.airweb);
    const second = await loggedInPage(fixture.browser, fixture.servers.links.airweb);
    await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    return [first, second];
  }

  async function until(read, expected, ms = 1000) {
    const deadline = Date.now() + ms;
    let value = await read();
    while (value !== expected && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      value = await read();
    }
    return value;
  }

  for (const { what, path, text, key, value = text } of commits) {
    test(`${what}: the processor and a second page get the value`, async () => {
      const [first, second] = await pages();
      const input = first.page.locator(field(path));
      assert.ok(await input.getAttribute('aria-labelledby'), 'named by its title');
      await input.fill(text);
      await input.press(key);
      assert.equal(await until(() => processorValue(fixture.servers.host, path), value), value);
      assert.equal(await until(() => second.page.inputValue(field(path)), text), text);
      for (const { context, errors } of [first, second]) {
        assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
        await context.close();
      }
    });
  }

  // Texts a field refuses.
  const refused = [
    { what: 'a host name that is not one', path: 'settings.metadata.path', texts: ['not a host', 'bad_name.org', '-lead.example'] },
    { what: 'a number outside the range or not a number', path: 'preset.setup.changespeed', texts: ['9', '0', 'fast', ''] },
  ];
  for (const { what, path, texts } of refused) test(`${what} is marked and not sent; Escape puts the held value back`, async () => {
    const [first] = await pages();
    const frames = recordSocket(first.page);
    await first.page.reload();
    await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    const held = String(await processorValue(fixture.servers.host, path));
    const input = first.page.locator(field(path));
    const showsHeld = (text) => text === held || (held !== '' && Number(text) === Number(held));
    assert.equal(await until(() => input.inputValue().then(showsHeld), true, 10000), true, held);
    const shown = await input.inputValue();
    for (const bad of texts) {
      await input.fill(bad);
      await input.press('Enter');
      assert.equal(await input.getAttribute('aria-invalid'), 'true', bad);
    }
    await input.press('Escape');
    assert.equal(await input.inputValue(), shown);
    assert.equal(await input.getAttribute('aria-invalid'), null);
    await first.page.waitForTimeout(200);
    assert.deepEqual(sentCommands(frames).filter((c) => 'set' in c), []);
    assert.equal(String(await processorValue(fixture.servers.host, path)), held);
    await first.context.close();
  });

  test('a text the processor refuses gives way to the held value once the field is left', async () => {
    const [first] = await pages();
    const path = 'settings.rds.ps';
    const held = String(await processorValue(fixture.servers.host, path));
    const input = first.page.locator(field(path));
    await input.fill('123456789');
    await input.press('Tab');
    await first.page.locator('#vq-message', { hasText: 'Illegal string content' }).waitFor();
    assert.equal(String(await processorValue(fixture.servers.host, path)), held);
    assert.equal(await until(() => input.inputValue(), held, 2000), held);
    await first.context.close();
  });

  test('a value that arrives while the field has the focus shows once it is left unchanged', async () => {
    const [first] = await pages();
    const path = 'settings.rds.ps';
    const input = first.page.locator(field(path));
    await input.focus();
    await fixture.command({ set: { settings: { rds: { ps: 'ELSEWHR' } } } });
    await first.page.waitForFunction(() => window.vqws.getPath(window.vqclient.tree, 'settings.rds.ps') === 'ELSEWHR');
    await input.press('Tab');
    assert.equal(await until(() => input.inputValue(), 'ELSEWHR', 2000), 'ELSEWHR');
    await first.context.close();
  });

  test('a value that arrives while the field is being edited is the one Escape puts back', async () => {
    const [first] = await pages();
    const path = 'settings.metadata.path';
    // The reloaded page's socket: what the server sends waits until released.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await first.page.routeWebSocket(/\/wscloud$/, (route) => {
      const server = route.connectToServer();
      server.onMessage(async (message) => { await released; route.send(message); });
    });
    await first.page.reload();
    const input = first.page.locator(field(path));
    await first.page.waitForSelector(`${field(path)}.vq-text`);
    await input.focus();
    release();
    const held = String(await processorValue(fixture.servers.host, path));
    await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await first.page.waitForTimeout(500);
    await input.fill('bad_name.org');
    await input.press('Enter');
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    await input.press('Escape');
    assert.equal(await input.inputValue(), held);
    await first.context.close();
  });

  test('a password is sent but never shown', async () => {
    const [first, second] = await pages();
    const path = 'settings.metadata.password';
    const frames = recordSocket(first.page);
    await first.page.reload();
    await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await first.page.fill(field(path), 'on-air-secret');
    await first.page.press(field(path), 'Enter');
    await first.page.waitForTimeout(300);
    const sets = sentCommands(frames).filter((c) => 'set' in c);
    assert.deepEqual(sets, [{ set: { settings: { metadata: { password: 'on-air-secret' } } } }]);
    // The processor answers gets with a stand-in, which no page shows.
    assert.notEqual(await processorValue(fixture.servers.host, path), 'on-air-secret');
    await first.page.reload();
    await first.page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    for (const { page } of [first, second]) assert.equal(await page.inputValue(field(path)), '');
    for (const { context } of [first, second]) await context.close();
  });

  // Choices: radio buttons over an enumeration and over a boolean, and a
  // list over a boolean, whose items are its "off" and "on" texts.
  const choices = [
    { what: 'radio buttons of an enumeration', path: 'preset.optidrive.release', radio: true },
    { what: 'radio buttons of a boolean', path: 'preset.setup.smoothband_on', radio: true },
    { what: 'a list of a boolean', path: 'preset.setup.smoothagc_on', radio: false },
  ];
  for (const { what, path, radio } of choices) test(`${what}: a choice reaches the processor and a second page`, async () => {
    const [first, second] = await pages();
    const held = await processorValue(fixture.servers.host, path);
    const root = `${radio ? '.wsserverlink-radiobutton' : '.wsserverlink-combo'}[data-variable="${path}"]`;
    const chosen = (page) => page.locator(`${root} ${radio ? 'input:checked' : 'select'}`).evaluate((el) => el.value);
    await first.page.locator(root).waitFor();
    const before = await chosen(first.page);
    let item;
    if (radio) {
      assert.equal(await first.page.getAttribute(root, 'role'), 'radiogroup');
      const input = first.page.locator(`${root} input[type="radio"]:not(:checked)`).first();
      item = await input.getAttribute('value');
      await input.check();
    } else {
      const button = first.page.locator(`${root} [role="combobox"]`);
      await button.click();
      const entry = first.page.locator(`#${await button.getAttribute('aria-owns')} .ui-menu-item-wrapper`)
        .filter({ hasNotText: before }).first();
      item = await entry.textContent();
      await entry.click();
    }
    const expected = typeof held === 'boolean' ? !held : item;
    assert.equal(await until(() => processorValue(fixture.servers.host, path), expected), expected);
    assert.equal(await until(() => chosen(second.page), item), item);
    for (const { context, errors } of [first, second]) {
      assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
      await context.close();
    }
  });

  test('a setup section applied as a whole sends its changes only on Apply', async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.links.airweb);
    const frames = recordSocket(page);
    await page.reload();
    await page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);
    await page.click('#open-setup');
    await page.click('#vq-setup-tabs [aria-controls="vq-setup-processing"]');
    await page.locator('.vq-setup-pages a', { hasText: 'Fixture apply' }).click();
    const section = page.locator('.setupdlg-validate', { has: page.locator('[data-variable="settings.rds.ps"]') });
    const name = section.locator('.wsserverlink-text[data-variable="settings.rds.ps"]');
    const mono = section.locator('.vq-button[data-variable="settings.monodetect.forcemono"]');
    if (!(await name.isVisible())) await page.locator('h3', { hasText: 'Applied together' }).click();
    await name.waitFor({ state: 'visible' });
    const held = { ps: await processorValue(fixture.servers.host, 'settings.rds.ps'),
      mono: await processorValue(fixture.servers.host, 'settings.monodetect.forcemono') };
    const text = held.ps === 'APPLIED' ? 'AGAIN' : 'APPLIED';
    await name.fill(text);
    await name.press('Enter');
    await mono.click();
    await page.waitForTimeout(400);
    assert.deepEqual(sentCommands(frames).filter((c) => 'set' in c), []);
    assert.equal(await processorValue(fixture.servers.host, 'settings.rds.ps'), held.ps);
    // The section keeps showing what was changed, not the processor's value.
    assert.equal(await name.inputValue(), text);
    assert.equal(await mono.getAttribute('aria-checked'), String(!held.mono));
    await section.locator('.setupdlg-validate-bt').click();
    assert.equal(await until(() => processorValue(fixture.servers.host, 'settings.rds.ps'), text), text);
    const forcedMono = () => processorValue(fixture.servers.host, 'settings.monodetect.forcemono');
    assert.equal(await until(forcedMono, !held.mono), !held.mono);
    assert.equal(sentCommands(frames).filter((c) => 'set' in c).length, 2);
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });
});
