// Axes of the graphs: a logarithmic frequency axis, a linear level axis and
// the time units of the history graph. Each axis maps a value to a position
// along a length in pixels and back, and gives its tick marks.
//
// In a page it is `window.vqscales`; under node the module's export.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.vqscales = factory();
}(this, function () {
  'use strict';

  // Tick marks of a logarithmic axis: 1, 2 and 5 of each decade are
  // labelled, the other digits are minor marks.
  function logTicks(min, max) {
    const ticks = [];
    for (let decade = Math.pow(10, Math.floor(Math.log10(min))); decade <= max; decade *= 10) {
      for (let digit = 1; digit <= 9; digit++) {
        const value = digit * decade;
        if (value < min * (1 - 1e-9) || value > max * (1 + 1e-9)) continue;
        ticks.push({ value, major: digit === 1 || digit === 2 || digit === 5 });
      }
    }
    return ticks;
  }

  // The frequency axis from min to max Hz over length pixels.
  function logAxis(min, max, length) {
    const lo = Math.log(min);
    const span = Math.log(max) - lo;
    return {
      min, max, length,
      pos: (value) => ((Math.log(Math.max(value, min * 1e-6)) - lo) / span) * length,
      value: (pos) => Math.exp(lo + (pos / length) * span),
      ticks: () => logTicks(min, max),
    };
  }

  // A linear axis from min to max over length pixels; inverted puts min at
  // the far end (a level axis drawn from the bottom of a canvas).
  function linearAxis(min, max, length, inverted = false) {
    const span = max - min;
    const frac = (value) => (value - min) / span;
    return {
      min, max, length,
      pos: (value) => (inverted ? 1 - frac(value) : frac(value)) * length,
      value: (pos) => min + (inverted ? 1 - pos / length : pos / length) * span,
      // Marks every minor step, those on a major step flagged; without a
      // usable step, about five marks.
      ticks: (minor, major) => {
        let step = Number(minor);
        if (!(step > 0) || span / step > 200) step = niceStep(span / 5);
        const big = Number(major) > 0 ? Number(major) : step;
        const ticks = [];
        for (let value = Math.ceil(min / step - 1e-9) * step; value <= max + step * 1e-9; value += step) {
          const rounded = Math.round(value / step) * step;
          ticks.push({ value: rounded, major: Math.abs(rounded / big - Math.round(rounded / big)) < 1e-6 });
        }
        return ticks;
      },
    };
  }

  function niceStep(rough) {
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const digit = rough / power;
    return (digit < 1.5 ? 1 : digit < 3.5 ? 2 : digit < 7.5 ? 5 : 10) * power;
  }

  // "1k", "20k", "200": a frequency label.
  function formatFreq(value) {
    if (value >= 1000) {
      const k = value / 1000;
      return `${Number.isInteger(k) ? k : k.toFixed(1)}k`;
    }
    return String(Math.round(value));
  }

  // The history's units from "data-varunit-item": "label@short|…"; a unit
  // without a short name is shown by its label.
  function timeUnits(itemText) {
    return String(itemText || '').split('|').filter((item) => item !== '').map((item) => {
      const at = item.lastIndexOf('@');
      const label = at >= 0 ? item.slice(0, at) : item;
      const short = at >= 0 ? item.slice(at + 1) : '';
      return { label, short: short || label };
    });
  }

  return { logAxis, linearAxis, logTicks, formatFreq, timeUnits };
}));
