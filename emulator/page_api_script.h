// The script (ES5) that gives each new page context what a Chrome 49 page
// finds on its window besides the engine's own built-ins: location (and
// hashchange at the window when its fragment changes), navigator, history,
// screen, the view's fixed size, matchMedia, name and status, localStorage
// and sessionStorage, atob and btoa, alert, confirm and prompt,
// crypto.getRandomValues, TextEncoder and TextDecoder (UTF-8), and
// DOMException and Storage. It is evaluated before any script of the page,
// so it keeps the built-ins it calls; what only the emulator knows it asks
// of `host` (page_api.cpp).
#pragma once

namespace emu {

// An expression: a function of the global object, the page's URL, the user
// agent, the languages (comma-separated), the platform's name, `host` and the
// engine's own RegExp exec. Every match of this script goes through that
// exec (never String.prototype.replace or match, which reach the page's), so
// that what the page reads of RegExp.$1 and the other legacy statics is its
// own last match, as with Chrome's window, written in C++.
inline constexpr char16_t kPageApiScript[] =
    uR"((function (g, pageUrl, userAgent, languageList,
                                                        platformName, host, ownExec) {
  'use strict';
  var call = Function.prototype.call, bind = Function.prototype.bind;
  var uncurry = function (f) { return call.apply(bind, [call, f]); };
  var charCodeAt = uncurry(String.prototype.charCodeAt), charAt = uncurry(String.prototype.charAt);
  var slice = uncurry(String.prototype.slice), indexOf = uncurry(String.prototype.indexOf);
  var lastIndexOf = uncurry(String.prototype.lastIndexOf);
  var toLowerCase = uncurry(String.prototype.toLowerCase), split = uncurry(String.prototype.split);
  var exec = uncurry(ownExec);
  var push = uncurry(Array.prototype.push), join = uncurry(Array.prototype.join);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var defineProperty = Object.defineProperty, create = Object.create, freeze = Object.freeze;
  var fromCharCode = String.fromCharCode, toText = String, TypeErrorOf = TypeError;
  var Uint8ArrayOf = Uint8Array, ArrayBufferOf = ArrayBuffer, isView = ArrayBuffer.isView;
  var WeakMapOf = WeakMap, apply = uncurry(Function.prototype.apply);

  // `text` without the matches of `pattern`, a global one.
  var strip = function (text, pattern) {
    var out = '', from = 0, found;
    while ((found = exec(pattern, text)) !== null) {
      out += slice(text, from, found.index);
      from = found.index + found[0].length;
      if (found[0] === '') pattern.lastIndex++;
    }
    return out + slice(text, from);
  };
  var constant = function (object, name, value) {
    defineProperty(object, name, {value: value, enumerable: true});
  };
  var method = function (object, name, f) {
    defineProperty(object, name, {value: f, writable: true, enumerable: true, configurable: true});
  };
  var hidden = function (object, name, value) {
    defineProperty(object, name, {value: value, writable: true, configurable: true});
  };
  var required = function (given, count, operation, on) {
    if (given >= count) return;
    throw new TypeErrorOf("Failed to execute '" + operation + "' on '" + on + "': " + count +
                          ' argument' + (count > 1 ? 's' : '') + ' required, but only ' + given +
                          ' present.');
  };

  // DOMException, as Chrome 49's: a name, a message and the legacy code.
  var legacy = ['INDEX_SIZE_ERR', 'DOMSTRING_SIZE_ERR', 'HIERARCHY_REQUEST_ERR',
                'WRONG_DOCUMENT_ERR', 'INVALID_CHARACTER_ERR', 'NO_DATA_ALLOWED_ERR',
                'NO_MODIFICATION_ALLOWED_ERR', 'NOT_FOUND_ERR', 'NOT_SUPPORTED_ERR',
                'INUSE_ATTRIBUTE_ERR', 'INVALID_STATE_ERR', 'SYNTAX_ERR',
                'INVALID_MODIFICATION_ERR', 'NAMESPACE_ERR', 'INVALID_ACCESS_ERR',
                'VALIDATION_ERR', 'TYPE_MISMATCH_ERR', 'SECURITY_ERR', 'NETWORK_ERR', 'ABORT_ERR',
                'URL_MISMATCH_ERR', 'QUOTA_EXCEEDED_ERR', 'TIMEOUT_ERR', 'INVALID_NODE_TYPE_ERR',
                'DATA_CLONE_ERR'];
  var codes = {IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4,
               InvalidCharacterError: 5, NoModificationAllowedError: 7, NotFoundError: 8,
               NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
               InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
               TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20,
               URLMismatchError: 21, QuotaExceededError: 22, TimeoutError: 23,
               InvalidNodeTypeError: 24, DataCloneError: 25};
  var DOMException = function DOMException(message, name) {
    if (!(this instanceof DOMException)) {
      throw new TypeErrorOf("Failed to construct 'DOMException': Please use the 'new' operator, " +
                            'this DOM object constructor cannot be called as a function.');
    }
    var text = message === undefined ? '' : toText(message);
    var kind = name === undefined ? 'Error' : toText(name);
    hidden(this, 'message', text);
    hidden(this, 'name', kind);
    hidden(this, 'code', hasOwn(codes, kind) ? codes[kind] : 0);
  };
  DOMException.prototype = create(Error.prototype);
  hidden(DOMException.prototype, 'constructor', DOMException);
  for (var i = 0; i < legacy.length; i++) {
    constant(DOMException, legacy[i], i + 1);
    constant(DOMException.prototype, legacy[i], i + 1);
  }
  var fail = function (name, message) { throw new DOMException(message, name); };

  // ------------------------------------------------------------ location
  var defaultPorts = {'http:': '80', 'https:': '443', 'ftp:': '21', 'ws:': '80', 'wss:': '443'};
  var urlParts = /^([A-Za-z][A-Za-z0-9+.\-]*:)(\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#[\s\S]*)?$/;
  // The parts of an absolute URL as location reads them; null for another text.
  var parse = function (url) {
    var m = exec(urlParts, url);
    if (m === null) return null;
    var protocol = toLowerCase(m[1]), authority = m[3] || '';
    var at = lastIndexOf(authority, '@');
    var hostPort = at >= 0 ? slice(authority, at + 1) : authority;
    var colon = lastIndexOf(hostPort, ':'), hostname = hostPort, port = '';
    if (colon > lastIndexOf(hostPort, ']')) {
      hostname = slice(hostPort, 0, colon);
      port = slice(hostPort, colon + 1);
    }
    hostname = toLowerCase(hostname);
    if (port === defaultPorts[protocol]) port = '';
    var host = port === '' ? hostname : hostname + ':' + port;
    var web = hasOwn(defaultPorts, protocol);
    var pathname = m[4];
    if ((web || protocol === 'file:') && pathname === '') pathname = '/';
    var search = m[5] || '', hash = m[6] || '';
    return {
      protocol: protocol, authority: m[2] !== undefined, host: host, hostname: hostname,
      port: port, pathname: pathname, search: search.length > 1 ? search : '',
      hash: hash.length > 1 ? hash : '', fragment: m[6] !== undefined,
      origin: protocol === 'file:' ? 'file://' : web ? protocol + '//' + host : 'null'
    };
  };
  var withoutFragment = function (url) {
    var at = indexOf(url, '#');
    return at < 0 ? url : slice(url, 0, at);
  };
  var removeDotSegments = function (path) {
    var out = [], segments = split(path, '/');
    for (var i = 0; i < segments.length; i++) {
      var s = segments[i];
      if (s === '..') {
        if (out.length > 1) out.length--;
        if (i === segments.length - 1) push(out, '');
      } else if (s === '.') {
        if (i === segments.length - 1) push(out, '');
      } else {
        push(out, s);
      }
    }
    return join(out, '/');
  };
  // `text` resolved against `base`; null where it names no URL.
  var resolve = function (text, base) {
    text = strip(text, /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g);
    text = strip(text, /[\t\n\r]/g);
    if (exec(/^[A-Za-z][A-Za-z0-9+.\-]*:/, text) !== null) return text;
    if (charAt(text, 0) === '#') return withoutFragment(base) + text;
    if (text === '') return withoutFragment(base);
    var b = parse(base);
    if (b === null || !b.authority) return null;
    var root = b.protocol + '//' + exec(urlParts, base)[3];
    if (slice(text, 0, 2) === '//') return b.protocol + text;
    if (charAt(text, 0) === '?') return root + b.pathname + text;
    var rest = exec(/[?#]/, text), cut = rest === null ? text.length : rest.index;
    var path = slice(text, 0, cut);
    if (charAt(path, 0) !== '/') path = slice(b.pathname, 0, lastIndexOf(b.pathname, '/') + 1) + path;
    return root + removeDotSegments(path) + slice(text, cut);
  };

  var current = pageUrl;
  var parts = function () {
    return parse(current) || {protocol: '', host: '', hostname: '', port: '', pathname: current,
                              search: '', hash: '', origin: 'null'};
  };
  // hashchange comes as a task of its own, as Chrome's: the timers are there
  // before this script, the DOM's Event and dispatch only after it.
  var queue = g.setTimeout;
  var hashChanged = function (oldURL, newURL) {
    var EventOf = g.Event, event;
    if (typeof EventOf === 'function' && typeof g.dispatchEvent === 'function') {
      event = new EventOf('hashchange');
    } else {
      event = {type: 'hashchange', target: g};
    }
    defineProperty(event, 'oldURL', {value: oldURL, enumerable: true});
    defineProperty(event, 'newURL', {value: newURL, enumerable: true});
    if (typeof g._dispatchEvent === 'function') {
      g._dispatchEvent(event, true);
    } else if (typeof g.dispatchEvent === 'function') {
      g.dispatchEvent(event);
    }
    var handler = g.onhashchange;
    if (typeof handler === 'function') apply(handler, g, [event]);
  };
  // Where the page asked to go: within the document only a fragment
  // changes, and when it did the window hears hashchange; another document
  // is the browser process's to load, and until it does the page stays.
  var navigate = function (url, how) {
    var target = parse(url);
    if (target !== null && target.fragment && how !== 'reload' &&
        withoutFragment(url) === withoutFragment(current)) {
      var before = current;
      current = url;
      host('hash', url);
      if (before !== url && typeof queue === 'function') {
        apply(queue, g, [function () { hashChanged(before, url); }, 0]);
      }
      return;
    }
    host('navigate', url, how);
  };
  var goTo = function (text, how, property) {
    var url = resolve(toText(text), current);
    if (url === null) {
      fail('SyntaxError', "Failed to " + (property ? "set the '" + property + "' property on" :
                                          "execute '" + how + "' on") +
                          " 'Location': '" + text + "' is not a valid URL.");
    }
    navigate(url, how);
  };
  // The URL with one part replaced, the fragment kept as it is.
  var rebuilt = function (name, value) {
    var p = parts(), at = indexOf(current, '#'), fragment = at < 0 ? '' : slice(current, at);
    var port = function (port) { return port === '' ? '' : ':' + port; };
    if (name === 'protocol' && slice(value, -1) !== ':') value += ':';
    if (name === 'pathname' && charAt(value, 0) !== '/') value = '/' + value;
    if (name === 'search' && value !== '' && charAt(value, 0) !== '?') value = '?' + value;
    if (name === 'hostname') value += port(p.port);
    if (name === 'port') value = p.hostname + port(value);
    p[name === 'hostname' || name === 'port' ? 'host' : name] = value;
    return p.protocol + '//' + p.host + p.pathname + p.search + fragment;
  };
  var location = create(Object.prototype);
  var accessor = function (name, set) {
    defineProperty(location, name, {get: function () { return parts()[name]; }, set: set,
                                    enumerable: true});
  };
  defineProperty(location, 'href', {
    get: function () { return current; },
    set: function (value) { goTo(value, 'href', 'href'); },
    enumerable: true
  });
  accessor('origin', undefined);
  var parted = ['protocol', 'host', 'hostname', 'port', 'pathname', 'search'];
  for (var j = 0; j < parted.length; j++) {
    (function (name) {
      accessor(name, function (value) { navigate(rebuilt(name, toText(value)), name); });
    })(parted[j]);
  }
  accessor('hash', function (value) {
    var text = toText(value);
    var fragment = charAt(text, 0) === '#' ? slice(text, 1) : text;
    var before = parse(current);
    if (before !== null && before.fragment && before.hash === (fragment === '' ? '' : '#' + fragment)) {
      return;
    }
    navigate(withoutFragment(current) + '#' + fragment, 'hash');
  });
  constant(location, 'assign', function assign(url) {
    required(arguments.length, 1, 'assign', 'Location');
    goTo(url, 'assign');
  });
  constant(location, 'replace', function replace(url) {
    required(arguments.length, 1, 'replace', 'Location');
    goTo(url, 'replace');
  });
  constant(location, 'reload', function reload() { navigate(current, 'reload'); });
  constant(location, 'toString', function toString() { return current; });
  constant(location, 'valueOf', function valueOf() { return location; });
  defineProperty(g, 'location', {
    get: function () { return location; },
    set: function (value) { goTo(value, 'href', 'href'); },
    enumerable: true
  });

  // ------------------------------------------------------------ navigator, screen
  var languages = [], listed = split(languageList, ',');
  for (var k = 0; k < listed.length; k++) {
    var language = strip(split(listed[k], ';')[0], /^\s+|\s+$/g);
    if (language !== '') push(languages, language);
  }
  freeze(languages);
  var readOnly = function (values) {
    var prototype = create(Object.prototype);
    for (var name in values) {
      if (hasOwn(values, name)) constant(prototype, name, values[name]);
    }
    return create(prototype);
  };
  var navigator = readOnly({
    appCodeName: 'Mozilla', appName: 'Netscape',
    appVersion: slice(userAgent, 0, 8) === 'Mozilla/' ? slice(userAgent, 8) : userAgent,
    cookieEnabled: true, doNotTrack: null, language: languages[0], languages: languages,
    maxTouchPoints: 0, onLine: true, platform: platformName, product: 'Gecko',
    productSub: '20030107', userAgent: userAgent, vendor: 'Google Inc.', vendorSub: '',
    javaEnabled: function javaEnabled() { return false; }
  });
  var screen = readOnly({width: 1920, height: 1080, availWidth: 1920, availHeight: 1040,
                         availLeft: 0, availTop: 0, colorDepth: 24, pixelDepth: 24});

  // ------------------------------------------------------------ storage
  var Storage = function Storage() { throw new TypeErrorOf('Illegal constructor'); };
  var areas = [];
  var areaOf = function (storage) {
    for (var i = 0; i < areas.length; i++) {
      if (areas[i].storage === storage) return areas[i].area;
    }
    throw new TypeErrorOf('Illegal invocation');
  };
  method(Storage.prototype, 'key', function key(index) {
    var area = areaOf(this);
    required(arguments.length, 1, 'key', 'Storage');
    return host('storage_key', area, index >>> 0);
  });
  method(Storage.prototype, 'getItem', function getItem(key) {
    var area = areaOf(this);
    required(arguments.length, 1, 'getItem', 'Storage');
    return host('storage_get', area, toText(key));
  });
  method(Storage.prototype, 'setItem', function setItem(key, value) {
    var area = areaOf(this);
    required(arguments.length, 2, 'setItem', 'Storage');
    var name = toText(key);
    if (!host('storage_set', area, name, toText(value))) {
      fail('QuotaExceededError', "Failed to execute 'setItem' on 'Storage': Setting the value of '" +
                                 name + "' exceeded the quota.");
    }
  });
  method(Storage.prototype, 'removeItem', function removeItem(key) {
    var area = areaOf(this);
    required(arguments.length, 1, 'removeItem', 'Storage');
    host('storage_remove', area, toText(key));
  });
  method(Storage.prototype, 'clear', function clear() { host('storage_clear', areaOf(this)); });
  defineProperty(Storage.prototype, 'length', {
    get: function () { return host('storage_length', areaOf(this)); }, enumerable: true,
    configurable: true
  });
  var origin = parts().origin;
  var storage = function (name, kind) {
    var made = null;
    defineProperty(g, name, {
      get: function () {
        // An opaque origin (about:blank, data:) keeps nothing.
        if (origin === 'null') {
          fail('SecurityError', "Failed to read the '" + name +
                                "' property from 'Window': Access is denied for this document.");
        }
        if (made === null) {
          made = create(Storage.prototype);
          push(areas, {storage: made, area: host('storage_open', kind, origin)});
        }
        return made;
      },
      enumerable: true, configurable: true
    });
  };

  // ------------------------------------------------------------ base64
  var digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var btoa = function btoa(data) {
    required(arguments.length, 1, 'btoa', 'Window');
    var text = toText(data), out = [], i;
    for (i = 0; i < text.length; i++) {
      if (charCodeAt(text, i) > 0xFF) {
        fail('InvalidCharacterError', "Failed to execute 'btoa' on 'Window': The string to be " +
                                      'encoded contains characters outside of the Latin1 range.');
      }
    }
    for (i = 0; i < text.length; i += 3) {
      var a = charCodeAt(text, i), b = charCodeAt(text, i + 1), c = charCodeAt(text, i + 2);
      var more = text.length - i;
      push(out, charAt(digits, a >> 2));
      push(out, charAt(digits, (a & 3) << 4 | (more > 1 ? b >> 4 : 0)));
      push(out, more > 1 ? charAt(digits, (b & 15) << 2 | (more > 2 ? c >> 6 : 0)) : '=');
      push(out, more > 2 ? charAt(digits, c & 63) : '=');
    }
    return join(out, '');
  };
  // The HTML standard's forgiving decoding, as Chrome 49 decodes.
  var atob = function atob(data) {
    required(arguments.length, 1, 'atob', 'Window');
    var text = strip(toText(data), /[\t\n\f\r ]/g);
    if (text.length % 4 === 0) text = strip(text, /==?$/g);
    if (text.length % 4 === 1 || exec(/[^A-Za-z0-9+\/]/, text) !== null) {
      fail('InvalidCharacterError',
           "Failed to execute 'atob' on 'Window': The string to be decoded is not correctly encoded.");
    }
    var out = [], bits = 0, count = 0;
    for (var i = 0; i < text.length; i++) {
      bits = bits << 6 | indexOf(digits, charAt(text, i));
      count += 6;
      if (count >= 8) {
        count -= 8;
        push(out, fromCharCode(bits >> count & 0xFF));
      }
    }
    return join(out, '');
  };

  // ------------------------------------------------------------ dialogs
  var message = function (given, value) { return given && value !== undefined ? toText(value) : ''; };
  // The origin as the runtime's dialog handler hears it: scheme, host and a
  // slash; none for an opaque one.
  var dialog = function (type, text, defaultText) {
    var p = parts();
    var from = p.origin === 'null' ? '' : p.protocol === 'file:' ? 'file:///' : p.origin + '/';
    return host('dialog', type, text, defaultText, from);
  };
  var alert = function alert() { dialog('alert', message(arguments.length > 0, arguments[0]), ''); };
  var confirm = function confirm() {
    return dialog('confirm', message(arguments.length > 0, arguments[0]), '') === true;
  };
  var prompt = function prompt() {
    return dialog('prompt', message(arguments.length > 0, arguments[0]),
                  message(arguments.length > 1, arguments[1]));
  };

  // ------------------------------------------------------------ history
  // One document's entries: pushState and replaceState change the URL within
  // its origin, as a fragment change does. No traversal: back, forward and go
  // do nothing, since no other document's entry is kept.
  var History = function History() { throw new TypeErrorOf('Illegal constructor'); };
  var entries = 1, historyState = null;
  var getter = function (object, name, get) {
    defineProperty(object, name, {get: get, enumerable: true, configurable: true});
  };
  getter(History.prototype, 'length', function () { return entries; });
  getter(History.prototype, 'state', function () { return historyState; });
  var changeState = function (operation, given, data, url, added) {
    required(given, 2, operation, 'History');
    var target = url === undefined || url === null ? current : resolve(toText(url), current);
    var to = target === null ? null : parse(target);
    if (to === null || to.origin !== parts().origin ||
        (to.origin === 'null' && withoutFragment(target) !== withoutFragment(current))) {
      fail('SecurityError', "Failed to execute '" + operation + "' on 'History': A history " +
                            "state object with URL '" + target + "' cannot be created in a " +
                            "document with origin '" + parts().origin + "' and URL '" + current +
                            "'.");
    }
    historyState = data === undefined ? null : data;
    if (added) entries++;
    current = target;
    host('hash', target);
  };
  method(History.prototype, 'pushState', function pushState(data, title, url) {
    changeState('pushState', arguments.length, data, url, true);
  });
  method(History.prototype, 'replaceState', function replaceState(data, title, url) {
    changeState('replaceState', arguments.length, data, url, false);
  });
  method(History.prototype, 'back', function back() {});
  method(History.prototype, 'forward', function forward() {});
  method(History.prototype, 'go', function go() {});
  var history = create(History.prototype);

  // ------------------------------------------------------------ the view
  // No layout: the view is the available screen, at one device pixel per
  // CSS pixel, and never scrolls; no media query matches.
  var MediaQueryList = function MediaQueryList() { throw new TypeErrorOf('Illegal constructor'); };
  method(MediaQueryList.prototype, 'addListener', function addListener() {});
  method(MediaQueryList.prototype, 'removeListener', function removeListener() {});
  var matchMedia = function matchMedia(query) {
    required(arguments.length, 1, 'matchMedia', 'Window');
    var list = create(MediaQueryList.prototype);
    constant(list, 'media', toText(query));
    constant(list, 'matches', false);
    return list;
  };
  // A document without layout fits its view: there is nothing to scroll to.
  var scrolls = {scroll: function scroll() {}, scrollTo: function scrollTo() {},
                 scrollBy: function scrollBy() {}};
  for (var scrolling in scrolls) {
    if (hasOwn(scrolls, scrolling)) method(g, scrolling, scrolls[scrolling]);
  }
  var replaceable = {innerWidth: 1920, innerHeight: 1040, outerWidth: 1920, outerHeight: 1040,
                     devicePixelRatio: 1, scrollX: 0, scrollY: 0, pageXOffset: 0, pageYOffset: 0,
                     screenX: 0, screenY: 0, opener: null, closed: false};
  for (var view in replaceable) {
    if (hasOwn(replaceable, view)) method(g, view, replaceable[view]);
  }
  // The window's name and status line: strings kept for the page.
  var texts = {name: '', status: ''};
  var textProperty = function (name) {
    defineProperty(g, name, {get: function () { return texts[name]; },
                             set: function (value) { texts[name] = toText(value); },
                             enumerable: true, configurable: true});
  };
  textProperty('name');
  textProperty('status');

  // ------------------------------------------------------------ crypto
  var typedArrayTag = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Int8Array.prototype), Symbol.toStringTag).get);
  var integerArrays = {Int8Array: 1, Uint8Array: 1, Uint8ClampedArray: 1, Int16Array: 1,
                       Uint16Array: 1, Int32Array: 1, Uint32Array: 1};
  var Crypto = function Crypto() { throw new TypeErrorOf('Illegal constructor'); };
  method(Crypto.prototype, 'getRandomValues', function getRandomValues(array) {
    required(arguments.length, 1, 'getRandomValues', 'Crypto');
    if (!isView(array)) {
      throw new TypeErrorOf("Failed to execute 'getRandomValues' on 'Crypto': parameter 1 is " +
                            "not of type 'ArrayBufferView'.");
    }
    var tag = typedArrayTag(array);
    if (!hasOwn(integerArrays, tag)) {
      fail('TypeMismatchError', "Failed to execute 'getRandomValues' on 'Crypto': The provided " +
                                "ArrayBufferView is of type '" +
                                (tag === undefined ? 'DataView' : slice(tag, 0, -5)) +
                                "', which is not an integer array type.");
    }
    if (array.byteLength > 65536) {
      fail('QuotaExceededError', "Failed to execute 'getRandomValues' on 'Crypto': The " +
                                 "ArrayBufferView's byte length (" + array.byteLength +
                                 ') exceeds the number of bytes of entropy available via this ' +
                                 'API (65536).');
    }
    var bytes = new Uint8ArrayOf(array.buffer, array.byteOffset, array.byteLength);
    var random = host('random', array.byteLength);
    for (var i = 0; i < bytes.length; i++) bytes[i] = charCodeAt(random, i);
    return array;
  });
  var crypto = create(Crypto.prototype);

  // ------------------------------------------------------------ text encoding
  // UTF-8 only, as the encoding standard decodes it: a bad sequence becomes
  // U+FFFD (or, fatal, a TypeError); a stream keeps an unfinished sequence.
  var utf8Labels = {'unicode-1-1-utf-8': 1, 'utf-8': 1, utf8: 1};
  var utf8 = function (label, on) {
    var name = toLowerCase(strip(toText(label), /^[\t\n\f\r ]+|[\t\n\f\r ]+$/g));
    if (!hasOwn(utf8Labels, name)) {
      throw new RangeError("Failed to construct '" + on + "': The encoding label provided ('" +
                           toText(label) + "') is invalid.");
    }
  };
  var TextEncoder = function TextEncoder(label) {
    if (!(this instanceof TextEncoder)) {
      throw new TypeErrorOf("Failed to construct 'TextEncoder': Please use the 'new' operator, " +
                            'this DOM object constructor cannot be called as a function.');
    }
    if (label !== undefined) utf8(label, 'TextEncoder');
  };
  getter(TextEncoder.prototype, 'encoding', function () { return 'utf-8'; });
  method(TextEncoder.prototype, 'encode', function encode(input) {
    var text = input === undefined ? '' : toText(input), out = [];
    for (var i = 0; i < text.length; i++) {
      var c = charCodeAt(text, i);
      if (c >= 0xD800 && c <= 0xDFFF) {
        var next = charCodeAt(text, i + 1);
        if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
          c = 0x10000 + (c - 0xD800) * 0x400 + (next - 0xDC00);
          i++;
        } else {
          c = 0xFFFD;
        }
      }
      if (c < 0x80) {
        push(out, c);
      } else if (c < 0x800) {
        push(out, 0xC0 | c >> 6, 0x80 | c & 63);
      } else if (c < 0x10000) {
        push(out, 0xE0 | c >> 12, 0x80 | c >> 6 & 63, 0x80 | c & 63);
      } else {
        push(out, 0xF0 | c >> 18, 0x80 | c >> 12 & 63, 0x80 | c >> 6 & 63, 0x80 | c & 63);
      }
    }
    return new Uint8ArrayOf(out);
  });
  var decoders = new WeakMapOf(), stateOf = uncurry(WeakMapOf.prototype.get);
  var keepState = uncurry(WeakMapOf.prototype.set);
  var decoderOf = function (decoder) {
    var state = stateOf(decoders, decoder);
    if (state === undefined) throw new TypeErrorOf('Illegal invocation');
    return state;
  };
  var TextDecoder = function TextDecoder(label, options) {
    if (!(this instanceof TextDecoder)) {
      throw new TypeErrorOf("Failed to construct 'TextDecoder': Please use the 'new' operator, " +
                            'this DOM object constructor cannot be called as a function.');
    }
    if (label !== undefined) utf8(label, 'TextDecoder');
    var given = options === undefined || options === null ? {} : options;
    keepState(decoders, this, {fatal: !!given.fatal, ignoreBOM: !!given.ignoreBOM, pending: [],
                               started: false});
  };
  getter(TextDecoder.prototype, 'encoding', function () { return decoderOf(this) && 'utf-8'; });
  getter(TextDecoder.prototype, 'fatal', function () { return decoderOf(this).fatal; });
  getter(TextDecoder.prototype, 'ignoreBOM', function () { return decoderOf(this).ignoreBOM; });
  var invalid = function (state) {
    state.pending = [];
    state.started = false;
    throw new TypeErrorOf("Failed to execute 'decode' on 'TextDecoder': The encoded data was " +
                          'not valid.');
  };
  // The code points of `bytes` after what the stream kept; an unfinished
  // sequence is kept when `more` comes.
  var decodeUtf8 = function (state, bytes, more) {
    var all = state.pending, units = [], out = '';
    for (var b = 0; b < bytes.length; b++) push(all, bytes[b]);
    var i = 0, end = all.length;
    var emit = function (code) {
      if (code >= 0x10000) {
        push(units, 0xD800 + (code - 0x10000 >> 10), 0xDC00 + (code - 0x10000 & 0x3FF));
      } else {
        push(units, code);
      }
      if (units.length >= 4096) {
        out += apply(fromCharCode, null, units);
        units = [];
      }
    };
    while (i < end) {
      var first = all[i], needed = 0, code = 0, lower = 0x80, upper = 0xBF;
      if (first < 0x80) {
        emit(first);
        i++;
        continue;
      }
      if (first >= 0xC2 && first <= 0xDF) {
        needed = 1;
        code = first & 0x1F;
      } else if (first >= 0xE0 && first <= 0xEF) {
        needed = 2;
        code = first & 0xF;
        if (first === 0xE0) lower = 0xA0;
        if (first === 0xED) upper = 0x9F;
      } else if (first >= 0xF0 && first <= 0xF4) {
        needed = 3;
        code = first & 0x7;
        if (first === 0xF0) lower = 0x90;
        if (first === 0xF4) upper = 0x8F;
      } else {
        if (state.fatal) invalid(state);
        emit(0xFFFD);
        i++;
        continue;
      }
      var seen = 0;
      while (seen < needed && i + 1 + seen < end) {
        var next = all[i + 1 + seen];
        if (next < lower || next > upper) break;
        code = code << 6 | next & 0x3F;
        lower = 0x80;
        upper = 0xBF;
        seen++;
      }
      if (seen === needed) {
        emit(code);
        i += 1 + needed;
      } else if (i + 1 + seen === end && more) {
        break;
      } else {
        if (state.fatal) invalid(state);
        emit(0xFFFD);
        i += 1 + seen;
      }
    }
    var kept = [];
    for (; i < end; i++) push(kept, all[i]);
    state.pending = kept;
    return out + apply(fromCharCode, null, units);
  };
  method(TextDecoder.prototype, 'decode', function decode(input, options) {
    var state = decoderOf(this), bytes;
    if (input === undefined || input === null) {
      bytes = new Uint8ArrayOf(0);
    } else if (isView(input)) {
      bytes = new Uint8ArrayOf(input.buffer, input.byteOffset, input.byteLength);
    } else if (input instanceof ArrayBufferOf) {
      bytes = new Uint8ArrayOf(input);
    } else {
      throw new TypeErrorOf("Failed to execute 'decode' on 'TextDecoder': No function was " +
                            "found that matched the signature provided.");
    }
    var more = options !== undefined && options !== null && !!options.stream;
    var text = decodeUtf8(state, bytes, more);
    if (!state.started && text.length > 0) {
      if (!state.ignoreBOM && charCodeAt(text, 0) === 0xFEFF) text = slice(text, 1);
      state.started = true;
    }
    if (!more) {
      state.pending = [];
      state.started = false;
    }
    return text;
  });

  var globals = {atob: atob, btoa: btoa, alert: alert, confirm: confirm, prompt: prompt,
                 matchMedia: matchMedia};
  for (var name in globals) {
    if (hasOwn(globals, name)) method(g, name, globals[name]);
  }
  hidden(g, 'DOMException', DOMException);
  hidden(g, 'Storage', Storage);
  defineProperty(g, 'navigator', {get: function () { return navigator; }, enumerable: true,
                                  configurable: true});
  defineProperty(g, 'screen', {get: function () { return screen; }, enumerable: true,
                               configurable: true});
  defineProperty(g, 'history', {get: function () { return history; }, enumerable: true,
                                configurable: true});
  defineProperty(g, 'crypto', {get: function () { return crypto; }, enumerable: true,
                               configurable: true});
  hidden(g, 'History', History);
  hidden(g, 'MediaQueryList', MediaQueryList);
  hidden(g, 'Crypto', Crypto);
  hidden(g, 'TextEncoder', TextEncoder);
  hidden(g, 'TextDecoder', TextDecoder);
  storage('localStorage', 'local');
  storage('sessionStorage', 'session');
}))";

}  // namespace emu
