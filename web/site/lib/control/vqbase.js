// The base of the site's widgets: the bound variable path, the accessible
// name from "data-title", and the value the socket client hands in.
(function ($) {
  'use strict';

  $.widget('vq.vqbase', {
    options: { variable: null },

    _create() {
      const element = this.element;
      this.variable = this.options.variable || element.attr('data-variable') || null;
      const title = element.attr('data-title');
      if (title && !element.attr('aria-label')) element.attr('aria-label', title);
      element.addClass('vq-widget');
    },

    // The paths this widget shows, and the value at each.
    paths() {
      return this.variable ? [this.variable] : [];
    },

    update(lookup) {
      if (this.variable) this.value(lookup(this.variable));
    },

    value() {},
  });

  // Widget kinds by the class of their elements: each widget file adds its
  // own, and the pages make them once their pieces are in.
  const kinds = [];
  $.vq.registerKind = (selector, name) => { kinds.push([selector, name]); };
  $.vq.kinds = () => kinds.slice();
}(window.jQuery));
