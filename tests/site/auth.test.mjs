// The account page's form bodies: password codes in place of passwords.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const auth = require('../../web/site/lib/auth.js');

const md5 = (bytes) => createHash('md5').update(bytes).digest('hex');
// Each UTF-16 unit of the text cut to its low byte.
const legacy = (text) => md5(Buffer.from([...Array(text.length).keys()].map((i) => text.charCodeAt(i) & 0xff)));
const context = { realm: 'Studio', self: 'anna' };

test('codes replace the passwords; the old one adds its legacy code only outside ASCII', () => {
  const cases = [
    ['own password, ASCII', 'change_pwd', [['user', 'anna']], { pwd_old: 'old', pwd_new: 'new', confirm: 'new' },
      [['action', 'change_pwd'], ['user', 'anna'], ['pwd_new', md5('anna:Studio:new')], ['pwd_old', md5('anna:Studio:old')]]],
    ['own password, old one with é and 日', 'change_pwd', [['user', 'anna']], { pwd_old: 'olé日', pwd_new: 'n' },
      [['action', 'change_pwd'], ['user', 'anna'], ['pwd_new', md5('anna:Studio:n')],
        ['pwd_old', md5(Buffer.from('anna:Studio:olé日', 'utf8'))], ['pwd_old_legacy', legacy('anna:Studio:olé日')]]],
    ['new user: its own name in the code', 'add_user', [['user', 'bob'], ['loadpreset', 'on']], { pwd_new: 'pw', confirm: 'pw' },
      [['action', 'add_user'], ['user', 'bob'], ['loadpreset', 'on'], ['pwd_new', md5('bob:Studio:pw')]]],
    ['no user field: the logged-in user', 'change_pwd', [], { pwd_old: 'a', pwd_new: 'b' },
      [['action', 'change_pwd'], ['pwd_new', md5('anna:Studio:b')], ['pwd_old', md5('anna:Studio:a')]]],
    ['no password at all', 'delete', [['select_user', 'bob']], {}, [['action', 'delete'], ['select_user', 'bob']]],
  ];
  for (const [name, action, fields, passwords, expected] of cases) {
    const built = auth.formBody(action, fields, passwords, context);
    assert.deepEqual(built.body, expected, name);
    const posted = JSON.stringify(built.body);
    for (const typed of Object.values(passwords)) assert.ok(!posted.includes(`"${typed}"`), `${name}: ${typed} posted`);
  }
});

test('nothing is posted without a realm, a user, a new password, or with two new passwords that differ', () => {
  const cases = [
    [{ realm: '', self: 'anna' }, [], { pwd_new: 'x' }],
    [{ realm: 'Studio', self: '' }, [], { pwd_new: 'x' }],
    [context, [['user', 'bob']], { pwd_new: '' }],
    [context, [['user', 'bob']], { pwd_new: 'x', confirm: 'y' }],
  ];
  for (const [given, fields, passwords] of cases) {
    const built = auth.formBody('add_user', fields, passwords, given);
    assert.equal(built.body, undefined);
    assert.equal(typeof built.error, 'string');
  }
});
