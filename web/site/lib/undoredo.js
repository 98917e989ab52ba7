// Undo and redo: the preset bar's buttons step once; the history dialog
// ("undoredo.html") lists both stacks of "undoredo", the nearest step first,
// each with its time and what it changes, and choosing step n sends
// {"undo":n} or {"redo":n}.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.vqundoredo = factory();
}(this, function () {
  'use strict';

  const MAX_CHANGES_SHOWN = 3;

  // The changes of a step as "path = value" texts, at most a few.
  function describe(action) {
    const texts = [];
    const walk = (value, path) => {
      if (texts.length > MAX_CHANGES_SHOWN) return;
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        for (const key of Object.keys(value)) walk(value[key], path ? `${path}.${key}` : key);
      } else {
        texts.push(`${path} = ${JSON.stringify(value)}`);
      }
    };
    walk(action, '');
    if (texts.length > MAX_CHANGES_SHOWN) texts.splice(MAX_CHANGES_SHOWN, texts.length, '…');
    return texts.join(', ');
  }

  // The steps of one stack, nearest first: { count, time, text }, where
  // count is the argument that goes back (or forward) to that step. The top
  // of a stack is its last element.
  function steps(stack) {
    if (!Array.isArray(stack)) return [];
    return stack.slice().reverse().map((entry, index) => ({
      count: index + 1,
      time: entry && typeof entry.time === 'string' ? entry.time : '',
      text: describe(entry ? entry.action : null),
    }));
  }

  function timeText(iso) {
    const date = new Date(iso);
    return iso && !Number.isNaN(date.getTime()) ? date.toLocaleString() : '';
  }

  function page(win) {
    const document = win.document;
    let dialog = null;
    const shown = { undo: null, redo: null };
    const send = (command) => { if (win.vqclient) win.vqclient.send(command); };

    function fill(kind, stack) {
      if (stack === shown[kind]) return;
      shown[kind] = stack;
      const list = dialog.querySelector(`[data-undoredo-stack="${kind}"]`);
      const items = steps(stack).map((step) => {
        const item = document.createElement('li');
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'vq-undoredo-step accesswritepreset';
        button.dataset.command = kind;
        button.dataset.count = String(step.count);
        const time = document.createElement('time');
        time.dateTime = step.time;
        time.textContent = timeText(step.time);
        const text = document.createElement('span');
        text.textContent = step.text;
        button.append(time, ' ', text);
        if (!document.body.classList.contains('accesswritepreset-on')) button.disabled = true;
        item.append(button);
        return item;
      });
      const focused = list.contains(document.activeElement);
      list.replaceChildren(...items);
      dialog.querySelector(`[data-undoredo-empty="${kind}"]`).hidden = items.length > 0;
      // The chosen step's button went with the old list: keep the focus in
      // the dialog (Escape and Tab work from there).
      if (focused) {
        const next = dialog.querySelector('.vq-undoredo-step:not([disabled])');
        if (next) next.focus();
        else if (dialog.parentElement) dialog.parentElement.focus();
      }
    }

    function refresh(lookup) {
      if (!dialog || !win.vqpagedialog.isOpen(dialog)) return;
      fill('undo', lookup('undoredo.undo'));
      fill('redo', lookup('undoredo.redo'));
    }

    function ready(root) {
      dialog = root;
      root.addEventListener('click', (event) => {
        const button = event.target.closest('.vq-undoredo-step');
        if (!button || button.disabled) return;
        send({ [button.dataset.command]: Number(button.dataset.count) });
      });
    }

    document.addEventListener('click', async (event) => {
      const button = event.target.closest('.vq-undo, .vq-redo, .vq-undoredo-open');
      if (!button || button.disabled) return;
      if (button.classList.contains('vq-undo')) send({ undo: 1 });
      else if (button.classList.contains('vq-redo')) send({ redo: 1 });
      else {
        await win.vqpagedialog.open('undoredo.html', 'vq-undoredo-dialog', { ready, opener: button });
        shown.undo = shown.redo = null;
        refresh((path) => win.vqws.getPath(win.vqclient ? win.vqclient.tree : {}, path));
      }
    });
    if (win.vqmain) win.vqmain.onTree(refresh);
  }

  if (typeof window === 'object' && window.document) page(window);
  return { describe, steps };
}));
