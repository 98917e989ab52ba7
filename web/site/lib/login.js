// The login form: answers the server's challenge so that the password never
// travels. The fields "username", "nonce", "response" and, when user, realm
// and password hold a character outside ASCII, "response_legacy" are posted
// to "login". Without a challenge the password itself is posted, but only
// from an HTTPS page; over plain HTTP nothing is posted.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory(require('./md5.js'));
  else root.vqlogin = factory(root.md5);
}(this, function (md5) {
  'use strict';

  const NO_ANSWER = 'Login failed: no answer from the server';

  // The fields answering a challenge {nonce, realm}.
  function answerFields(user, password, challenge) {
    const text = `${user}:${challenge.realm}:${password}`;
    const fields = { username: user, nonce: challenge.nonce, response: md5.hex(`${md5.hex(text)}:${challenge.nonce}`) };
    if (/[^\x00-\x7f]/.test(text)) fields.response_legacy = md5.hex(`${md5.legacyHex(text)}:${challenge.nonce}`);
    return fields;
  }

  async function fetchChallenge(fetchImpl) {
    const answer = await fetchImpl('loginnonce', { cache: 'no-store', credentials: 'same-origin' });
    if (!answer.ok) throw new Error(`loginnonce: ${answer.status}`);
    const challenge = await answer.json();
    if (typeof challenge.nonce !== 'string' || typeof challenge.realm !== 'string' || challenge.nonce === '') {
      throw new Error('loginnonce: no challenge');
    }
    return challenge;
  }

  // The fields to post for user and password, or null (with the message to
  // show) when nothing may be posted.
  async function loginFields(user, password, { fetchImpl, secure }) {
    try {
      return { fields: answerFields(user, password, await fetchChallenge(fetchImpl)) };
    } catch (error) {
      if (secure) return { fields: { username: user, password } };
      return { fields: null, message: NO_ANSWER };
    }
  }

  function post(doc, fields) {
    const form = doc.createElement('form');
    form.method = 'post';
    form.action = 'login';
    form.hidden = true;
    for (const [name, value] of Object.entries(fields)) {
      const input = doc.createElement('input');
      input.type = 'hidden';
      input.name = name;
      input.value = value;
      form.appendChild(input);
    }
    doc.body.appendChild(form);
    form.submit();
  }

  function showMessage(box, text) {
    box.textContent = '';
    const line = box.ownerDocument.createElement('p');
    line.className = 'vq-flash';
    line.dataset.name = 'error';
    line.textContent = text;
    box.appendChild(line);
  }

  function start(doc, win) {
    const form = doc.getElementById('login-form');
    const user = doc.getElementById('login-username');
    const password = doc.getElementById('login-password');
    const box = doc.getElementById('login-message');
    // Only the "error" flashes are for the user.
    for (const flash of box.querySelectorAll('.vq-flash')) {
      if (flash.dataset.name !== 'error') flash.remove();
    }
    doc.getElementById('login-cancel').addEventListener('click', () => { win.location.href = 'logincancel'; });
    let busy = false;
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (busy) return;
      busy = true;
      const result = await loginFields(user.value, password.value,
        { fetchImpl: win.fetch.bind(win), secure: win.location.protocol === 'https:' });
      busy = false;
      if (result.fields) post(doc, result.fields);
      else showMessage(box, result.message);
    });
    (user.value ? password : user).focus();
  }

  if (typeof document !== 'undefined' && document.getElementById('login-form')) start(document, window);
  return { NO_ANSWER, answerFields, loginFields };
}));
