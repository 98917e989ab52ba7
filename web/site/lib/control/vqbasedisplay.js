// The base of the display widgets: a numeric value within data-min and
// data-max, its text shown with data-value-precision decimals at most once a
// second (meters are not live regions). On its own it is the text display
// of the generated pieces: a meter text (unit, error state, several lines
// for a multi-line text or a list) and the debug console, which keeps the
// lines its variable shows, newest last.
(function ($) {
  'use strict';

  const TEXT_PERIOD_MS = 1000;
  const CONSOLE_LINES = 200;

  $.widget('vq.vqbasedisplay', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element;
      // A pair of meters joins its two meters' options with "|": the first
      // one's hold for both.
      const option = (name, fallback) => Number(String(element.attr(name) ?? fallback).split('|')[0]);
      this.min = option('data-min', 0);
      this.max = option('data-max', 1);
      if (!(this.max > this.min)) this.max = this.min + 1;
      this.precision = Math.max(0, Math.min(6, option('data-value-precision', 1) || 0));
      this.textAt = -Infinity;
      this.current = undefined;
      this.unit = element.attr('data-unit') || '';
      // The error flag of the text, or of the row or item that holds it.
      const holder = element.closest('[data-variable-error]');
      this.errorHolder = holder.length > 0 ? holder : null;
      this.errorPath = this.errorHolder ? holder.attr('data-variable-error') : null;
      this.console = element.hasClass('wsserverlink-varconsole');
      this.multiline = this.console || element.hasClass('ws-vumetertext-multiline');
      if (this.console) element.attr({ role: 'log', 'aria-live': 'off', tabindex: '0' }).addClass('vq-console');
    },

    // The value as a fraction of the range, clamped.
    fraction(value) {
      return Math.max(0, Math.min(1, (value - this.min) / (this.max - this.min)));
    },

    // Runs render now, or once the second since the last text is over; a
    // newer render replaces one that waits, so the text ends on the newest value.
    throttleText(render, now) {
      this.textRender = render;
      if (this.textTimer) return;
      const run = () => {
        this.textTimer = null;
        this.textAt = performance.now();
        this.textRender();
      };
      const wait = this.textAt + TEXT_PERIOD_MS - now;
      if (wait <= 0) run();
      else this.textTimer = setTimeout(run, wait);
    },

    showText(target, value, now) {
      this.throttleText(() => {
        target.textContent = Number.isFinite(value) ? value.toFixed(this.precision) : '';
      }, now);
    },

    paths() {
      return this._super().concat(this.errorPath ? [this.errorPath] : []);
    },

    update(lookup) {
      if (this.errorPath) this.errorHolder.toggleClass('vq-display-error', window.vqws.truthy(lookup(this.errorPath)));
      if (this.variable) this.value(lookup(this.variable));
    },

    // One value as text: a number with the precision and unit, a list as
    // its items (one per line where lines are shown), a state or a choice
    // by its text.
    format(value) {
      if (Array.isArray(value)) return value.map((item) => this.format(item)).join(this.multiline ? '\n' : ' ');
      if (typeof value === 'number') return `${value.toFixed(this.precision)}${this.unit ? ` ${this.unit}` : ''}`;
      // The variable's own texts for a state or a choice, when the
      // description script is on the page.
      const descr = document.variabledescr;
      if (descr && this.variable) return String(descr.replaceValueText(this.variable, value));
      return String(value);
    },

    value(value) {
      if (value === undefined || value === null || (typeof value === 'object' && !Array.isArray(value))) {
        return this.current;
      }
      this.current = value;
      const element = this.element[0];
      element.dataset.value = Array.isArray(value) ? value.join(',') : String(value);
      if (this.console) return this._log(value);
      this.throttleText(() => {
        element.textContent = this.format(value);
      }, performance.now());
      return value;
    },

    // The console shows a list whole; a text that changed becomes a new line.
    _log(value) {
      const element = this.element[0];
      const lines = Array.isArray(value) ? value.map((item) => this.format(item)) : null;
      if (lines) {
        element.textContent = lines.slice(-CONSOLE_LINES).join('\n');
      } else {
        const text = this.format(value);
        if (text === this.lastLine) return value;
        this.lastLine = text;
        const kept = element.textContent ? element.textContent.split('\n') : [];
        kept.push(text);
        element.textContent = kept.slice(-CONSOLE_LINES).join('\n');
      }
      element.scrollTop = element.scrollHeight;
      return value;
    },
  });
  $.vq.registerKind('.wsserverlink-vumetertext, .wsserverlink-varconsole', 'vqbasedisplay');
}(window.jQuery));
