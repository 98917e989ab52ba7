// The websocket client of the pages: keeps a tree of the processor's variables
// fed by "get" and "change" answers, polls with {"change":null} one request at
// a time spaced by the refresh period, sends value changes as a nested "set"
// followed by a "get" of the same path, and tells the page about logins,
// exports and errors through callbacks.
//
// In a page it is `window.vqws`; under node the same object is the module's
// export, so the rules below are tested without a browser.
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.vqws = factory();
}(this, function () {
  'use strict';

  const REFRESH_RATES = [20, 50, 100];
  const DEFAULT_REFRESH = 20;
  const ANSWER_TIMEOUT_MS = 5000;
  const MARKER = 'tevorax_class';

  // The polling period from the stored "refreshrate": 20, 50 or 100 ms.
  function refreshRate(storage) {
    let stored = null;
    try { stored = storage ? storage.getItem('refreshrate') : null; } catch (e) { stored = null; }
    const rate = Number(stored);
    return REFRESH_RATES.includes(rate) ? rate : DEFAULT_REFRESH;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function incremental(value) {
    return isObject(value) && isObject(value[MARKER]) ? value[MARKER] : null;
  }

  // The held value after an incremental object: a stack or a map. A whole
  // form replaces what is held ("set" of a stack; a map's "prune" empties it
  // first, so a map with "prune" is whole). An update of a value that was
  // never received whole gives undefined: it is ignored.
  function applyIncremental(held, marker) {
    if (marker.name === 'stack') {
      if (Array.isArray(marker.set)) return marker.set.slice();
      if (!Array.isArray(held)) return undefined;
      let list = held.slice();
      const prune = Number(marker.prune) || 0;
      const pop = Number(marker.pop) || 0;
      if (prune > 0) list = list.slice(prune);
      if (pop > 0) list = list.slice(0, Math.max(0, list.length - pop));
      if (Array.isArray(marker.push)) list = list.concat(marker.push);
      return list;
    }
    if (marker.name === 'map') {
      let map;
      if (marker.prune) map = {};
      else if (isObject(held)) map = Object.assign({}, held);
      else return undefined;
      if (Array.isArray(marker.remove)) for (const key of marker.remove) delete map[key];
      if (isObject(marker.set)) Object.assign(map, marker.set);
      return map;
    }
    return undefined;
  }

  // Merges one answer part into the tree, in place; gives the tree.
  function mergeTree(tree, part) {
    if (!isObject(part)) return tree;
    for (const key of Object.keys(part)) {
      const value = part[key];
      // An indexed member ("gain[2]", the answer to a "set" or "get" of one
      // element) lands in that element of the held array.
      const indexed = /^(.+)\[(\d+)\]$/.exec(key);
      if (indexed && Array.isArray(tree[indexed[1]])) {
        const held = tree[indexed[1]];
        const at = Number(indexed[2]);
        if (isObject(value) && isObject(held[at])) mergeTree(held[at], value);
        else held[at] = value;
        continue;
      }
      const marker = incremental(value);
      if (marker) {
        const next = applyIncremental(tree[key], marker);
        if (next !== undefined) tree[key] = next;
      } else if (isObject(value) && isObject(tree[key])) {
        mergeTree(tree[key], value);
      } else if (Array.isArray(value) && Array.isArray(tree[key])) {
        mergeArray(tree[key], value);
      } else if (isObject(value)) {
        tree[key] = mergeTree({}, value);
      } else {
        tree[key] = value;
      }
    }
    return tree;
  }

  // An answer's array holds the whole list (a list that shrank included);
  // objects in it merge into the held ones.
  function mergeArray(held, part) {
    held.length = part.length;
    part.forEach((value, index) => {
      const marker = incremental(value);
      if (marker) {
        const next = applyIncremental(held[index], marker);
        if (next !== undefined) held[index] = next;
      } else if (isObject(value) && isObject(held[index])) mergeTree(held[index], value);
      else held[index] = value;
    });
  }

  function segments(path) {
    return String(path).split('.').filter((s) => s !== '');
  }

  // The value at a dotted path; a numeric segment indexes an array.
  function getPath(tree, path) {
    let node = tree;
    for (const segment of segments(path)) {
      if (node === null || typeof node !== 'object') return undefined;
      node = node[segment];
    }
    return node;
  }

  // The "set" argument for a change of one variable: the path nested member
  // by member, a numeric segment turning its parent member into the indexed
  // member "name[i]" (preset.eq.2.gain gives {"preset":{"eq[2]":{"gain":v}}}).
  function nestSet(path, value) {
    const parts = segments(path);
    const names = [];
    for (const part of parts) {
      if (/^\d+$/.test(part) && names.length > 0) names[names.length - 1] += `[${part}]`;
      else names.push(part);
    }
    let nested = value;
    for (let i = names.length - 1; i >= 0; i--) nested = { [names[i]]: nested };
    return nested;
  }

  // The "get" argument for the same path: every member null at its end.
  function nestGet(path) {
    return nestSet(path, null);
  }

  function truthy(value) {
    if (typeof value === 'boolean') return value;
    if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
    if (typeof value === 'string') return value !== '' && value !== '0' && value.toLowerCase() !== 'false';
    return false;
  }

  // A condition is a list of groups separated by "|"; a group is a list of
  // paths separated by ":" and may end with "@Label". A group holds when every
  // one of its paths is true; the condition holds when any group holds. The
  // labels are those of the groups that hold, in order: a bloc shows them.
  function parseCondition(text) {
    return String(text || '').split('|').map((group) => {
      const at = group.indexOf('@');
      const label = at >= 0 ? group.slice(at + 1).trim() : '';
      const paths = (at >= 0 ? group.slice(0, at) : group).split(':').map((p) => p.trim()).filter(Boolean);
      return { paths, label };
    }).filter((group) => group.paths.length > 0);
  }

  function evalCondition(text, lookup) {
    const groups = parseCondition(text);
    const holding = groups.filter((group) => group.paths.every((path) => truthy(lookup(path))));
    return { value: holding.length > 0, labels: holding.map((g) => g.label).filter(Boolean) };
  }

  // The socket address of the page's "wscloud", relative to its directory.
  function socketUrl(location) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const directory = location.pathname.replace(/[^/]*$/, '');
    return `${scheme}//${location.host}${directory}wscloud`;
  }

  // One socket and its traffic. `options`: WebSocket (constructor), url,
  // storage (for "refreshrate"), setTimeout/clearTimeout, and the callbacks
  // onTree(tree, part), onForbidden(), onExport(route, token), onError(command,
  // message), onClose(event), onOpen().
  class Client {
    constructor(options) {
      this.options = options;
      const set = options.setTimeout || ((fn, ms) => setTimeout(fn, ms));
      const clear = options.clearTimeout || ((id) => clearTimeout(id));
      this.timers = { set: (fn, ms) => set(fn, ms), clear: (id) => clear(id) };
      this.tree = {};
      this.queue = [];       // command lines waiting for the socket
      this.pending = [];     // commands sent and not answered, oldest first
      this.polling = false;  // a {"change":null} is unanswered
      this.pollTimer = null;
      this.answerTimer = null;
      this.closed = false;
      this.socket = null;
    }

    open() {
      const socket = new this.options.WebSocket(this.options.url);
      this.socket = socket;
      socket.onopen = () => {
        if (this.options.onOpen) this.options.onOpen();
        this.send({ get: null });
        this.flush();
        this.schedulePoll(0);
      };
      socket.onmessage = (event) => this.receive(String(event.data));
      socket.onclose = (event) => this.shut(event);
      socket.onerror = () => {};
      return this;
    }

    // A command object; sent at once when the socket is open.
    send(command) {
      this.queue.push(command);
      this.flush();
    }

    // A change of one variable: the nested "set", then a "get" of the path.
    setValue(path, value) {
      this.send({ set: nestSet(path, value) });
      this.send({ get: nestGet(path) });
    }

    flush() {
      const socket = this.socket;
      if (!socket || socket.readyState !== 1 || this.closed) return;
      while (this.queue.length > 0) {
        const command = this.queue.shift();
        this.pending.push(Object.keys(command)[0]);
        socket.send(JSON.stringify(command));
        this.armAnswerTimer();
      }
    }

    schedulePoll(delay) {
      if (this.closed || this.polling || this.pollTimer !== null) return;
      this.pollTimer = this.timers.set(() => {
        this.pollTimer = null;
        if (this.closed || this.polling) return;
        this.polling = true;
        this.send({ change: null });
      }, delay);
    }

    armAnswerTimer() {
      if (this.answerTimer !== null) return;
      this.answerTimer = this.timers.set(() => {
        this.answerTimer = null;
        if (this.pending.length > 0 && this.socket) this.socket.close();
      }, ANSWER_TIMEOUT_MS);
    }

    receive(data) {
      for (const line of data.split('\n')) {
        if (line.trim() === '') continue;
        let answer;
        try { answer = JSON.parse(line); } catch (e) { continue; }
        this.answer(answer);
      }
    }

    answer(answer) {
      const command = this.pending.shift();
      if (this.answerTimer !== null) { this.timers.clear(this.answerTimer); this.answerTimer = null; }
      if (this.pending.length > 0) this.armAnswerTimer();
      const options = this.options;
      if (isObject(answer)) {
        if ('FORBIDDEN' in answer) {
          if (options.onForbidden) options.onForbidden(command);
        } else if ('ERROR' in answer) {
          const error = isObject(answer.ERROR) ? answer.ERROR : { message: String(answer.ERROR) };
          if (options.onError) options.onError(error.command || command, error.message || '');
          this.send({ get: null });
        } else if (typeof answer.export === 'string' || typeof answer.exportfactory === 'string') {
          const route = typeof answer.export === 'string' ? 'presetexport/' : 'presetexportfactory/';
          if (options.onExport) options.onExport(route, answer.export || answer.exportfactory);
        } else {
          for (const member of ['get', 'change', '_change']) {
            if (isObject(answer[member])) {
              mergeTree(this.tree, answer[member]);
              if (options.onTree) options.onTree(this.tree, answer[member]);
            }
          }
        }
      }
      if (command === 'change') {
        this.polling = false;
        this.schedulePoll(refreshRate(options.storage));
      }
    }

    shut(event) {
      if (this.closed) return;
      this.closed = true;
      if (this.pollTimer !== null) this.timers.clear(this.pollTimer);
      if (this.answerTimer !== null) this.timers.clear(this.answerTimer);
      this.pollTimer = this.answerTimer = null;
      if (this.options.onClose) this.options.onClose(event || {});
    }

    close() {
      if (this.socket) this.socket.close();
      this.shut({ code: 1000 });
    }
  }

  return {
    REFRESH_RATES, ANSWER_TIMEOUT_MS, refreshRate, applyIncremental, mergeTree, getPath, nestSet, nestGet,
    truthy, parseCondition, evalCondition, socketUrl, Client,
  };
}));
