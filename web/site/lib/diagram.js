// The block diagram: a click on a diagram button (or Enter on it) brings
// the bloc whose id is its data-blocid into view and marks it.
(function () {
  'use strict';

  const MARK = 'vq-bloc-marked';

  function lead(button) {
    const bloc = document.getElementById(button.getAttribute('data-blocid'));
    if (!bloc) return;
    for (const marked of document.querySelectorAll(`.${MARK}`)) marked.classList.remove(MARK);
    bloc.classList.add(MARK);
    bloc.scrollIntoView({ block: 'start', behavior: 'auto' });
    for (const item of document.querySelectorAll('.button-bloc')) {
      item.setAttribute('aria-current', String(item === button));
    }
  }

  // Once the work area is in: each diagram button becomes a keyboard button.
  function prepare(root) {
    for (const button of root.querySelectorAll('.button-bloc[data-blocid]')) {
      if (button.hasAttribute('role')) continue;
      // Named by its content: the block's title and its meters' texts.
      button.setAttribute('role', 'button');
      button.tabIndex = 0;
    }
  }
  new MutationObserver((changes, observer) => {
    if (!document.querySelector('.diagram')) return;
    prepare(document);
    observer.disconnect();
  }).observe(document.body, { childList: true, subtree: true });

  document.addEventListener('click', (event) => {
    const button = event.target.closest('.button-bloc[data-blocid]');
    if (button) lead(button);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    const button = event.target.closest && event.target.closest('.button-bloc[data-blocid]');
    if (!button) return;
    event.preventDefault();
    lead(button);
  });
}());
