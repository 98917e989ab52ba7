// HTML includes: an element with "data-html-include" is replaced by the
// answer of a GET of that name plus ".html"; then the function of the window
// named by "data-html-include-done" runs with the inserted nodes.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.vqinclude = factory();
}(this, function () {
  'use strict';

  async function includeOne(element, win) {
    const name = element.getAttribute('data-html-include');
    const done = element.getAttribute('data-html-include-done');
    let text = '';
    try {
      const answer = await win.fetch(`${name}.html`, { credentials: 'same-origin' });
      if (answer.ok) text = await answer.text();
    } catch (error) {
      text = '';
    }
    const template = element.ownerDocument.createElement('template');
    template.innerHTML = text;
    const nodes = [...template.content.childNodes];
    element.replaceWith(template.content);
    if (done && typeof win[done] === 'function') win[done](nodes.filter((n) => n.nodeType === 1));
    return nodes;
  }

  // Runs every include below root, the ones an include brings in as well.
  async function includeAll(rootNode, win) {
    for (let round = 0; round < 8; round++) {
      const pending = [...rootNode.querySelectorAll('[data-html-include]')];
      if (pending.length === 0) return;
      await Promise.all(pending.map((element) => includeOne(element, win)));
    }
  }

  return { includeOne, includeAll };
}));
