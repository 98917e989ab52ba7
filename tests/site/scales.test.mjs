// The graphs' axes and the history's time units.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const scales = createRequire(import.meta.url)('../../web/site/lib/scales.js');

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} against ${expected}`);

test('axes place values and read positions back', () => {
  const log = scales.logAxis(20, 20000, 300);
  const linear = scales.linearAxis(-12, 12, 240);
  const level = scales.linearAxis(-90, 0, 180, true);
  const cases = [
    // axis, value, position
    ['log, low end', log, 20, 0],
    ['log, high end', log, 20000, 300],
    ['log, one decade up is a third', log, 200, 100],
    ['log, 632 Hz is the middle', log, Math.sqrt(20 * 20000), 150],
    ['linear, middle', linear, 0, 120],
    ['linear, low end', linear, -12, 0],
    ['inverted, top is the maximum', level, 0, 0],
    ['inverted, bottom is the minimum', level, -90, 180],
    ['inverted, -30 dB a third down', level, -30, 60],
  ];
  for (const [name, axis, value, position] of cases) {
    near(axis.pos(value), position, `${name}: position`);
    near(axis.value(position), value, `${name}: value`);
  }
});

test('tick marks: 1, 2 and 5 of a decade labelled on a log axis; steps on a linear one', () => {
  const ticks = scales.logAxis(20, 20000, 300).ticks();
  assert.deepEqual(ticks.filter((t) => t.major).map((t) => t.value),
    [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]);
  assert.equal(ticks.length, 8 + 9 + 9 + 2, 'from 20 to 20000: 2..9 of the first decade, then 1..9 twice, then 1 and 2');
  const linear = scales.linearAxis(-12, 12, 240).ticks(3, 6);
  assert.deepEqual(linear.map((t) => t.value), [-12, -9, -6, -3, 0, 3, 6, 9, 12]);
  assert.deepEqual(linear.filter((t) => t.major).map((t) => t.value), [-12, -6, 0, 6, 12]);
  // No usable step: a handful of round marks over the range.
  const fallback = scales.linearAxis(-90, 0, 180).ticks();
  assert.deepEqual(fallback.map((t) => t.value), [-80, -60, -40, -20, 0]);
});

test('frequency labels', () => {
  const cases = [[20, '20'], [500, '500'], [1000, '1k'], [2500, '2.5k'], [20000, '20k']];
  for (const [value, text] of cases) assert.equal(scales.formatFreq(value), text);
});

test('the history units from data-varunit-item', () => {
  const cases = [
    ['Second@|Minute@|Hour@|Day@', [['Second', 'Second'], ['Minute', 'Minute'], ['Hour', 'Hour'], ['Day', 'Day']]],
    ['Seconds@s|Hours@h', [['Seconds', 's'], ['Hours', 'h']]],
    ['a@b@c', [['a@b', 'c']]],
    ['', []],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(scales.timeUnits(text).map((u) => [u.label, u.short]), expected, text);
  }
});
