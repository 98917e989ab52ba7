// The base of the display widgets: a numeric value within data-min and
// data-max, its text shown with data-value-precision decimals at most once a
// second (meters are not live regions).
(function ($) {
  'use strict';

  const TEXT_PERIOD_MS = 1000;

  $.widget('vq.vqbasedisplay', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element;
      this.min = Number(element.attr('data-min') ?? 0);
      this.max = Number(element.attr('data-max') ?? 1);
      if (!(this.max > this.min)) this.max = this.min + 1;
      this.precision = Math.max(0, Math.min(6, Number(element.attr('data-value-precision') ?? 1) || 0));
      this.textAt = -Infinity;
      this.current = undefined;
    },

    // The value as a fraction of the range, clamped.
    fraction(value) {
      return Math.max(0, Math.min(1, (value - this.min) / (this.max - this.min)));
    },

    showText(target, value, now) {
      if (now - this.textAt < TEXT_PERIOD_MS) return;
      this.textAt = now;
      target.textContent = Number.isFinite(value) ? value.toFixed(this.precision) : '';
    },
  });
}(window.jQuery));
