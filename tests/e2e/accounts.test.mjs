// The account page and the rights it gives, in chromium, in-process and
// through airweb: the setup user adds users and sets the visitors' rights
// with password codes only; each user then sees and may send what its
// rights allow; a removed user is logged out.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { newCheckedPage } from './support/browser.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { until } from './support/until.mjs';

let realm;

const md5 = (text) => createHash('md5').update(text, 'utf8').digest('hex');

const fixture = useBothLinks({}, {
  setUp: async (servers) => {
    realm = (await fixture.command({ _auth: { get: { realm: null } } }))._auth.get.realm;
    // An administrator first: the first user the page adds would get the
    // administrator right otherwise.
    await fixture.command({ _auth: { add: { user: 'chief', secret: md5(`chief:${realm}:chief-pw`), access: 'A' } } });
    for (const origin of Object.values(servers.links)) await fetch(`${origin}/logincancel`, { redirect: 'manual' });
  },
});
const { command } = fixture;

// The users, by their rights: the boxes ticked, and what their pages show.
// `forbidden` is a command the rights refuse; `preset` whether received
// trees keep the preset values.
const users = [
  { rights: 'x', boxes: ['loadpreset'], write: false, save: false, exportable: false, preset: false,
    forbidden: { set: { processorname: 'x' } } },
  { rights: 'xv', boxes: ['loadpreset', 'viewpreset'], write: false, save: false, exportable: true, preset: true,
    forbidden: { undo: 1 } },
  { rights: 'xvw', boxes: ['loadpreset', 'viewpreset', 'writepreset'], write: true, save: false, exportable: true,
    preset: true, forbidden: { save: 'Nope' } },
  { rights: 'xvws', boxes: ['loadpreset', 'viewpreset', 'writepreset', 'savepreset'], write: true, save: true,
    exportable: true, preset: true, forbidden: { _auth: { list: null } } },
];

// Console lines of refused fetches that the page shows in its message box.
const refusedFetch = /Failed to load resource: the server responded with a status of (401|406)/;

for (const [index, link] of ['in-process', 'airweb'].entries()) {
  describe(`accounts and rights, ${link}`, () => {
    const nameOf = (user) => `${user.rights}-${index}`;
    const passwordOf = (user) => `pw-${user.rights}`;

    test('the setup user manages users and visitors; each user gets its rights; a removed user is logged out', async () => {
      const origin = fixture.servers.links[link];
      const admin = await loggedInPage(fixture.browser, origin);
      const page = admin.page;
      const posts = [];
      page.on('request', (request) => {
        if (request.method() === 'POST' && new URL(request.url()).pathname === '/auth.html') posts.push(request.postData());
      });
      // The setup dialog's Accounts tab leads to the account page.
      await page.click('#open-setup');
      await page.getByRole('tab', { name: 'Accounts' }).click();
      await Promise.all([page.waitForURL(/\/auth\.html$/), page.getByRole('link', { name: 'Open the account page' }).click()]);
      const message = page.locator('#auth-message');
      const submitted = async (form, fill) => {
        await fill(page.locator(form));
        await Promise.all([page.waitForEvent('load'), page.locator(`${form} button[type=submit]`).click()]);
      };

      for (const user of users) {
        await submitted('#auth-add-user', async (form) => {
          await form.locator('input[name=user]').fill(nameOf(user));
          await form.locator('[data-code=pwd_new]').fill(passwordOf(user));
          await form.locator('[data-code=confirm]').fill(passwordOf(user));
          for (const box of user.boxes) await form.locator(`input[name=${box}]`).check();
        });
      }
      const list = (await command({ _auth: { list: null } }))._auth.list;
      for (const user of users) {
        assert.ok(list.includes(nameOf(user)), list.join(' '));
        const record = (await command({ _auth: { get: { user: nameOf(user) } } }))._auth.get;
        assert.equal(record.secret, md5(`${nameOf(user)}:${realm}:${passwordOf(user)}`));
      }

      // Visitors: first given view rights, then kept out.
      await submitted('#auth-visitor-rights', async (form) => { await form.locator('input[name=viewpreset]').check(); });
      assert.equal((await command({ _auth: { get: { unlogged_access: null } } }))._auth.get.unlogged_access.includes('v'), true);
      await submitted('#auth-visitors-disable', async () => {});
      // Kept out: inactive, whatever flags the rights keep beside it.
      assert.match((await command({ _auth: { get: { unlogged_access: null } } }))._auth.get.unlogged_access, /-$/);
      const visitor = await newCheckedPage(fixture.browser);
      await visitor.page.goto(`${origin}/`);
      await visitor.page.waitForURL(/login\.html/);
      await visitor.context.close();

      // Refusals: a second user of one name, a wrong old password (with a
      // character outside ASCII, so its legacy code goes too).
      await page.locator('#auth-add-user input[name=user]').fill(nameOf(users[0]));
      await page.locator('#auth-add-user [data-code=pwd_new]').fill('other');
      await page.locator('#auth-add-user [data-code=confirm]').fill('other');
      await page.locator('#auth-add-user button[type=submit]').click();
      await until('duplicate refused', async () => (await message.textContent()) === 'This user already exists, can not be added');
      await page.locator('#auth-own-password [data-code=pwd_old]').fill('wrongé');
      await page.locator('#auth-own-password [data-code=pwd_new]').fill('new-pw');
      await page.locator('#auth-own-password [data-code=confirm]').fill('new-pw');
      await page.locator('#auth-own-password button[type=submit]').click();
      await until('old password refused', async () => (await message.textContent()) === 'Old password does not match');

      const typed = [...users.map(passwordOf), 'other', 'wrongé', 'new-pw'];
      assert.ok(posts.length >= users.length + 4, `${posts.length} posts`);
      for (const body of posts) {
        const fields = new URLSearchParams(body);
        for (const name of ['pwd_new', 'pwd_old', 'pwd_old_legacy']) {
          if (fields.has(name)) assert.match(fields.get(name), /^[0-9a-f]{32}$/, body);
        }
        for (const text of typed) assert.ok(!body.includes(encodeURIComponent(text)) && !body.includes(text), body);
      }
      const wrongOld = new URLSearchParams(posts[posts.length - 1]);
      assert.equal(wrongOld.get('action'), 'change_pwd');
      assert.match(wrongOld.get('pwd_old_legacy') || '', /^[0-9a-f]{32}$/);

      // Each user in its own context.
      const refusal = await command({ FORBIDDEN: 'Send' });
      const sessions = [];
      for (const user of users) {
        const session = await loggedInPage(fixture.browser, origin, nameOf(user), passwordOf(user));
        const frames = [];
        session.page.on('websocket', (socket) => socket.on('framereceived', (f) => frames.push(String(f.payload))));
        sessions.push(session);
        const p = session.page;
        await p.waitForFunction(() => window.vqclient && window.vqclient.tree.presetlist);
        const name = nameOf(user);
        assert.equal(await p.locator('.vq-preset-open').isDisabled(), false, name);
        assert.equal(await p.locator('.vq-preset-save').isDisabled(), !user.save, name);
        assert.equal(await p.locator('.vq-undo').getAttribute('aria-disabled') === 'true', !user.write, name);
        assert.equal(await p.locator('.vq-processorname input').isDisabled(), !user.write, name);
        await p.locator('.vq-preset-open').click();
        const dialog = p.locator('#vq-preset-dialog');
        await dialog.waitFor({ state: 'visible' });
        const action = (a) => dialog.locator(`[data-preset-action="${a}"]`);
        assert.equal(await action('load').isDisabled(), false, name);
        for (const a of ['save', 'saveas', 'new', 'import', 'delete', 'rename']) assert.equal(await action(a).isDisabled(), !user.save, `${name} ${a}`);
        assert.equal(await action('export').isDisabled(), !user.exportable, name);
        await p.keyboard.press('Escape');

        const tree = JSON.parse(frames.find((f) => f.startsWith('{"get":'))).get;
        assert.equal('preset' in tree, user.preset, `${name}: preset in the tree`);
        assert.equal('presetlist' in tree, true, `${name}: presetlist in the tree`);
        if (!user.preset) {
          for (const member of ['saved', 'factory', 'undoredo']) assert.equal(member in tree, false, member);
          // Of the settings, only the general ones stay.
          assert.deepEqual(Object.keys(tree.settings), ['general'], name);
        }

        const seen = frames.length;
        await p.evaluate((c) => window.vqclient.send(c), user.forbidden);
        const answer = await until('the refusal', async () => frames.slice(seen).find((f) => f.includes('FORBIDDEN')));
        assert.deepEqual(JSON.parse(answer), refusal, name);
      }

      // Removing a logged-in user closes its socket at the next accounts
      // change and logs it out.
      const removed = sessions[0];
      const alert = new Promise((resolve) => removed.page.once('dialog', async (d) => { resolve(d.message()); await d.accept(); }));
      await page.goto(`${origin}/auth.html`);
      const row = page.locator(`.vq-auth-user[data-user="${nameOf(users[0])}"]`);
      await Promise.all([page.waitForEvent('load'), row.locator('.vq-auth-delete button').click()]);
      assert.equal((await command({ _auth: { list: null } }))._auth.list.includes(nameOf(users[0])), false);
      assert.equal(await alert, "You've been logged out");

      // The removed user's page learns it from the 403 of its login renewal.
      const loggedOut = /Failed to load resource: the server responded with a status of 403/;
      sessions.forEach((session, i) => {
        assert.deepEqual(session.errors.filter((e) => !(session === removed && loggedOut.test(e))), [], nameOf(users[i]));
      });
      for (const session of sessions) await session.context.close();
      assert.deepEqual(admin.errors.filter((e) => !refusedFetch.test(e)), []);
      await admin.context.close();
    });
  });
}
