#include "render/VezaV.NativeGuard.h"

#include <atomic>
#include <string>

#include "base/VezaV.Exceptions.h"
#include "render/VezaV.DateTest.h"

namespace VezaV {

using cef::CefV8Value;

namespace {

std::atomic<bool> GuardAssumed{false};

// Runs as each context is made, before any page script, so the built-ins it
// keeps are the engine's own; it never throws, since an extension that throws
// leaves the renderer without contexts. Calls go through bound functions and
// descriptors are made without prototype, so nothing the page later puts on
// Function.prototype or Object.prototype takes part. A date is never handed
// on: the runtime converts a date to a number when it wraps it, and a page's
// valueOf that throws there ends the renderer.
constexpr char16_t kGuardScriptStart[] = u"(function (g) {\n  'use strict';\n  try {";
constexpr char16_t kGuardScriptRest[] =
    uR"(
    var callOf = uncurry(call), applyOf = uncurry(Function.prototype.apply);
    var isView = ArrayBuffer.isView, create = Object.create;
    var define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
    var freeze = Object.freeze, ownKeys = Object.keys;
    var protoOf = Object.getPrototypeOf, setProto = Object.setPrototypeOf;
    var Refusal = TypeError;
    var noDate = 'Native code takes no dates: ';
    var noCheck = 'Native code takes no value it cannot check: ';
    var vetted = function (v, what) {
      if (dated(v)) throw new Refusal(noDate + what);
      return v;
    };
    // A typed array's length by the engine's own getter where it has one
    // (an instance's own `length` may be the page's).
    var viewLength = (function () {
      var d = describe(protoOf(Uint8Array.prototype), 'length');
      return d && typeof d.get === 'function' ? uncurry(d.get) : function (v) { return v.length; };
    })();
    var named = function (f, name) {
      try { var d = create(null); d.value = name; define(f, 'name', d); } catch (e) {}
      return f;
    };
    var argument = function (i, name) { return 'argument ' + (i + 1) + ' of ' + name; };
    // A host's native gets copies of arrays and objects: what it reads of
    // them is what was checked, whatever getters, proxies or prototypes the
    // page's own hold. Bounded in depth and in values, so that cycles and
    // shared parts end.
    var maxDepth = 32, maxValues = 100000;
    var Copy = function () { this.left = maxValues; this.refusal = null; };
    Copy.prototype = create(null);
    var refuse = function (copy, text, what) {
      copy.refusal = new Refusal(text + what);
      throw copy.refusal;
    };
    var copied = function (copy, v, depth, what) {
      var c, n, i, keys, k;
      if (typeof v !== 'object' || v === null) return v;
      if (dated(v)) refuse(copy, noDate, what);
      if (depth >= maxDepth || --copy.left < 0) refuse(copy, noCheck, what);
      try {
        if (isArray(v) || isView(v)) {
          n = isArray(v) ? v.length : viewLength(v);
          copy.left -= n;
          if (copy.left < 0) refuse(copy, noCheck, what);
          c = []; setProto(c, null);
          for (i = 0; i < n; i++) c[i] = copied(copy, v[i], depth + 1, what);
        } else {
          keys = ownKeys(v);
          copy.left -= keys.length;
          if (copy.left < 0) refuse(copy, noCheck, what);
          c = create(null);
          for (i = 0; i < keys.length; i++) {
            k = keys[i];
            c[k] = copied(copy, v[k], depth + 1, what);
          }
        }
      } catch (e) {
        if (e === copy.refusal) throw e;
        refuse(copy, noCheck, what);
      }
      return c;
    };
    var guard = create(null);
    guard.native = function (f) {
      var name = 'a native function';
      if (typeof f !== 'function') throw new Refusal('VezaVGuard.native takes a function');
      try {
        var d = describe(f, 'name');
        if (d && typeof d.value === 'string' && d.value !== '') name = d.value;
      } catch (e) {}
      return named(function () {
        var copy = new Copy(), n = arguments.length, args = [], i;
        setProto(args, null);
        vetted(this, 'the receiver of ' + name);
        for (i = 0; i < n; i++) args[i] = copied(copy, arguments[i], 0, argument(i, name));
        return applyOf(f, this, args);
      }, name);
    };
    // Our own natives convert no member of an array or object, so their
    // arguments need only be no dates.
    guard.method = function (o, name, f) {
      var d = create(null);
      d.value = named(function () {
        var n = arguments.length, i;
        vetted(this, 'the receiver of ' + name);
        for (i = 0; i < n; i++) vetted(arguments[i], argument(i, name));
        return applyOf(f, this, arguments);
      }, name);
      d.writable = false; d.enumerable = true; d.configurable = true;
      define(o, name, d);
    };
    guard.property = function (o, name, get, set) {
      var d = create(null);
      d.get = function () { return callOf(get, vetted(this, 'the receiver of ' + name)); };
      if (set !== undefined) {
        d.set = function (v) {
          callOf(set, vetted(this, 'the receiver of ' + name),
                 vetted(v, 'the value assigned to ' + name));
        };
      }
      d.enumerable = true; d.configurable = true;
      define(o, name, d);
    };
    guard.assigned = function (v, name) { return vetted(v, 'the value assigned to ' + name); };
    var own = create(null);
    own.value = freeze(guard);
    own.writable = false; own.enumerable = false; own.configurable = false;
    define(g, 'VezaVGuard', own);
  } catch (e) {}
})(this);)";

}  // namespace

std::u16string_view NativeGuardCode() {
  static const std::u16string script =
      std::u16string(kGuardScriptStart) + kDateTestScript + kGuardScriptRest;
  return script;
}

void AssumeNativeGuardInEveryContext() noexcept {
  GuardAssumed = true;
}

void ForgetNativeGuard() noexcept {
  GuardAssumed = false;
}

TNativeGuard TNativeGuard::OfCurrentContext() {
  if (!GuardAssumed) throw Exception(kNoNativeGuardText);
  // The global's property is ours, neither writable nor configurable, once the
  // guard's extension ran in this context: reading it runs no page code.
  const cef::CefV8Context context = cef::CefV8Context::GetCurrentContext();
  const CefV8Value global = context ? context.GetGlobal() : CefV8Value();
  const CefV8Value functions = global ? global.GetValue(kNativeGuardGlobalName) : CefV8Value();
  if (!functions || !functions.IsObject()) throw Exception(kNoNativeGuardText);
  TNativeGuard guard;
  guard.FMethod = functions.GetValue(u"method");
  guard.FProperty = functions.GetValue(u"property");
  if (!guard.FMethod || !guard.FMethod.IsFunction() || !guard.FProperty ||
      !guard.FProperty.IsFunction()) {
    throw Exception(kNoNativeGuardText);
  }
  return guard;
}

void TNativeGuard::Method(const CefV8Value& object, std::u16string_view name,
                          const CefV8Value& native) const {
  Call(FMethod, {object, CefV8Value::CreateString(name), native});
}

void TNativeGuard::Property(const CefV8Value& object, std::u16string_view name,
                            const CefV8Value& getter, const CefV8Value& setter) const {
  Call(FProperty, {object, CefV8Value::CreateString(name), getter,
                   setter ? setter : CefV8Value::CreateUndefined()});
}

void TNativeGuard::Call(const CefV8Value& function,
                        const std::vector<CefV8Value>& arguments) const {
  for (const CefV8Value& argument : arguments) {
    if (!argument) throw Exception(kNoNativeGuardText);
  }
  if (!function.ExecuteFunction({}, arguments)) {
    const cef::CefV8Exception thrown =
        function.HasException() ? function.GetException() : cef::CefV8Exception();
    throw Exception(thrown ? thrown.GetMessage() : std::u16string(kNoNativeGuardText));
  }
}

}  // namespace VezaV
