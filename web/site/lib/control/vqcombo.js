// A list of choices bound to a variable: the options written in the element,
// else the items of the variable's enumeration from the page's variable
// description. A choice sends the item's value with the type of the held
// value (text, number or boolean). Options with a show condition are offered
// only while it holds.
(function ($) {
  'use strict';

  const HOLD_MS = 700;

  $.widget('vq.vqcombo', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      const title = element.getAttribute('data-title') || '';
      const select = document.createElement('select');
      const written = Array.from(element.querySelectorAll('option'));
      if (written.length > 0) {
        for (const option of written) select.appendChild(option);
      } else {
        const items = document.variabledescr && this.variable ? document.variabledescr.getVariableItems(this.variable) : undefined;
        for (const [name, item] of Object.entries(items || {})) {
          const option = document.createElement('option');
          option.value = name;
          option.textContent = item.Title !== undefined ? item.Title : name;
          select.appendChild(option);
        }
      }
      element.replaceChildren(select);
      if (title) {
        element.setAttribute('role', 'group');
        $('<div class="vq-control-title" aria-hidden="true"></div>').text(title).prependTo(element);
      }
      this.select = $(select);
      this.current = undefined;
      this.heldUntil = 0;
      this.enabled = !this.locked();
      this.select.vqselectmenu({
        label: title,
        disabled: !this.enabled,
        change: () => {
          this.current = this._typed(select.value);
          this.heldUntil = performance.now() + HOLD_MS;
          this.send(this.variable, this.current);
        },
      });
    },

    // The chosen text as a value of the held value's type.
    _typed(text) {
      if (typeof this.current === 'number') return Number(text);
      if (typeof this.current === 'boolean') return text === 'true';
      return text;
    },

    update(lookup) {
      const usable = this.usable(lookup);
      let refresh = false;
      if (usable !== this.enabled) {
        this.enabled = usable;
        this.select.vqselectmenu('option', 'disabled', !usable);
      }
      for (const option of this.select[0].querySelectorAll('option[data-variable-show]')) {
        const shown = window.vqws.evalCondition(option.getAttribute('data-variable-show'), lookup).value;
        if (option.disabled === shown) { option.disabled = !shown; refresh = true; }
      }
      if (refresh) this.select.vqselectmenu('refresh');
      this.value(lookup(this.variable));
    },

    value(value) {
      if (value === undefined || value === null || typeof value === 'object') return this.current;
      if (performance.now() < this.heldUntil) return this.current;
      this.current = value;
      const select = this.select[0];
      if (select.value !== String(value)) {
        select.value = String(value);
        this.select.vqselectmenu('refresh');
      }
      return value;
    },
  });

  $.vq.registerKind('.wsserverlink-combo', 'vqcombo');
}(window.jQuery));
