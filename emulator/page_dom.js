// The page's DOM: Debian's domino (package node-domino), run as the CommonJS
// modules it ships, with the page's HTML as its document. The build appends
// the module table after this function expression (page_dom.cmake): each of
// domino's files becomes a function of module, exports, require and the
// global names domino reads outside a browser (`global`, `console` and the
// timers), so that no other global is touched while it loads.
//
// Evaluated once in each new page context, before any other script there, it
// answers the function that installs the DOM: called with the page's HTML and
// URL, it makes the document, puts the interfaces on the page's global (none
// that the global has already), makes the global an EventTarget as a window
// is, and answers the function that ends the document's load: called with
// "DOMContentLoaded" after the parser's scripts, then with "load" (or with
// "complete" alone in a context made after the load).
(function (sources) {
  var global = this;
  return function (html, url) {
    'use strict';
    var cache = Object.create(null);
    var require = function (name) {
      var key = name.slice(-3) === '.js' ? name.slice(0, -3) : name;
      if (cache[key]) return cache[key].exports;
      if (!sources[key]) throw new Error("Cannot find module '" + name + "'");
      var module = (cache[key] = {exports: {}});
      sources[key].call(module.exports, module, module.exports, require, global, global.console,
                        global.setTimeout, global.clearTimeout, global.setInterval,
                        global.clearInterval);
      return module.exports;
    };
    var define = Object.defineProperty;
    var domino = require('./index');
    var impl = domino.impl;
    var EventTarget = require('./EventTarget');
    var document = domino.createDocument(html, true);
    document._address = url;
    document.defaultView = global;

    // The interfaces as a window has them: writable, configurable, not
    // enumerable.
    var interfaces = Object.create(null);
    Object.keys(impl).forEach(function (name) {
      interfaces[name] = impl[name];
    });
    interfaces.EventTarget = EventTarget;
    // Not the page's: domino's parser and Window, and the interfaces Chrome
    // 49 does not have (after MDN's browser-compat-data: HTMLDataElement and
    // HTMLTimeElement came with Chrome 62; the others it never shipped).
    ['HTMLParser', 'Window', 'HTMLDataElement', 'HTMLTimeElement', 'HTMLTableDataCellElement',
     'HTMLTableHeaderCellElement', 'HTMLMenuItemElement'].forEach(function (name) {
      delete interfaces[name];
    });
    Object.keys(interfaces).forEach(function (name) {
      if (name in global) return;
      define(global, name, {value: interfaces[name], writable: true, configurable: true});
    });
    // The window's document cannot be replaced.
    define(global, 'document', {get: function () { return document; }, enumerable: true});
    // From domino's own window: its getComputedStyle (the element's style)
    // and its onload.
    var dominoWindow = impl.Window.prototype;
    if (!('getComputedStyle' in global)) {
      define(global, 'getComputedStyle', {value: dominoWindow.getComputedStyle, writable: true,
                                          configurable: true});
    }

    // Window.prototype inherits from EventTarget.prototype, as in the browser.
    var windowPrototype = Object.getPrototypeOf(global);
    if (windowPrototype !== Object.prototype) {
      Object.setPrototypeOf(windowPrototype, EventTarget.prototype);
      var onload = Object.getOwnPropertyDescriptor(dominoWindow, 'onload');
      onload.enumerable = onload.configurable = true;
      define(windowPrototype, 'onload', onload);
    }
    var dispatch = EventTarget.prototype._dispatchEvent;
    // Runs the window's listeners for an event whose target stays `target`.
    var atWindow = function (event, target, trusted) {
      define(event, 'target', {get: function () { return target; }, set: function () {},
                               configurable: true});
      try {
        return dispatch.call(global, event, trusted);
      } finally {
        delete event.target;
        event.target = target;
      }
    };
    var inDocument = function (node) {
      return node === document || (node.ownerDocument === document && document.contains(node));
    };
    // domino's event path ends at the document; a browser's goes on to the
    // window.
    EventTarget.prototype._dispatchEvent = function (event, trusted) {
      var result = dispatch.call(this, event, trusted);
      if (this === global || !event.bubbles || event._propagationStopped || !inDocument(this)) {
        return result;
      }
      return atWindow(event, this, trusted);
    };
    // domino's own helpers (_dispatchEvent, _doClick, ...), which every node
    // and the window inherit, stay out of their listings, as a browser's
    // internals do.
    Object.keys(EventTarget.prototype).forEach(function (name) {
      if (name.charAt(0) === '_') define(EventTarget.prototype, name, {enumerable: false});
    });
    var fire = function (type, bubbles) {
      document._dispatchEvent(new impl.Event(type, {bubbles: bubbles}), true);
    };
    var steps = {
      DOMContentLoaded: function () {
        document.readyState = 'interactive';
        fire('readystatechange', false);
        fire('DOMContentLoaded', true);
      },
      load: function () {
        document.readyState = 'complete';
        fire('readystatechange', false);
        atWindow(new impl.Event('load'), document, true);
      },
      // A context made after the load ended (the page had no script) finds
      // the document complete, its events long gone.
      complete: function () {
        document.readyState = 'complete';
      }
    };
    return function (step) {
      steps[step]();
    };
  };
})
