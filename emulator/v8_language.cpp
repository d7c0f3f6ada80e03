// What a page's global holds beyond the engine's choice: Chrome 49's
// built-ins, and its Window.
//
// The names taken away are those the engine defines and V8 4.9 does not. The
// list comes from MDN's browser-compat-data (npm @mdn/browser-compat-data
// 8.1.9), table javascript.builtins, column "chrome" (version_added): every
// member the engine defines whose first Chrome release is after 49, nearly all
// of them ES2016 and later (Object.values/entries 54, padStart 57, finally 63,
// trimStart 66, flat 69, description 70, globalThis 71, fromEntries 73,
// allSettled 76, any 85, at 92, hasOwn 93, findLast 97, toSorted 110,
// isWellFormed 111, groupBy 117, withResolvers 119, BigInt 67,
// SharedArrayBuffer/Atomics 68, WeakRef 84); from ES2015 Array.prototype.values
// (66). Reflect[Symbol.toStringTag] came with ES2020. The engine's own extras,
// which no browser has, go too: InternalError, Object.__getClass,
// String.prototype.__quote, Set.groupBy, Function.prototype's fileName,
// lineNumber and columnNumber, and the global's own Symbol.toStringTag.
//
// Added, as V8 4.9 has them and the engine lacks them: RegExp's legacy
// statics ($1 to $9, lastMatch, lastParen, leftContext, rightContext, input
// and their aliases), which libraries of the time read (domino's CSS parser).
//
// What stays although V8 4.9 lacks it: Symbol.asyncIterator and
// Symbol.matchAll (not configurable), the species getters, RegExp's
// Symbol.match/replace/search/split methods and its unicode, dotAll and
// hasIndices getters (the engine's own string and RegExp methods go through
// them, and they belong to syntax the engine accepts anyway).
#include "emulator/v8_language.h"

namespace emu::v8 {

namespace {

// Runs before any other script: still, every built-in it uses is taken once at
// its start, and each step is guarded so that a context lacking a name (or
// holding it unconfigurable) loses nothing else.
constexpr char kChrome49Global[] = R"js((function (global) {
  var define = Object.defineProperty, remove = Reflect.deleteProperty;
  var setPrototypeOf = Object.setPrototypeOf;
  var protoOf = Object.getPrototypeOf, create = Object.create, apply = Reflect.apply;
  var bind = Function.prototype.bind, TypeErrorOf = TypeError;
  var toStringTag = Symbol.toStringTag, unscopables = Symbol.unscopables;
  var member = function (holder, name) {
    try {
      return holder === undefined || holder === null ? undefined : holder[name];
    } catch (ignored) {
    }
  };
  var prototypeOf = function (name) { return member(member(global, name), 'prototype'); };
  var typedArray = undefined;
  try {
    typedArray = protoOf(global.Int8Array);
  } catch (ignored) {
  }
  var arrayNames = ['at', 'findLast', 'findLastIndex', 'flat', 'flatMap', 'toReversed',
                    'toSorted', 'toSpliced', 'values', 'with'];
  var absent = [
    [global, ['globalThis', 'BigInt', 'BigInt64Array', 'BigUint64Array', 'SharedArrayBuffer',
              'Atomics', 'WeakRef', 'FinalizationRegistry', 'AggregateError', 'InternalError',
              toStringTag]],
    [member(global, 'Object'), ['values', 'entries', 'getOwnPropertyDescriptors', 'fromEntries',
                                'hasOwn', 'groupBy', '__getClass']],
    [prototypeOf('Array'), arrayNames],
    [member(prototypeOf('Array'), unscopables), arrayNames],
    [member(typedArray, 'prototype'), ['at', 'findLast', 'findLastIndex', 'toReversed',
                                       'toSorted', 'with']],
    [prototypeOf('String'), ['padStart', 'padEnd', 'trimStart', 'trimEnd', 'matchAll',
                             'replaceAll', 'at', 'isWellFormed', 'toWellFormed', '__quote']],
    [prototypeOf('Symbol'), ['description']],
    [member(global, 'Promise'), ['allSettled', 'any', 'withResolvers']],
    [prototypeOf('Promise'), ['finally']],
    [member(global, 'Map'), ['groupBy']],
    [member(global, 'Set'), ['groupBy']],
    [prototypeOf('DataView'), ['getBigInt64', 'getBigUint64', 'setBigInt64', 'setBigUint64']],
    [member(global, 'Reflect'), [toStringTag]],
    [prototypeOf('Function'), ['fileName', 'lineNumber', 'columnNumber']]
  ];
  for (var i = 0; i < absent.length; ++i) {
    var holder = absent[i][0], names = absent[i][1];
    if (holder === undefined || holder === null) continue;
    for (var j = 0; j < names.length; ++j) {
      try {
        remove(holder, names[j]);
      } catch (ignored) {
      }
    }
  }

  // RegExp's legacy static properties (RegExp.$1 to $9, lastMatch, ...),
  // which V8 has and the engine lacks: the last successful match of any
  // regular expression of the context, kept by RegExp.prototype.exec, which
  // the engine's test, match, replace, search and split call.
  try {
    (function (RegExpOf) {
      'use strict';
      if ('$1' in RegExpOf) return;
      var exec = RegExpOf.prototype.exec, keys = Object.keys, forEach = Array.prototype.forEach;
      var match = null, subject = '', input = '';
      define(RegExpOf.prototype, 'exec', {
        value: {exec: function (string) {
          var found = apply(exec, this, [string]);
          if (found !== null) {
            match = found;
            subject = input = found.input;
          }
          return found;
        }}.exec,
        writable: true,
        configurable: true
      });
      var text = function (value) { return value === undefined ? '' : value; };
      var statics = {
        lastMatch: function () { return match ? match[0] : ''; },
        lastParen: function () {
          return match && match.length > 1 ? text(match[match.length - 1]) : '';
        },
        leftContext: function () { return match ? subject.slice(0, match.index) : ''; },
        rightContext: function () {
          return match ? subject.slice(match.index + match[0].length) : '';
        }
      };
      var aliases = {lastMatch: '$&', lastParen: '$+', leftContext: '$`', rightContext: "$'"};
      apply(forEach, keys(statics), [function (name) {
        define(RegExpOf, name, {get: statics[name], configurable: true});
        define(RegExpOf, aliases[name], {get: statics[name], configurable: true});
      }]);
      apply(forEach, [1, 2, 3, 4, 5, 6, 7, 8, 9], [function (n) {
        define(RegExpOf, '$' + n, {get: function () { return match ? text(match[n]) : ''; },
                                   configurable: true});
      }]);
      var inputProperty = {
        get: function () { return input; },
        set: function (value) { input = String(value); },
        configurable: true
      };
      define(RegExpOf, 'input', inputProperty);
      define(RegExpOf, '$_', inputProperty);
    })(global.RegExp);
  } catch (ignored) {
  }

  // The global is a Window, as the runtime's: Window.prototype sits between
  // it and Object.prototype, and Window is an interface nobody constructs.
  try {
    var illegal = function Window() { throw new TypeErrorOf('Illegal constructor'); };
    var Window = apply(bind, illegal, [undefined]);
    var windowPrototype = create(protoOf(global));
    define(windowPrototype, 'constructor', {value: Window, writable: true, configurable: true});
    define(windowPrototype, toStringTag, {value: 'Window', configurable: true});
    define(illegal, 'prototype', {value: windowPrototype});
    define(Window, 'name', {value: 'Window', configurable: true});
    define(Window, 'prototype', {value: windowPrototype});
    setPrototypeOf(global, windowPrototype);
    define(global, 'Window', {value: Window, writable: true, configurable: true});
  } catch (ignored) {
  }
}))js";

}  // namespace

std::string_view Chrome49GlobalScript() {
  return kChrome49Global;
}

}  // namespace emu::v8
