// Files to and from a variable. A download ("button.download-file") saves
// the variable's text under "data-filename"; in mode "binary" the variable
// holds base64 text, saved as its bytes. An upload ("form.upload-file")
// reads the file chosen through its input (accept from the file extension)
// and sends it as text, or, when it is no UTF-8 text, as base64 text
// (standard alphabet, no line breaks).
(function (root) {
  'use strict';

  const logic = {
    // Base64 of bytes, standard alphabet, no line breaks.
    encode(bytes) {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    },
    decode(text) {
      const binary = atob(String(text).replace(/\s+/g, ''));
      return Uint8Array.from(binary, (c) => c.charCodeAt(0));
    },
    // The text of bytes that are UTF-8 without NUL; null for other bytes.
    text(bytes) {
      if (bytes.includes(0)) return null;
      try { return new TextDecoder('utf-8', { fatal: true }).decode(bytes); } catch (error) { return null; }
    },
    // What an upload sends for the file's bytes.
    payload(bytes) {
      const text = logic.text(bytes);
      return text === null ? logic.encode(bytes) : text;
    },
  };

  if (typeof module === 'object' && module.exports) module.exports = logic;
  else if (root.jQuery) widgets(root.jQuery);

  function widgets($) {
    const locked = (element) => element.closest('.vq-locked') !== null;

    $.widget('vq.vqdownload', $.vq.vqbase, {
      _create() {
        this._super();
        this.value = undefined;
        this.binary = this.element.attr('data-mode') === 'binary';
        this.element.attr('type', 'button');
        this._on({ click: this.save });
      },

      save() {
        if (typeof this.value !== 'string') return;
        let content = this.value;
        if (this.binary) {
          try { content = logic.decode(this.value); } catch (error) { content = this.value; }
        }
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([content], { type: this.binary ? 'application/octet-stream' : 'text/plain' }));
        link.download = this.element.attr('data-filename') || 'download';
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 1000);
      },

      update(lookup) {
        this.value = lookup(this.variable);
      },
    });
    $.vq.registerKind('button.download-file[data-variable]', 'vqdownload');

    $.widget('vq.vqupload', $.vq.vqbase, {
      _create() {
        this._super();
        const form = this.element[0];
        this.input = form.querySelector('input[type=file]');
        const trigger = form.querySelector('.div-bt');
        // The form carries no rights class of its own: an upload changes a
        // setting, which needs the right to change them.
        if (!document.body.classList.contains('accesswritepreset-on')) form.classList.add('vq-locked');
        form.addEventListener('submit', (event) => event.preventDefault());
        if (trigger) {
          trigger.setAttribute('role', 'button');
          trigger.tabIndex = 0;
          if (locked(form)) trigger.setAttribute('aria-disabled', 'true');
          const open = (event) => {
            if (event.type === 'keydown' && event.key !== 'Enter' && event.key !== ' ') return;
            event.preventDefault();
            if (!locked(form)) this.input.click();
          };
          trigger.addEventListener('click', open);
          trigger.addEventListener('keydown', open);
        }
        this.input.addEventListener('change', async (event) => {
          event.stopPropagation();
          const file = this.input.files[0];
          this.input.value = '';
          if (!file || locked(form)) return;
          this.send(this.variable, logic.payload(new Uint8Array(await file.arrayBuffer())));
        });
      },

      update() {},
    });
    $.vq.registerKind('form.upload-file[data-variable]', 'vqupload');
  }
}(this));
