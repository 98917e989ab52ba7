// The code editor: CodeFlask with Prism's Lua grammar.
//
// Inline (".wsserverlink-codeedit") the editor stands in the page and sends
// its text when it is left. In dialog mode ("button.opendialog") the button
// opens the editor in a dialog with Apply (sends the text) and Cancel; the
// dialog offers the stored scripts of "data-codelist" while
// "data-showcodelist" holds, a chosen one going to "data-setcodevar", and
// shows the processor's error at "data-codeerror" under the editor.
(function ($) {
  'use strict';

  // A stored-script list as names: an array, or lines of a text.
  function names(value) {
    if (Array.isArray(value)) return value.map(String).filter(Boolean);
    if (typeof value === 'string') return value.split('\n').map((s) => s.trim()).filter(Boolean);
    return [];
  }

  function editor(host, label) {
    const flask = new window.CodeFlask(host, { language: 'lua', lineNumbers: true, defaultTheme: true });
    if (window.Prism && window.Prism.languages.lua) flask.addLanguage('lua', window.Prism.languages.lua);
    flask.elTextarea.setAttribute('aria-label', label);
    flask.elTextarea.spellcheck = false;
    return flask;
  }

  $.widget('vq.vqcodeedit', $.vq.vqbase, {
    _create() {
      this._super();
      const element = this.element[0];
      this.dialogMode = element.matches('button.opendialog');
      this.received = undefined;
      this.dirty = false;
      this.lookup = null;
      const bloc = element.closest('.ws-bloc');
      const heading = bloc ? bloc.querySelector('.ws-title') : null;
      this.label = element.getAttribute('data-title') || (heading ? heading.textContent.trim() : '') || 'Code';
      if (this.dialogMode) {
        this._on({ click: this.open });
      } else {
        element.classList.add('vq-codeedit');
        this.flask = this._editor(element);
        if (element.closest('.vq-locked')) this.flask.enableReadonlyMode();
        this.flask.elTextarea.addEventListener('change', () => {
          if (!this.dirty) return;
          this.dirty = false;
          this.send(this.variable, this.flask.getCode());
        });
      }
    },

    _editor(host) {
      const flask = editor(host, this.label);
      flask.elTextarea.addEventListener('input', () => { this.dirty = true; });
      return flask;
    },

    // The dialog and its parts, made on the first opening.
    _dialog() {
      if (this.box) return this.box;
      const element = this.element[0];
      const box = document.createElement('div');
      box.className = 'vq-codeedit-dialog';
      box.setAttribute('data-title', this.label);
      const list = document.createElement('div');
      list.className = 'vq-codeedit-list';
      list.hidden = true;
      const listLabel = document.createElement('label');
      listLabel.textContent = 'Stored scripts';
      const select = document.createElement('select');
      listLabel.appendChild(select);
      list.appendChild(listLabel);
      const host = document.createElement('div');
      host.className = 'vq-codeedit';
      const error = document.createElement('div');
      error.className = 'vq-codeedit-error';
      error.setAttribute('role', 'status');
      box.append(list, host, error);
      document.body.appendChild(box);
      this.box = { box, list, select, error, flask: this._editor(host) };
      select.addEventListener('change', () => {
        if (!select.value) return;
        this.dirty = false;
        this.send(element.getAttribute('data-setcodevar'), select.value);
        select.value = '';
      });
      return this.box;
    },

    open() {
      const parts = this._dialog();
      this.dirty = false;
      parts.flask.updateCode(typeof this.received === 'string' ? this.received : '');
      this._showExtras();
      window.vqOpenDialog(parts.box, {
        opener: this.element[0],
        buttons: [
          { text: 'Apply', click: () => { this.dirty = false; this.send(this.variable, parts.flask.getCode()); } },
          { text: 'Cancel', click: () => $(parts.box).vqdialog('close') },
        ],
      });
      parts.flask.elTextarea.focus();
    },

    _showExtras() {
      if (!this.box || !this.lookup) return;
      const element = this.element[0];
      const { list, select, error } = this.box;
      const errorPath = element.getAttribute('data-codeerror');
      const text = errorPath ? this.lookup(errorPath) : '';
      error.textContent = typeof text === 'string' ? text : '';
      error.hidden = error.textContent === '';
      const listPath = element.getAttribute('data-codelist');
      const showPath = element.getAttribute('data-showcodelist');
      const scripts = listPath ? names(this.lookup(listPath)) : [];
      list.hidden = scripts.length === 0 || !element.getAttribute('data-setcodevar') ||
        (showPath ? !window.vqws.evalCondition(showPath, this.lookup).value : false);
      const wanted = ['', ...scripts];
      if ([...select.options].map((o) => o.value).join('\n') !== wanted.join('\n')) {
        select.replaceChildren(...wanted.map((name) => {
          const option = document.createElement('option');
          option.value = name;
          option.textContent = name || 'Choose a stored script';
          return option;
        }));
      }
    },

    update(lookup) {
      this.lookup = lookup;
      const value = lookup(this.variable);
      if (this.dialogMode) this._showExtras();
      if (typeof value !== 'string' || value === this.received) return;
      this.received = value;
      const flask = this.dialogMode ? this.box && this.box.flask : this.flask;
      if (flask && !this.dirty) flask.updateCode(value);
    },
  });
  $.vq.registerKind('.wsserverlink-codeedit', 'vqcodeedit');
  $.vq.registerKind('button.opendialog[data-variable]', 'vqcodeedit');
}(window.jQuery));
