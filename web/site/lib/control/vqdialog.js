// A modal dialog: keyboard focus stays inside while it is open (Tab wraps),
// Escape closes it and focus goes back to what opened it, as in jQuery UI's
// modal dialog. Its title comes from "data-title" (or "title"). The work area's setup dialogs
// (".settings-setupdlg") are made on the page, closed, and open from their
// button ".btsetupdlg" (its "data-setupdlg-id" names the dialog).
(function ($) {
  'use strict';

  $.widget('vq.vqdialog', $.ui.dialog, {
    options: { autoOpen: false, modal: true, closeOnEscape: true, closeText: 'Close', width: 720 },

    _create() {
      if (!this.options.title) this.options.title = this.element.attr('data-title') || this.element.attr('title') || '';
      this.options.width = Math.min(this.options.width, window.innerWidth - 16);
      this._super();
      this.element.addClass('vq-widget vq-dialog');
      this.uiDialog.attr('aria-modal', 'true');
    },

    open() {
      this.element[0].style.display = '';
      return this._super();
    },

    update() {},
  });
  $.vq.registerKind('.settings-setupdlg', 'vqdialog');

  $(document).on('click', '.btsetupdlg', (event) => {
    const button = event.currentTarget;
    if (button.disabled || button.classList.contains('vq-locked')) return;
    const dialog = document.getElementById(button.getAttribute('data-setupdlg-id'));
    if (dialog && $(dialog).vqdialog('instance')) $(dialog).vqdialog('open');
  });
}(window.jQuery));
