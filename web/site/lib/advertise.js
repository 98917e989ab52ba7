// The advertise dialog ("advertise.html"), offered when the processor's
// interface has advertise inputs: it lists the advertised edits of the setup
// pages (the inputs that name a "data-advertise" variable), each a text field
// that shows and sets its advertise variable.
(function () {
  'use strict';

  let dialog = null;

  // The advertised edits of the generated setup pages, with their titles.
  async function advertisedEdits() {
    const answer = await fetch('generated/setup.html', { credentials: 'same-origin' });
    const template = document.createElement('template');
    template.innerHTML = answer.ok ? await answer.text() : '';
    return [...template.content.querySelectorAll('[data-advertise]')].map((input) => {
      const line = input.closest('.line');
      const title = line && line.querySelector('.title') ? line.querySelector('.title').textContent.trim() : '';
      return {
        title: title || input.getAttribute('data-title') || input.getAttribute('data-advertise'),
        path: input.getAttribute('data-advertise'),
        field: input.getAttribute('data-advertise-field') || '',
        select: input.getAttribute('data-advertise-select') || '',
      };
    });
  }

  async function ready(root) {
    dialog = root;
    const list = root.querySelector('.vq-advertise-list');
    const writable = document.body.classList.contains('accesswritepreset-on');
    const edits = await advertisedEdits();
    edits.forEach((edit, index) => {
      const line = document.createElement('div');
      line.className = 'vq-advertise-line';
      const label = document.createElement('label');
      label.htmlFor = `vq-advertise-${index}`;
      label.textContent = edit.title;
      const input = document.createElement('input');
      input.type = 'text';
      input.id = label.htmlFor;
      input.className = 'vq-advertise-input';
      input.dataset.advertise = edit.path;
      if (edit.field) input.dataset.advertiseField = edit.field;
      if (edit.select) input.dataset.advertiseSelect = edit.select;
      input.disabled = !writable;
      input.addEventListener('change', () => {
        if (window.vqclient) window.vqclient.setValue(edit.path, input.value);
      });
      line.append(label, input);
      list.append(line);
    });
    root.querySelector('.vq-advertise-empty').hidden = edits.length > 0;
  }

  function refresh(lookup) {
    if (!dialog || !window.vqpagedialog.isOpen(dialog)) return;
    for (const input of dialog.querySelectorAll('.vq-advertise-input')) {
      const value = lookup(input.dataset.advertise);
      if (value === undefined || value === null || typeof value === 'object') continue;
      if (document.activeElement !== input && input.value !== String(value)) input.value = String(value);
    }
  }

  const button = document.getElementById('open-advertise');
  if (button) {
    button.addEventListener('click', async () => {
      await window.vqpagedialog.open('advertise.html', 'vq-advertise-dialog', { ready, opener: button });
      refresh((path) => window.vqws.getPath(window.vqclient ? window.vqclient.tree : {}, path));
    });
  }
  if (window.vqmain) window.vqmain.onTree(refresh);
}());
