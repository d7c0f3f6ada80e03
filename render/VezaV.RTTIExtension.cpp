#include "render/VezaV.RTTIExtension.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "base/utf.h"
#include "render/VezaV.NativeGuard.h"

namespace VezaV {

using cef::CefRef;
using cef::CefV8Value;

namespace {

// Execute tests these two names before it looks at the receiver, so a native method of the same
// name could not be reached through it.
inline constexpr char16_t kGetterName[] = u"$g";
inline constexpr char16_t kSetterName[] = u"$s";

// User data is any runtime object; ours says so by its size and a tag only
// this module's records carry.
inline constexpr char kUserDataTag = 0;
struct TUserDataRecord {
  cef_base_t Base;
  const void* Tag;
};

class TUserData final : public cef::CefCallbackObject<TUserDataRecord> {
 public:
  explicit TUserData(TNativeValue value) : FValue(std::move(value)) {
    Record()->Tag = &kUserDataTag;
  }
  const TNativeValue& Value() const noexcept { return FValue; }

  static const TUserData* From(cef_base_t* base) noexcept {
    if (base == nullptr || base->size != sizeof(TUserDataRecord)) return nullptr;
    auto* record = reinterpret_cast<TUserDataRecord*>(base);
    if (record->Tag != &kUserDataTag) return nullptr;
    return FromRecord<TUserData>(record);
  }

 private:
  const TNativeValue FValue;
};

// The text a failed native call leaves in the runtime's `exception`.
std::u16string FailureText() {
  // Rethrows the exception being handled to sort it by type, so this may only be called from
  // within a catch block; with no exception in flight, `throw;` ends the process.
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return utf::ToUtf16(e.what());
  } catch (...) {
    return u"The native call failed";
  }
}

// Picks the narrowest script number that fits: 5 becomes an int, 3000000000 a uint and -3000000000
// a double. Beyond 2^53 the double rounds, so 9007199254740993 arrives as 9007199254740992.
template <class T>
CefV8Value WideInteger(T value) {
  if (std::in_range<int32_t>(value)) return CefV8Value::CreateInt(static_cast<int32_t>(value));
  if (std::in_range<uint32_t>(value)) return CefV8Value::CreateUInt(static_cast<uint32_t>(value));
  return CefV8Value::CreateDouble(static_cast<double>(value));
}

// A script number by its exact value. The runtime's int and uint types share
// one storage (an int read of a uint-typed 4294967295 gives -1, and a
// double-typed 5 is no int), so only the double read is exact for all three.
TNativeValue NumberValue(double number) {
  // Whole numbers become int32 or, above 2147483647, uint32 up to 4294967295; 4294967296 stays a
  // double. So do -0, whose sign an integer would lose, NaN, which is not equal to itself, and the
  // infinities, which fail both range tests.
  if (std::trunc(number) == number && !(number == 0 && std::signbit(number))) {
    if (number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(number);
    }
    if (number > 0 && number <= std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(number);
    }
  }
  return number;
}

CefV8Value NewObject() {
  CefV8Value object = CefV8Value::CreateObject({});
  if (!object) throw Exception(kNoScriptObjectText);
  return object;
}

CefV8Value NewFunction(std::u16string_view name, const cef::CefV8Handler& handler) {
  CefV8Value function = CefV8Value::CreateFunction(name, handler);
  if (!function) throw Exception(kNoScriptObjectText);
  return function;
}

void AttachUserData(const CefV8Value& object, const TNativeValue& value) {
  // A runtime without user data still gives a usable object, only one whose
  // methods reach nothing.
  const cef::CefRef<TUserDataRecord> data = cef::MakeCefObject<TUserData>(value);
  object.SetUserData(data);
}

// The page reaches the native functions only through the guard's members,
// which no date passes.
CefV8Value ObjectToScript(const TNativeObject& native, const cef::CefV8Handler& handler) {
  const TNativeGuard guard = TNativeGuard::OfCurrentContext();
  CefV8Value object = NewObject();
  AttachUserData(object, native);
  const cef::CefV8Handler properties = cef::MakeCefObject<TNativePropertyHandler>(handler);
  for (const auto& property : native.Class()->Properties()) {
    const CefV8Value getter = NewFunction(property.Name, properties);
    guard.Property(object, property.Name, getter,
                   property.Setter ? NewFunction(property.Name, properties) : CefV8Value());
  }
  for (const auto& method : native.Class()->Methods()) {
    guard.Method(object, method.Name, NewFunction(method.Name, handler));
  }
  return object;
}

CefV8Value ClassToScript(const TNativeClassRef& nativeClass) {
  CefV8Value object = NewObject();
  AttachUserData(object, nativeClass);
  object.SetValue(u"name", CefV8Value::CreateString(nativeClass->Name()),
                  V8_PROPERTY_ATTRIBUTE_READONLY);
  return object;
}

}  // namespace

std::u16string NotNativeReceiverText(std::u16string_view member) {
  return u"The receiver of " + std::u16string(member) + u" is not a native object";
}

TNativePropertyHandler::TNativePropertyHandler(cef::CefV8Handler methodHandler)
    : FMethodHandler(std::move(methodHandler)) {}

bool TNativePropertyHandler::Execute(const std::u16string& name, const CefV8Value& object,
                                     const std::vector<CefV8Value>& arguments, CefV8Value& retval,
                                     std::u16string& exception) {
  if (!object) return false;
  try {
    const TNativeValue wrapped = TCefRTTIExtension::WrappedValue(object);
    const auto* native = wrapped.If<TNativeObject>();
    if (native == nullptr) {
      exception = NotNativeReceiverText(name);
    } else if (arguments.empty()) {
      retval = TCefRTTIExtension::ToScriptValue(native->Get(name), FMethodHandler);
    } else {
      // The setter converts to its own parameter type.
      native->Set(name, TCefRTTIExtension::FromScriptValue(arguments[0], TNativeKind::Empty));
    }
  } catch (...) {
    exception = FailureText();
  }
  return true;
}

TCefRTTIExtension::TCefRTTIExtension(TNativeValue value) : FValue(std::move(value)) {}

CefV8Value TCefRTTIExtension::ToScriptValue(const TNativeValue& value,
                                            const cef::CefV8Handler& methodHandler) {
  // The order of the tests matters: bool, int32_t and uint32_t are integral too and have to be
  // matched before the general integral branch. The last branch takes class references.
  return std::visit(
      [&methodHandler](const auto& v) -> CefV8Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return CefV8Value::CreateUndefined();
        else if constexpr (std::is_same_v<V, bool>)
          return CefV8Value::CreateBool(v);
        else if constexpr (std::is_same_v<V, int32_t>)
          return CefV8Value::CreateInt(v);
        else if constexpr (std::is_same_v<V, uint32_t>)
          return CefV8Value::CreateUInt(v);
        else if constexpr (std::is_integral_v<V>)
          return WideInteger(v);
        else if constexpr (std::is_same_v<V, double>)
          return CefV8Value::CreateDouble(v);
        else if constexpr (std::is_same_v<V, std::u16string>)
          return CefV8Value::CreateString(v);
        else if constexpr (std::is_same_v<V, TNativeObject>)
          return ObjectToScript(v, methodHandler);
        else
          return ClassToScript(v);
      },
      value.Data());
}

// Converts first to the kind the script value has by itself, then to `target` unless that is
// Empty. Undefined and null become an empty value, whereas an object without our user data throws.
TNativeValue TCefRTTIExtension::FromScriptValue(const CefV8Value& value, TNativeKind target) {
  TNativeValue natural;
  if (value.IsString())
    natural = value.GetStringValue();
  else if (value.IsBool())
    natural = value.GetBoolValue();
  else if (value.IsDouble() || value.IsInt() || value.IsUInt())
    natural = NumberValue(value.GetDoubleValue());
  else if (value.IsUndefined() || value.IsNull())
    natural = {};
  else if (natural = WrappedValue(value); natural.Kind() == TNativeKind::Empty) {
    throw ENativeConversion(kNoNativeCounterpartText);
  }
  if (target == TNativeKind::Empty) return natural;
  return natural.ConvertedTo(target);
}

// The result is a copy, so it does not depend on the user data, which `data` holds only until the
// return. Non-objects and foreign user data give an empty value.
TNativeValue TCefRTTIExtension::WrappedValue(const CefV8Value& value) {
  if (!value || !value.IsObject()) return {};
  const CefRef<cef_base_t> data = value.GetUserData();
  const TUserData* ours = TUserData::From(data.get());
  return ours != nullptr ? ours->Value() : TNativeValue();
}

bool TCefRTTIExtension::Execute(const std::u16string& name, const CefV8Value& object,
                                const std::vector<CefV8Value>& arguments, CefV8Value& retval,
                                std::u16string& exception) {
  if (!object) return false;
  // Returning true marks the call as handled, so that the runtime looks at the text. The text is
  // copied before a temporary passed in goes away.
  const auto fail = [&exception](std::u16string_view text) {
    exception = text;
    return true;
  };
  try {
    if (name == kGetterName) {
      if (!arguments.empty()) return fail(u"$g takes no arguments");
      retval = ToScriptValue(FValue, Self());
      return true;
    }
    if (name == kSetterName) {
      if (arguments.size() != 1) return fail(u"$s takes one argument");
      // The current kind decides what an assignment becomes. An empty FValue takes any convertible
      // value and its kind, which then binds later assignments; once it holds an object or class,
      // it can no longer be replaced.
      const TNativeKind kind = FValue.Kind();
      if (kind == TNativeKind::Object || kind == TNativeKind::Class) return fail(kObjectAssignText);
      // A failed conversion throws before the assignment, so the old value stays.
      FValue = FromScriptValue(arguments[0], kind);
      return true;
    }
    // Only functions this handler made for native methods get here.
    const TNativeValue wrapped = WrappedValue(object);
    const auto* native = wrapped.If<TNativeObject>();
    if (native == nullptr) return fail(NotNativeReceiverText(name));
    // All arguments are converted before the native method runs, so a bad one leaves it uncalled.
    // ThrowArgumentError has to throw: if it returned, the later arguments would move up one
    // place.
    TNativeArgs converted;
    converted.reserve(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      try {
        converted.push_back(FromScriptValue(arguments[i], TNativeKind::Empty));
      } catch (const ENativeConversion& error) {
        ThrowArgumentError(i, error);
      }
    }
    retval = ToScriptValue(native->Call(name, converted), Self());
    return true;
  } catch (...) {
    return fail(FailureText());
  }
}

}  // namespace VezaV
