// The site's MD5 against node's crypto, over UTF-8 and over the legacy bytes.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const md5 = createRequire(import.meta.url)('../../web/site/lib/md5.js');
const reference = (bytes) => createHash('md5').update(bytes).digest('hex');

test('UTF-8 texts hash as node does', () => {
  for (const text of ['', 'a', 'abc', 'setup:Authentification is required:pw', 'é', 'pässwörd', '日本', '𝄞 clef']) {
    assert.equal(md5.hex(text), reference(Buffer.from(text, 'utf8')), text);
  }
});

test('every length from 0 to 200 bytes, across the padding boundaries', () => {
  const bytes = Buffer.alloc(200);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 37 + 11) & 0xff;
  for (let length = 0; length <= 200; length++) {
    const slice = bytes.subarray(0, length);
    assert.equal(md5.digest(new Uint8Array(slice)), reference(slice), `length ${length}`);
  }
});

test('the legacy form hashes each UTF-16 unit cut to one byte', () => {
  const cut = (text) => Buffer.from([...Array(text.length).keys()].map((i) => text.charCodeAt(i) & 0xff));
  for (const text of ['user:realm:é', '日本', '𝄞', 'plain ascii']) {
    assert.equal(md5.legacyHex(text), reference(cut(text)), text);
  }
  // "é" is one byte 0xe9 in the legacy form, two bytes in UTF-8.
  assert.equal(md5.legacyHex('é'), reference(Buffer.from([0xe9])));
  assert.notEqual(md5.legacyHex('é'), md5.hex('é'));
  assert.equal(md5.legacyHex('ascii only'), md5.hex('ascii only'));
});
