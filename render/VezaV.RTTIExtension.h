// The script handler behind one extension's native value: the generated
// extension code's "$g" and "$s" read and write the value, and native objects
// reach pages as script objects whose properties and methods lead back here.
// Runs on the renderer's main thread, with the page's context entered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "render/VezaV.NativeValue.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

// The texts of a refused call, besides the conversions' own.
inline constexpr char16_t kObjectAssignText[] = u"Cannot assign to a native object or class value";
inline constexpr char16_t kNoScriptObjectText[] =
    u"The runtime cannot create a script object for a native value";
inline constexpr char16_t kNoNativeCounterpartText[] =
    u"A script object without a native counterpart cannot be converted";
// A native method or property reached with a `this` that is not one of the
// script objects ToScriptValue made for a native object: another object, a
// class value, or an object whose prototype is a native object (the
// runtime's user data is an object's own, never inherited).
std::u16string NotNativeReceiverText(std::u16string_view member);

// The native functions behind a native object's properties, which the
// object's guard accessors call (see TNativeGuard::Property): called with no
// argument, the function of the name reads the receiver's property of that
// name; with one, writes it. It reaches the object through the receiver's user
// data, so that it holds no object itself; it holds the handler that serves
// methods of objects its getters return. A receiver that wraps no native
// object gets NotNativeReceiverText as exception.
class TNativePropertyHandler final
    : public cef::Implements<TNativePropertyHandler,
                             cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
 public:
  explicit TNativePropertyHandler(cef::CefV8Handler methodHandler);

 private:
  friend cef::SlotAccess;

  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);

  const cef::CefV8Handler FMethodHandler;
};

// Execute answers, for the receiver `object` and the function name:
// - null receiver: not handled (0);
// - "$g": retval is the value as a script value (see ToScriptValue);
//   handled;
// - "$s" with one argument: the argument converted to the current value's
//   kind (see FromScriptValue) replaces the value; an Empty value takes the
//   argument's own kind; an object or class value refuses (kObjectAssignText);
//   a failed conversion sets `exception` and keeps the value; handled;
// - "$g"/"$s" with another argument count: `exception` set; handled;
// - a method name on a receiver that wraps a native object: the method with
//   the converted arguments, its result in retval; any failure (unknown
//   method, argument count, conversion, the method's own throw) sets
//   `exception`; handled;
// - a method name on any other receiver: `exception` set
//   (NotNativeReceiverText), nothing called; handled.
class TCefRTTIExtension final
    : public cef::Implements<TCefRTTIExtension,
                             cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
 public:
  explicit TCefRTTIExtension(TNativeValue value = {});

  const TNativeValue& Value() const noexcept { return FValue; }
  void SetValue(TNativeValue value) { FValue = std::move(value); }

  // The script form of a typed value: Empty -> undefined; Boolean -> bool;
  // Integer -> int; UnsignedInteger -> uint; Int64/UInt64 -> int when the
  // value fits signed 32 bits, else uint when it fits unsigned 32 bits, else
  // double; Double -> double; String -> string; Object -> a script object
  // carrying the object as user data, with the current context's guard
  // (TNativeGuard) in front of every member: an accessor property per native
  // property (read-only without a setter) and a function per method (served
  // by `methodHandler`); Class -> a script object with the read-only string
  // property "name", the class's name, carrying the class as user data.
  // Throws Exception when the runtime creates no object, or when the context
  // has no guard.
  static cef::CefV8Value ToScriptValue(const TNativeValue& value,
                                       const cef::CefV8Handler& methodHandler);

  // A script value as a typed value of kind `target`: a string or bool value
  // is taken as String or Boolean; a number by its exact value as Integer
  // (it fits signed 32 bits), UnsignedInteger (a whole number up to 2^32-1)
  // or Double (anything else, -0 included), whatever type the runtime gave
  // it; then converted by TNativeValue::ConvertedTo, so a value the target
  // cannot hold exactly is refused with its range error;
  // undefined and null are Empty (to String: ""); a script object made by
  // ToScriptValue gives back its native object or class. Other objects,
  // arrays, functions and dates throw ENativeConversion. Empty as target
  // keeps the natural kind.
  static TNativeValue FromScriptValue(const cef::CefV8Value& value, TNativeKind target);

  // The native value a script object made by ToScriptValue carries; Empty
  // for any other value.
  static TNativeValue WrappedValue(const cef::CefV8Value& value);

 private:
  friend cef::SlotAccess;

  bool Execute(const std::u16string& name, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception);

  TNativeValue FValue;
};

}  // namespace VezaV
