// The value rules of the tables: cells of both dynamic modes, the whole
// array after add, delete and move, and how a row of a table of channels
// finds its values.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

const table = createRequire(import.meta.url)('../../web/site/lib/control/vqtable.js');

const af = [{ value: '98.5', kind: 'main' }, { value: '#3', kind: 'same' }];
const valueColumn = { type: 'edit', member: table.memberOf('settings.rds.af[%NUM%].value') };
const kindColumn = { type: 'combo', member: table.memberOf('settings.rds.af[%NUM%].kind'), options: ['main', 'same'] };

describe('dynamic tables', () => {
  test('a cell reads and writes its member (struct) or channel (channel mode), leaving the rest', () => {
    const cases = [
      ['struct member', 'struct', af, 1, valueColumn, '#3', '99.1', [af[0], { value: '99.1', kind: 'same' }]],
      ['channel of scalar elements', 'channel', [1, 2, 3], 2, { channel: 0 }, 3, 7, [1, 2, 7]],
      ['channel of array elements', 'channel', [[1, 2], [3, 4]], 0, { channel: 1 }, 2, 9, [[1, 9], [3, 4]]],
      ['scalar element has no channel 1', 'channel', [5], 0, { channel: 1 }, undefined, undefined, undefined],
    ];
    for (const [name, mode, array, index, column, read, write, written] of cases) {
      assert.deepEqual(table.cellValue(mode, array, index, column), read, name);
      if (written) {
        assert.deepEqual(table.withCell(mode, array, index, column, write), written, name);
        assert.notDeepEqual(array, written, `${name}: the held array is not changed`);
      }
    }
  });

  test('add, delete and move give the whole new array', () => {
    const cases = [
      ['add to struct rows', table.addRow(af, table.defaultElement('struct', [valueColumn, kindColumn], af)),
        [...af, { value: '', kind: 'main' }]],
      ['add to an empty list', table.addRow([], table.defaultElement('struct', [{ ...valueColumn, default: '88' }], [])),
        [{ value: 88 }]],
      ['add typed like the last element', table.addRow([1.5], table.defaultElement('channel', [{ channel: 0, default: '0' }], [1.5])),
        [1.5, 0]],
      ['add a channel row of two columns', table.addRow([[true, 'a']], table.defaultElement('channel',
        [{ channel: 0, default: 'false' }, { channel: 1 }], [[true, 'a']])), [[true, 'a'], [false, '']]],
      ['delete the first', table.deleteRow(af, 0), [af[1]]],
      ['move the last to the top', table.moveRow([1, 2, 3, 4], 3, 0), [4, 1, 2, 3]],
      ['move the first down', table.moveRow([1, 2, 3], 0, 1), [2, 1, 3]],
      ['copy the first onto the last', table.copyRow(af, 0, 1), [af[0], af[0]]],
    ];
    for (const [name, got, expected] of cases) assert.deepEqual(got, expected, name);
  });

  test('entry titles count from 1 (%NUM%) or 0 (%IDX%)', () => {
    assert.equal(table.rowTitle('AF %NUM% (%IDX%)', 2), 'AF 3 (2)');
  });
});

describe('tables of channels', () => {
  const tree = { preset: { eq: { gain: [0, 1, 2, 3] }, bands: [{ gain: 5 }] } };
  const lookup = (path) => path.split('.').reduce((node, key) => (node == null ? undefined : node[key]), tree);

  test('a row over an array member binds to its channel; a row over an element keeps its path', () => {
    const cases = [
      ['array member', 'preset.eq.2.gain', 'preset.eq', 2, 'preset.eq.gain.2'],
      ['object element', 'preset.bands.0.gain', 'preset.bands', 0, 'preset.bands.0.gain'],
      ['member that is no array', 'preset.eq.1.on', 'preset.eq', 1, 'preset.eq.1.on'],
      ['path of another object', 'preset.other.1.gain', 'preset.eq', 1, 'preset.other.1.gain'],
    ];
    for (const [name, path, preset, index, expected] of cases) {
      const bound = table.rowPath(path, preset, index, lookup);
      assert.equal(bound, expected, name);
      assert.equal(table.rowMember(bound, preset, index), name === 'path of another object' ? null : path.split('.').pop(), name);
    }
  });

  test('row presets: an object of members, defaults from the table\'s member text, file names', () => {
    assert.deepEqual(table.parsePreset('{"gain":3,"on":true}'), { gain: 3, on: true });
    for (const bad of ['[1,2]', '3', 'null', '{"gain":']) assert.throws(() => table.parsePreset(bad), bad);
    assert.deepEqual(table.defaults('"eq_on":true,"eq_gain":0'), { eq_on: true, eq_gain: 0 });
    assert.deepEqual(table.defaults('not json'), {});
    assert.equal(table.fileName('EQ band 2', '.eqband'), 'EQ band 2.eqband');
    assert.equal(table.fileName('a/b', 'eqband'), 'a_b.eqband');
    assert.equal(table.fileName('Row', ''), 'Row');
  });
});
