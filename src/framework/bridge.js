// The page bridge: window.__TOVANE_SHELL__, run at document start in the top frame only.
// The shell replaces __TOVANE_BRIDGE_TOKEN__ and __TOVANE_BRIDGE_HANDLER__ before injection.
(function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__TOVANE_SHELL__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['__TOVANE_BRIDGE_HANDLER__'];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = '__TOVANE_BRIDGE_TOKEN__';
  var maxBytes = __TOVANE_BRIDGE_MAX_BYTES__;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();

  // The UTF-8 length of a message; JSON.stringify leaves no lone surrogates, so a unit of a
  // surrogate pair is half of four bytes.
  function utf8Length(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdfff ? 2 : 3;
    }
    return bytes;
  }

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify(args);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (text === undefined) text = 'null';
      var message = JSON.stringify({ token: token, id: id, cmd: String(cmd), args: text });
      // The shell drops a longer message unread, so the call is refused here with the shell's words.
      if (message.length * 3 > maxBytes) {
        var bytes = utf8Length(message);
        if (bytes > maxBytes) {
          reject('bridge message of ' + bytes + ' bytes is longer than the ' + maxBytes + ' allowed');
          return;
        }
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(message);
    });
  }

  function receive(message) {
    if (message.kind === 'reply') {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
    } else if (message.kind === 'event') {
      var byId = listeners.get(message.event);
      if (!byId) return;
      byId.forEach(function (handler, id) {
        try {
          handler({ event: message.event, id: id, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      });
    }
  }

  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var byId = listeners.get(event);
        if (byId) byId.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }

  var shell = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen }),
    window: Object.freeze({
      minimize: function () { return invoke('plugin:window|minimize'); },
      toggleMaximize: function () { return invoke('plugin:window|toggle_maximize'); },
      close: function () { return invoke('plugin:window|close'); },
      isResizable: function () { return invoke('plugin:window|is_resizable'); },
      isMaximizable: function () { return invoke('plugin:window|is_maximizable'); }
    })
  });
  Object.defineProperty(window, '__TOVANE_SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });
  // The shell's delivery path; not part of the page's API.
  Object.defineProperty(window, '__TOVANE_SHELL_RECEIVE__', { value: receive, enumerable: false, configurable: false, writable: false });

  // Drag regions: a primary-button press on an element marked data-tovane-drag-region moves the
  // window; a double click toggles maximise. Controls inside a region keep their own clicks.
  var dragOrControl = '[data-tovane-drag-region], button, a, input, select, textarea, [role="button"]';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var hit = e.target.closest(dragOrControl);
    if (!hit || !hit.hasAttribute('data-tovane-drag-region')) return;
    e.preventDefault();
    if (e.detail === 2) invoke('plugin:window|internal_toggle_maximize');
    else invoke('plugin:window|start_dragging');
  }, true);
})();
