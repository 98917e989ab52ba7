// The base of the site's widgets: the bound variable path, the accessible
// name from "data-title", and the value the socket client hands in.
(function ($) {
  'use strict';

  const HOLD_MS = 700;
  const HOLD_END_MARGIN_MS = 20;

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
      if (!this.conditions) {
        // The conditions around the control, found once: [text, value that enables].
        this.conditions = [];
        for (let node = this.element[0]; node && node.getAttribute; node = node.parentElement) {
          if (node.hasAttribute('data-variable-enable')) this.conditions.push([node.getAttribute('data-variable-enable'), true]);
          if (node.hasAttribute('data-variable-disable')) this.conditions.push([node.getAttribute('data-variable-disable'), false]);
        }
      }
      return this.conditions.every(([text, enables]) => window.vqws.evalCondition(text, lookup).value === enables);
    },

    // Hands a change of one variable to the page, which sends it. A control
    // of a section that is applied as a whole (data-localvar "true" inside a
    // ".setupdlg-validate" section) keeps it until the section's Apply button.
    send(path, value) {
      if (this.locked()) return;
      const element = this.element[0];
      const section = element.getAttribute('data-localvar') === 'true' ? element.closest('.setupdlg-validate') : null;
      if (!section) {
        element.dispatchEvent(new CustomEvent('vq-set', { bubbles: true, detail: { path, value } }));
        return;
      }
      if (!pending.has(section)) pending.set(section, new Map());
      pending.get(section).set(path, { widget: this, value });
      this.localPending = true;
    },

    // Values from the processor are not shown for a while after a local
    // change, so that an answer sent before the change took effect does not
    // pull the control back.
    hold() {
      this.heldUntil = performance.now() + HOLD_MS;
      // When it ends the page shows the values held by then, even if none
      // comes later (a refused change is answered within the hold).
      clearTimeout(this.holdTimer);
      this.holdTimer = setTimeout(() => {
        this.element[0].dispatchEvent(new CustomEvent('vq-held', { bubbles: true }));
      }, HOLD_MS + HOLD_END_MARGIN_MS);
    },

    // Whether the control shows its own value rather than the processor's:
    // shortly after a change it sent, or while its change waits for Apply.
    holding() {
      return this.localPending === true || performance.now() < (this.heldUntil || 0);
    },
  });

  // The changes waiting for the Apply button of their section.
  const pending = new WeakMap();
  $(document).on('click', '.setupdlg-validate-bt', (event) => {
    const changes = pending.get(event.currentTarget.closest('.setupdlg-validate'));
    if (!changes) return;
    for (const [path, { widget, value }] of changes) {
      widget.localPending = false;
      widget.hold();
      widget.element[0].dispatchEvent(new CustomEvent('vq-set', { bubbles: true, detail: { path, value } }));
    }
    changes.clear();
  });

  // Widget kinds by the class of their elements: each widget file adds its
  // own, and the pages make them once their pieces are in.
  const kinds = [];
  $.vq.registerKind = (selector, name) => { kinds.push([selector, name]); };
  $.vq.kinds = () => kinds.slice();
}(window.jQuery));
