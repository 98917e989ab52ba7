// Tabs whose headers are buttons (role "tab") in a tab list: a click or the
// arrow, Home and End keys choose one and show its panel. The element holds
// a ".vq-tabs-list" of buttons with "aria-controls" naming their panels.
(function ($) {
  'use strict';

  $.widget('vq.vqtabs', {
    options: { active: 0 },

    _create() {
      this.list = this.element.find('.vq-tabs-list').addBack('.vq-tabs-list').first().attr('role', 'tablist');
      this.tabs = this.list.find('button[aria-controls]').attr('role', 'tab');
      this.tabs.each((index, tab) => {
        if (!tab.id) tab.id = `${tab.getAttribute('aria-controls')}-tab`;
        $(document.getElementById(tab.getAttribute('aria-controls')))
          .attr({ role: 'tabpanel', 'aria-labelledby': tab.id, tabindex: '0' });
      });
      this._on(this.tabs, {
        click(event) { this.select(this.tabs.index(event.currentTarget)); },
        keydown(event) {
          const last = this.tabs.length - 1;
          const at = this.tabs.index(event.currentTarget);
          const moves = { ArrowRight: at === last ? 0 : at + 1, ArrowLeft: at === 0 ? last : at - 1, Home: 0, End: last };
          if (!(event.key in moves)) return;
          event.preventDefault();
          this.select(moves[event.key]);
          this.tabs[moves[event.key]].focus();
        },
      });
      this.select(this.options.active);
    },

    select(index) {
      this.tabs.each((i, tab) => {
        const chosen = i === index;
        tab.setAttribute('aria-selected', String(chosen));
        tab.tabIndex = chosen ? 0 : -1;
        tab.classList.toggle('vq-tabs-active', chosen);
        const panel = document.getElementById(tab.getAttribute('aria-controls'));
        if (panel) this._showPanel(panel, chosen);
      });
      this.options.active = index;
    },

    _showPanel(panel, shown) {
      panel.hidden = !shown;
    },
  });
}(window.jQuery));
