// Opens an element as a modal dialog: its title from "data-title" (or the
// given one), the given buttons, Escape and the close button close it, and
// the focus goes back to the element that opened it. Gives the jQuery
// dialog; calling it again on the same element reopens the same dialog.
(function () {
  'use strict';

  window.vqOpenDialog = function openDialog(element, { title, buttons, opener, onClose } = {}) {
    const $ = window.jQuery;
    const $element = $(element);
    const back = opener || document.activeElement;
    if (!$element.hasClass('ui-dialog-content')) {
      $element.dialog({
        autoOpen: false,
        modal: true,
        closeText: 'Close',
        width: Math.min(640, window.innerWidth - 16),
      });
    }
    $element.dialog('option', {
      title: title || element.getAttribute('data-title') || '',
      buttons: buttons || [],
      close: () => {
        if (onClose) onClose();
        if (back && typeof back.focus === 'function') back.focus();
      },
    });
    element.style.display = '';
    $element.dialog('open');
    return $element;
  };
}());
