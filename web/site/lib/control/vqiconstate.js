// An icon that shows a state: "data-template" names the icons of the
// icon font separated by "|", one per state; false or 0 shows the first,
// true or 1 the second, n the one at n (the last one past the end). With a
// single icon the icon stays and is lit while the value is true.
(function ($) {
  'use strict';

  $.widget('vq.vqiconstate', $.vq.vqbase, {
    _create() {
      this._super();
      this.icons = String(this.element.attr('data-template') || '').split('|').map((s) => s.trim()).filter(Boolean);
      this.element.addClass('vq-iconstate').attr('role', 'img');
      this.icon = $('<span class="vq-icon" aria-hidden="true"></span>').appendTo(this.element)[0];
      this.state = null;
    },

    value(value) {
      if (value === undefined || value === null || typeof value === 'object') return;
      const index = typeof value === 'number' && Number.isInteger(value) ? Math.max(0, value)
        : Number(window.vqws.truthy(value));
      if (index === this.state) return;
      this.state = index;
      const name = this.icons.length > 1 ? this.icons[Math.min(index, this.icons.length - 1)] : (this.icons[0] || '');
      this.icon.textContent = name;
      this.element.toggleClass('vq-iconstate-on', index > 0);
      this.element[0].dataset.value = String(value);
      const label = this.element.attr('data-title') || this.variable || '';
      this.element.attr('aria-label', `${label}: ${this.icons.length > 1 ? name.replace(/_/g, ' ') : (index > 0 ? 'on' : 'off')}`);
    },
  });
  $.vq.registerKind('.wsserverlink-iconstate', 'vqiconstate');
}(window.jQuery));
