// The preset dialog ("preset.html") and the preset bar's save button: the
// library with the preset on air, and the commands load, save, save as
// (save under a new name), new from a factory preset, import of a chosen
// file, export (the answer's token makes the page download the file), delete
// and rename. Every name is set as text. When the process options hold an
// introduction for new presets ("create_preset_wizard.intro"), new from a
// factory preset first shows it, as text, with Next and Cancel.
(function () {
  'use strict';

  const $ = window.jQuery;
  let root = null;

  function send(command) {
    if (window.vqclient) window.vqclient.send(command);
  }

  function presetWidget() {
    const element = document.querySelector('.vq-preset');
    return element ? $(element).vqpreset('instance') : undefined;
  }

  function say(text) {
    if (root) root.querySelector('.vq-preset-dialog-message').textContent = text;
  }

  // Options of a select from [value, text] pairs, keeping the choice.
  function fillSelect(select, entries) {
    const chosen = select.value;
    const same = select.options.length === entries.length
      && entries.every(([value, text], i) => select.options[i].value === value && select.options[i].textContent === text);
    if (same) return;
    select.replaceChildren(...entries.map(([value, text]) => {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      return option;
    }));
    if (entries.some(([value]) => value === chosen)) select.value = chosen;
  }

  function refresh(lookup) {
    if (!root || !window.vqpagedialog.isOpen(root)) return;
    const widget = presetWidget();
    const presets = widget ? widget.presets() : [];
    const onair = widget ? widget.onAir() : '';
    root.querySelector('.vq-preset-dialog-onair-name').textContent = onair;
    fillSelect(root.querySelector('.vq-preset-library'),
      presets.map((p) => [p.name, p.name === onair ? `${p.name} (on air)` : p.name]));
    const factory = root.querySelector('.vq-preset-factory');
    const factories = lookup(factory.getAttribute('data-factorylist'));
    if (Array.isArray(factories)) {
      fillSelect(factory, factories.filter((f) => f && typeof f.name === 'string')
        .map((f) => [f.name, typeof f.displayname === 'string' && f.displayname ? f.displayname : f.name]));
    }
  }

  function chosen() {
    return root.querySelector('.vq-preset-library').value;
  }

  function typedName(selector) {
    return root.querySelector(selector).value.trim();
  }

  const onAir = () => (presetWidget() ? presetWidget().onAir() : '');
  const newName = () => typedName('.vq-preset-name-input');

  // The action of a button: the command it sends, or null with a message.
  const actions = {
    load: () => (chosen() ? { load: chosen() } : null),
    save: () => (onAir() ? { save: onAir() } : null),
    saveas: () => (newName() ? { save: newName() } : null),
    rename: () => (chosen() && newName() ? { rename: { preset: chosen(), name: newName() } } : null),
    delete: () => (chosen() ? { delete: chosen() } : null),
    export: () => (chosen() ? { export: chosen() } : null),
    new: () => {
      const factory = root.querySelector('.vq-preset-factory').value;
      const name = typedName('.vq-preset-factory-name');
      return factory && name ? { new: { name, factory } } : null;
    },
  };
  const needs = {
    load: 'Choose a preset', save: 'No preset on air', saveas: 'Type a name', rename: 'Choose a preset and type its new name',
    delete: 'Choose a preset', export: 'Choose a preset', new: 'Choose a factory preset and type a name',
  };

  // A preset file: its JSON under "content", named after its "presetinfo"
  // name or else after the file.
  async function importFile(file) {
    let content = null;
    try { content = JSON.parse(await file.text()); } catch (error) { content = null; }
    if (content === null || typeof content !== 'object' || Array.isArray(content)) {
      say(`${file.name}: not a preset file`);
      return;
    }
    const info = content.presetinfo;
    const named = info && typeof info.name === 'string' && info.name ? info.name : file.name.replace(/\.[^.]*$/, '');
    send({ import: { preset: named, content } });
  }

  // The introduction text of the wizard, or null without one.
  function wizardIntro() {
    const holder = document.getElementById('process-options');
    let options = null;
    try { options = JSON.parse(holder ? holder.textContent : ''); } catch (error) { options = null; }
    const wizard = options && typeof options === 'object' ? options.create_preset_wizard : undefined;
    const intro = wizard && typeof wizard === 'object' ? wizard.intro : undefined;
    return typeof intro === 'string' && intro !== '' ? intro : null;
  }

  // The wizard's introduction (first) or the factory choice and name.
  function wizardStep(first) {
    const section = root.querySelector('.vq-preset-new');
    section.querySelector('.vq-preset-wizard').hidden = !first;
    for (const element of section.querySelectorAll(':scope > :not(legend, .vq-preset-wizard)')) element.hidden = first;
  }

  function ready(dialog) {
    root = dialog;
    const intro = wizardIntro();
    if (intro !== null) root.querySelector('.vq-preset-wizard-intro').textContent = intro;
    const extension = root.getAttribute('data-preset-extension');
    const picker = root.querySelector('.vq-preset-import-file');
    if (extension) picker.accept = `.${extension}`;
    picker.addEventListener('change', () => {
      if (picker.files.length > 0) importFile(picker.files[0]);
      picker.value = '';
    });
    root.addEventListener('click', (event) => {
      const step = event.target.closest('[data-preset-wizard]');
      if (step && step.getAttribute('data-preset-wizard') === 'next') {
        wizardStep(false);
        root.querySelector('.vq-preset-factory').focus();
      } else if (step) {
        $(root).vqdialog('close');
      }
      const button = event.target.closest('[data-preset-action]');
      if (!button || button.disabled) return;
      const action = button.getAttribute('data-preset-action');
      say('');
      if (action === 'import') { picker.click(); return; }
      const command = actions[action]();
      if (command) send(command);
      else say(needs[action]);
    });
  }

  async function open(opener) {
    await window.vqpagedialog.open('preset.html', 'vq-preset-dialog', { ready, opener });
    if (wizardIntro() !== null) wizardStep(true);
    refresh((path) => window.vqws.getPath(window.vqclient ? window.vqclient.tree : {}, path));
  }

  document.addEventListener('click', (event) => {
    const button = event.target.closest('.vq-preset-save');
    if (!button || button.disabled) return;
    if (onAir()) send({ save: onAir() });
  });
  if (window.vqmain) window.vqmain.onTree(refresh);
  window.vqpresetdialog = { open };
}());
