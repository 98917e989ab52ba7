// The MPX power graph: the distribution of the measured power
// (data-variable, one count per step from data-minfreq to data-maxfreq
// dBr), the present power (data-varpwr) as a mark with its recent trace,
// the limit data-abslimit, the time over the reference (data-vartime) and
// the share over it (data-varover) as text.
(function (root, $) {
  'use strict';

  const draw = root.vqdraw;
  const scales = root.vqscales;
  const TRACE = 120;

  $.widget('vq.vqmpxpower', $.vq.vqbase, $.extend({}, draw.graphBase, {
    // Points kept here go on while the graph is hidden.
    keepsPoints: true,

    graphCreated() {
      this.paths = { stats: this.attr('data-variable', ''), power: this.attr('data-varpwr', ''),
        time: this.attr('data-vartime', ''), over: this.attr('data-varover', '') };
      this.minPower = this.num('data-minfreq', -12);
      this.maxPower = this.num('data-maxfreq', 12);
      if (!(this.maxPower > this.minPower)) this.maxPower = this.minPower + 1;
      this.limit = this.num('data-abslimit', NaN);
      this.trace = [];
    },

    read(lookup) {
      const get = (path) => (path ? draw.numbers(lookup(path)) : []);
      const power = get(this.paths.power)[0];
      if (Number.isFinite(power)) {
        this.trace.push(power);
        if (this.trace.length > TRACE) this.trace.shift();
      }
      return { stats: get(this.paths.stats), power, time: get(this.paths.time)[0], over: get(this.paths.over)[0],
        trace: this.trace.slice() };
    },

    draw(surface, colour) {
      const { $canvas, width, height } = surface;
      const area = draw.plotArea(width, height);
      const x = scales.linearAxis(this.minPower, this.maxPower, area.width);
      const y = scales.linearAxis(0, 1, area.height, true);
      draw.backdrop(this, surface, this.surfaceKey, ($bg) => draw.grid($bg, area, x, x.ticks(this.num('data-value-stephminor'), this.num('data-value-stephmajor')),
        y, y.ticks(0.25, 0.5), colour, (v) => String(Math.round(v * 10) / 10), null));
      if (!this.data) return;
      const clamp = (v) => Math.max(this.minPower, Math.min(this.maxPower, v));
      const { stats, power, trace } = this.data;
      const most = Math.max(1e-12, ...stats.filter(Number.isFinite));
      const step = stats.length > 0 ? area.width / stats.length : 0;
      stats.forEach((count, i) => {
        const h = (Math.max(0, count) / most) * area.height;
        draw.bar($canvas, colour.fill, area.x + i * step, area.y + area.height - h, Math.max(1, step - 1), h);
      });
      // The recent trace runs up the plot, the newest at the top.
      draw.curve($canvas, trace.map((value, i) => [area.x + x.pos(clamp(value)),
        area.y + area.height - ((i + 1) / TRACE) * area.height]), colour.line2, { width: 1 });
      if (Number.isFinite(this.limit)) {
        const lx = area.x + x.pos(clamp(this.limit));
        $canvas.drawLine({ strokeStyle: colour.mark, strokeWidth: 1, x1: lx, y1: area.y, x2: lx, y2: area.y + area.height, layer: false });
      }
      if (Number.isFinite(power)) {
        const px = area.x + x.pos(clamp(power));
        $canvas.drawLine({ strokeStyle: colour.line, strokeWidth: 3, x1: px, y1: area.y, x2: px, y2: area.y + area.height, layer: false });
        const parts = [`${power.toFixed(2)} dBr`];
        if (Number.isFinite(this.data.time)) parts.push(`${this.data.time.toFixed(1)} s`);
        if (Number.isFinite(this.data.over)) parts.push(`${this.data.over.toFixed(1)} %`);
        draw.text($canvas, colour.text, area.x + area.width - 2, area.y + 8, parts.join('  '), 'right');
      }
    },
  }));
  $.vq.registerKind('.wsserverlink-mpxpower', 'vqmpxpower');
}(window, window.jQuery));
