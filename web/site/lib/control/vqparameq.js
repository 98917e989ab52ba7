// The parametric equaliser: each band's peaking curve and their sum,
// computed with the processing's own section design at 96 kHz, with a
// handle per band. Dragging a handle sets the band's frequency and gain,
// the wheel over it its quality factor; the handles are also sliders for
// the keyboard (up/down: gain, left/right: frequency).
//
// The curve functions take math.js and are exported under node.
(function (root, factory, widget) {
  'use strict';
  const curves = factory();
  if (typeof module === 'object' && module.exports) module.exports = curves;
  else if (root.jQuery) widget(root, root.jQuery, curves);
}(this, function () {
  'use strict';

  const SAMPLE_RATE = 96000;

  // The peaking section of one band: K = tan(w/2), A = 10^(dB/40).
  function peakingSection(freq, q, gainDb, rate = SAMPLE_RATE) {
    const k = Math.tan(Math.PI * freq / rate);
    const k2 = k * k;
    const a = Math.pow(10, gainDb / 40);
    const u = k / (q * a);
    const m = (k * a) / q;
    const a0 = k2 + u + 1;
    return { b0: (k2 + m + 1) / a0, b1: (2 * (k2 - 1)) / a0, b2: (k2 + 1 - m) / a0,
      a1: (2 * (k2 - 1)) / a0, a2: (k2 + 1 - u) / a0 };
  }

  // |H(e^jw)| of a section at freq, in dB, in complex arithmetic.
  function sectionDb(math, section, freq, rate = SAMPLE_RATE) {
    const z1 = math.exp(math.complex(0, (-2 * Math.PI * freq) / rate));
    const z2 = math.multiply(z1, z1);
    const numerator = math.add(math.add(section.b0, math.multiply(section.b1, z1)), math.multiply(section.b2, z2));
    const denominator = math.add(math.add(1, math.multiply(section.a1, z1)), math.multiply(section.a2, z2));
    return 20 * Math.log10(math.abs(math.divide(numerator, denominator)));
  }

  // The curve of the bands ({freq, q, gain, on}) at each frequency: one
  // list per band and their sum (a band that is off adds nothing).
  function curves(math, bands, freqs, rate = SAMPLE_RATE) {
    const perBand = bands.map((band) => {
      if (!band.on || !(band.q > 0) || !(band.freq > 0)) return freqs.map(() => 0);
      const section = peakingSection(band.freq, band.q, band.gain, rate);
      return freqs.map((freq) => sectionDb(math, section, freq, rate));
    });
    const sum = freqs.map((_, i) => perBand.reduce((total, band) => total + band[i], 0));
    return { perBand, sum };
  }

  return { SAMPLE_RATE, peakingSection, sectionDb, curves };
}, function (root, $, eq) {
  'use strict';

  const draw = root.vqdraw;
  const scales = root.vqscales;
  const POINTS = 160;
  const HANDLE_RADIUS = 7;
  const MIN_FREQ = 20;
  const MAX_FREQ = 20000;
  const toArray = (value) => (Array.isArray(value) ? value : value === undefined || value === null ? [] : [value]);

  $.widget('vq.vqparameq', $.vq.vqbase, $.extend({}, draw.graphBase, {
    graphCreated() {
      this.paths = {
        gain: this.attr('data-vargain', ''), freq: this.attr('data-varfreq', ''),
        q: this.attr('data-varq', ''), on: this.attr('data-varon', ''),
      };
      this.minGain = this.num('data-mingain', -12);
      this.maxGain = this.num('data-maxgain', 12);
      if (!(this.maxGain > this.minGain)) this.maxGain = this.minGain + 1;
      this.editable = !this.element.hasClass('parameq-displayonly');
      this.title = this.attr('data-title', 'Equaliser');
      this.local = null;
      this.handles = [];
      this.dragging = null;
      if (this.editable) this._bindPointer();
    },

    read(lookup) {
      const gains = toArray(lookup(this.paths.gain)).map(Number);
      const freqs = toArray(lookup(this.paths.freq)).map(Number);
      const qs = toArray(lookup(this.paths.q)).map(Number);
      const ons = toArray(lookup(this.paths.on));
      const bands = gains.map((gain, i) => ({ gain, freq: freqs[i], q: qs[i], on: ons[i] === undefined ? true : root.vqws.truthy(ons[i]) }));
      return { bands, active: draw.active(this.element[0], lookup) };
    },

    _bands() {
      const bands = this.data ? this.data.bands : [];
      return this.local ? bands.map((band, i) => (this.local[i] ? { ...band, ...this.local[i] } : band)) : bands;
    },

    _axes(area) {
      return { x: scales.logAxis(MIN_FREQ, MAX_FREQ, area.width),
        y: scales.linearAxis(this.minGain, this.maxGain, area.height, true) };
    },

    draw(surface, colour) {
      const { $canvas, width, height } = surface;
      const area = draw.plotArea(width, height);
      const axes = this._axes(area);
      this.area = area;
      this.axes = axes;
      draw.backdrop(this, surface, this.surfaceKey, ($bg) => draw.grid($bg, area, axes.x, axes.x.ticks(), axes.y, axes.y.ticks(3, 6), colour,
        scales.formatFreq, (v) => String(Math.round(v))));
      const bands = this._bands();
      const freqs = Array.from({ length: POINTS }, (_, i) => axes.x.value((i / (POINTS - 1)) * area.width));
      const active = !this.data || this.data.active;
      const { perBand, sum } = eq.curves(root.math, active ? bands : [], freqs);
      const point = (values) => values.map((db, i) => [area.x + axes.x.pos(freqs[i]),
        area.y + axes.y.pos(Math.max(this.minGain, Math.min(this.maxGain, db)))]);
      const zero = area.y + axes.y.pos(0);
      perBand.forEach((values) => draw.curve($canvas, point(values), colour.grid, { width: 1 }));
      draw.curve($canvas, point(active ? sum : freqs.map(() => 0)), colour.line,
        { width: 2, fill: colour.fill, base: zero });
      this._placeHandles(bands, $canvas, colour);
    },

    _placeHandles(bands, $canvas, colour) {
      const { area, axes } = this;
      bands.forEach((band, i) => {
        const x = area.x + axes.x.pos(Math.max(MIN_FREQ, Math.min(MAX_FREQ, band.freq || MIN_FREQ)));
        const y = area.y + axes.y.pos(Math.max(this.minGain, Math.min(this.maxGain, band.gain || 0)));
        $canvas.drawArc({ strokeStyle: colour.mark, fillStyle: band.on ? colour.mark : 'transparent', strokeWidth: 2,
          x, y, radius: HANDLE_RADIUS - 2, layer: false });
        draw.text($canvas, colour.text, x, y - HANDLE_RADIUS - 5, String(i + 1));
        const handle = this._handle(i);
        handle.style.left = `${x - HANDLE_RADIUS}px`;
        handle.style.top = `${y - HANDLE_RADIUS}px`;
        handle.setAttribute('aria-valuenow', String(band.gain));
        handle.setAttribute('aria-valuetext', `${(band.gain || 0).toFixed(1)} dB at ${Math.round(band.freq || 0)} Hz, Q ${band.q}`);
      });
    },

    // One focusable slider per band over its handle.
    _handle(index) {
      while (this.handles.length <= index) {
        const i = this.handles.length;
        const handle = root.document.createElement('div');
        handle.className = 'vq-parameq-handle';
        handle.setAttribute('role', 'slider');
        handle.setAttribute('aria-label', `${this.title} band ${i + 1} gain`);
        handle.setAttribute('aria-valuemin', String(this.minGain));
        handle.setAttribute('aria-valuemax', String(this.maxGain));
        if (this.element.hasClass('vq-locked')) {
          handle.setAttribute('aria-disabled', 'true');
        } else if (this.editable) {
          handle.tabIndex = 0;
          handle.addEventListener('keydown', (event) => this._key(i, event));
        } else {
          handle.setAttribute('aria-readonly', 'true');
        }
        this.element[0].appendChild(handle);
        this.handles.push(handle);
      }
      return this.handles[index];
    },

    _key(i, event) {
      const band = this._bands()[i];
      if (!band || this.element.hasClass('vq-locked')) return;
      const steps = { ArrowUp: [0.5, 1], ArrowDown: [-0.5, 1], PageUp: [3, 1], PageDown: [-3, 1],
        ArrowRight: [0, 2 ** (1 / 12)], ArrowLeft: [0, 2 ** (-1 / 12)] };
      if (!(event.key in steps)) return;
      event.preventDefault();
      const [gainStep, freqFactor] = steps[event.key];
      if (gainStep !== 0) this._set(i, { gain: band.gain + gainStep }, true);
      else this._set(i, { freq: band.freq * freqFactor }, true);
    },

    // Changes of a band: shown at once, sent now (send) or at the end of a drag.
    _set(i, change, send) {
      const limited = { ...change };
      if ('gain' in limited) limited.gain = Math.round(Math.max(this.minGain, Math.min(this.maxGain, limited.gain)) * 10) / 10;
      if ('freq' in limited) limited.freq = Math.round(Math.max(MIN_FREQ, Math.min(MAX_FREQ, limited.freq)));
      if ('q' in limited) limited.q = Math.round(Math.max(0.1, Math.min(60, limited.q)) * 100) / 100;
      this.local = this.local || [];
      this.local[i] = { ...(this.local[i] || {}), ...limited };
      draw.markChanged(this);
      // A band being changed again keeps its values until they are sent.
      if (this.settleTimers) clearTimeout(this.settleTimers.get(i));
      if (!send) return;
      const names = { gain: this.paths.gain, freq: this.paths.freq, q: this.paths.q };
      for (const key of Object.keys(this.local[i])) this.send(`${names[key]}.${i}`, this.local[i][key]);
      this._settle(i);
    },

    // A sent band stays shown with its values until the tree holds them (or
    // a second passed); each band has its own second, so that a band still
    // being changed keeps what was not sent yet.
    _settle(i) {
      this.settleTimers = this.settleTimers || new Map();
      clearTimeout(this.settleTimers.get(i));
      this.settleTimers.set(i, setTimeout(() => {
        this.settleTimers.delete(i);
        if (this.local) this.local[i] = undefined;
        this.signature = null;
        draw.markChanged(this);
      }, 1000));
      this.sentBand = i;
    },

    _nearest(x, y) {
      const bands = this._bands();
      let best = -1;
      let bestDistance = HANDLE_RADIUS * 2;
      bands.forEach((band, i) => {
        const dx = this.area.x + this.axes.x.pos(band.freq) - x;
        const dy = this.area.y + this.axes.y.pos(band.gain) - y;
        const distance = Math.hypot(dx, dy);
        if (distance < bestDistance) { best = i; bestDistance = distance; }
      });
      return best;
    },

    _bindPointer() {
      const element = this.element[0];
      const at = (event) => {
        const box = element.getBoundingClientRect();
        return [event.clientX - box.left, event.clientY - box.top];
      };
      element.addEventListener('pointerdown', (event) => {
        if (!this.area || this.element.hasClass('vq-locked')) return;
        const band = this._nearest(...at(event));
        if (band < 0) return;
        event.preventDefault();
        this.dragging = band;
        element.setPointerCapture(event.pointerId);
      });
      element.addEventListener('pointermove', (event) => {
        if (this.dragging === null) return;
        const [x, y] = at(event);
        this._set(this.dragging, { freq: this.axes.x.value(x - this.area.x), gain: this.axes.y.value(y - this.area.y) }, false);
      });
      const end = () => {
        if (this.dragging === null) return;
        const band = this.dragging;
        this.dragging = null;
        if (this.local && this.local[band]) this._set(band, {}, true);
      };
      element.addEventListener('pointerup', end);
      element.addEventListener('pointercancel', end);
      element.addEventListener('wheel', (event) => {
        if (!this.area || this.element.hasClass('vq-locked')) return;
        const band = this._nearest(...at(event));
        if (band < 0) return;
        event.preventDefault();
        const q = this._bands()[band].q;
        this._set(band, { q: q * (event.deltaY < 0 ? 1.1 : 1 / 1.1) }, false);
        clearTimeout(this.wheelTimer);
        this.wheelTimer = setTimeout(() => this._set(band, {}, true), 200);
      }, { passive: false });
    },
  }));
  $.vq.registerKind('.wsserverlink-parameq', 'vqparameq');
}));
