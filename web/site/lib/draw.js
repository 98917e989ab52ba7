// Canvas drawing of the graph widgets through jCanvas: a canvas that fills
// its element, the grid of two axes, curves, bars and labels, and the
// redraw rule every graph shares: a widget marks itself changed when its
// data changed, and it is drawn in the next animation frame only while it
// can be seen (not in a hidden tab, not in a closed dialog).
(function (root) {
  'use strict';

  const $ = root.jQuery;
  const changed = new Set();
  let frameAsked = false;

  // Shown on the page: neither it nor an ancestor is display:none (a
  // closed dialog, another tab, a hidden bloc). An observer keeps the
  // answer, so that asking costs no layout; its margin takes in the whole
  // page, so scrolling does not count.
  const shown = new WeakSet();
  const observer = new root.IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) shown.add(entry.target);
      else shown.delete(entry.target);
    }
    ask();
  }, { rootMargin: '100000px' });
  const visible = (element) => shown.has(element);
  const watch = (element) => observer.observe(element);

  function frame() {
    frameAsked = false;
    for (const widget of Array.from(changed)) {
      if (!visible(widget.element[0])) continue;
      changed.delete(widget);
      widget.paint();
    }
  }

  function ask() {
    if (frameAsked || changed.size === 0) return;
    frameAsked = true;
    root.requestAnimationFrame(frame);
  }

  // A hidden widget keeps its mark: it is drawn once it is shown again.
  function markChanged(widget) {
    changed.add(widget);
    ask();
  }

  // The colours of a graph from its element's style sheet values.
  function colours(element) {
    const style = root.getComputedStyle(element);
    const value = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
    return {
      text: style.color || '#ccc',
      grid: value('--vq-graph-grid', 'rgba(128,128,128,0.35)'),
      gridMajor: value('--vq-graph-grid-major', 'rgba(128,128,128,0.7)'),
      line: value('--vq-graph-line', '#3fa9f5'),
      line2: value('--vq-graph-line2', '#f5a623'),
      fill: value('--vq-graph-fill', 'rgba(63,169,245,0.25)'),
      mark: value('--vq-graph-mark', '#e94b3c'),
    };
  }

  // A canvas child that fills the element, at the screen's pixel density;
  // sized again when the element's size changed. Gives the jQuery canvas
  // and its size in CSS pixels.
  function surface(element) {
    let canvas = element.querySelector(':scope > canvas.vq-graph-canvas');
    if (!canvas) {
      canvas = root.document.createElement('canvas');
      canvas.className = 'vq-graph-canvas';
      canvas.setAttribute('aria-hidden', 'true');
      element.appendChild(canvas);
    }
    const width = Math.max(40, element.clientWidth);
    const height = Math.max(30, element.clientHeight);
    const ratio = root.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
    }
    const $canvas = $(canvas);
    $canvas.clearCanvas();
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { $canvas, width, height };
  }

  // The parts of a graph that change only with its size or its theme (the
  // grid and its labels), drawn once into a canvas of their own and copied
  // onto the graph each time: paint($canvas) draws them.
  function backdrop(widget, target, key, paint) {
    const canvas = target.$canvas[0];
    if (!widget.backdropCanvas || widget.backdropKey !== key) {
      const copy = root.document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const ratio = canvas.width / target.width;
      copy.getContext('2d').setTransform(ratio, 0, 0, ratio, 0, 0);
      paint($(copy));
      widget.backdropCanvas = copy;
      widget.backdropKey = key;
    }
    const context = canvas.getContext('2d');
    context.save();
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.drawImage(widget.backdropCanvas, 0, 0);
    context.restore();
  }

  // The plot area inside the margins left for the labels.
  const MARGIN = { left: 34, right: 8, top: 8, bottom: 16 };
  function plotArea(width, height) {
    return { x: MARGIN.left, y: MARGIN.top, width: width - MARGIN.left - MARGIN.right,
      height: height - MARGIN.top - MARGIN.bottom };
  }

  function text($canvas, colour, x, y, value, align = 'center') {
    $canvas.drawText({ fillStyle: colour, x, y, text: value, fontSize: 10, fontFamily: 'sans-serif',
      align, respectAlign: true, fromCenter: true, layer: false });
  }

  // Vertical marks of the x axis and horizontal ones of the y axis, the
  // major ones labelled with label(value).
  function grid($canvas, area, xAxis, xTicks, yAxis, yTicks, colour, xLabel, yLabel) {
    for (const tick of xTicks) {
      const x = area.x + xAxis.pos(tick.value);
      $canvas.drawLine({ strokeStyle: tick.major ? colour.gridMajor : colour.grid, strokeWidth: 1,
        x1: x, y1: area.y, x2: x, y2: area.y + area.height, layer: false });
      if (tick.major && xLabel) text($canvas, colour.text, x, area.y + area.height + 8, xLabel(tick.value));
    }
    for (const tick of yTicks) {
      const y = area.y + yAxis.pos(tick.value);
      $canvas.drawLine({ strokeStyle: tick.major ? colour.gridMajor : colour.grid, strokeWidth: 1,
        x1: area.x, y1: y, x2: area.x + area.width, y2: y, layer: false });
      if (tick.major && yLabel) text($canvas, colour.text, area.x - 3, y, yLabel(tick.value), 'right');
    }
  }

  // A polyline through points ([x, y] pairs); with fill, closed down to
  // the base line and filled.
  function curve($canvas, points, stroke, { width = 1.5, fill = null, base = null } = {}) {
    if (points.length < 2) return;
    const shape = { strokeStyle: stroke, strokeWidth: width, layer: false, rounded: true };
    let n = 1;
    const add = (x, y) => { shape[`x${n}`] = x; shape[`y${n}`] = y; n++; };
    if (fill && base !== null) add(points[0][0], base);
    for (const [x, y] of points) add(x, y);
    if (fill && base !== null) {
      add(points[points.length - 1][0], base);
      shape.closed = true;
      shape.fillStyle = fill;
    }
    $canvas.drawLine(shape);
  }

  function bar($canvas, fill, x, y, width, height) {
    $canvas.drawRect({ fillStyle: fill, x, y, width, height, fromCenter: false, layer: false });
  }

  // The numbers of a value: a number, an array of numbers, or a struct of
  // a meter (its "hold", "vu" or "pk" member).
  function numbers(value) {
    if (Array.isArray(value)) return value.map(Number);
    if (value !== null && typeof value === 'object') {
      for (const key of ['hold', 'vu', 'pk', 'avg']) if (key in value) return numbers(value[key]);
      return [];
    }
    return value === undefined || value === null ? [] : [Number(value)];
  }

  // A display in the meter strip opens its copy in a dialog: the element
  // "pipdialog" beside it whose id is the display's id + "dlg". The copy
  // is drawn only while the dialog is open (the rule above). The site's
  // dialog widget serves when the page has it, else jQuery UI's own.
  function openDialog(dialog, title) {
    const $dialog = $(dialog);
    const options = { title, width: Math.min(720, root.innerWidth - 16), height: 420 };
    if ($.fn.vqdialog) {
      if (!$dialog.vqdialog('instance')) $dialog.vqdialog(options);
      $dialog.vqdialog('open');
    } else {
      if (!$dialog.dialog('instance')) {
        $dialog.dialog({ ...options, autoOpen: false, modal: true, closeOnEscape: true, closeText: 'Close' });
      }
      $dialog.dialog('open');
    }
    for (const element of dialog.querySelectorAll('.vq-graph')) {
      const widget = $(element).data('vq-graph');
      if (widget) markChanged(widget);
    }
  }

  function pipDialogOf(element) {
    if (element.closest('.pipdialog')) return null;
    const holder = element.closest('.pipcontrol');
    return holder ? root.document.getElementById(`${element.id}dlg`) : null;
  }

  root.vqdraw = { visible, watch, markChanged, colours, surface, backdrop, plotArea, grid, curve, bar, text, numbers,
    openDialog, pipDialogOf };
}(this));

// What every graph widget shares, mixed into its widget definition: the
// canvas, the change test on the data read from the tree, the redraw in an
// animation frame and the dialog copy.
(function (root) {
  'use strict';

  const draw = root.vqdraw;

  draw.graphBase = {
    _create() {
      this._super();
      const element = this.element[0];
      this.element.addClass('vq-graph');
      this.element.data('vq-graph', this);
      this.signature = null;
      this.data = null;
      this.frames = 0;
      this.attr = (name, fallback) => {
        const value = element.getAttribute(name);
        return value === null || value === '' ? fallback : value;
      };
      this.num = (name, fallback) => {
        const value = Number(this.attr(name, NaN));
        return Number.isFinite(value) ? value : fallback;
      };
      const dialog = draw.pipDialogOf(element);
      if (dialog) {
        // A click on the display opens the copy; for the keyboard, a button
        // in its corner does (and a click on it comes here too).
        element.classList.add('vq-graph-pip');
        const button = root.document.createElement('button');
        button.type = 'button';
        button.className = 'vq-graph-open';
        button.setAttribute('aria-label', `${dialog.getAttribute('data-title') || 'Graph'}: open in a dialog`);
        button.innerHTML = '<span class="vq-icon" aria-hidden="true">open_in_full</span>';
        element.appendChild(button);
        this._on(this.element, {
          click(event) {
            if (event.target.closest('select, input')) return;
            draw.openDialog(dialog, dialog.getAttribute('data-title') || '');
          },
        });
      }
      this.graphCreated();
      draw.watch(element);
      draw.markChanged(this);
    },

    graphCreated() {},

    // The data read from the tree; a change of it redraws the graph.
    read() { return null; },

    // A graph that keeps points of its own (keepsPoints) reads every tree;
    // another one reads only while it can be seen, and once it is shown again.
    keepsPoints: false,

    update(lookup) {
      this.lookup = lookup;
      if (!this.keepsPoints && !draw.visible(this.element[0])) {
        this.stale = true;
        draw.markChanged(this);
        return;
      }
      this.stale = false;
      this._take(this.read(lookup));
    },

    _take(data) {
      const signature = JSON.stringify(data);
      if (signature === this.signature) return;
      this.signature = signature;
      this.data = data;
      draw.markChanged(this);
    },

    // Called by the frame loop while the graph can be seen.
    paint() {
      if (this.stale && this.lookup) {
        this.stale = false;
        this._take(this.read(this.lookup));
      }
      const surface = draw.surface(this.element[0]);
      const theme = root.document.getElementById('vq-theme');
      const themeName = theme ? theme.getAttribute('href') : '';
      if (!this.colour || this.colourTheme !== themeName) {
        this.colour = draw.colours(this.element[0]);
        this.colourTheme = themeName;
      }
      this.surfaceKey = `${surface.width}x${surface.height} ${themeName}`;
      this.draw(surface, this.colour);
      this.frames++;
      this.element[0].dataset.frames = String(this.frames);
    },

    draw() {},

    // A value sent to the processor ("set", then "get"), through the base
    // widget's own sending where it has one.
    send(path, value) {
      if (this.element.hasClass('vq-locked')) return;
      if (typeof root.jQuery.vq.vqbase.prototype.send === 'function') this._super(path, value);
      else if (root.vqclient) root.vqclient.setValue(path, value);
    },
  };

  // The bypass condition of a graph ("data-bypassvar", the variables that
  // switch its stage on): a graph whose stage is off is drawn flat.
  draw.active = (element, lookup) => {
    const condition = element.getAttribute('data-bypassvar');
    if (!condition || !root.vqws || root.vqws.parseCondition(condition).length === 0) return true;
    return root.vqws.evalCondition(condition, lookup).value;
  };
}(this));
