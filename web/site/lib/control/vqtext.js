// Text fields bound to a variable: the generated edit, password and host name
// inputs and text areas, and the header's processor name. A field shows the
// held value while it is not being edited; Enter (in a one-line field) or
// leaving it sends the new value, Escape puts the held one back. A field with
// data-min, data-max or data-value-precision holds a number within them; a
// host name field holds a host name; data-maxval bounds a text's length. A
// value that does not fit is marked invalid and not sent. Password fields
// never show the held value.
(function ($) {
  'use strict';

  const HOSTNAME = /^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$/;
  let count = 0;

  function numberAttr(element, name) {
    const value = Number(element.getAttribute(name));
    return element.hasAttribute(name) && element.getAttribute(name) !== '' && Number.isFinite(value) ? value : null;
  }

  $.widget('vq.vqtext', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.password = element.type === 'password';
      this.hostname = element.classList.contains('setup_ip_hostname');
      this.min = numberAttr(element, 'data-min');
      this.max = numberAttr(element, 'data-max');
      this.precision = numberAttr(element, 'data-value-precision');
      this.numeric = this.min !== null || this.max !== null || this.precision !== null;
      const maxval = numberAttr(element, 'data-maxval');
      if (!this.numeric && maxval !== null && maxval > 0 && !element.hasAttribute('maxlength')) element.maxLength = maxval;
      if (this.numeric) element.inputMode = 'decimal';
      this.current = undefined;
      element.classList.add('vq-text');
      if (element.classList.contains('vq-locked')) element.readOnly = true;
      this._name();
      this._on({
        change() { this.commit(); },
        // Left with a text that fits: it shows the value held by then (one
        // that came while it had the focus included).
        blur() {
          if (element.getAttribute('aria-invalid') !== 'true') this._show(this.current);
        },
        keydown(event) {
          if (event.key !== 'Escape') return;
          this._show(this.current);
          element.removeAttribute('aria-invalid');
        },
      });
    },

    // Without data-title or a label, the field is named by the title of its
    // line in the generated markup.
    _name() {
      const element = this.element[0];
      if (element.hasAttribute('aria-label') || element.labels?.length) return;
      let title = null;
      for (let node = element.parentElement; node && !title && !node.classList.contains('ws-row'); node = node.parentElement) {
        title = node.querySelector(':scope > .ws-title, :scope > .title');
      }
      if (!title) return;
      if (!title.id) title.id = `vq-text-title-${++count}`;
      element.setAttribute('aria-labelledby', title.id);
    },

    // The typed value, or undefined when it does not fit.
    _parse(text) {
      if (this.numeric) {
        const number = Number(text.trim().replace(',', '.'));
        if (text.trim() === '' || !Number.isFinite(number)) return undefined;
        if ((this.min !== null && number < this.min) || (this.max !== null && number > this.max)) return undefined;
        return this.precision !== null ? Number(number.toFixed(this.precision)) : number;
      }
      if (this.hostname && !HOSTNAME.test(text)) return undefined;
      return text;
    },

    commit() {
      const element = this.element[0];
      if (this.locked()) return;
      const value = this._parse(element.value);
      if (value === undefined) {
        element.setAttribute('aria-invalid', 'true');
        return;
      }
      element.removeAttribute('aria-invalid');
      if (value === this.current) return;
      this.current = value;
      this.hold();
      this.send(this.variable, value);
    },

    _show(value) {
      const element = this.element[0];
      if (this.password || value === undefined) return;
      const text = this.numeric && this.precision !== null && typeof value === 'number' ? value.toFixed(this.precision) : String(value);
      if (element.value !== text) element.value = text;
    },

    update(lookup) {
      const element = this.element[0];
      const usable = this.usable(lookup);
      if (!this.locked() && element.disabled === usable) element.disabled = !usable;
      this.value(lookup(this.variable));
    },

    value(value) {
      if (value === undefined || value === null || typeof value === 'object') return this.current;
      if (this.holding()) return this.current;
      // A field being edited keeps what the user types; Escape shows the
      // value held by then.
      this.current = value;
      if (document.activeElement !== this.element[0]) this._show(value);
      return value;
    },
  });

  $.vq.registerKind('input.wsserverlink-text, textarea.wsserverlink-text, input.wsserverlink-edit', 'vqtext');
}(window.jQuery));
