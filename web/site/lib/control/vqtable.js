// Tables of the work area.
//
// A table of channels ("table.ws-table") holds one generated row per channel,
// row j addressed as its "data-preset" (the object's path, ".", j). A row's
// menu saves the row's values as a row preset file (extension from
// "data-preset-extension"), loads one onto the row, resets the row to the
// table's "data-preset-defaultvalue" and, with "data-allowcopy", copies the
// row onto another. "data-viewonly" lets nothing be edited; a row's setup
// cell opens that row's dialog.
//
// A dynamic table ("table.wsserverlink-dynamic-table") shows the array at
// its "data-variable": one row per element, the cells made from the hidden
// "rowctrls" templates. In mode "struct" a column edits one member of the
// row's element (its path holds "[%NUM%]"); in mode "channel" column j edits
// channel j of the element. Every change (a cell, adding, deleting, moving
// or, with "data-allowcopy", copying a row onto another) sends the whole
// array in one "set".
//
// The rules on values live in `logic`, the module's export under node.
(function (root) {
  'use strict';

  const logic = (function () {
    function rowTitle(template, index) {
      return String(template || '').replace(/%NUM%/g, String(index + 1)).replace(/%IDX%/g, String(index));
    }

    function clone(value) {
      return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
    }

    // The member path inside an element, from a struct-mode path
    // "table[%NUM%].member": "member"; null when the path has no marker.
    function memberOf(variable) {
      const at = String(variable).indexOf('[%NUM%]');
      if (at < 0) return null;
      return String(variable).slice(at + '[%NUM%]'.length).replace(/^\./, '');
    }

    function getMember(object, member) {
      let node = object;
      for (const part of member.split('.').filter(Boolean)) {
        if (node === null || typeof node !== 'object') return undefined;
        node = node[part];
      }
      return node;
    }

    function setMember(object, member, value) {
      const parts = member.split('.').filter(Boolean);
      let node = object;
      parts.slice(0, -1).forEach((part) => {
        if (node[part] === null || typeof node[part] !== 'object') node[part] = {};
        node = node[part];
      });
      node[parts[parts.length - 1]] = value;
    }

    // The value of one cell: the member of the element (struct) or its
    // channel (channel mode; an element that is no array is channel 0).
    function cellValue(mode, array, index, column) {
      const element = Array.isArray(array) ? array[index] : undefined;
      if (mode === 'struct') return element && typeof element === 'object' ? getMember(element, column.member) : undefined;
      if (Array.isArray(element)) return element[column.channel];
      return column.channel === 0 ? element : undefined;
    }

    // A copy of the array with one cell changed.
    function withCell(mode, array, index, column, value) {
      const next = clone(array);
      if (mode === 'struct') {
        if (next[index] === null || typeof next[index] !== 'object') next[index] = {};
        setMember(next[index], column.member, value);
      } else if (Array.isArray(next[index])) {
        next[index][column.channel] = value;
      } else {
        next[index] = value;
      }
      return next;
    }

    // A default text as the type of the values it stands for: the type of a
    // sample value when there is one, else a boolean or number when it reads
    // as one. Without a default: the sample type's empty value.
    function typed(text, sample) {
      if (text === undefined || text === null) {
        if (typeof sample === 'boolean') return false;
        return typeof sample === 'number' ? 0 : '';
      }
      const string = String(text);
      if (typeof sample === 'boolean') return string === 'true';
      if (typeof sample === 'number') return Number(string) || 0;
      if (typeof sample === 'string') return string;
      if (string === 'true' || string === 'false') return string === 'true';
      if (string.trim() !== '' && Number.isFinite(Number(string))) return Number(string);
      return string;
    }

    // The element that "add" appends: each column's default, typed like the
    // last element's values.
    function defaultElement(mode, columns, array) {
      const sample = Array.isArray(array) && array.length > 0 ? array[array.length - 1] : undefined;
      if (mode === 'struct') {
        const element = {};
        for (const column of columns) {
          if (column.type === 'metertext' || !column.member) continue;
          const fallback = column.options && column.options.length > 0 ? column.options[0] : undefined;
          setMember(element, column.member,
            typed(column.default ?? fallback, sample && typeof sample === 'object' ? getMember(sample, column.member) : undefined));
        }
        return element;
      }
      const values = columns.map((column) => typed(column.default, Array.isArray(sample) ? sample[column.channel] : sample));
      return Array.isArray(sample) || columns.length > 1 ? values : values[0];
    }

    function addRow(array, element) {
      return [...(Array.isArray(array) ? clone(array) : []), element];
    }

    function deleteRow(array, index) {
      return clone(array).filter((_, i) => i !== index);
    }

    function copyRow(array, from, to) {
      const next = clone(array);
      next[to] = clone(array[from]);
      return next;
    }

    function moveRow(array, from, to) {
      const next = clone(array);
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      return next;
    }

    // A table row addresses its object's element j as "<preset>.<j>.<member>".
    // When the object holds no element j but its member is an array, the row
    // is channel j of that member: "<preset>.<member>.<j>".
    function rowPath(path, preset, index, lookup) {
      const prefix = `${preset}.${index}.`;
      if (!path.startsWith(prefix)) return path;
      if (lookup(`${preset}.${index}`) !== undefined) return path;
      const member = path.slice(prefix.length);
      if (!Array.isArray(lookup(`${preset}.${member}`))) return path;
      return `${preset}.${member}.${index}`;
    }

    // A row's members by name (the path after the row's own prefix, or the
    // channel member's name) from its bound paths.
    function rowMember(path, preset, index) {
      const prefix = `${preset}.${index}.`;
      if (path.startsWith(prefix)) return path.slice(prefix.length);
      const suffix = `.${index}`;
      if (path.startsWith(`${preset}.`) && path.endsWith(suffix)) return path.slice(preset.length + 1, -suffix.length);
      return null;
    }

    // The members of a row preset file: a JSON object; anything else is refused.
    function parsePreset(text) {
      const value = JSON.parse(text);
      if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('not a row preset');
      return value;
    }

    function defaults(membersText) {
      try { return parsePreset(`{${membersText || ''}}`); } catch (error) { return {}; }
    }

    function fileName(name, extension) {
      const ext = String(extension || '');
      const base = String(name || 'row').replace(/[\\/:*?"<>|]+/g, '_');
      return ext === '' ? base : `${base}${ext.startsWith('.') ? ext : `.${ext}`}`;
    }

    return {
      rowTitle, memberOf, cellValue, withCell, typed, defaultElement, addRow, deleteRow, copyRow, moveRow, rowPath,
      rowMember,
      parsePreset, defaults, fileName,
    };
  }());

  if (typeof module === 'object' && module.exports) module.exports = logic;
  else if (root.jQuery) widgets(root.jQuery);

  function widgets($) {
    const flag = (element, name) => element.getAttribute(name) === 'true';

    function download(name, text) {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }

    // A button; one with a label shows the icon named by its text.
    function button(text, label, action) {
      const element = document.createElement('button');
      element.type = 'button';
      element.className = label ? 'vq-table-button vq-icon' : 'vq-table-button';
      element.textContent = text;
      if (label) element.setAttribute('aria-label', label);
      element.addEventListener('click', action);
      return element;
    }

    // Nothing inside a view-only or locked table takes a pointer, key or edit.
    function blockEditing(element) {
      const stop = (event) => {
        if (event.type === 'keydown' && (event.key === 'Tab' || event.key === 'Escape')) return;
        if (event.target.closest('.vq-table-menu-button')) return;
        event.preventDefault();
        event.stopPropagation();
      };
      for (const type of ['pointerdown', 'mousedown', 'touchstart', 'click', 'keydown', 'input', 'change', 'wheel']) {
        element.addEventListener(type, stop, true);
      }
      for (const control of element.querySelectorAll('input, select, textarea, button')) {
        if (!control.closest('.vq-table-menu-button')) control.disabled = true;
      }
      for (const control of element.querySelectorAll('[data-variable]')) control.setAttribute('aria-disabled', 'true');
    }

    // The widget instances bound to an element, for a path that changed.
    function rebind(element, path) {
      element.setAttribute('data-variable', path);
      for (const [selector, name] of $.vq.kinds()) {
        if (!element.matches(selector)) continue;
        const instance = $(element)[name]('instance');
        if (instance && 'variable' in instance) instance.variable = path;
      }
    }

    $.widget('vq.vqtable', $.vq.vqbase, {
      _create() {
        this._super();
        const table = this.element[0];
        this.lookup = null;
        this.viewOnly = flag(table, 'data-viewonly');
        this.copyAllowed = flag(table, 'data-allowcopy');
        this.menuAllowed = flag(table, 'data-allowmenu');
        this.extension = table.getAttribute('data-preset-extension') || '';
        this.defaults = logic.defaults(table.getAttribute('data-preset-defaultvalue'));
        this.rows = [...table.querySelectorAll('tbody > tr[data-preset]')].map((tr, index) => {
          const preset = tr.getAttribute('data-preset');
          const setupCell = tr.querySelector('td.setupdlg[data-setupdlg-id]');
          const dialog = setupCell ? document.getElementById(setupCell.getAttribute('data-setupdlg-id')) : null;
          const heading = tr.querySelector('th');
          return {
            tr, index, dialog, setupCell,
            object: preset.replace(/\.\d+$/, ''),
            name: tr.getAttribute('data-preset-name') || (heading ? heading.textContent.trim() : `Row ${index + 1}`),
            title: heading ? heading.textContent.trim() : `Row ${index + 1}`,
          };
        });
        // Without the right to change settings the rows' controls are locked.
        const locked = table.querySelector('tbody .vq-locked') !== null;
        for (const row of this.rows) {
          this._name(row);
          if (row.setupCell) this._setupCell(row);
          if (!this.viewOnly && !locked && (this.menuAllowed || this.copyAllowed)) this._menu(row);
        }
        if (this.viewOnly) {
          table.classList.add('vq-table-viewonly');
          blockEditing(table);
        }
        this.fixed = false;
      },

      // The cells' controls carry no title of their own: each is named by its
      // column and its row ("Gain Band 2").
      _name(row) {
        const header = this.element[0].tHead ? this.element[0].tHead.rows[0] : null;
        for (const cell of row.tr.cells) {
          const heading = header && header.cells[cell.cellIndex] ? header.cells[cell.cellIndex].textContent.trim() : '';
          for (const element of cell.querySelectorAll('[data-variable]')) {
            if (element.getAttribute('data-title')) continue;
            const name = `${heading} ${row.title}`.trim();
            element.setAttribute('data-title', name);
            if (element.hasAttribute('role') || element.matches('input, select, textarea, button')) {
              element.setAttribute('aria-label', name);
            }
            for (const [selector, widget] of $.vq.kinds()) {
              const instance = element.matches(selector) ? $(element)[widget]('instance') : null;
              if (instance && 'title' in instance) instance.title = name;
            }
          }
        }
      },

      // The bound elements of a row: its cells and its setup dialog.
      _bound(row) {
        const cells = [...row.tr.querySelectorAll('td [data-variable]')];
        return row.dialog ? cells.concat([...row.dialog.querySelectorAll('[data-variable]')]) : cells;
      },

      // The row's values by member, from the tree.
      values(row) {
        const values = {};
        for (const element of this._bound(row)) {
          const path = element.getAttribute('data-variable');
          const member = logic.rowMember(path, row.object, row.index);
          const value = this.lookup ? this.lookup(path) : undefined;
          if (member !== null && value !== undefined && !(member in values)) values[member] = value;
        }
        return values;
      },

      // Sets members onto a row; members the row lacks are left out.
      apply(row, values) {
        const done = new Set();
        for (const element of this._bound(row)) {
          const path = element.getAttribute('data-variable');
          const member = logic.rowMember(path, row.object, row.index);
          if (member === null || done.has(member) || !(member in values) || element.closest('.vq-locked')) continue;
          done.add(member);
          this.send(path, values[member]);
        }
      },

      copy(from, to) {
        this.apply(this.rows[to], this.values(this.rows[from]));
      },

      _setupCell(row) {
        const cell = row.setupCell;
        const icon = cell.querySelector('.setupdlg-icon');
        if (icon) {
          icon.classList.add('vq-icon');
          icon.setAttribute('aria-hidden', 'true');
          icon.textContent = 'settings';
        }
        cell.setAttribute('role', 'button');
        cell.tabIndex = 0;
        cell.setAttribute('aria-label', `Setup ${row.title}`);
        const open = () => window.vqOpenDialog(row.dialog, { opener: cell });
        cell.addEventListener('click', open);
        cell.addEventListener('keydown', (event) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          event.preventDefault();
          open();
        });
      },

      _menu(row) {
        const host = row.tr.querySelector('th') || row.tr.cells[0];
        const wrapper = document.createElement('span');
        wrapper.className = 'vq-table-menu-button';
        const menu = document.createElement('div');
        menu.className = 'vq-table-menu';
        menu.setAttribute('role', 'menu');
        menu.hidden = true;
        const opener = button('more_vert', `Menu of ${row.title}`, () => {
          menu.hidden = !menu.hidden;
          opener.setAttribute('aria-expanded', String(!menu.hidden));
          if (!menu.hidden) menu.querySelector('button').focus();
        });
        opener.setAttribute('aria-haspopup', 'menu');
        opener.setAttribute('aria-expanded', 'false');
        const hide = () => { menu.hidden = true; opener.setAttribute('aria-expanded', 'false'); };
        const close = () => { hide(); opener.focus(); };
        // A click elsewhere closes the menu.
        document.addEventListener('click', (event) => { if (!menu.hidden && !wrapper.contains(event.target)) hide(); });
        const item = (text, action) => {
          const entry = button(text, null, () => { close(); action(); });
          entry.setAttribute('role', 'menuitem');
          menu.appendChild(entry);
        };
        if (this.menuAllowed) {
          const chooser = document.createElement('input');
          chooser.type = 'file';
          chooser.hidden = true;
          if (this.extension) chooser.accept = this.extension.startsWith('.') ? this.extension : `.${this.extension}`;
          chooser.addEventListener('change', async () => {
            const file = chooser.files[0];
            chooser.value = '';
            if (!file) return;
            try {
              this.apply(row, logic.parsePreset(await file.text()));
            } catch (error) {
              this._message(`${file.name}: not a row preset`);
            }
          });
          wrapper.appendChild(chooser);
          item('Save row preset', () => download(logic.fileName(row.name, this.extension), JSON.stringify(this.values(row))));
          item('Load row preset', () => chooser.click());
          item('Reset to defaults', () => this.apply(row, this.defaults));
        }
        if (this.copyAllowed) {
          for (const target of this.rows) {
            if (target !== row) item(`Copy to ${target.title}`, () => this.copy(row.index, target.index));
          }
        }
        menu.addEventListener('keydown', (event) => {
          const entries = [...menu.querySelectorAll('button')];
          const at = entries.indexOf(document.activeElement);
          const moves = { ArrowDown: (at + 1) % entries.length, ArrowUp: (at - 1 + entries.length) % entries.length };
          if (event.key === 'Escape') { event.preventDefault(); close(); } else if (event.key in moves) {
            event.preventDefault();
            entries[moves[event.key]].focus();
          }
        });
        wrapper.append(opener, menu);
        host.appendChild(wrapper);
      },

      _message(text) {
        let box = this.element[0].parentNode.querySelector('.vq-table-message');
        if (!box) {
          box = document.createElement('div');
          box.className = 'vq-table-message';
          box.setAttribute('role', 'alert');
          this.element[0].after(box);
        }
        box.textContent = text;
      },

      update(lookup) {
        this.lookup = lookup;
        if (this.fixed) return;
        // Once the tree is in, rows over array members bind to their channel.
        if (lookup(this.rows.length > 0 ? this.rows[0].object : '') === undefined) return;
        this.fixed = true;
        for (const row of this.rows) {
          for (const element of this._bound(row)) {
            const path = element.getAttribute('data-variable');
            const fixed = logic.rowPath(path, row.object, row.index, lookup);
            if (fixed !== path) rebind(element, fixed);
          }
        }
      },
    });
    $.vq.registerKind('table.ws-table:not(.ws-dynamic-table)', 'vqtable');

    // The columns of a dynamic table from its "rowctrls" templates.
    function columnsOf(templates) {
      return [...templates.querySelectorAll('.control')].map((control) => ({
        type: control.getAttribute('data-type'),
        variable: control.getAttribute('data-variable') || '',
        member: logic.memberOf(control.getAttribute('data-variable') || ''),
        channel: Number(control.getAttribute('data-channel') || 0),
        default: control.getAttribute('data-default') ?? undefined,
        textOff: control.getAttribute('data-text-off') || 'Off',
        textOn: control.getAttribute('data-text-on') || 'On',
        maxval: control.getAttribute('data-maxval') || '',
        options: [...control.querySelectorAll('option')].map((o) => o.getAttribute('value')),
        titles: [...control.querySelectorAll('option')].map((o) => o.textContent),
      }));
    }

    $.widget('vq.vqdynamictable', $.vq.vqbase, {
      _create() {
        this._super();
        const table = this.element[0];
        const wrapper = table.closest('.ws-dynamic-table-wrapper') || table.parentNode;
        this.mode = table.getAttribute('data-mode') === 'struct' ? 'struct' : 'channel';
        this.columns = columnsOf(wrapper.querySelector('.rowctrls') || document.createElement('div'));
        this.entryTitle = table.getAttribute('data-title') || '';
        // The entry title is the rows' title, not the table's name.
        if (table.getAttribute('aria-label') === this.entryTitle) table.removeAttribute('aria-label');
        // Without the right to change settings the table is locked: it shows only.
        this.viewOnly = flag(table, 'data-viewonly') || table.classList.contains('vq-locked');
        this.sortable = flag(table, 'data-sortable');
        this.copyAllowed = flag(table, 'data-allowcopy');
        this.array = undefined;
        this.shown = null;
        this.body = table.tBodies[0] || table.createTBody();
        const headerRow = table.tHead && table.tHead.rows[0];
        if (headerRow && !this.viewOnly) {
          const actions = document.createElement('th');
          actions.className = 'fixed-width';
          actions.innerHTML = '<span class="vq-visually-hidden">Row actions</span>';
          headerRow.appendChild(actions);
        }
        if (!this.viewOnly) {
          this.addButton = button('Add', null, () => this.add());
          this.addButton.classList.add('vq-table-add');
          table.after(this.addButton);
        }
        if (this.sortable && !this.viewOnly) {
          $(this.body).sortable({
            handle: '.vq-table-drag',
            axis: 'y',
            update: (event, ui) => {
              const from = Number(ui.item[0].dataset.index);
              const to = [...this.body.rows].indexOf(ui.item[0]);
              $(this.body).sortable('cancel');
              if (from !== to) this.commit(logic.moveRow(this.array, from, to));
            },
          });
        }
        if (this.viewOnly) table.classList.add('vq-table-viewonly');
      },

      add() {
        this.commit(logic.addRow(this.array, logic.defaultElement(this.mode, this.columns, this.array)));
      },

      remove(index) {
        this.commit(logic.deleteRow(this.array, index));
      },

      move(from, to) {
        if (to >= 0 && to < this.array.length) this.commit(logic.moveRow(this.array, from, to));
      },

      // The whole array in one "set". The rows may now show what was typed
      // rather than what the processor holds: the next value renders them
      // again, so a refused change does not stay in view.
      commit(next) {
        if (!Array.isArray(next)) return;
        this.shown = null;
        this.send(this.variable, next);
      },

      update(lookup) {
        const value = lookup(this.variable);
        if (!Array.isArray(value)) return;
        this.array = value;
        const text = JSON.stringify(value);
        if (text === this.shown) return;
        // A cell being typed in keeps its text until it is left.
        if (this.body.contains(document.activeElement) && document.activeElement.matches('input')) return;
        this.shown = text;
        this._render();
      },

      _render() {
        const rows = this.array.map((element, index) => this._row(index));
        this.body.replaceChildren(...rows);
      },

      _row(index) {
        const tr = document.createElement('tr');
        tr.dataset.index = String(index);
        if (this.entryTitle) {
          const th = document.createElement('th');
          th.textContent = logic.rowTitle(this.entryTitle, index);
          tr.appendChild(th);
        }
        this.columns.forEach((column) => {
          const td = document.createElement('td');
          td.appendChild(this._cell(column, index));
          tr.appendChild(td);
        });
        if (!this.viewOnly) {
          const td = document.createElement('td');
          td.className = 'vq-table-actions';
          const title = logic.rowTitle(this.entryTitle || 'row %NUM%', index);
          if (this.sortable) {
            const handle = document.createElement('span');
            handle.className = 'vq-table-drag vq-icon';
            handle.setAttribute('aria-hidden', 'true');
            handle.textContent = 'drag_indicator';
            td.appendChild(handle);
            td.appendChild(button('arrow_upward', `Move ${title} up`, () => this.move(index, index - 1)));
          }
          if (this.copyAllowed && this.array.length > 1) td.appendChild(this._copyChoice(index, title));
          td.appendChild(button('delete', `Delete ${title}`, () => this.remove(index)));
          tr.appendChild(td);
        }
        return tr;
      },

      // "Copy to" the other rows: the row's element replaces the chosen one's.
      _copyChoice(index, title) {
        const choice = document.createElement('select');
        choice.className = 'vq-table-copy';
        choice.setAttribute('aria-label', `Copy ${title} to`);
        const rows = this.array.map((_, i) => i).filter((i) => i !== index);
        for (const [value, text] of [['', 'Copy to'], ...rows.map((i) => [String(i), logic.rowTitle(this.entryTitle || 'row %NUM%', i)])]) {
          const option = document.createElement('option');
          option.value = value;
          option.textContent = text;
          choice.appendChild(option);
        }
        choice.addEventListener('change', () => {
          if (choice.value !== '') this.commit(logic.copyRow(this.array, index, Number(choice.value)));
        });
        return choice;
      },

      _cell(column, index) {
        const value = logic.cellValue(this.mode, this.array, index, column);
        const label = `${logic.rowTitle(this.entryTitle || 'row %NUM%', index)} ${column.member || column.channel}`;
        const change = (next) => this.commit(logic.withCell(this.mode, this.array, index, column, next));
        let element;
        if (column.type === 'onoff') {
          element = button(value ? column.textOn : column.textOff, null, () => change(!value));
          element.setAttribute('role', 'switch');
          element.setAttribute('aria-checked', String(Boolean(value)));
        } else if (column.type === 'combo') {
          element = document.createElement('select');
          const known = column.options.includes(String(value));
          const entries = column.options.map((option, i) => [option, column.titles[i]]);
          if (!known && value !== undefined) entries.unshift([String(value), String(value)]);
          for (const [option, title] of entries) {
            const choice = document.createElement('option');
            choice.value = option;
            choice.textContent = title;
            element.appendChild(choice);
          }
          element.value = String(value);
          element.addEventListener('change', () => change(element.value));
        } else if (column.type === 'metertext') {
          element = document.createElement('span');
          element.textContent = value === undefined ? '' : String(value);
        } else {
          element = document.createElement('input');
          element.type = 'text';
          element.value = value === undefined || value === null ? '' : String(value);
          if (column.maxval) element.size = Math.max(4, Math.min(40, column.maxval.length));
          element.addEventListener('change', () => change(typeof value === 'number' ? Number(element.value) : element.value));
        }
        element.classList.add('vq-table-cell');
        if (element.tagName !== 'SPAN') element.setAttribute('aria-label', label);
        if (this.viewOnly && 'disabled' in element) element.disabled = true;
        return element;
      },
    });
    $.vq.registerKind('table.wsserverlink-dynamic-table', 'vqdynamictable');
  }
}(this));
