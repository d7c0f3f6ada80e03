// The test of whether a page's value is a date, as the scripts of ours that
// stand between pages and the runtime make it: the guarded reader and the
// native guard. The runtime converts a date to a number when it wraps it, and
// a page's valueOf that throws there ends the renderer, so both hand the
// runtime nothing this test takes for a date.
#pragma once

namespace VezaV {

// Script statements for the top of such a script, run before any page
// script: they keep the engine's Function.prototype.call and bind (`call`,
// `bind`, `uncurry`, which turns a method into a function of its receiver
// and arguments), Array.isArray (`isArray`) and the two methods `dated`
// asks, and define `dated(v)`: true for a real date, whatever its prototype,
// and for an object that says it is one; never throws.
inline constexpr char16_t kDateTestScript[] =
    uR"(
  var call = Function.prototype.call, bind = Function.prototype.bind;
  var uncurry = function (f) { return call.apply(bind, [call, f]); };
  var timeOf = uncurry(Date.prototype.getTime), textOf = uncurry(Object.prototype.toString);
  var isArray = Array.isArray;
  var dated = function (v) {
    if (typeof v !== 'object' || v === null) return false;
    try { if (isArray(v)) return false; } catch (e) {}
    try { timeOf(v); return true; } catch (e) {}
    try { return textOf(v) === '[object Date]'; } catch (e) { return false; }
  };
)";

}  // namespace VezaV
