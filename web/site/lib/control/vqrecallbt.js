// The preset bar's load and save buttons ("btloadsave"): save writes the
// part of the preset at "data-preset" to a file named after
// "data-preset-name" (else the path's last member) with the extension
// "data-preset-extension"; load reads a chosen file of that extension and
// sends its JSON as the new value of that part ("set", then "get"). Loading
// needs the right to change presets.
(function ($) {
  'use strict';

  $.widget('vq.vqrecallbt', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.kind = element.getAttribute('data-type') === 'save' ? 'save' : 'load';
      this.path = element.getAttribute('data-preset') || '';
      this.extension = element.getAttribute('data-preset-extension') || 'json';
      const segments = this.path.split('.').filter(Boolean);
      this.fileName = `${element.getAttribute('data-preset-name') || segments[segments.length - 1] || 'preset'}.${this.extension}`;
      this.current = undefined;
      if (this.kind === 'load' && !document.body.classList.contains('accesswritepreset-on')) {
        element.disabled = true;
        element.setAttribute('aria-disabled', 'true');
      }
      if (this.kind === 'load') {
        this.picker = document.createElement('input');
        this.picker.type = 'file';
        this.picker.accept = `.${this.extension}`;
        this.picker.hidden = true;
        this.picker.tabIndex = -1;
        this.picker.setAttribute('aria-label', `${element.textContent.trim() || 'Load'}: file`);
        element.after(this.picker);
        this._on(this.picker, { change: () => this.load() });
      }
      this._on(element, { click: () => this.activate() });
    },

    update(lookup) {
      if (this.path) this.current = lookup(this.path);
    },

    activate() {
      if (this.element[0].disabled) return;
      if (this.kind === 'load') { this.picker.click(); return; }
      if (this.current === undefined) return;
      const blob = new Blob([JSON.stringify(this.current)], { type: 'application/octet-stream' });
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = this.fileName;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 0);
    },

    async load() {
      const file = this.picker.files[0];
      this.picker.value = '';
      if (!file) return;
      let value;
      try { value = JSON.parse(await file.text()); } catch (error) { return; }
      // The widgets' own way of sending when the base has one.
      if (typeof this.send === 'function') this.send(this.path, value);
      else window.vqclient.setValue(this.path, value);
    },
  });

  $.vq.registerKind('.btloadsave', 'vqrecallbt');
}(window.jQuery));
