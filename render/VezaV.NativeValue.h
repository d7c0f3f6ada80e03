// Native values exposed to pages by script extensions: a typed value, and the
// small reflection that lets a C++ class show named properties and methods to
// scripts. Pure C++: the script side lives in VezaV.RTTIExtension.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/VezaV.Exceptions.h"

namespace VezaV {

class TNativeClass;
class TNativeValue;
// A class description is immutable once built and shared by every object.
using TNativeClassRef = std::shared_ptr<const TNativeClass>;
using TNativeArgs = std::vector<TNativeValue>;

// In the order of TNativeValue::TData's alternatives.
enum class TNativeKind {
  Empty,
  Boolean,
  Integer,
  UnsignedInteger,
  Int64,
  UInt64,
  Double,
  String,
  Object,
  Class
};

// "Integer", "String", ...: the names the error texts use.
std::u16string_view NativeKindName(TNativeKind kind);

// A conversion between kinds (or of a method's arguments) that cannot be
// made; the message says what and why.
class ENativeConversion : public Exception {
 public:
  using Exception::Exception;
};

// An instance shared with its class description. Copies share the instance.
class TNativeObject {
 public:
  // Throws Exception for a null instance or a class built for another type.
  template <class T>
  TNativeObject(std::shared_ptr<T> instance, TNativeClassRef nativeClass);

  const TNativeClassRef& Class() const noexcept { return FClass; }
  // The instance as T, or null when the class was built for another type.
  template <class T>
  std::shared_ptr<T> As() const;

  // Throw ENativeConversion for an unknown member, a read-only property, a
  // wrong argument count or an argument that does not convert; whatever the
  // member itself throws passes through.
  TNativeValue Get(std::u16string_view property) const;
  void Set(std::u16string_view property, const TNativeValue& value) const;
  TNativeValue Call(std::u16string_view method, const TNativeArgs& args) const;

  // Identity: the same instance seen through the same class.
  bool operator==(const TNativeObject& other) const noexcept {
    return FInstance == other.FInstance && FClass == other.FClass;
  }

 private:
  std::shared_ptr<void> FInstance;
  TNativeClassRef FClass;
};

class TNativeValue {
 public:
  using TData = std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, uint64_t, double,
                             std::u16string, TNativeObject, TNativeClassRef>;

  TNativeValue() = default;
  TNativeValue(bool value) : FData(value) {}
  TNativeValue(int32_t value) : FData(value) {}
  TNativeValue(uint32_t value) : FData(value) {}
  TNativeValue(int64_t value) : FData(value) {}
  TNativeValue(uint64_t value) : FData(value) {}
  TNativeValue(double value) : FData(value) {}
  TNativeValue(std::u16string value) : FData(std::move(value)) {}
  TNativeValue(const char16_t* value) : FData(std::u16string(value)) {}
  TNativeValue(TNativeObject value) : FData(std::move(value)) {}
  // A null class is the empty value.
  TNativeValue(TNativeClassRef value) {
    if (value) FData = std::move(value);
  }

  TNativeKind Kind() const noexcept { return static_cast<TNativeKind>(FData.index()); }
  const TData& Data() const noexcept { return FData; }
  // The alternative T, or null.
  template <class T>
  const T* If() const noexcept {
    return std::get_if<T>(&FData);
  }

  // The value as `target`:
  // - the same kind, and anything to Empty: as it is (Empty drops the value);
  // - to Boolean: a number is true unless 0 or NaN; text "true"/"false";
  // - to an integer kind: false/true as 0/1; a number that is integral and in
  //   the target's range; a decimal integer text (optional sign, digits only)
  //   in range;
  // - to Double: false/true as 0/1; every number; a decimal number text;
  // - to String: "true"/"false", decimal numbers, doubles in their shortest
  //   round-trip form ("NaN", "Infinity", "-Infinity"), Empty as "";
  // - Object and Class convert to nothing else, and nothing else to them.
  // Everything else throws ENativeConversion, naming the value and target.
  TNativeValue ConvertedTo(TNativeKind target) const;

  // How the value reads in an error text: the kind, then the value
  // (strings quoted, objects and classes by their class name).
  std::u16string Describe() const;

  bool operator==(const TNativeValue& other) const = default;

 private:
  TData FData;
};

// C++ types that cross between members and typed values, and the kind each
// converts through. A class opts in as an object type by describing itself:
//   static TNativeClassRef NativeClass();
template <class T>
concept TNativeDescribed = requires {
  { T::NativeClass() } -> std::convertible_to<TNativeClassRef>;
};

namespace native_detail {
template <class T>
inline constexpr char kTypeTag = 0;
template <class T>
const void* TypeTag() noexcept {
  return &kTypeTag<std::remove_cv_t<T>>;
}

template <class T>
struct TIsSharedPtr : std::false_type {};
template <class T>
struct TIsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Element = T;
};

// A member's parameter or result type, from or to a typed value.
template <class T>
T FromNative(const TNativeValue& value);
template <class T>
TNativeValue ToNative(T&& value);

template <class T>
constexpr TNativeKind KindOf() {
  if constexpr (std::is_same_v<T, bool>)
    return TNativeKind::Boolean;
  else if constexpr (std::is_same_v<T, int32_t>)
    return TNativeKind::Integer;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return TNativeKind::UnsignedInteger;
  else if constexpr (std::is_same_v<T, int64_t>)
    return TNativeKind::Int64;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return TNativeKind::UInt64;
  else if constexpr (std::is_same_v<T, double>)
    return TNativeKind::Double;
  else if constexpr (std::is_same_v<T, std::u16string>)
    return TNativeKind::String;
  else
    static_assert(sizeof(T) == 0, "This C++ type has no typed-value counterpart.");
}

// Members as plain callables, whatever their qualifiers.
template <class M>
struct TMember;
template <class C, class R, class... A>
struct TMember<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) const> : TMember<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) noexcept> : TMember<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct TMember<R (C::*)(A...) const noexcept> : TMember<R (C::*)(A...)> {};
}  // namespace native_detail

// The members a class shows to scripts, described once per class.
class TNativeClass {
 public:
  using TGetter = std::function<TNativeValue(void* instance)>;
  // Converts the value to the member's type itself.
  using TSetter = std::function<void(void* instance, const TNativeValue& value)>;
  using TInvoker = std::function<TNativeValue(void* instance, const TNativeArgs& args)>;

  struct TProperty {
    std::u16string Name;
    TGetter Getter;
    TSetter Setter;  // empty: read-only
  };
  struct TMethod {
    std::u16string Name;
    size_t Arity;
    TInvoker Invoke;  // checks nothing: TNativeObject::Call checks the count
  };

  template <class T>
  class TBuilder;

  // Starts the description of T under its unqualified name, e.g.
  //   TNativeClass::Describe<TPoint>(u"TPoint")
  //       .Property(u"x", &TPoint::GetX, &TPoint::SetX)
  //       .Method(u"moveBy", &TPoint::MoveBy);
  // Parameters and results: bool, int32_t, uint32_t, int64_t, uint64_t,
  // double, std::u16string (by value or const reference), TNativeValue,
  // std::shared_ptr<U> of a described U; results may be void.
  template <class T>
  static TBuilder<T> Describe(std::u16string name);

  const std::u16string& Name() const noexcept { return FName; }
  const std::vector<TProperty>& Properties() const noexcept { return FProperties; }
  const std::vector<TMethod>& Methods() const noexcept { return FMethods; }
  // Null when there is no such member.
  const TProperty* FindProperty(std::u16string_view name) const noexcept;
  const TMethod* FindMethod(std::u16string_view name) const noexcept;

  template <class T>
  bool Describes() const noexcept {
    return FTypeTag == native_detail::TypeTag<T>();
  }

 private:
  TNativeClass(std::u16string name, const void* typeTag)
      : FName(std::move(name)), FTypeTag(typeTag) {}

  std::u16string FName;
  const void* FTypeTag;
  std::vector<TProperty> FProperties;
  std::vector<TMethod> FMethods;
};

template <class T>
class TNativeClass::TBuilder {
 public:
  explicit TBuilder(std::u16string name) : FClass(std::move(name), native_detail::TypeTag<T>()) {}

  // A getter member `G (T::*)() [const]`, and a setter `void (T::*)(S)`.
  template <class Getter, class Setter>
  TBuilder& Property(std::u16string name, Getter getter, Setter setter) {
    using TValue = std::tuple_element_t<0, typename native_detail::TMember<Setter>::Args>;
    Property(std::move(name), getter);
    FClass.FProperties.back().Setter = [setter](void* instance, const TNativeValue& value) {
      (static_cast<T*>(instance)->*setter)(
          native_detail::FromNative<std::remove_cvref_t<TValue>>(value));
    };
    return *this;
  }
  // A read-only property.
  template <class Getter>
  TBuilder& Property(std::u16string name, Getter getter) {
    FClass.FProperties.push_back(TProperty{std::move(name),
                                           [getter](void* instance) {
                                             return native_detail::ToNative(
                                                 (static_cast<T*>(instance)->*getter)());
                                           },
                                           {}});
    return *this;
  }

  // A member function `R (T::*)(A...) [const]`.
  template <class M>
  TBuilder& Method(std::u16string name, M method) {
    using TArgs = typename native_detail::TMember<M>::Args;
    FClass.FMethods.push_back(TMethod{std::move(name), std::tuple_size_v<TArgs>,
                                      [method](void* instance, const TNativeArgs& args) {
                                        return Invoke(
                                            static_cast<T*>(instance), method, args,
                                            std::make_index_sequence<std::tuple_size_v<TArgs>>{});
                                      }});
    return *this;
  }

  operator TNativeClassRef() const { return std::make_shared<const TNativeClass>(FClass); }

 private:
  template <class M, size_t... I>
  static TNativeValue Invoke(T* instance, M method, const TNativeArgs& args,
                             std::index_sequence<I...>) {
    using TArgs = typename native_detail::TMember<M>::Args;
    // Braces convert the arguments from left to right.
    std::tuple<std::remove_cvref_t<std::tuple_element_t<I, TArgs>>...> converted{
        Argument<std::remove_cvref_t<std::tuple_element_t<I, TArgs>>>(args, I)...};
    using R = typename native_detail::TMember<M>::Result;
    if constexpr (std::is_void_v<R>) {
      (instance->*method)(std::get<I>(std::move(converted))...);
      return {};
    } else {
      return native_detail::ToNative((instance->*method)(std::get<I>(std::move(converted))...));
    }
  }

  template <class A>
  static A Argument(const TNativeArgs& args, size_t index);

  TNativeClass FClass;
};

template <class T>
TNativeClass::TBuilder<T> TNativeClass::Describe(std::u16string name) {
  return TBuilder<T>(std::move(name));
}

// Throws ENativeConversion naming the argument (1-based) in front of the
// conversion's text.
[[noreturn]] void ThrowArgumentError(size_t index, const ENativeConversion& error);

template <class T>
template <class A>
A TNativeClass::TBuilder<T>::Argument(const TNativeArgs& args, size_t index) {
  try {
    return native_detail::FromNative<A>(args[index]);
  } catch (const ENativeConversion& error) {
    ThrowArgumentError(index, error);
  }
}

template <class T>
TNativeObject::TNativeObject(std::shared_ptr<T> instance, TNativeClassRef nativeClass)
    : FInstance(std::const_pointer_cast<std::remove_cv_t<T>>(std::move(instance))),
      FClass(std::move(nativeClass)) {
  if (!FInstance) throw Exception(u"A native object needs an instance");
  if (!FClass || !FClass->Describes<T>()) {
    throw Exception(u"The native class does not describe this instance's type");
  }
}

template <class T>
std::shared_ptr<T> TNativeObject::As() const {
  if (!FClass->Describes<T>()) return nullptr;
  return std::static_pointer_cast<T>(FInstance);
}

// An instance of a described class as an object value.
template <TNativeDescribed T>
TNativeValue MakeNativeObject(std::shared_ptr<T> instance) {
  return TNativeObject(std::move(instance), T::NativeClass());
}

namespace native_detail {
template <class T>
T FromNative(const TNativeValue& value) {
  if constexpr (std::is_same_v<T, TNativeValue>) {
    return value;
  } else if constexpr (TIsSharedPtr<T>::value) {
    using U = typename TIsSharedPtr<T>::Element;
    if (const TNativeObject* object = value.If<TNativeObject>()) {
      if (auto instance = object->As<U>()) return instance;
    }
    throw ENativeConversion(u"Cannot convert " + value.Describe() + u" to Object " +
                            std::u16string(U::NativeClass()->Name()));
  } else {
    return std::get<T>(value.ConvertedTo(KindOf<T>()).Data());
  }
}

template <class T>
TNativeValue ToNative(T&& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, TNativeValue>) {
    return std::forward<T>(value);
  } else if constexpr (TIsSharedPtr<U>::value) {
    if (!value) return {};
    return MakeNativeObject(std::forward<T>(value));
  } else {
    KindOf<U>();  // refuses a type without a counterpart at compile time
    return TNativeValue(U(std::forward<T>(value)));
  }
}
}  // namespace native_detail

}  // namespace VezaV
