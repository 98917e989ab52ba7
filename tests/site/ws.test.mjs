// The websocket client's rules, with a fake socket and a fake clock.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

const ws = createRequire(import.meta.url)('../../web/site/lib/ws.js');

const stack = (fields) => ({ tevorax_class: { name: 'stack', ...fields } });
const map = (fields) => ({ tevorax_class: { name: 'map', ...fields } });

describe('incremental objects', () => {
  test('stack and map updates, in the order of the table', () => {
    const cases = [
      ['whole stack', undefined, stack({ set: [1, 2, 3] }), [1, 2, 3]],
      ['prune, pop, push', [1, 2, 3, 4], stack({ prune: 1, pop: 1, push: [9, 10] }), [2, 3, 9, 10]],
      ['pop more than held', [1], stack({ pop: 3, push: [5] }), [5]],
      ['stack never received whole', undefined, stack({ push: [1] }), undefined],
      ['whole map (prune, then set)', undefined, map({ prune: true, set: { a: 1 } }), { a: 1 }],
      ['remove and set', { a: 1, b: 2 }, map({ remove: ['a'], set: { c: 3 } }), { b: 2, c: 3 }],
      ['map never received whole', undefined, map({ set: { a: 1 } }), undefined],
      ['map update on a stack value', [1], map({ set: { a: 1 } }), undefined],
      ['unknown kind', [1], { tevorax_class: { name: 'queue', set: [2] } }, undefined],
    ];
    for (const [name, held, incoming, expected] of cases) {
      assert.deepEqual(ws.applyIncremental(held, incoming.tevorax_class), expected, name);
    }
  });

  test('the tree keeps what an ignored update would have replaced', () => {
    const tree = {};
    ws.mergeTree(tree, { stats: { peak: stack({ push: [1] }) }, names: map({ set: { x: 1 } }) });
    assert.deepEqual(tree, { stats: {} });
    ws.mergeTree(tree, { stats: { peak: stack({ set: [1, 2] }), level: -3 }, list: [{ a: 1 }, { b: 2 }] });
    ws.mergeTree(tree, { stats: { peak: stack({ prune: 1, push: [3] }) }, list: [{ c: 3 }, { d: 4 }] });
    assert.deepEqual(tree, { stats: { peak: [2, 3], level: -3 }, list: [{ a: 1, c: 3 }, { b: 2, d: 4 }] });
    assert.equal(ws.getPath(tree, 'list.1.b'), 2);
    // An answer's list is the whole list: one that shrank loses its last elements.
    ws.mergeTree(tree, { list: [{ e: 5 }] });
    assert.deepEqual(tree.list, [{ a: 1, c: 3, e: 5 }]);
    assert.equal(ws.getPath(tree, 'stats.missing.deeper'), undefined);
  });

  test('an indexed member of an answer lands in that element of the held array', () => {
    const cases = [
      ['a number', { eq: { gain: [0, 0, 0] } }, { eq: { 'gain[1]': 2.5 } }, { eq: { gain: [0, 2.5, 0] } }],
      ['an object merges', { bands: [{ f: 1, q: 2 }] }, { 'bands[0]': { q: 3 } }, { bands: [{ f: 1, q: 3 }] }],
      ['no held array: kept as named', { }, { 'gain[1]': 2 }, { 'gain[1]': 2 }],
    ];
    for (const [name, tree, answer, expected] of cases) assert.deepEqual(ws.mergeTree(tree, answer), expected, name);
  });
});

test('a change is nested along its path, a numeric segment indexing its parent member', () => {
  assert.deepEqual(ws.nestSet('preset.eq.2.gain', -1.5), { preset: { 'eq[2]': { gain: -1.5 } } });
  assert.deepEqual(ws.nestSet('processorname', 'FM 1'), { processorname: 'FM 1' });
  assert.deepEqual(ws.nestSet('a.0.1.b', true), { 'a[0][1]': { b: true } });
  assert.deepEqual(ws.nestSet('x.y.0', 5), { x: { 'y[0]': 5 } });
  assert.deepEqual(ws.nestGet('preset.eq.2.gain'), { preset: { 'eq[2]': { gain: null } } });
});

test('conditions: any "|" group, every ":" path of a group, labels of the holding groups', () => {
  const values = { on: true, off: false, one: 1, zero: 0, text: 'yes', empty: '', zeroText: '0' };
  const lookup = (path) => values[path];
  const cases = [
    ['on', true, []],
    ['off', false, []],
    ['off|one', true, []],
    ['off|zero|empty|zeroText|missing', false, []],
    ['on:one', true, []],
    ['on:zero', false, []],
    ['on:zero@Left|text@Right', true, ['Right']],
    ['on@Band 1|off@Band 2|one:text@Band 3', true, ['Band 1', 'Band 3']],
    ['', false, []],
  ];
  for (const [text, value, labels] of cases) {
    assert.deepEqual(ws.evalCondition(text, lookup), { value, labels }, text);
  }
});

test('the refresh period is 20, 50 or 100 ms from storage, else 20', () => {
  const storage = (value) => ({ getItem: () => value });
  for (const [stored, rate] of [['20', 20], ['50', 50], ['100', 100], ['30', 20], [null, 20], ['x', 20]]) {
    assert.equal(ws.refreshRate(storage(stored)), rate, String(stored));
  }
  assert.equal(ws.refreshRate({ getItem() { throw new Error('denied'); } }), 20);
});

test('the socket address follows the page: wss on HTTPS, the page directory', () => {
  assert.equal(ws.socketUrl({ protocol: 'https:', host: 'h:8443', pathname: '/index.html' }), 'wss://h:8443/wscloud');
  assert.equal(ws.socketUrl({ protocol: 'http:', host: 'h', pathname: '/sub/dir/' }), 'ws://h/sub/dir/wscloud');
});

// A clock whose timers run when the test advances it.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, delay) { const id = next++; timers.set(id, { at: now + delay, fn }); return id; },
    clearTimeout(id) { timers.delete(id); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    get now() { return now; },
  };
}

function harness(storedRate) {
  const clock = fakeClock();
  const events = [];
  let socket;
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 0; this.sent = []; socket = this; }
    send(text) { this.sent.push({ at: clock.now, command: JSON.parse(text) }); }
    close() { this.readyState = 3; this.onclose({ code: 1006 }); }
  }
  const client = new ws.Client({
    WebSocket: FakeSocket, url: 'ws://h/wscloud', storage: { getItem: () => storedRate },
    setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    onForbidden: (command) => events.push(['forbidden', command]),
    onExport: (route, token) => events.push(['export', route + token]),
    onError: (command, message) => events.push(['error', command, message]),
    onClose: (event) => events.push(['close', event.code]),
  }).open();
  socket.readyState = 1;
  socket.onopen();
  const answer = (object) => socket.onmessage({ data: `${JSON.stringify(object)}\n` });
  return { clock, events, client, socket: () => socket, answer };
}

describe('the client', () => {
  test('changes are spaced by the refresh period after each answer', () => {
    for (const [stored, rate] of [[null, 20], ['50', 50], ['100', 100], ['70', 20]]) {
      const { clock, socket, answer } = harness(stored);
      answer({ get: { level: 1 } });
      // A server that answers at once: the period alone spaces the changes.
      let answered = 0;
      for (let ms = 0; ms < 1000; ms++) {
        clock.advance(1);
        const changes = socket().sent.filter((s) => 'change' in s.command);
        while (answered < changes.length) answer({ change: { level: answered++ } });
      }
      const times = socket().sent.filter((s) => 'change' in s.command).map((s) => s.at);
      assert.ok(times.length >= 1000 / rate - 2, `${rate}: ${times.length} changes`);
      for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= rate, `${rate}: ${times}`);
    }
  });

  test('no change is sent while one is unanswered, whatever else is answered', () => {
    const { clock, client, socket, answer } = harness(null);
    const changes = () => socket().sent.filter((s) => 'change' in s.command).length;
    clock.advance(25);  // the first get and the first change are pending
    assert.equal(changes(), 1);
    answer({ get: { level: 1 } });
    client.send({ get: null });
    clock.advance(200);
    assert.equal(changes(), 1);
    answer({ change: {} });
    answer({ get: {} });
    clock.advance(200);
    assert.equal(changes(), 2);
  });

  test('a socket without an answer for 5 s is closed', () => {
    const { clock, events } = harness(null);
    clock.advance(4999);
    assert.deepEqual(events, []);
    clock.advance(1);
    assert.deepEqual(events, [['close', 1006]]);
  });

  test('a change of a value sends the nested set, then a get of its path', () => {
    const { client, socket, answer } = harness(null);
    answer({ get: {} });
    client.setValue('preset.eq.2.gain', 3);
    const sent = socket().sent.map((s) => s.command);
    assert.deepEqual(sent.slice(-2), [{ set: { preset: { 'eq[2]': { gain: 3 } } } },
      { get: { preset: { 'eq[2]': { gain: null } } } }]);
  });

  test('FORBIDDEN, ERROR and export answers', () => {
    const { events, socket, answer, client } = harness(null);
    answer({ get: { a: 1 } });
    client.send({ set: { a: 2 } });
    answer({ ERROR: { command: 'set', message: 'out of range' } });
    assert.deepEqual(events.at(-1), ['error', 'set', 'out of range']);
    assert.deepEqual(socket().sent.at(-1).command, { get: null });
    answer({ FORBIDDEN: 'Receive' });  // the answer to that get
    assert.deepEqual(events.at(-1), ['forbidden', 'get']);
    client.send({ export: 'P1' });
    answer({ export: '0123456789abcdef0123456789abcdef0123' });
    assert.deepEqual(events.at(-1), ['export', 'presetexport/0123456789abcdef0123456789abcdef0123']);
    answer({ exportfactory: 'tok' });
    assert.deepEqual(events.at(-1), ['export', 'presetexportfactory/tok']);
    assert.deepEqual(client.tree, { a: 1 });
  });
});
