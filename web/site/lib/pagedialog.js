// Dialogs whose markup is a page of the site: fetched once when first
// opened, its includes run, then shown as a modal dialog (vqdialog: Escape
// closes it, the focus goes back to the element that opened it).
(function () {
  'use strict';

  const $ = window.jQuery;
  const loaded = new Map();

  // The root #id of a page, its includes run, in a hidden holder at the end
  // of the body; a dialog made of it moves it out into its own window.
  async function load(page, id) {
    const answer = await fetch(page, { credentials: 'same-origin' });
    const template = document.createElement('template');
    template.innerHTML = answer.ok ? await answer.text() : '';
    const holder = document.createElement('div');
    // Hidden until the dialog takes its content: no half-filled page shows.
    holder.hidden = true;
    holder.append(template.content);
    document.body.append(holder);
    await window.vqinclude.includeAll(holder, window);
    const root = holder.querySelector(`#${id}`);
    if (!root) throw new Error(`${page} holds no #${id}`);
    return root;
  }

  // The dialog of a page: resolves to its root element once it is open.
  // `ready(root)` runs once, after the first load.
  async function open(page, id, { ready, opener } = {}) {
    let entry = loaded.get(page);
    if (!entry) {
      entry = load(page, id).then((root) => {
        if (ready) ready(root);
        $(root).vqdialog({ width: 640 });
        return root;
      });
      loaded.set(page, entry);
    }
    const root = await entry;
    if (opener) opener.focus();
    $(root).vqdialog('open');
    return root;
  }

  function isOpen(root) {
    return Boolean(root) && $(root).vqdialog('instance') !== undefined && $(root).vqdialog('isOpen');
  }

  window.vqpagedialog = { load, open, isOpen };
}());
