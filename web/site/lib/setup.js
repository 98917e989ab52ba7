// The setup dialog: fetched from "setup.html" when first opened; its general
// tab chooses the theme, the value bubbles and the refresh rate, all kept in
// the browser's local storage.
(function () {
  'use strict';

  const $ = window.jQuery;
  const storage = window.localStorage;
  let dialog = null;

  function stored(key, fallback) {
    try { return storage.getItem(key) ?? fallback; } catch (error) { return fallback; }
  }

  function store(key, value) {
    try { storage.setItem(key, value); } catch (error) { /* private mode: lasts for this page */ }
  }

  function fillGeneral(root) {
    const theme = root.querySelector('#vq-setup-theme');
    for (const name of window.vqtheme.names) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name.trim();
      theme.appendChild(option);
    }
    theme.value = window.vqtheme.current(storage);
    theme.addEventListener('change', () => window.vqtheme.apply(document, storage, theme.value, true));

    const bubbles = root.querySelector('#vq-setup-bubbles');
    const showBubbles = () => {
      bubbles.setAttribute('aria-checked', String(bubbles.checked));
      document.body.classList.toggle('vq-bubbles-off', !bubbles.checked);
    };
    bubbles.checked = stored('bubbles', '1') !== '0';
    showBubbles();
    bubbles.addEventListener('change', () => { store('bubbles', bubbles.checked ? '1' : '0'); showBubbles(); });

    const refresh = root.querySelector('#vq-setup-refresh');
    refresh.value = String(window.vqws.refreshRate(storage));
    refresh.addEventListener('change', () => store('refreshrate', refresh.value));
  }

  async function load() {
    const answer = await fetch('setup.html', { credentials: 'same-origin' });
    const holder = document.getElementById('vq-setup-holder');
    const template = document.createElement('template');
    template.innerHTML = answer.ok ? await answer.text() : '';
    holder.replaceChildren(template.content);
    await window.vqinclude.includeAll(holder, window);
    const root = holder.querySelector('#vq-setup');
    fillGeneral(root);
    $(root.querySelector('#vq-setup-tabs')).vqtabs();
    return $(root).dialog({
      autoOpen: false, modal: true, width: Math.min(720, window.innerWidth - 16),
      closeText: 'Close',
      close: () => document.getElementById('open-setup').focus(),
    });
  }

  async function open() {
    if (!dialog) dialog = await load();
    dialog.dialog('open');
  }

  const button = document.getElementById('open-setup');
  if (button) button.addEventListener('click', () => { open(); });
  window.vqsetup = { open };
}());
