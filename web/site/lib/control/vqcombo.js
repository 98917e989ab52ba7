// A choice of items bound to a variable: a list (".wsserverlink-combo") over
// a select menu, or radio buttons (".wsserverlink-radiobutton"). The items
// are the options written in the element, else the items of the variable's
// enumeration from the page's variable description. A choice sends the
// item's value with the type of the held value (text, number, or for a
// boolean whether the second item, its "on" text, is chosen).
// Items with a show condition are offered only while it holds.
(function ($) {
  'use strict';

  let count = 0;

  // The items: value, title and show condition of each.
  function itemsOf(element, variable) {
    const written = Array.from(element.querySelectorAll('option'));
    if (written.length > 0) {
      return written.map((option) => ({
        value: option.value, title: option.textContent || option.value, show: option.getAttribute('data-variable-show'),
      }));
    }
    const descr = document.variabledescr && variable ? document.variabledescr : null;
    const items = descr ? descr.getVariableItems(variable) : undefined;
    if (items) {
      return Object.entries(items).map(([name, item]) => ({
        value: name, title: item.Title !== undefined ? item.Title : name, show: item.ShowVar || null,
      }));
    }
    // A boolean: its "off" and "on" texts.
    const entry = descr ? descr.getObjJSON(variable) : undefined;
    if (!entry || (entry.checked === undefined && entry.unchecked === undefined)) return [];
    return [entry.unchecked || 'Off', entry.checked || 'On'].map((text) => ({ value: text, title: text, show: null }));
  }

  $.widget('vq.vqcombo', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.title = element.getAttribute('data-title') || '';
      this.radio = element.classList.contains('wsserverlink-radiobutton');
      this.current = undefined;
      this.enabled = !this.locked();
      const items = itemsOf(element, this.variable);
      element.replaceChildren();
      if (this.title) $('<div class="vq-control-title" aria-hidden="true"></div>').text(this.title).appendTo(element);
      if (this.radio) this._radios(items);
      else this._list(items);
    },

    _list(items) {
      const element = this.element[0];
      if (this.title) element.setAttribute('role', 'group');
      const select = document.createElement('select');
      for (const item of items) {
        const option = document.createElement('option');
        option.value = item.value;
        option.textContent = item.title;
        if (item.show) option.dataset.show = item.show;
        select.appendChild(option);
      }
      element.appendChild(select);
      this.select = $(select);
      this.choices = Array.from(select.options);
      this.select.vqselectmenu({
        label: this.title,
        disabled: !this.enabled,
        change: () => this._chosen(select.value),
      });
    },

    _radios(items) {
      const element = this.element[0];
      element.setAttribute('role', 'radiogroup');
      const name = `vq-radio-${++count}`;
      this.choices = items.map((item) => {
        const label = $('<label class="vq-radio"></label>').appendTo(element);
        const input = $('<input type="radio">').attr({ name, value: item.value }).prop('disabled', !this.enabled)
          .appendTo(label)[0];
        $('<span></span>').text(item.title).appendTo(label);
        if (item.show) input.dataset.show = item.show;
        input.addEventListener('change', () => { if (input.checked) this._chosen(input.value); });
        return input;
      });
    },

    _chosen(text) {
      this.current = this._typed(text);
      this.hold();
      this.send(this.variable, this.current);
    },

    // The chosen text as a value of the held value's type. The items of a
    // boolean are its "off" and "on" texts, in that order.
    _typed(text) {
      if (typeof this.current === 'number') return Number(text);
      if (typeof this.current === 'boolean') return this.choices.findIndex((choice) => choice.value === text) === 1;
      return text;
    },

    _itemValue(value) {
      if (typeof value === 'boolean' && this.choices.length === 2) return this.choices[value ? 1 : 0].value;
      return String(value);
    },

    update(lookup) {
      const usable = this.usable(lookup);
      let changed = usable !== this.enabled;
      this.enabled = usable;
      for (const choice of this.choices) {
        const offered = !choice.dataset.show || window.vqws.evalCondition(choice.dataset.show, lookup).value;
        const disabled = !offered || (this.radio && !usable);
        if (choice.disabled !== disabled) { choice.disabled = disabled; changed = true; }
      }
      if (changed && this.select) {
        this.select.vqselectmenu('option', 'disabled', !usable);
        this.select.vqselectmenu('refresh');
      }
      this.value(lookup(this.variable));
    },

    value(value) {
      if (value === undefined || value === null || typeof value === 'object') return this.current;
      if (this.holding()) return this.current;
      this.current = value;
      const item = this._itemValue(value);
      if (this.radio) {
        for (const input of this.choices) input.checked = input.value === item;
      } else if (this.select[0].value !== item) {
        this.select[0].value = item;
        this.select.vqselectmenu('refresh');
      }
      return value;
    },
  });

  $.vq.registerKind('.wsserverlink-combo', 'vqcombo');
  $.vq.registerKind('.wsserverlink-radiobutton', 'vqcombo');
}(window.jQuery));
