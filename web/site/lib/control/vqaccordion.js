// An accordion of the setup pages and dialogs: each h3 heads the section
// that follows it; all sections may be closed, the first is open. The
// headers are buttons that tell whether their section is expanded, and the
// sections regions named by their header (jQuery UI's tab roles would make
// the sections children a tab list may not hold).
(function ($) {
  'use strict';

  $.widget('vq.vqaccordion', $.ui.accordion, {
    options: { header: '> h3', heightStyle: 'content', collapsible: true, animate: 150 },

    _create() {
      this._super();
      this.element.addClass('vq-widget vq-accordion');
      this._roles();
    },

    _toggle(data) {
      this._super(data);
      this._roles();
    },

    _roles() {
      this.element.removeAttr('role');
      this.headers.attr('role', 'button').removeAttr('aria-selected');
      this.headers.next().attr('role', 'region');
    },

    // The sections hold their own bound elements; nothing to show here.
    update() {},
  });
  $.vq.registerKind('.accordion', 'vqaccordion');
}(window.jQuery));
