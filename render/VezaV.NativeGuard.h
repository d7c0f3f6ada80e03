// The native guard: script of ours between a page and every native function
// of a renderer. The runtime wraps every argument, receiver and assigned value
// it hands to a native handler, and wrapping a date converts it to a number:
// a page's valueOf that throws there ends the renderer before any handler
// runs. So no page value reaches a native function but through a guard
// function, which refuses dates (and what it cannot check) with a TypeError
// of ours while the renderer lives on.
//
// The guard is an extension of ours, registered before the host's, whose code
// runs as each script context is made, before any page script: it keeps the
// engine's own built-ins and defines the global VezaVGuard (not writable, not
// configurable, not enumerable), a frozen object:
// - VezaVGuard.native(f): for a host's own native function (code form), a
//   function that refuses a date as receiver or argument and hands f copies
//   of the arrays and objects among the arguments (see the README);
// - method, property, assigned: the members of our own native objects and the
//   value form's setter (the C++ side below).
#pragma once

#include <string_view>

#include "runtime/cef_wrappers.h"

namespace VezaV {

inline constexpr char16_t kNativeGuardExtensionName[] = u"vezav/guard";
inline constexpr char16_t kNativeGuardGlobalName[] = u"VezaVGuard";
// A native object made where the guard is missing is not made at all.
inline constexpr char16_t kNoNativeGuardText[] =
    u"Native objects need the native guard, which this script context lacks";

// The guard's extension code (ASCII).
std::u16string_view NativeGuardCode();

// Tells this module that every script context made from now on carries the
// guard: the registration pass does once the runtime accepted the guard's
// extension; a caller that evaluates NativeGuardCode in each context itself
// may too. Forgotten by ForgetNativeGuard (module end).
void AssumeNativeGuardInEveryContext() noexcept;
void ForgetNativeGuard() noexcept;

// The guard of the current script context, for the members of a native
// object. Made on the renderer's main thread inside a native call, with a
// context entered.
class TNativeGuard {
 public:
  // Throws Exception(kNoNativeGuardText) when no guard is assumed, or the
  // current context's is not there.
  static TNativeGuard OfCurrentContext();

  // Defines object[name] as a function that vets its receiver and arguments
  // and then calls `native` with them (read-only, enumerable).
  void Method(const cef::CefV8Value& object, std::u16string_view name,
              const cef::CefV8Value& native) const;
  // Defines object[name] as an accessor property (enumerable) whose getter
  // vets its receiver and calls `getter` with it, and whose setter (none when
  // `setter` is empty: writes are ignored, or throw in strict code) vets its
  // receiver and value and calls `setter` with both.
  void Property(const cef::CefV8Value& object, std::u16string_view name,
                const cef::CefV8Value& getter, const cef::CefV8Value& setter) const;

 private:
  void Call(const cef::CefV8Value& function, const std::vector<cef::CefV8Value>& arguments) const;

  cef::CefV8Value FMethod;
  cef::CefV8Value FProperty;
};

}  // namespace VezaV
