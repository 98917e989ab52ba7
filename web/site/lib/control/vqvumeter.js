// A VU meter of the meter strip and the work area.
(function ($) {
  'use strict';

  $.widget('vq.vqvumeter', $.vq.vqbasevumeter, {});
  $.vq.registerKind('.vq-vumeter', 'vqvumeter');
}(window.jQuery));
