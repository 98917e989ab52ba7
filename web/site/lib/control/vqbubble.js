// Value bubbles: while a slider (role "slider") has the focus or the
// pointer, a bubble above it shows its value text ("aria-valuetext", else
// "aria-valuenow"). The setup dialog turns them off (body class
// "vq-bubbles-off"). One bubble serves the whole page.
(function ($) {
  'use strict';

  $.widget('vq.vqbubble', {
    _create() {
      this.element.addClass('vq-bubble').attr({ 'aria-hidden': 'true', hidden: '' });
      this.target = null;
    },

    // Shows the value of target above it; null hides the bubble.
    show(target) {
      this.target = target;
      const bubble = this.element[0];
      if (!target || document.body.classList.contains('vq-bubbles-off')) {
        bubble.hidden = true;
        return;
      }
      bubble.textContent = target.getAttribute('aria-valuetext') || target.getAttribute('aria-valuenow') || '';
      bubble.hidden = bubble.textContent === '';
      const box = target.getBoundingClientRect();
      bubble.style.left = `${box.left + window.scrollX + box.width / 2}px`;
      bubble.style.top = `${box.top + window.scrollY}px`;
    },

    // Follows a change of the shown slider's value.
    refresh() {
      if (this.target) this.show(this.target);
    },
  });

  let bubble = null;
  const instance = () => {
    if (!bubble) bubble = $('<div></div>').appendTo(document.body).vqbubble().vqbubble('instance');
    return bubble;
  };
  const slider = (event) => (event.target instanceof Element ? event.target.closest('[role="slider"]') : null);
  $(document)
    .on('focusin pointerover', (event) => { const s = slider(event); if (s) instance().show(s); })
    .on('focusout pointerout', (event) => {
      const s = slider(event);
      if (s && bubble && bubble.target === s && document.activeElement !== s) bubble.show(null);
    })
    .on('keyup pointermove input', () => { if (bubble) bubble.refresh(); });
}(window.jQuery));
