// The script (ES5) that gives each new page context what a Chrome 49 page
// finds on its window besides the engine's own built-ins: location,
// navigator, screen, localStorage and sessionStorage, atob and btoa, alert,
// confirm and prompt, and DOMException and Storage. It is evaluated before
// any script of the page, so it keeps the built-ins it calls; what only the
// emulator knows it asks of `host` (page_api.cpp).
#pragma once

namespace emu {

// An expression: a function of the global object, the page's URL, the user
// agent, the languages (comma-separated), the platform's name and `host`.
inline constexpr char16_t kPageApiScript[] =
    uR"((function (g, pageUrl, userAgent, languageList,
                                                        platformName, host) {
  'use strict';
  var call = Function.prototype.call, bind = Function.prototype.bind;
  var uncurry = function (f) { return call.apply(bind, [call, f]); };
  var charCodeAt = uncurry(String.prototype.charCodeAt), charAt = uncurry(String.prototype.charAt);
  var slice = uncurry(String.prototype.slice), indexOf = uncurry(String.prototype.indexOf);
  var lastIndexOf = uncurry(String.prototype.lastIndexOf);
  var toLowerCase = uncurry(String.prototype.toLowerCase), split = uncurry(String.prototype.split);
  var substitute = uncurry(String.prototype.replace), exec = uncurry(RegExp.prototype.exec);
  var push = uncurry(Array.prototype.push), join = uncurry(Array.prototype.join);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var defineProperty = Object.defineProperty, create = Object.create, freeze = Object.freeze;
  var fromCharCode = String.fromCharCode, toText = String, TypeErrorOf = TypeError;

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
    text = substitute(text, /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
    text = substitute(text, /[\t\n\r]/g, '');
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
  // Where the page asked to go: within the document only a fragment
  // changes (no hashchange event: the page has no events); another document
  // is the browser process's to load, and until it does the page stays.
  var navigate = function (url, how) {
    var target = parse(url);
    if (target !== null && target.fragment && how !== 'reload' &&
        withoutFragment(url) === withoutFragment(current)) {
      current = url;
      host('hash', url);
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
    var language = substitute(split(listed[k], ';')[0], /^\s+|\s+$/g, '');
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
    var text = substitute(toText(data), /[\t\n\f\r ]/g, '');
    if (text.length % 4 === 0) text = substitute(text, /==?$/, '');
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

  var globals = {atob: atob, btoa: btoa, alert: alert, confirm: confirm, prompt: prompt};
  for (var name in globals) {
    if (hasOwn(globals, name)) method(g, name, globals[name]);
  }
  hidden(g, 'DOMException', DOMException);
  hidden(g, 'Storage', Storage);
  defineProperty(g, 'navigator', {get: function () { return navigator; }, enumerable: true,
                                  configurable: true});
  defineProperty(g, 'screen', {get: function () { return screen; }, enumerable: true,
                               configurable: true});
  storage('localStorage', 'local');
  storage('sessionStorage', 'session');
}))";

}  // namespace emu
