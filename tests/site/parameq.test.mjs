// The equaliser curve of the page against the peaking sections the
// processing designs: the coefficients come from a small program built on
// the processing library, the curve from the page's own design evaluated
// with math.js.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const eq = require('../../web/site/lib/control/vqparameq.js');
const program = process.env.BRELVOX_PEAKING_COEFFICIENTS;
const mathPath = process.env.BRELVOX_MATHJS;
const missing = !program || !mathPath ? 'needs BRELVOX_PEAKING_COEFFICIENTS and BRELVOX_MATHJS (set by CTest)' : false;

const RATE = 96000;
const FREQS = Array.from({ length: 200 }, (_, i) => 20 * Math.pow(1000, i / 199));

// |H| of b0 b1 b2 a1 a2 in dB, in real arithmetic.
function coefficientsDb(c, freq) {
  const w = (2 * Math.PI * freq) / RATE;
  const re = (x0, x1, x2) => x0 + x1 * Math.cos(w) + x2 * Math.cos(2 * w);
  const im = (x1, x2) => -(x1 * Math.sin(w) + x2 * Math.sin(2 * w));
  const num = Math.hypot(re(c.b0, c.b1, c.b2), im(c.b1, c.b2));
  const den = Math.hypot(re(1, c.a1, c.a2), im(c.a1, c.a2));
  return 20 * Math.log10(num / den);
}

test('the page\'s curve matches the processing\'s sections within 0.01 dB', { skip: missing }, () => {
  const math = require(mathPath);
  const sections = execFileSync(program, { encoding: 'utf8' }).trim().split('\n').map((line) => JSON.parse(line));
  const cases = new Set(sections.map((s) => `${s.gain} dB, Q ${s.q}`));
  assert.equal(cases.size, 6, [...cases].join('; '));
  for (const section of sections) {
    const band = { freq: section.freq, q: section.q, gain: section.gain, on: true };
    const { perBand } = eq.curves(math, [band], FREQS);
    FREQS.forEach((freq, i) => {
      const expected = coefficientsDb(section, freq);
      assert.ok(Math.abs(perBand[0][i] - expected) <= 0.01,
        `${section.freq} Hz, ${section.gain} dB, Q ${section.q} at ${freq.toFixed(1)} Hz: ${perBand[0][i]} against ${expected}`);
    });
  }
  // The sum of four bands is the cascade of the four sections; a band that
  // is off adds nothing.
  const group = sections.filter((s) => s.gain === 12 && s.q === 4);
  const bands = group.map((s, i) => ({ freq: s.freq, q: s.q, gain: s.gain, on: i !== 2 }));
  const { sum } = eq.curves(math, bands, FREQS);
  FREQS.forEach((freq, i) => {
    const expected = group.filter((_, j) => j !== 2).reduce((total, s) => total + coefficientsDb(s, freq), 0);
    assert.ok(Math.abs(sum[i] - expected) <= 0.01, `sum at ${freq.toFixed(1)} Hz: ${sum[i]} against ${expected}`);
  });
});
