// A lumeral: the value of a meters variable in large numerals under the
// bloc's title ("data-title"), one numeral per element of a list; the
// numerals change at most once a second.
(function ($) {
  'use strict';

  $.widget('vq.vqlumeral', $.vq.vqbasedisplay, {
    _create() {
      this._super();
      const element = this.element;
      element.addClass('vq-lumeral');
      const title = element.attr('data-title');
      if (title) $('<div class="vq-lumeral-title"></div>').text(title).appendTo(element);
      this.numerals = $('<div class="vq-lumeral-numerals"></div>').appendTo(element)[0];
    },

    value(value) {
      if (value === undefined || value === null) return this.current;
      const numbers = (Array.isArray(value) ? value : [value]).map(Number);
      if (!numbers.every(Number.isFinite)) return this.current;
      this.current = numbers;
      this.element[0].dataset.value = numbers.join(',');
      this.throttleText(() => {
        while (this.numerals.children.length < numbers.length) $('<span class="vq-lumeral-numeral"></span>').appendTo(this.numerals);
        while (this.numerals.children.length > numbers.length) this.numerals.lastChild.remove();
        numbers.forEach((n, i) => { this.numerals.children[i].textContent = n.toFixed(this.precision); });
      }, performance.now());
      return numbers;
    },
  });
  $.vq.registerKind('.wsserverlink-lumeral', 'vqlumeral');
}(window.jQuery));
