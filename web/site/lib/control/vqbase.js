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

    // A control the caller may not use (see the page's rights) stays disabled.
    locked() {
      return this.element[0].classList.contains('vq-locked');
    },

    // Whether the caller may use the control now: not locked by the rights,
    // and every enable or disable condition around it holds.
    usable(lookup) {
      if (this.locked()) return false;
      const ws = window.vqws;
      for (let node = this.element[0]; node && node.getAttribute; node = node.parentElement) {
        const enable = node.getAttribute('data-variable-enable');
        const disable = node.getAttribute('data-variable-disable');
        if (enable && !ws.evalCondition(enable, lookup).value) return false;
        if (disable && ws.evalCondition(disable, lookup).value) return false;
      }
      return true;
    },

    // Hands a change of one variable to the page, which sends it.
    send(path, value) {
      if (this.locked()) return;
      this.element[0].dispatchEvent(new CustomEvent('vq-set', { bubbles: true, detail: { path, value } }));
    },
  });

  // Widget kinds by the class of their elements: each widget file adds its
  // own, and the pages make them once their pieces are in.
  const kinds = [];
  $.vq.registerKind = (selector, name) => { kinds.push([selector, name]); };
  $.vq.kinds = () => kinds.slice();
}(window.jQuery));
