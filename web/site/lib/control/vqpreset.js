// The preset bar's preset: the name of the preset on air ("data-presetonair"),
// its changed mark ("data-presetchanged") and the library
// ("data-presetlist"); its button opens the preset dialog. Without the right
// to view or load presets the button is disabled.
(function ($) {
  'use strict';

  $.widget('vq.vqpreset', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.sources = {
        list: element.getAttribute('data-presetlist'),
        onair: element.getAttribute('data-presetonair'),
        changed: element.getAttribute('data-presetchanged'),
      };
      this.button = element.querySelector('.vq-preset-open');
      this.nameNode = element.querySelector('.vq-preset-name');
      this.changedNode = element.querySelector('.vq-preset-changed');
      this.state = { list: [], onair: '', changed: false };
      const classes = document.body.classList;
      const allowed = classes.contains('accessviewpreset-on') || classes.contains('accessloadpreset-on');
      if (this.button) {
        this.button.disabled = !allowed;
        this._on(this.button, { click: () => { if (window.vqpresetdialog) window.vqpresetdialog.open(this.button); } });
      }
      this.showState();
    },

    update(lookup) {
      const list = this.sources.list ? lookup(this.sources.list) : undefined;
      const onair = this.sources.onair ? lookup(this.sources.onair) : undefined;
      const changed = this.sources.changed ? lookup(this.sources.changed) : undefined;
      const next = {
        list: Array.isArray(list) ? list : this.state.list,
        onair: typeof onair === 'string' ? onair : this.state.onair,
        changed: changed === undefined ? this.state.changed : window.vqws.truthy(changed),
      };
      if (next.list === this.state.list && next.onair === this.state.onair && next.changed === this.state.changed) return;
      this.state = next;
      this.showState();
    },

    showState() {
      const { onair, changed } = this.state;
      if (this.nameNode) this.nameNode.textContent = onair;
      if (this.changedNode) this.changedNode.hidden = !changed;
      if (this.button) this.button.setAttribute('aria-label', `Presets, on air: ${onair}${changed ? ', changed' : ''}`);
    },

    // The library, each entry with at least its "name".
    presets() {
      return this.state.list.filter((entry) => entry && typeof entry.name === 'string');
    },

    onAir() {
      return this.state.onair;
    },
  });

  $.vq.registerKind('.vq-preset', 'vqpreset');
}(window.jQuery));
