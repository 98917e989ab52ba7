// The main page: includes the generated pieces, keeps the websocket to the
// processor, shows its values in the bound elements and sends their changes,
// renews the login every 60 s and comes back after the server went away.
(function () {
  'use strict';

  const ws = window.vqws;
  const METER_TEXT_PERIOD_MS = 1000;
  const RENEW_PERIOD_MS = 60000;
  const RETRY_PERIOD_MS = 2000;
  const body = document.body;
  const canWrite = body.classList.contains('accesswritepreset-on');
  const canLoad = body.classList.contains('accessloadpreset-on');
  const canSave = body.classList.contains('accesssavepreset-on');
  let client = null;
  let runId = null;
  let loggedOut = false;

  if (window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches && window.jQuery) {
    window.jQuery.fx.off = true;
  }

  // A decorative mark whose picture the theme's sheet chooses.
  function mark(name) {
    const span = document.createElement('span');
    span.className = `vq-mark vq-mark-${name}`;
    span.setAttribute('aria-hidden', 'true');
    return span;
  }

  function showMessage(text) {
    const box = document.getElementById('vq-message');
    box.replaceChildren(mark('information'), text);
    clearTimeout(showMessage.timer);
    showMessage.timer = setTimeout(() => { box.replaceChildren(); }, 8000);
  }

  function loggedOutAlert() {
    if (loggedOut) return;
    loggedOut = true;
    window.alert("You've been logged out");
    window.location.href = './';
  }

  // Controls the caller may not use stay visible but disabled.
  function applyRights(rootNode) {
    const locked = [];
    if (!canWrite) locked.push('.accesswritepreset');
    if (!canLoad) locked.push('.accessloadpreset');
    if (!canSave) locked.push('.accesssavepreset');
    if (locked.length === 0) return;
    for (const element of rootNode.querySelectorAll(locked.join(','))) {
      element.setAttribute('aria-disabled', 'true');
      if ('disabled' in element) element.disabled = true;
      element.classList.add('vq-locked');
    }
  }

  // A name is given only where one is allowed: on form controls, buttons,
  // links and elements with a role (a plain container may not carry one).
  function accessibleNames(rootNode) {
    for (const element of rootNode.querySelectorAll('[data-title]')) {
      if (!element.matches('input, select, textarea, button, a[href], [role]')) continue;
      if (!element.hasAttribute('aria-label')) element.setAttribute('aria-label', element.getAttribute('data-title'));
    }
  }

  // Bound elements: a value shown in the element, a change sent back.
  const lastText = new WeakMap();
  function show(element, value, now) {
    if (value === undefined || value === null || typeof value === 'object') return;
    if (element.matches('input[type=checkbox]')) {
      element.checked = ws.truthy(value);
    } else if (element.matches('[role=switch]')) {
      element.setAttribute('aria-checked', String(ws.truthy(value)));
    } else if (element.matches('input, select, textarea')) {
      if (document.activeElement !== element && element.value !== String(value)) element.value = String(value);
    } else if (element.matches('.wsserverlink-vumeter, .wsserverlink-metertext')) {
      // Meter texts change at most once a second.
      const last = lastText.get(element);
      if (last === undefined || now - last >= METER_TEXT_PERIOD_MS) {
        element.textContent = String(value);
        lastText.set(element, now);
      }
      element.dataset.value = String(value);
    } else {
      element.textContent = String(value);
    }
  }

  // Widgets by the class of their elements, made once the pieces are in.
  const widgets = [];
  // Page scripts that follow the tree (dialogs made after the widgets).
  const treeListeners = [];
  function makeWidgets(rootNode) {
    const $ = window.jQuery;
    for (const [selector, name] of $.vq.kinds()) {
      for (const element of rootNode.querySelectorAll(selector)) {
        if (element.classList.contains('vq-widget')) continue;
        $(element)[name]();
        widgets.push($(element)[name]('instance'));
      }
    }
  }

  function update(tree) {
    const now = performance.now();
    const lookup = (path) => ws.getPath(tree, path);
    for (const widget of widgets) widget.update(lookup);
    for (const listener of treeListeners) listener(lookup);
    for (const element of document.querySelectorAll('[data-variable]:not(.vq-widget)')) {
      show(element, lookup(element.getAttribute('data-variable')), now);
    }
    for (const [attribute, visibleWhen] of [['data-variable-show', true], ['data-variable-hide', false]]) {
      for (const element of document.querySelectorAll(`[${attribute}]`)) {
        const { value } = ws.evalCondition(element.getAttribute(attribute), lookup);
        element.hidden = value !== visibleWhen;
      }
    }
    for (const [attribute, enabledWhen] of [['data-variable-enable', true], ['data-variable-disable', false]]) {
      for (const element of document.querySelectorAll(`[${attribute}]`)) {
        if (element.classList.contains('vq-locked')) continue;
        const { value } = ws.evalCondition(element.getAttribute(attribute), lookup);
        if ('disabled' in element) element.disabled = value !== enabledWhen;
      }
    }
  }

  function valueOf(element) {
    if (element.matches('input[type=checkbox]')) return element.checked;
    if (element.matches('input[type=number], input[type=range]')) return Number(element.value);
    return element.value;
  }

  document.addEventListener('change', (event) => {
    const element = event.target.closest('[data-variable]');
    if (!element || !client || element.classList.contains('vq-locked') || element.classList.contains('vq-widget')) return;
    if (element.matches('input, select, textarea')) client.setValue(element.getAttribute('data-variable'), valueOf(element));
  });

  // The widgets hand their changes in as "vq-set" events.
  document.addEventListener('vq-set', (event) => {
    const element = event.target;
    if (!client || element.closest('.vq-locked')) return;
    client.setValue(event.detail.path, event.detail.value);
  });

  // A widget's hold on its own value ended: it shows the held values again.
  document.addEventListener('vq-held', () => { if (client) update(client.tree); });

  async function fetchText(path) {
    const answer = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
    return { status: answer.status, ok: answer.ok, text: answer.ok ? await answer.text() : '' };
  }

  function connect() {
    client = new ws.Client({
      WebSocket: window.WebSocket,
      url: ws.socketUrl(window.location),
      storage: window.localStorage,
      onTree: update,
      onForbidden: () => { window.location.href = 'login.html'; },
      onExport: (route, token) => { window.location.href = route + token; },
      onError: (command, message) => showMessage(`${command}: ${message}`),
      onClose: () => { client = null; reconnect(); },
    }).open();
    window.vqclient = client;
  }

  // After the socket closed: the login must still hold, then wait until the
  // server and its pages answer; a new run identifier reloads the page.
  async function reconnect() {
    const waiting = document.querySelector('.vq-reconnecting');
    if (waiting) waiting.hidden = false;
    try {
      const renewed = await fetchText('refresh');
      if (renewed.status === 403) return loggedOutAlert();
    } catch (error) { /* the server is away: wait for it below */ }
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, RETRY_PERIOD_MS));
      try {
        const run = await fetchText('runuuid');
        const pages = await fetchText('generated/test_connection');
        if (!run.ok || !pages.ok) continue;
        if (runId !== null && run.text !== runId) return window.location.reload();
        if (waiting) waiting.hidden = true;
        return connect();
      } catch (error) { /* not yet */ }
    }
  }

  setInterval(async () => {
    try {
      const renewed = await fetchText('refresh');
      if (!renewed.ok) loggedOutAlert();
    } catch (error) {
      loggedOutAlert();
    }
  }, RENEW_PERIOD_MS);

  // Pieces that come in later (the setup dialog) get their widgets too.
  // They show the values held so far at once, not only after the next news.
  window.vqMakeWidgets = (rootNode) => {
    makeWidgets(rootNode);
    applyRights(rootNode);
    accessibleNames(rootNode);
    if (client) update(client.tree);
  };
  window.vqmain = { onTree: (listener) => { treeListeners.push(listener); }, mark };

  window.vqMainWorkReady = (nodes) => nodes.forEach((node) => { applyRights(node); accessibleNames(node); });
  window.vqMainStripReady = window.vqMainWorkReady;

  (async () => {
    // A visitor without rights is on the way to the login page: nothing to
    // include and no socket to open.
    if (document.querySelector('meta[http-equiv="refresh"]')) return;
    try { runId = (await fetchText('runuuid')).text || null; } catch (error) { runId = null; }
    await window.vqinclude.includeAll(document, window);
    const loading = document.querySelector('.vq-loading');
    if (loading) loading.remove();
    makeWidgets(document);
    applyRights(document);
    accessibleNames(document);
    connect();
  })();
}());
