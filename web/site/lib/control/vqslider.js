// A value slider: a jQuery UI slider between data-min and data-max in steps
// of data-step (on a logarithmic track with data-logscale), its value shown
// with data-value-precision decimals and data-unit. A variable that holds an
// array (a value per band or channel) gets one slider per element. The
// handles are keyboard-operable (arrows, PageUp/PageDown, Home/End) and carry
// the slider role with the value for assistive technology.
(function ($) {
  'use strict';

  const LOG_POSITIONS = 200;
  // Values from the processor are not shown for a while after a local change,
  // so that an answer sent before the change took effect does not pull the
  // handle back.
  const HOLD_MS = 700;

  function numberAttr(element, name, fallback) {
    const value = Number(element.getAttribute(name));
    return element.hasAttribute(name) && Number.isFinite(value) ? value : fallback;
  }

  $.widget('vq.vqslider', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.title = element.getAttribute('data-title') || '';
      this.min = numberAttr(element, 'data-min', 0);
      this.max = numberAttr(element, 'data-max', 100);
      if (!(this.max > this.min)) this.max = this.min + 1;
      this.step = numberAttr(element, 'data-step', 0);
      this.precision = Math.max(0, Math.min(6, numberAttr(element, 'data-value-precision', 1)));
      this.unit = element.getAttribute('data-unit') || '';
      this.log = element.getAttribute('data-logscale') === 'true' && this.min > 0;
      this.minPath = element.getAttribute('data-variable-min');
      this.maxPath = element.getAttribute('data-variable-max');
      this.rows = [];
      this.heldUntil = 0;
      this.enabled = !this.locked();
      element.classList.add('vq-slider-widget');
      if (this.title) {
        element.setAttribute('role', 'group');
        $('<div class="vq-control-title" aria-hidden="true"></div>').text(this.title).appendTo(element);
      }
    },

    paths() {
      return this._super().concat([this.minPath, this.maxPath].filter(Boolean));
    },

    // Track position <-> value. A linear track moves in data-step units; a
    // logarithmic one in LOG_POSITIONS equal ratios between min and max.
    _toPosition(value) {
      const clamped = Math.max(this.min, Math.min(this.max, value));
      if (this.log) return Math.round(LOG_POSITIONS * Math.log(clamped / this.min) / Math.log(this.max / this.min));
      return clamped;
    },

    _toValue(position) {
      let value = this.log ? this.min * (this.max / this.min) ** (position / LOG_POSITIONS) : position;
      if (this.step > 0) value = this.min + Math.round((value - this.min) / this.step) * this.step;
      return Number(Math.max(this.min, Math.min(this.max, value)).toFixed(Math.max(this.precision, 6)));
    },

    _text(value) {
      return `${value.toFixed(this.precision)}${this.unit ? ` ${this.unit}` : ''}`;
    },

    _trackOptions() {
      return this.log
        ? { min: 0, max: LOG_POSITIONS, step: 1 }
        : { min: this.min, max: this.max, step: this.step > 0 ? this.step : (this.max - this.min) / 100 };
    },

    // One row: the track with its handle and the value text; index is the
    // array element it shows, or null for a plain value.
    _row(index) {
      const row = $('<div class="vq-slider-row"></div>').appendTo(this.element);
      const track = $('<div class="vq-slider-track"></div>').appendTo(row);
      const output = $('<span class="vq-slider-value" aria-hidden="true"></span>').appendTo(row);
      const path = index === null ? this.variable : `${this.variable}.${index}`;
      const name = index === null ? this.title : `${this.title} ${index + 1}`.trim();
      const entry = { track, output, path, value: undefined };
      track.slider(Object.assign(this._trackOptions(), {
        disabled: !this.enabled,
        start: () => { entry.sliding = true; },
        slide: (event, ui) => { this._show(entry, this._toValue(ui.value), false); },
        stop: () => { entry.sliding = false; },
        change: (event, ui) => {
          if (!event.originalEvent) return; // moved by a value from the processor
          const value = this._toValue(ui.value);
          this._show(entry, value, false);
          this.heldUntil = performance.now() + HOLD_MS;
          this.send(entry.path, value);
        },
      }));
      entry.handle = track.find('.ui-slider-handle').attr({
        role: 'slider', 'aria-label': name || null, 'aria-valuemin': this.min, 'aria-valuemax': this.max,
        'aria-disabled': String(!this.enabled),
      });
      this.rows.push(entry);
      return entry;
    },

    // Shows a value on a row; moveHandle false while the user moves it.
    _show(entry, value, moveHandle) {
      entry.value = value;
      if (moveHandle) entry.track.slider('value', this._toPosition(value));
      entry.output.text(this._text(value));
      entry.handle.attr({ 'aria-valuenow': value, 'aria-valuetext': this._text(value) });
    },

    _limits(lookup) {
      const min = this.minPath ? Number(lookup(this.minPath)) : NaN;
      const max = this.maxPath ? Number(lookup(this.maxPath)) : NaN;
      let changed = false;
      if (Number.isFinite(min) && min !== this.min) { this.min = min; changed = true; }
      if (Number.isFinite(max) && max !== this.max) { this.max = max; changed = true; }
      if (!changed || !(this.max > this.min)) return;
      this.log = this.log && this.min > 0;
      for (const entry of this.rows) {
        entry.track.slider('option', this._trackOptions());
        entry.handle.attr({ 'aria-valuemin': this.min, 'aria-valuemax': this.max });
        if (entry.value !== undefined) this._show(entry, entry.value, true);
      }
    },

    update(lookup) {
      this._limits(lookup);
      const usable = this.usable(lookup);
      if (usable !== this.enabled) {
        this.enabled = usable;
        for (const entry of this.rows) {
          entry.track.slider('option', 'disabled', !usable);
          entry.handle.attr('aria-disabled', String(!usable));
        }
      }
      this.value(lookup(this.variable));
    },

    value(value) {
      if (value === undefined) return this.rows.map((entry) => entry.value);
      const values = Array.isArray(value) ? value : [value];
      if (this.rows.length === 0) values.forEach((v, i) => this._row(Array.isArray(value) ? i : null));
      if (performance.now() < this.heldUntil) return undefined;
      values.forEach((v, i) => {
        const entry = this.rows[i];
        const number = Number(v);
        if (!entry || entry.sliding || !Number.isFinite(number) || number === entry.value) return;
        this._show(entry, number, true);
      });
      return undefined;
    },
  });

  $.vq.registerKind('.vq-slider', 'vqslider');
}(window.jQuery));
