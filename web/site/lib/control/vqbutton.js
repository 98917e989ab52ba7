// On/off switches: the work area's switches ("button-onoff"), the preset
// bar's ("presetbar-button-onoff") and a bloc's bypass button. Each is a
// switch (role "switch", aria-checked) that a click, a tap, Space or Enter
// turns over. The texts come from data-text-off and data-text-on, else from
// the variable's description. A two-valued enumeration is switched between
// its first and second item; a number between 0 and 1.
(function ($) {
  'use strict';

  const HOLD_MS = 700;

  $.widget('vq.vqbutton', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      const descr = document.variabledescr && this.variable ? document.variabledescr.getObjJSON(this.variable) : undefined;
      const items = document.variabledescr && this.variable ? document.variabledescr.getVariableItems(this.variable) : undefined;
      this.names = items ? Object.keys(items).slice(0, 2) : null;
      this.texts = [
        element.getAttribute('data-text-off') || (descr && descr.unchecked) || 'Off',
        element.getAttribute('data-text-on') || (descr && descr.checked) || 'On',
      ];
      this.bypass = element.classList.contains('bloc-button-bypass');
      this.current = undefined;
      this.heldUntil = 0;
      element.setAttribute('role', 'switch');
      element.setAttribute('aria-checked', 'false');
      element.classList.add('vq-switch');
      if (this.bypass) {
        // The bloc's on switch: named after the bloc, showing a power icon.
        const bloc = element.closest('.tabs');
        const title = bloc && bloc.querySelector('.tabs-spanbt');
        const name = `${title ? title.textContent.trim() : ''} on`.trim();
        element.setAttribute('aria-label', name);
        element.title = name;
        $('<span class="vq-icon" aria-hidden="true">power_settings_new</span>').appendTo(element);
      } else {
        if (!element.hasAttribute('aria-label')) element.setAttribute('aria-label', element.getAttribute('data-title') || this.texts[1]);
        if (element.tagName !== 'BUTTON') element.tabIndex = 0;
        const title = element.getAttribute('data-title');
        if (title) $('<span class="vq-control-title" aria-hidden="true"></span>').text(title).appendTo(element);
        $('<span class="vq-switch-mark" aria-hidden="true"></span>').appendTo(element);
        this.label = $('<span class="vq-switch-text"></span>').appendTo(element)[0];
      }
      this._show(false);
      this._on({
        click(event) { event.preventDefault(); this.toggle(); },
        keydown(event) {
          if (element.tagName === 'BUTTON' || (event.key !== ' ' && event.key !== 'Enter')) return;
          event.preventDefault();
          this.toggle();
        },
      });
    },

    // Whether a value of the variable means "on".
    _isOn(value) {
      if (this.names && typeof value === 'string') return value === this.names[1];
      return window.vqws.truthy(value);
    },

    // The value that turns the variable over, of the same type as the held one.
    _opposite(value) {
      const on = !this._isOn(value);
      if (typeof value === 'number') return on ? 1 : 0;
      if (typeof value === 'string' && this.names && this.names.length === 2) return this.names[on ? 1 : 0];
      return on;
    },

    _show(on) {
      const element = this.element[0];
      element.setAttribute('aria-checked', String(on));
      element.classList.toggle('vq-on', on);
      if (this.label) this.label.textContent = this.texts[on ? 1 : 0];
    },

    toggle() {
      if (this.locked() || this.element[0].getAttribute('aria-disabled') === 'true' || this.current === undefined) return;
      const next = this._opposite(this.current);
      this.current = next;
      this.heldUntil = performance.now() + HOLD_MS;
      this._show(this._isOn(next));
      this.send(this.variable, next);
    },

    update(lookup) {
      const usable = this.usable(lookup);
      this.element[0].setAttribute('aria-disabled', String(!usable));
      this.value(lookup(this.variable));
    },

    value(value) {
      if (value === undefined || value === null || typeof value === 'object') return this.current;
      if (performance.now() < this.heldUntil) return this.current;
      this.current = value;
      this._show(this._isOn(value));
      return value;
    },
  });

  $.vq.registerKind('.vq-button', 'vqbutton');
  $.vq.registerKind('.presetbar-button-onoff', 'vqbutton');
  $.vq.registerKind('button.bloc-button-bypass', 'vqbutton');
}(window.jQuery));
