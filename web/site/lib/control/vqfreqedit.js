// The frequency display: the bands between the crossover frequencies of
// data-variable, each band's level from data-vu-variable ("in|out": the
// input as a line, the output as a bar) over a logarithmic axis from
// data-minfreq to data-maxfreq. Unless it is display-only, a crossover is
// dragged to a new frequency, sent when the drag ends.
(function (root, $) {
  'use strict';

  const draw = root.vqdraw;
  const scales = root.vqscales;
  const GRAB = 6;

  $.widget('vq.vqfreqedit', $.vq.vqbase, $.extend({}, draw.graphBase, {
    graphCreated() {
      const [input, output] = this.attr('data-vu-variable', '').split('|');
      this.paths = { freqs: this.attr('data-variable', ''), input: input || '', output: output || '' };
      this.minFreq = Math.max(1, this.num('data-minfreq', 20));
      this.maxFreq = this.num('data-maxfreq', 20000);
      if (!(this.maxFreq > this.minFreq)) this.maxFreq = this.minFreq * 1000;
      this.minGain = this.num('data-mingain', -30);
      this.maxGain = this.num('data-maxgain', 0);
      if (!(this.maxGain > this.minGain)) this.maxGain = this.minGain + 1;
      this.editable = !this.element.hasClass('freq-displayonly') && this.paths.freqs !== '' &&
        !this.paths.freqs.startsWith('vu.');
      this.moved = null;
      if (this.editable) this._bindPointer();
    },

    read(lookup) {
      const get = (path) => (path ? draw.numbers(lookup(path)) : []);
      return { freqs: get(this.paths.freqs), input: get(this.paths.input), output: get(this.paths.output) };
    },

    _freqs() {
      const freqs = this.data ? this.data.freqs.slice() : [];
      if (this.moved) freqs[this.moved.index] = this.moved.freq;
      return freqs;
    },

    draw(surface, colour) {
      const { $canvas, width, height } = surface;
      const area = draw.plotArea(width, height);
      const x = scales.logAxis(this.minFreq, this.maxFreq, area.width);
      const y = scales.linearAxis(this.minGain, this.maxGain, area.height, true);
      this.area = area;
      this.x = x;
      draw.backdrop(this, surface, this.surfaceKey, ($bg) => draw.grid($bg, area, x, x.ticks(), y, y.ticks(this.num('data-value-stepvminor'), this.num('data-value-stepvmajor')),
        colour, scales.formatFreq, (v) => String(Math.round(v))));
      if (!this.data) return;
      const freqs = this._freqs();
      const edges = [this.minFreq, ...freqs, this.maxFreq].map((f) => area.x + x.pos(Math.max(this.minFreq, Math.min(this.maxFreq, f))));
      const clamp = (v) => Math.max(this.minGain, Math.min(this.maxGain, v));
      const bottom = area.y + area.height;
      this.data.output.forEach((level, i) => {
        if (!Number.isFinite(level) || i + 1 >= edges.length) return;
        const top = area.y + y.pos(clamp(level));
        draw.bar($canvas, colour.fill, edges[i] + 1, top, Math.max(1, edges[i + 1] - edges[i] - 2), bottom - top);
      });
      this.data.input.forEach((level, i) => {
        if (!Number.isFinite(level) || i + 1 >= edges.length) return;
        const top = area.y + y.pos(clamp(level));
        draw.curve($canvas, [[edges[i] + 1, top], [edges[i + 1] - 1, top]], colour.line2, { width: 2 });
      });
      for (const edge of edges.slice(1, -1)) {
        $canvas.drawLine({ strokeStyle: colour.line, strokeWidth: 2, x1: edge, y1: area.y, x2: edge, y2: bottom, layer: false });
      }
    },

    _bindPointer() {
      const element = this.element[0];
      const at = (event) => event.clientX - element.getBoundingClientRect().left;
      element.addEventListener('pointerdown', (event) => {
        if (!this.area || this.element.hasClass('vq-locked')) return;
        const px = at(event);
        const index = this._freqs().findIndex((f) => Math.abs(this.area.x + this.x.pos(f) - px) <= GRAB);
        if (index < 0) return;
        event.preventDefault();
        this.moved = { index, freq: this._freqs()[index] };
        element.setPointerCapture(event.pointerId);
      });
      element.addEventListener('pointermove', (event) => {
        if (!this.moved) return;
        const f = this.x.value(at(event) - this.area.x);
        this.moved.freq = Math.round(Math.max(this.minFreq, Math.min(this.maxFreq, f)));
        draw.markChanged(this);
      });
      const end = () => {
        if (!this.moved) return;
        const { index, freq } = this.moved;
        this.moved = null;
        this.send(`${this.paths.freqs}.${index}`, freq);
      };
      element.addEventListener('pointerup', end);
      element.addEventListener('pointercancel', end);
    },
  }));
  $.vq.registerKind('.wsserverlink-freq', 'vqfreqedit');
}(window, window.jQuery));
