// Chromium, logged in by fetch, talks to the instance over the websocket
// "wscloud" opened relative to its page, and downloads an exported preset
// through the one-time token the websocket answers.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { useAirhost } from './support/links_fixture.mjs';

const realm = 'Authentification is required';
const md5 = (text) => createHash('md5').update(text, 'utf8').digest('hex');

const fixture = useAirhost();

test('a logged-in page polls over its websocket and downloads an export', async () => {
  const context = await fixture.browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const frames = { sent: [], received: [] };
  page.on('websocket', (socket) => {
    socket.on('framesent', (frame) => frames.sent.push(frame.payload));
    socket.on('framereceived', (frame) => frames.received.push(frame.payload));
  });
  await page.goto(`${fixture.host.http}/health`);
  const { nonce } = await page.evaluate(async () => (await fetch('/loginnonce')).json());
  const response = md5(`${md5(`setup:${realm}:pw`)}:${nonce}`);
  await page.evaluate(async (fields) => {
    await fetch('/login', { method: 'POST', body: new URLSearchParams(fields), redirect: 'manual' });
    await fetch('/json/save/A');
  }, { username: 'setup', nonce, response });

  const answers = await page.evaluate(() => new Promise((resolve, reject) => {
    const socket = new WebSocket('wscloud');
    const got = [];
    socket.onerror = () => reject(new Error('websocket failed'));
    socket.onopen = () => socket.send('{"change":null}');
    socket.onmessage = (event) => {
      got.push(event.data);
      if (got.length === 1) socket.send('{"export":["A"]}');
      else { socket.close(); resolve(got); }
    };
  }));
  assert.equal(frames.sent[0], '{"change":null}');
  assert.ok('change' in JSON.parse(answers[0]));
  assert.ok(answers[0].endsWith('\n'));
  assert.deepEqual(frames.received.slice(0, 2), answers);
  const { export: token } = JSON.parse(answers[1]);
  assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.evaluate((t) => { window.location.href = `presetexport/${t}`; }, token),
  ]);
  assert.equal(download.suggestedFilename(), 'A.quorvel');
  await context.close();
});
