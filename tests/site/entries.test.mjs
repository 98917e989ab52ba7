// The IP address entry's octets and the file controls' payloads.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

const require = createRequire(import.meta.url);
const ip = require('../../web/site/lib/control/vqipaddress.js');
const file = require('../../web/site/lib/control/vqfile.js');

describe('IP address entry', () => {
  test('an address is sent only when all four octets are 0 to 255', () => {
    const cases = [
      ['10.0.0.1', '10.0.0.1'],
      ['192.168.1.300', null],
      ['255.255.255.255', '255.255.255.255'],
      ['256.1.1.1', null],
      ['1.2.3', null],
      ['1.2..4', null],
      ['-1.2.3.4', null],
      ['1.2.3.4x', null],
      ['010.0.0.1', '10.0.0.1'],
      ['1.2.3.4.5', null],
    ];
    for (const [typed, sent] of cases) {
      assert.equal(ip.join(ip.split(typed) || []), sent, typed);
    }
  });
});

describe('file controls', () => {
  test('base64 of bytes: the standard alphabet, no line breaks, and back', () => {
    const bytes = Uint8Array.from({ length: 3000 }, (_, i) => (i * 151 + 7) % 256);
    const text = file.encode(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'));
    assert.doesNotMatch(text, /[\r\n\-_]/);
    assert.deepEqual(file.decode(text), bytes);
  });

  test('an upload sends UTF-8 text as it is and other bytes as base64', () => {
    const cases = [
      ['lua text', Buffer.from('-- é\nfunction f() end\n'), '-- é\nfunction f() end\n'],
      ['empty file', Buffer.alloc(0), ''],
      ['a NUL byte', Buffer.from([0x41, 0x00, 0x42]), 'QQBC'],
      ['not UTF-8', Buffer.from([0xff, 0xfe, 0x41]), '//5B'],
    ];
    for (const [name, bytes, sent] of cases) assert.equal(file.payload(new Uint8Array(bytes)), sent, name);
  });
});
