// An accordion of the setup pages and dialogs: each h3 heads the section
// that follows it; all sections may be closed, the first is open.
(function ($) {
  'use strict';

  $.widget('vq.vqaccordion', $.ui.accordion, {
    options: { header: '> h3', heightStyle: 'content', collapsible: true, animate: 150 },

    _create() {
      this._super();
      this.element.addClass('vq-widget vq-accordion');
    },

    // The sections hold their own bound elements; nothing to show here.
    update() {},
  });
  $.vq.registerKind('.accordion', 'vqaccordion');
}(window.jQuery));
