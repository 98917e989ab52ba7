// A jQuery UI select menu over a native select, named for assistive
// technology: the button reads the control's title (option "label") and then
// the chosen item. Item texts are set as text, never as markup.
(function ($) {
  'use strict';

  let count = 0;

  $.widget('vq.vqselectmenu', $.ui.selectmenu, {
    options: { label: '' },

    _create() {
      this._super();
      const label = this.options.label || this.element.attr('data-title') || this.element.attr('aria-label') || '';
      this.labelId = `vq-selectmenu-label-${++count}`;
      $('<span class="vq-visually-hidden"></span>').attr('id', this.labelId).text(label).insertBefore(this.button);
      this.button.attr('aria-label', label || null);
      this._addClass(this.button, 'vq-selectmenu-button');
      this._addClass(this.menu, 'vq-selectmenu-menu');
    },

    // The button is labelled by the title and the chosen item together.
    _setAria(item) {
      this._super(item);
      const id = this.menuItems.eq(item.index).attr('id');
      this.button.attr('aria-labelledby', id ? `${this.labelId} ${id}` : this.labelId);
    },
  });

  $.vq.registerKind('select.vq-selectmenu', 'vqselectmenu');
}(window.jQuery));
