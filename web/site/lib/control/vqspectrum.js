// A spectrum: the output spectrum (data-variable, its peaks from
// data-variablepk) filled, the input spectrum (data-varin) as a line, over
// a frequency axis from data-minfreq to data-maxfreq (logarithmic with
// data-freqlog; the bins are spread the same way) and a level axis from
// data-mingain to data-maxgain.
(function (root, $) {
  'use strict';

  const draw = root.vqdraw;
  const scales = root.vqscales;

  $.widget('vq.vqspectrum', $.vq.vqbase, $.extend({}, draw.graphBase, {
    graphCreated() {
      this.paths = { out: this.attr('data-variable', ''), peak: this.attr('data-variablepk', ''),
        input: this.attr('data-varin', '') };
      this.minFreq = this.num('data-minfreq', 20);
      this.maxFreq = this.num('data-maxfreq', 20000);
      this.log = this.attr('data-freqlog', '') === 'true';
      if (this.log && !(this.minFreq > 0)) this.minFreq = 20;
      if (!(this.maxFreq > this.minFreq)) this.maxFreq = this.minFreq * 1000;
      this.minGain = this.num('data-mingain', -90);
      this.maxGain = this.num('data-maxgain', 0);
      if (!(this.maxGain > this.minGain)) this.maxGain = this.minGain + 1;
    },

    read(lookup) {
      const get = (path) => (path ? draw.numbers(lookup(path)) : []);
      return { out: get(this.paths.out), peak: get(this.paths.peak), input: get(this.paths.input),
        active: draw.active(this.element[0], lookup) };
    },

    draw(surface, colour) {
      const { $canvas, width, height } = surface;
      const area = draw.plotArea(width, height);
      const x = this.log ? scales.logAxis(this.minFreq, this.maxFreq, area.width)
        : scales.linearAxis(this.minFreq, this.maxFreq, area.width);
      const y = scales.linearAxis(this.minGain, this.maxGain, area.height, true);
      const xTicks = this.log ? x.ticks() : x.ticks(this.num('data-value-stephminor'), this.num('data-value-stephmajor'));
      draw.backdrop(this, surface, this.surfaceKey, ($bg) => draw.grid($bg, area, x, xTicks, y, y.ticks(this.num('data-value-stepvminor'), this.num('data-value-stepvmajor')),
        colour, scales.formatFreq, (v) => String(Math.round(v))));
      if (!this.data) return;
      // Bin i of n sits at its share of the axis.
      const points = (values) => values.map((value, i) => [
        area.x + (values.length > 1 ? (i / (values.length - 1)) * area.width : 0),
        area.y + y.pos(Math.max(this.minGain, Math.min(this.maxGain, Number.isFinite(value) ? value : this.minGain))),
      ]);
      const base = area.y + area.height;
      const dim = this.data.active ? 1 : 0.4;
      $canvas[0].getContext('2d').globalAlpha = dim;
      draw.curve($canvas, points(this.data.out), colour.line, { fill: colour.fill, base });
      draw.curve($canvas, points(this.data.peak), colour.mark, { width: 1 });
      draw.curve($canvas, points(this.data.input), colour.line2, { width: 1 });
      $canvas[0].getContext('2d').globalAlpha = 1;
    },
  }));
  $.vq.registerKind('.wsserverlink-spectrum', 'vqspectrum');
}(window, window.jQuery));
