// The About dialog of the main page: product and version, the modules of
// the processing side, the maker's logo and the link to the credits page.
(function () {
  'use strict';

  const $ = window.jQuery;
  const about = document.getElementById('vq-about');
  const button = document.getElementById('open-about');
  if (!about || !button) return;
  let dialog = null;
  button.addEventListener('click', () => {
    if (!dialog) {
      about.hidden = false;
      dialog = $(about).vqdialog({ width: 420 });
      dialog.parent().find('.ui-dialog-title').prepend(window.vqmain.mark('information'));
    }
    dialog.vqdialog('open');
  });
}());
