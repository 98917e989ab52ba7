// A LED: one lamp per element of its variable (one for a single value), lit
// while the value is true; an error variable turns the lamps to the error
// colour. Its title from "data-title" stands beside the lamps.
(function ($) {
  'use strict';

  $.widget('vq.vqled', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element;
      this.errorPath = element.attr('data-variable-error') || null;
      this.title = element.attr('data-title') || '';
      element.addClass('vq-led').attr('role', 'img');
      this.lamps = $('<span class="vq-led-lamps"></span>').appendTo(element)[0];
      if (this.title) $('<span class="vq-led-title"></span>').text(this.title).appendTo(element);
      this.state = '';
    },

    paths() {
      return this._super().concat(this.errorPath ? [this.errorPath] : []);
    },

    update(lookup) {
      this.value(lookup(this.variable), this.errorPath ? lookup(this.errorPath) : undefined);
    },

    value(value, error) {
      if (value === undefined || value === null || (typeof value === 'object' && !Array.isArray(value))) return;
      const lit = (Array.isArray(value) ? value : [value]).map((v) => window.vqws.truthy(v));
      const failed = window.vqws.truthy(error);
      const state = `${lit.map(Number).join('')}${failed ? 'e' : ''}`;
      if (state === this.state) return;
      this.state = state;
      while (this.lamps.children.length < lit.length) $('<span class="vq-led-lamp"></span>').appendTo(this.lamps);
      while (this.lamps.children.length > lit.length) this.lamps.lastChild.remove();
      lit.forEach((on, i) => this.lamps.children[i].classList.toggle('vq-led-on', on));
      this.element.toggleClass('vq-led-error', failed);
      this.element[0].dataset.value = lit.join(',');
      const words = lit.map((on) => (on ? 'on' : 'off')).join(', ');
      this.element.attr('aria-label', `${this.title || 'Indicator'}: ${failed ? 'error, ' : ''}${words}`);
    },
  });
  $.vq.registerKind('.wsserverlink-led', 'vqled');
}(window.jQuery));
