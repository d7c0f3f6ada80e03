#include "render/VezaV.RTTIExtension.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "base/utf.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace VezaV {

using cef::CefRef;
using cef::CefV8Value;
using cef::kAddRef;
using cef::kAdopt;

namespace {

inline constexpr char16_t kGetterName[] = u"$g";
inline constexpr char16_t kSetterName[] = u"$s";

// User data is any runtime object; ours says so by its size and a tag only
// this module's records carry.
inline constexpr char kUserDataTag = 0;
struct TUserDataRecord {
  cef_base_t base;
  const void* tag;
};

class TUserData final : public cef::CefCallbackObject<TUserDataRecord> {
 public:
  explicit TUserData(TNativeValue value) : FValue(std::move(value)) {
    Record()->tag = &kUserDataTag;
  }
  const TNativeValue& Value() const noexcept { return FValue; }

  static const TUserData* From(cef_base_t* base) noexcept {
    if (base == nullptr || base->size != sizeof(TUserDataRecord)) return nullptr;
    auto* record = reinterpret_cast<TUserDataRecord*>(base);
    if (record->tag != &kUserDataTag) return nullptr;
    return FromRecord<TUserData>(record);
  }

 private:
  const TNativeValue FValue;
};

// The text a failed native call leaves in the runtime's `exception`.
std::u16string FailureText() {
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

// Reaches the native properties of the object it is asked about through the
// object's user data, so that it holds no object itself; it holds the
// handler that serves methods of objects its getters return.
class TAccessor final : public cef::CefCallbackObject<cef_v8accessor_t> {
 public:
  explicit TAccessor(CefRef<cef_v8handler_t> methodHandler)
      : FMethodHandler(std::move(methodHandler)) {
    Record()->get = &Thunk<&TAccessor::Get>::Call;
    Record()->set = &Thunk<&TAccessor::Set>::Call;
  }

 private:
  int Get(const cef_string_t* name, cef_v8value_t* object, cef_v8value_t** retval,
          cef_string_t* exception) {
    const CefV8Value receiver(kAdopt, object);
    const TNativeValue wrapped = TCefRTTIExtension::WrappedValue(receiver);
    const auto* native = wrapped.If<TNativeObject>();
    if (native == nullptr || retval == nullptr) return 0;
    try {
      CefV8Value result =
          TCefRTTIExtension::ToScriptValue(native->Get(cef::CopyCefString(name)), FMethodHandler);
      *retval = result.detach();
    } catch (...) {
      if (exception != nullptr) cef::AssignCefString(exception, FailureText());
    }
    return 1;
  }

  int Set(const cef_string_t* name, cef_v8value_t* object, cef_v8value_t* value,
          cef_string_t* exception) {
    const CefV8Value receiver(kAdopt, object);
    const CefV8Value assigned(kAdopt, value);
    const TNativeValue wrapped = TCefRTTIExtension::WrappedValue(receiver);
    const auto* native = wrapped.If<TNativeObject>();
    if (native == nullptr || !assigned) return 0;
    try {
      // The setter converts to its own parameter type.
      native->Set(cef::CopyCefString(name),
                  TCefRTTIExtension::FromScriptValue(assigned, TNativeKind::Empty));
    } catch (...) {
      if (exception != nullptr) cef::AssignCefString(exception, FailureText());
    }
    return 1;
  }

  const CefRef<cef_v8handler_t> FMethodHandler;
};

// Adopts the references the runtime hands over with a call's arguments, at
// once, so that none leaks whatever happens next.
class TAdoptedArguments {
 public:
  TAdoptedArguments(size_t count, cef_v8value_t* const* arguments) noexcept
      : FCount(arguments != nullptr ? count : 0), FArguments(arguments) {}
  ~TAdoptedArguments() {
    for (size_t i = 0; i < FCount; ++i) CefV8Value release(kAdopt, FArguments[i]);
  }
  TAdoptedArguments(const TAdoptedArguments&) = delete;
  TAdoptedArguments& operator=(const TAdoptedArguments&) = delete;

  size_t size() const noexcept { return FCount; }
  CefV8Value operator[](size_t index) const { return CefV8Value(kAddRef, FArguments[index]); }

 private:
  size_t FCount;
  cef_v8value_t* const* FArguments;
};

CefV8Value Undefined() {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_undefined());
}
CefV8Value UInt(uint32_t value) {
  return CefV8Value(kAdopt, cefapi::cef_v8value_create_uint(value));
}

template <class T>
CefV8Value WideInteger(T value) {
  if (std::in_range<int32_t>(value)) return CefV8Value::CreateInt(static_cast<int32_t>(value));
  if (std::in_range<uint32_t>(value)) return UInt(static_cast<uint32_t>(value));
  return CefV8Value::CreateDouble(static_cast<double>(value));
}

// A script number by its exact value. The runtime's int and uint types share
// one storage (an int read of a uint-typed 4294967295 gives -1, and a
// double-typed 5 is no int), so only the double read is exact for all three.
TNativeValue NumberValue(double number) {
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

CefV8Value NewObject(cef_v8accessor_t* accessor) {
  CefV8Value object(kAdopt, cefapi::cef_v8value_create_object(accessor));
  if (!object) throw Exception(kNoScriptObjectText);
  return object;
}

void AttachUserData(const CefV8Value& object, const TNativeValue& value) {
  CefRef<TUserDataRecord> data = cef::MakeCefObject<TUserData>(value);
  // The runtime takes over the reference; a runtime without user data still
  // gives a usable object, only one whose methods reach nothing.
  object->set_user_data(object.get(), reinterpret_cast<cef_base_t*>(data.detach()));
}

CefV8Value ObjectToScript(const TNativeObject& native, const CefRef<cef_v8handler_t>& handler) {
  CefRef<cef_v8accessor_t> accessor = cef::MakeCefObject<TAccessor>(handler);
  CefV8Value object = NewObject(accessor.detach());
  AttachUserData(object, native);
  for (const auto& property : native.Class()->Properties()) {
    cef::CefStringIn key(property.name);
    const auto attribute =
        property.setter ? V8_PROPERTY_ATTRIBUTE_NONE : V8_PROPERTY_ATTRIBUTE_READONLY;
    object->set_value_byaccessor(object.get(), key.get(), V8_ACCESS_CONTROL_DEFAULT, attribute);
  }
  for (const auto& method : native.Class()->Methods()) {
    cef::CefStringIn name(method.name);
    CefV8Value function(kAdopt, cefapi::cef_v8value_create_function(name.get(), handler.share()));
    if (!function) throw Exception(kNoScriptObjectText);
    object.SetValue(method.name, function, V8_PROPERTY_ATTRIBUTE_READONLY);
  }
  return object;
}

CefV8Value ClassToScript(const TNativeClassRef& nativeClass) {
  CefV8Value object = NewObject(nullptr);
  AttachUserData(object, nativeClass);
  object.SetValue(u"name", CefV8Value::CreateString(nativeClass->Name()),
                  V8_PROPERTY_ATTRIBUTE_READONLY);
  return object;
}

}  // namespace

TCefRTTIExtension::TCefRTTIExtension(TNativeValue value) : FValue(std::move(value)) {
  Record()->execute = &Thunk<&TCefRTTIExtension::Execute>::Call;
}

CefV8Value TCefRTTIExtension::ToScriptValue(const TNativeValue& value,
                                            const CefRef<cef_v8handler_t>& methodHandler) {
  return std::visit(
      [&methodHandler](const auto& v) -> CefV8Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return Undefined();
        else if constexpr (std::is_same_v<V, bool>)
          return CefV8Value::CreateBool(v);
        else if constexpr (std::is_same_v<V, int32_t>)
          return CefV8Value::CreateInt(v);
        else if constexpr (std::is_same_v<V, uint32_t>)
          return UInt(v);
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

TNativeValue TCefRTTIExtension::WrappedValue(const CefV8Value& value) {
  if (!value || !value.IsObject()) return {};
  const CefRef<cef_base_t> data(kAdopt, value->get_user_data(value.get()));
  const TUserData* ours = TUserData::From(data.get());
  return ours != nullptr ? ours->Value() : TNativeValue();
}

int TCefRTTIExtension::Execute(const cef_string_t* name, cef_v8value_t* object,
                               size_t argumentsCount, cef_v8value_t* const* arguments,
                               cef_v8value_t** retval, cef_string_t* exception) {
  const CefV8Value receiver(kAdopt, object);
  const TAdoptedArguments args(argumentsCount, arguments);
  if (!receiver || retval == nullptr) return 0;
  const std::u16string function = cef::CopyCefString(name);
  const auto fail = [exception](std::u16string_view text) {
    if (exception != nullptr) cef::AssignCefString(exception, text);
    return 1;
  };
  try {
    if (function == kGetterName) {
      if (args.size() != 0) return fail(u"$g takes no arguments");
      const CefRef<cef_v8handler_t> self(kAddRef, Record());
      *retval = ToScriptValue(FValue, self).detach();
      return 1;
    }
    if (function == kSetterName) {
      if (args.size() != 1) return fail(u"$s takes one argument");
      const TNativeKind kind = FValue.Kind();
      if (kind == TNativeKind::Object || kind == TNativeKind::Class) return fail(kObjectAssignText);
      FValue = FromScriptValue(args[0], kind);
      return 1;
    }
    const TNativeValue wrapped = WrappedValue(receiver);
    const auto* native = wrapped.If<TNativeObject>();
    if (native == nullptr) return 0;
    TNativeArgs converted;
    converted.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      try {
        converted.push_back(FromScriptValue(args[i], TNativeKind::Empty));
      } catch (const ENativeConversion& error) {
        ThrowArgumentError(i, error);
      }
    }
    const CefRef<cef_v8handler_t> self(kAddRef, Record());
    *retval = ToScriptValue(native->Call(function, converted), self).detach();
    return 1;
  } catch (...) {
    return fail(FailureText());
  }
}

}  // namespace VezaV
