// The IP address entry: four octet fields. A field that is not a number from
// 0 to 255 is marked invalid, and nothing is sent until all four are valid.
// "." or a full address typed or pasted into a field moves on to the next.
(function (root) {
  'use strict';

  const logic = {
    octetValid: (text) => /^\d{1,3}$/.test(String(text)) && Number(text) <= 255,
    // The four octet texts of an address, or null.
    split(value) {
      const parts = String(value ?? '').split('.');
      return parts.length === 4 ? parts : null;
    },
    // The address of four octet texts, or null while one is invalid.
    join(parts) {
      return parts.length === 4 && parts.every(logic.octetValid) ? parts.map((p) => String(Number(p))).join('.') : null;
    },
  };

  if (typeof module === 'object' && module.exports) module.exports = logic;
  else if (root.jQuery) widget(root.jQuery);

  function widget($) {
    $.widget('vq.vqipaddress', $.vq.vqbase, {
      _create() {
        this._super();
        const element = this.element[0];
        const bloc = element.closest('.ws-bloc');
        const heading = bloc ? bloc.querySelector('.ws-title') : null;
        const name = element.getAttribute('data-title') || (heading ? heading.textContent.trim() : '') || 'IP address';
        element.setAttribute('role', 'group');
        element.setAttribute('aria-label', name);
        element.classList.add('vq-ipaddress');
        this.received = undefined;
        this.fields = [0, 1, 2, 3].map((i) => {
          if (i > 0) element.appendChild(Object.assign(document.createElement('span'), { textContent: '.', className: 'vq-ipaddress-dot' }));
          const field = document.createElement('input');
          field.type = 'text';
          field.inputMode = 'numeric';
          field.maxLength = 3;
          field.size = 3;
          field.className = 'vq-ipaddress-octet';
          field.setAttribute('aria-label', `${name}, octet ${i + 1}`);
          if (element.closest('.vq-locked')) field.disabled = true;
          element.appendChild(field);
          return field;
        });
        this.fields.forEach((field, i) => {
          field.addEventListener('input', () => this._typed(i));
          field.addEventListener('keydown', (event) => {
            if (event.key === '.' && i < 3) {
              event.preventDefault();
              this.fields[i + 1].focus();
              this.fields[i + 1].select();
            }
          });
          field.addEventListener('change', (event) => { event.stopPropagation(); this._commit(); });
        });
      },

      // A whole address typed into the first field fills all four.
      _typed(i) {
        const parts = logic.split(this.fields[i].value);
        if (parts && i === 0) parts.forEach((part, k) => { this.fields[k].value = part; });
        this._mark();
      },

      _mark() {
        for (const each of this.fields) {
          const invalid = each.value !== '' && !logic.octetValid(each.value);
          each.setAttribute('aria-invalid', String(invalid));
          each.classList.toggle('vq-invalid', invalid);
        }
      },

      _commit() {
        const address = logic.join(this.fields.map((f) => f.value));
        if (address === null || address === this.received) return;
        this.send(this.variable, address);
      },

      update(lookup) {
        const value = lookup(this.variable);
        if (typeof value !== 'string' || value === this.received) return;
        this.received = value;
        if (this.fields.includes(document.activeElement)) return;
        const parts = logic.split(value) || ['', '', '', ''];
        parts.forEach((part, k) => { this.fields[k].value = part; });
        this._mark();
      },
    });
    $.vq.registerKind('.ipaddressentry[data-variable]', 'vqipaddress');
  }
}(this));
