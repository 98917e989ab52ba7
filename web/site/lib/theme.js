// Theme switching: the theme's name is kept in the browser's local storage
// under "theme"; every page carries <link id="vq-theme" rel="stylesheet">,
// whose sheet this script sets before the page is shown.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.vqtheme = factory();
}(this, function () {
  'use strict';

  const THEMES = {
    'Square White': 'css/theme_square_white.css',
    'Square Dark': 'css/theme_square_dark.css',
    'Round White': 'css/theme_round_white.css',
    'Round Dark ': 'css/theme_round_dark.css',
  };
  const DEFAULT = 'Round Dark ';
  const KEY = 'theme';

  function current(storage) {
    let name = null;
    try { name = storage.getItem(KEY); } catch (e) { name = null; }
    return Object.prototype.hasOwnProperty.call(THEMES, name) ? name : DEFAULT;
  }

  // Sets the theme sheet of the document; stores the name when asked.
  function apply(doc, storage, name, store) {
    const chosen = Object.prototype.hasOwnProperty.call(THEMES, name) ? name : DEFAULT;
    const link = doc.getElementById('vq-theme');
    if (link && link.getAttribute('href') !== THEMES[chosen]) link.setAttribute('href', THEMES[chosen]);
    doc.documentElement.dataset.theme = chosen.trim();
    if (store) {
      try { storage.setItem(KEY, chosen); } catch (e) { /* private mode: the theme lasts for this page */ }
    }
    return chosen;
  }

  const api = { THEMES, DEFAULT, names: Object.keys(THEMES), current, apply };
  if (typeof document !== 'undefined' && typeof localStorage !== 'undefined') {
    apply(document, localStorage, current(localStorage), false);
  }
  return api;
}));
