// The history graph: a level over time. A variable that holds the
// processor's own history (its "min", "max" and "avg" lists, one point per
// unit, and the present "cur_" values) is drawn as it is; a plain level
// (data-varvu, else data-variable) is kept here, one point per update.
// The unit selector (data-varunit, items from data-varunit-item) sets the
// processor's history unit; the level axis is the first "scale" child's.
(function (root, $) {
  'use strict';

  const draw = root.vqdraw;
  const scales = root.vqscales;
  const KEPT = 600;

  $.widget('vq.vqhistory', $.vq.vqbase, $.extend({}, draw.graphBase, {
    // Points kept here go on while the graph is hidden.
    keepsPoints: true,

    graphCreated() {
      const element = this.element[0];
      this.levelPath = this.attr('data-variable', '');
      this.unitPath = this.attr('data-varunit', '');
      this.units = scales.timeUnits(this.attr('data-varunit-item', ''));
      const scale = element.querySelector(':scope > .scale');
      const from = (name, fallback) => {
        const value = Number(scale ? scale.getAttribute(name) : NaN);
        return Number.isFinite(value) ? value : fallback;
      };
      this.minLevel = from('data-min', this.num('data-min', -70));
      this.maxLevel = from('data-max', this.num('data-max', 0));
      if (!(this.maxLevel > this.minLevel)) this.maxLevel = this.minLevel + 1;
      this.levelUnit = scale ? scale.getAttribute('data-unit') || '' : '';
      this.kept = [];
      if (this.unitPath && this.units.length > 0) this._unitSelector();
    },

    _unitSelector() {
      const select = root.document.createElement('select');
      select.className = 'vq-history-unit accessloadpreset';
      select.setAttribute('aria-label', `${this.attr('data-title', 'History')} unit`);
      for (const unit of this.units) {
        const option = root.document.createElement('option');
        option.value = unit.label;
        option.textContent = unit.label;
        select.appendChild(option);
      }
      select.addEventListener('change', (event) => {
        event.stopPropagation();
        this.send(this.unitPath, select.value);
      });
      this.element[0].appendChild(select);
      this.unitSelect = select;
    },

    read(lookup) {
      const value = lookup(this.levelPath);
      if (this.unitSelect) {
        const unit = lookup(this.unitPath);
        if (typeof unit === 'string' && root.document.activeElement !== this.unitSelect) this.unitSelect.value = unit;
      }
      const unit = this.unitSelect ? this.unitSelect.value : '';
      if (value !== null && typeof value === 'object' && !Array.isArray(value) && ('avg' in value || 'max' in value)) {
        const list = (name) => draw.numbers(value[name]);
        const present = ['cur_min', 'cur_max', 'cur_avg'].map((name) => Number(value[name]));
        return { kept: false, unit, min: list('min'), max: list('max'), avg: list('avg'), present,
          size: Number(value.maxsize) || 0 };
      }
      const level = draw.numbers(value);
      if (level.length > 0 && level.every(Number.isFinite)) {
        this.kept.push(Math.max(...level));
        if (this.kept.length > KEPT) this.kept.shift();
      }
      return { kept: true, unit, avg: this.kept.slice(), min: [], max: [], present: [], size: KEPT };
    },

    draw(surface, colour) {
      const { $canvas, width, height } = surface;
      const area = draw.plotArea(width, height);
      const d = this.data || { avg: [], min: [], max: [], present: [], size: 0, unit: '' };
      // Points in time order, the last one now; the present values close the list.
      const avg = d.avg.concat(Number.isFinite(d.present[2]) ? [d.present[2]] : []);
      const min = d.min.concat(Number.isFinite(d.present[0]) ? [d.present[0]] : []);
      const max = d.max.concat(Number.isFinite(d.present[1]) ? [d.present[1]] : []);
      const span = Math.max(d.size, avg.length, 2);
      const x = scales.linearAxis(-(span - 1), 0, area.width);
      const y = scales.linearAxis(this.minLevel, this.maxLevel, area.height, true);
      const unit = this.units.find((u) => u.label === d.unit);
      const short = unit ? unit.short : '';
      draw.backdrop(this, surface, `${this.surfaceKey} ${short} ${span}`, ($bg) => draw.grid($bg, area, x,
        x.ticks(this.num('data-varunit-stepminor'), this.num('data-varunit-stepmajor')),
        y, y.ticks(), colour, (v) => `${Math.round(v)}${short && v === 0 ? ` ${short}` : ''}`, (v) => String(Math.round(v))));
      const clamp = (v) => Math.max(this.minLevel, Math.min(this.maxLevel, v));
      const points = (values) => values.map((v, i) => [area.x + x.pos(i - (values.length - 1)), area.y + y.pos(clamp(v))]);
      draw.curve($canvas, points(max), colour.grid, { width: 1 });
      draw.curve($canvas, points(min), colour.grid, { width: 1 });
      draw.curve($canvas, points(avg), colour.line, { width: 1.5, fill: colour.fill, base: area.y + area.height });
      if (this.levelUnit) draw.text($canvas, colour.text, area.x + 2, area.y + 6, this.levelUnit, 'left');
    },
  }));
  $.vq.registerKind('.wsserverlink-history', 'vqhistory');
}(window, window.jQuery));
