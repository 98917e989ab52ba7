// The setup dialog: fetched from "setup.html" when first opened; its general
// tab chooses the theme, the value bubbles and the refresh rate, all kept in
// the browser's local storage; its processing tab shows the generated setup
// pages one at a time, chosen from their list.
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

  const bubblesOn = () => stored('bubbles', '1') !== '0';
  const showBubbles = (on) => document.body.classList.toggle('vq-bubbles-off', !on);
  showBubbles(bubblesOn());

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
    bubbles.checked = bubblesOn();
    bubbles.setAttribute('aria-checked', String(bubbles.checked));
    bubbles.addEventListener('change', () => {
      store('bubbles', bubbles.checked ? '1' : '0');
      bubbles.setAttribute('aria-checked', String(bubbles.checked));
      showBubbles(bubbles.checked);
    });

    const refresh = root.querySelector('#vq-setup-refresh');
    refresh.value = String(window.vqws.refreshRate(storage));
    refresh.addEventListener('change', () => store('refreshrate', refresh.value));
  }

  // The generated setup pages: the list's links ("#" + panel id) show their
  // panel and hide the others; the first one shows at the start.
  function fillPages(root) {
    const links = [...root.querySelectorAll('.vq-setup-pages a[href^="#"]')];
    const panels = [...root.querySelectorAll('#vq-setup-processing .tabscontainer')];
    const choose = (id) => {
      for (const panel of panels) panel.hidden = panel.id !== id;
      for (const link of links) {
        if (link.getAttribute('href') === `#${id}`) link.setAttribute('aria-current', 'page');
        else link.removeAttribute('aria-current');
      }
    };
    for (const link of links) {
      link.addEventListener('click', (event) => {
        event.preventDefault();
        choose(link.getAttribute('href').slice(1));
      });
    }
    if (panels.length > 0) choose(panels[0].id);
  }

  async function load() {
    const root = await window.vqpagedialog.load('setup.html', 'vq-setup');
    fillGeneral(root);
    fillPages(root);
    if (window.vqMakeWidgets) window.vqMakeWidgets(root);
    $(root.querySelector('#vq-setup-tabs')).vqtabs();
    return $(root).vqdialog({ title: 'Setup' });
  }

  async function open() {
    if (!dialog) dialog = await load();
    dialog.vqdialog('open');
  }

  const button = document.getElementById('open-setup');
  if (button) button.addEventListener('click', () => { open(); });
  window.vqsetup = { open };
}());
