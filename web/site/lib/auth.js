// The account page: every form posts its action to "auth.html" through
// fetch, with each password replaced by its code (the MD5 of user, realm and
// password joined by colons, over UTF-8) and, for the old password, also by
// its legacy code (UTF-16 units cut to bytes) when it holds a character
// outside ASCII. A password never leaves the page. An error answer's text
// shows in the message box; a redirect (the action was done) reloads.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory(require('./md5.js'));
  else root.vqauth = factory(root.md5);
}(this, function (md5) {
  'use strict';

  // The fields to post for a form's values: `fields` is a list of
  // [name, value] (checked boxes as "on" or their value), `passwords` maps
  // "pwd_new", "pwd_old" and "confirm" to the typed texts. Gives
  // { body: [[name, value]...] } or { error: text }.
  function formBody(action, fields, passwords, { realm, self }) {
    const body = [['action', action], ...fields];
    const named = fields.find(([name]) => name === 'user');
    const user = named ? named[1] : self;
    const wanted = Object.keys(passwords);
    if (wanted.length === 0) return { body };
    if (!realm) return { error: 'The server gave no realm: nothing was sent' };
    if (!user) return { error: 'Type the user name' };
    if ('pwd_new' in passwords) {
      if (passwords.pwd_new === '') return { error: 'Type the new password' };
      if ('confirm' in passwords && passwords.confirm !== passwords.pwd_new) return { error: 'The new passwords differ' };
      body.push(['pwd_new', md5.hex(`${user}:${realm}:${passwords.pwd_new}`)]);
    }
    if ('pwd_old' in passwords) {
      const text = `${user}:${realm}:${passwords.pwd_old}`;
      body.push(['pwd_old', md5.hex(text)]);
      if (/[^\x00-\x7f]/.test(text)) body.push(['pwd_old_legacy', md5.legacyHex(text)]);
    }
    return { body };
  }

  function readForm(form) {
    const fields = [];
    const passwords = {};
    for (const element of form.elements) {
      if (element.type === 'password') {
        const code = element.getAttribute('data-code');
        if (code) passwords[code] = element.value;
      } else if (element.name && !element.disabled) {
        if (element.type === 'checkbox' || element.type === 'radio') {
          if (element.checked) fields.push([element.name, element.value || 'on']);
        } else if (element.type !== 'submit' && element.type !== 'button') {
          fields.push([element.name, element.value]);
        }
      }
    }
    return { fields, passwords };
  }

  function page(win) {
    const document = win.document;
    const main = document.getElementById('auth-main');
    const message = document.getElementById('auth-message');
    const say = (text) => { message.textContent = text; };
    const context = { realm: main.getAttribute('data-realm'), self: main.getAttribute('data-user') };

    document.addEventListener('submit', async (event) => {
      const form = event.target.closest('.vq-auth-form');
      if (!form) return;
      event.preventDefault();
      const { fields, passwords } = readForm(form);
      const built = formBody(form.getAttribute('data-action'), fields, passwords, context);
      if (built.error) { say(built.error); return; }
      let answer;
      try {
        answer = await win.fetch('auth.html', {
          method: 'POST', credentials: 'same-origin', redirect: 'manual', body: new win.URLSearchParams(built.body),
        });
      } catch (error) {
        say('No answer from the server');
        return;
      }
      if (answer.type === 'opaqueredirect' || answer.ok) { win.location.reload(); return; }
      say((await answer.text()).trim() || `Refused (${answer.status})`);
    });
  }

  if (typeof window === 'object' && window.document && window.document.getElementById('auth-main')) page(window);
  return { formBody };
}));
