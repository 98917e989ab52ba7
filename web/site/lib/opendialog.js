// Opens an element as the site's modal dialog (vqdialog): its title from
// "data-title" (or the given one), the given buttons; Escape and the close
// button close it, and the focus goes back to the element that opened it.
// Gives the jQuery element; calling it again reopens the same dialog.
(function () {
  'use strict';

  window.vqOpenDialog = function openDialog(element, { title, buttons, opener, onClose } = {}) {
    const $element = window.jQuery(element);
    const back = opener || document.activeElement;
    if (!$element.vqdialog('instance')) $element.vqdialog({ width: 640 });
    $element.vqdialog('option', {
      title: title || element.getAttribute('data-title') || '',
      buttons: buttons || [],
      close: () => {
        if (onClose) onClose();
        if (back && typeof back.focus === 'function') back.focus();
      },
    });
    $element.vqdialog('open');
    return $element;
  };
}());
