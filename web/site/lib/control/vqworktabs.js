// The work area's tabs and a bloc's configurations as tabs. The tab header
// (".ws-tab-header", one button per tab naming its tab in data-settings)
// switches the ".ws-tab" panels; a bloc's configuration links
// (".tabs > ul > li > a[href]") become tab buttons that switch its
// ".tabs-content" panels. A panel is hidden by a class, so that the show and
// hide conditions the page applies through "hidden" stay apart.
(function ($) {
  'use strict';

  $.widget('vq.vqworktabs', $.vq.vqtabs, {
    _create() {
      const element = this.element[0];
      if (element.classList.contains('ws-tab-header')) this._header(element);
      else this._bloc(element);
      this._super();
    },

    _header(element) {
      element.classList.add('vq-tabs-list');
      element.setAttribute('aria-label', 'Work area');
      const buttons = Array.from(element.querySelectorAll('button[data-settings]'));
      buttons.forEach((button) => {
        button.type = 'button';
        button.setAttribute('aria-controls', `settings_${button.getAttribute('data-settings')}_tabs`);
      });
      const active = buttons.findIndex((button) => button.classList.contains('active'));
      this.options.active = Math.max(0, active);
    },

    // The links become buttons in a tab list of their own, in the place of
    // the first one; each keeps its entry's classes and conditions.
    _bloc(element) {
      const entries = Array.from(element.querySelectorAll(':scope > ul > li')).filter((li) =>
        li.querySelector(':scope > a[href^="#"]'));
      const title = element.querySelector('.tabs-spanbt');
      const item = document.createElement('li');
      item.className = 'vq-bloc-configs';
      const list = document.createElement('div');
      list.className = 'vq-tabs-list';
      list.setAttribute('aria-label', `${title ? title.textContent.trim() : ''} configurations`.trim());
      item.appendChild(list);
      if (entries.length > 0) entries[0].before(item);
      for (const entry of entries) {
        const link = entry.querySelector(':scope > a');
        const button = document.createElement('button');
        button.type = 'button';
        button.setAttribute('aria-controls', link.getAttribute('href').slice(1));
        for (const name of ['data-variable-show', 'data-variable-hide']) {
          if (entry.hasAttribute(name)) button.setAttribute(name, entry.getAttribute(name));
        }
        for (const name of entry.classList) button.classList.add(name);
        button.append(...link.childNodes);
        list.appendChild(button);
        entry.remove();
      }
      this.infos = Array.from(list.querySelectorAll('.wsserverlink-settingstabconfiginfo[data-variable]'));
      for (const info of this.infos) info.classList.add('vq-widget');
    },

    // A configuration's information (".wsserverlink-settingstabconfiginfo")
    // reads as its scale's text ("On" rather than true).
    update(lookup) {
      for (const info of this.infos || []) {
        const value = lookup(info.getAttribute('data-variable'));
        if (value === undefined || value === null || typeof value === 'object') continue;
        const descr = document.variabledescr;
        const text = ` ${descr ? descr.replaceValueText(info.getAttribute('data-variable'), value) : value}`;
        if (info.textContent !== text) info.textContent = text;
      }
    },

    _showPanel(panel, shown) {
      panel.style.removeProperty('display');
      panel.classList.toggle('vq-tab-off', !shown);
    },
  });

  $.vq.registerKind('.ws-tab-header', 'vqworktabs');
  $.vq.registerKind('#settings .tabs', 'vqworktabs');
}(window.jQuery));
