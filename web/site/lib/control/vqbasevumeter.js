// The base of the meters: one bar per channel filled to its value (a meter
// bound to an array shows one bar per element; a pair of meters, whose
// paths are joined with "|", the bars of both), a peak mark per bar, the
// orientation from "data-orientation", and the highest value as text.
(function ($) {
  'use strict';

  const numbers = (value) => (Array.isArray(value) ? value : [value]).map(Number);

  $.widget('vq.vqbasevumeter', $.vq.vqbasedisplay, {
    _create() {
      this._super();
      const element = this.element;
      this.vertical = element.attr('data-orientation') !== 'horizontal';
      this.peakPath = element.attr('data-variable-peak') || null;
      const split = (text) => (text ? text.split('|').filter(Boolean) : []);
      this.levelPaths = split(this.variable);
      this.peakPaths = split(this.peakPath);
      element.addClass(this.vertical ? 'vq-vumeter-vertical' : 'vq-vumeter-horizontal');
      this.bars = $('<div class="vq-vumeter-bars" aria-hidden="true"></div>').appendTo(element)[0];
      this.tracks = [];
      this.text = $('<div class="vq-vumeter-text"></div>').appendTo(element)[0];
    },

    paths() {
      return this.levelPaths.concat(this.peakPaths);
    },

    update(lookup) {
      // The values of all paths in one list, once every one has a value.
      const join = (paths) => {
        const values = paths.map(lookup);
        return values.some((v) => v === undefined || v === null) ? undefined : [].concat(...values);
      };
      this.value(join(this.levelPaths), this.peakPaths.length > 0 ? join(this.peakPaths) : undefined);
    },

    _track(index) {
      while (this.tracks.length <= index) {
        const track = $('<div class="vq-vumeter-track"></div>').appendTo(this.bars)[0];
        const fill = $('<div class="vq-vumeter-fill"></div>').appendTo(track)[0];
        const peak = $('<div class="vq-vumeter-peak"></div>').appendTo(track)[0];
        this.tracks.push({ fill, peak });
      }
      return this.tracks[index];
    },

    _place(style, fraction) {
      return { [style]: `${(fraction * 100).toFixed(2)}%` };
    },

    value(level, peak) {
      if (level === undefined || level === null) return this.current;
      const levels = numbers(level);
      if (!levels.every(Number.isFinite)) return this.current;
      const peaks = peak === undefined || peak === null ? [] : numbers(peak);
      this.current = levels;
      this.element[0].dataset.value = levels.join(',');
      levels.forEach((value, index) => {
        const track = this._track(index);
        Object.assign(track.fill.style, this._place(this.vertical ? 'height' : 'width', this.fraction(value)));
        if (Number.isFinite(peaks[index])) {
          Object.assign(track.peak.style, this._place(this.vertical ? 'bottom' : 'left', this.fraction(peaks[index])));
        }
      });
      this.showText(this.text, Math.max(...levels), performance.now());
      return levels;
    },
  });
}(window.jQuery));
