#include "render/VezaV.NativeValue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/utf.h"

namespace VezaV {

namespace {

// The views point at string literals, so they stay valid for the whole program run.
std::u16string_view KindNameOf(TNativeKind kind) {
  switch (kind) {
    case TNativeKind::Empty:
      return u"Empty";
    case TNativeKind::Boolean:
      return u"Boolean";
    case TNativeKind::Integer:
      return u"Integer";
    case TNativeKind::UnsignedInteger:
      return u"UnsignedInteger";
    case TNativeKind::Int64:
      return u"Int64";
    case TNativeKind::UInt64:
      return u"UInt64";
    case TNativeKind::Double:
      return u"Double";
    case TNativeKind::String:
      return u"String";
    case TNativeKind::Object:
      return u"Object";
    case TNativeKind::Class:
      return u"Class";
  }
  // Reached only by a number cast to the enum that matches no enumerator.
  return u"Unknown";
}

using utf::Decimal;

// Shortest round-trip digits, laid out as scripts print numbers: fixed from
// 1e-6 up to 1e21, otherwise with an exponent without leading zeros.
std::u16string DoubleText(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  // Negative zero compares equal to 0 too, so it prints without a sign.
  if (value == 0) return u"0";
  const double magnitude = std::fabs(value);
  const bool fixed = magnitude >= 1e-6 && magnitude < 1e21;
  // Large enough for both layouts: below 1e21 the fixed form has at most 21 integer digits, and
  // near 1e-6 a few leading zeros before at most 17 significant digits.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  if (!fixed) {
    // "1e-07" -> "1e-7"
    const size_t digits = text.find('e') + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return utf::ToUtf16(text);
}

// The text as ASCII, or nothing when it holds any other character (no
// number text does).
std::optional<std::string> Ascii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // The check must come before the narrowing cast, which would otherwise fold a wide character
    // onto an unrelated one, possibly a digit.
    if (c > 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// An integer as read from any source: a sign and a magnitude, so that every
// 64-bit value of either signedness fits.
struct TWideInteger {
  bool Negative;
  uint64_t Magnitude;
  bool Beyond64Bits = false;
};

// Gives nothing for text that is not an integer, such as "", "-", "1.0" or " 5". A well-formed
// number that is too large still gives a result, so that the caller can report it as out of range
// rather than as not convertible.
std::optional<TWideInteger> ParseInteger(std::u16string_view text) {
  auto ascii = Ascii(text);
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string_view digits = *ascii;
  const bool negative = digits.front() == '-';
  // The sign is taken off by hand because the magnitude is parsed as unsigned, where from_chars
  // accepts neither sign.
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Digits only: the one failure left is a magnitude beyond 64 bits.
  if (result.ec != std::errc()) return TWideInteger{negative, 0, true};
  return TWideInteger{negative, magnitude};
}

std::optional<double> ParseDouble(std::u16string_view text) {
  auto ascii = Ascii(text);
  if (!ascii) return std::nullopt;
  std::string_view number = *ascii;
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    // from_chars takes a minus but no plus. Once the plus is dropped, "+-1" would read as -1, so a
    // second sign is refused here.
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be used up: "1.5x" stops before the x and gives nothing. A number too
  // large for a double, such as "1e999", gives nothing as well.
  if (result.ec != std::errc() || result.ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> Fit(TWideInteger value) {
  if (value.Beyond64Bits) return std::nullopt;
  if (!value.Negative) {
    if (std::in_range<T>(value.Magnitude)) return static_cast<T>(value.Magnitude);
    return std::nullopt;
  }
  if (value.Magnitude == 0) return T{0};
  // -2^63 is the smallest value any target holds.
  if (value.Magnitude > uint64_t{1} << 63) return std::nullopt;
  const int64_t signedValue = static_cast<int64_t>(0 - value.Magnitude);
  if (std::in_range<T>(signedValue)) return static_cast<T>(signedValue);
  return std::nullopt;
}

template <class T>
std::optional<T> Fit(double value) {
  // The upper bound is the power of two just past the maximum, 2^31 for int32_t, and is excluded
  // below. The maximum itself would not do: for int64_t it rounds up to 2^63 as a double, and
  // letting that through would make the cast undefined.
  const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
  if (!(value >= lower && value < upper)) return std::nullopt;  // NaN fails too
  return static_cast<T>(value);
}

class TConverter {
 public:
  TConverter(const TNativeValue& source, TNativeKind target) : FSource(source), FTarget(target) {}

  TNativeValue Convert() const {
    // Besides saving work, this is the only way an object or a class converts to its own kind,
    // because the switch below refuses both targets. It also means ToString does not meet a source
    // that is already text.
    if (FSource.Kind() == FTarget) return FSource;
    switch (FTarget) {
      case TNativeKind::Empty:
        return {};
      case TNativeKind::Boolean:
        return ToBoolean();
      case TNativeKind::Integer:
        return ToInteger<int32_t>();
      case TNativeKind::UnsignedInteger:
        return ToInteger<uint32_t>();
      case TNativeKind::Int64:
        return ToInteger<int64_t>();
      case TNativeKind::UInt64:
        return ToInteger<uint64_t>();
      case TNativeKind::Double:
        return ToDouble();
      case TNativeKind::String:
        return ToString();
      case TNativeKind::Object:
      case TNativeKind::Class:
        break;
    }
    Fail();
  }

 private:
  [[noreturn]] void Fail() const {
    throw ENativeConversion(u"Cannot convert " + FSource.Describe() + u" to " +
                            std::u16string(KindNameOf(FTarget)));
  }
  [[noreturn]] void OutOfRange() const {
    throw ENativeConversion(FSource.Describe() + u" is out of the range of " +
                            std::u16string(KindNameOf(FTarget)));
  }

  // The source as an integer or a double, when it is a number or a boolean.
  std::optional<std::variant<TWideInteger, double>> Number() const {
    using R = std::variant<TWideInteger, double>;
    return std::visit(
        [](const auto& v) -> std::optional<R> {
          using V = std::decay_t<decltype(v)>;
          // bool has to be tested before the integral branch, as it counts as an integral type
          // too.
          if constexpr (std::is_same_v<V, bool>) {
            return R(TWideInteger{false, v ? 1u : 0u});
          } else if constexpr (std::is_integral_v<V>) {
            if constexpr (std::is_signed_v<V>) {
              // Negating after the cast to unsigned avoids the overflow that -v would have for the
              // smallest int64_t. For -5 the cast gives 2^64 - 5, and 0 minus that gives 5.
              if (v < 0) return R(TWideInteger{true, 0 - static_cast<uint64_t>(v)});
            }
            return R(TWideInteger{false, static_cast<uint64_t>(v)});
          } else if constexpr (std::is_same_v<V, double>) {
            return R(v);
          } else {
            // Empty, text, objects and classes end here. The callers handle text beforehand, so
            // for them an empty result means the conversion fails.
            return std::nullopt;
          }
        },
        FSource.Data());
  }

  TNativeValue ToBoolean() const {
    if (const auto* text = FSource.If<std::u16string>()) {
      if (*text == u"true") return true;
      if (*text == u"false") return false;
      Fail();
    }
    const auto number = Number();
    if (!number) Fail();
    if (const auto* d = std::get_if<double>(&*number)) return *d != 0 && !std::isnan(*d);
    return std::get<TWideInteger>(*number).Magnitude != 0;
  }

  template <class T>
  TNativeValue ToInteger() const {
    std::optional<T> result;
    if (const auto* text = FSource.If<std::u16string>()) {
      const auto parsed = ParseInteger(*text);
      if (!parsed) Fail();
      result = Fit<T>(*parsed);
    } else {
      const auto number = Number();
      if (!number) Fail();
      if (const auto* d = std::get_if<double>(&*number)) {
        // A fraction, NaN or an infinity is reported as not convertible, while a whole number that
        // is too large goes on to the range error: for Integer, 1.5 fails here and 3e9 fails in
        // Fit. Infinity needs its own test because trunc leaves it unchanged.
        if (!std::isfinite(*d) || std::trunc(*d) != *d) Fail();
        result = Fit<T>(*d);
      } else {
        result = Fit<T>(std::get<TWideInteger>(*number));
      }
    }
    if (!result) OutOfRange();
    return *result;
  }

  TNativeValue ToDouble() const {
    if (const auto* text = FSource.If<std::u16string>()) {
      const auto parsed = ParseDouble(*text);
      if (!parsed) Fail();
      return *parsed;
    }
    const auto number = Number();
    if (!number) Fail();
    if (const auto* d = std::get_if<double>(&*number)) return *d;
    const auto& wide = std::get<TWideInteger>(*number);
    const double magnitude = static_cast<double>(wide.Magnitude);
    return wide.Negative ? -magnitude : magnitude;
  }

  TNativeValue ToString() const {
    return std::visit(
        [this](const auto& v) -> TNativeValue {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return u"";
          } else if constexpr (std::is_same_v<V, bool>) {
            return v ? u"true" : u"false";
          } else if constexpr (std::is_integral_v<V>) {
            return Decimal(v);
          } else if constexpr (std::is_same_v<V, double>) {
            return DoubleText(v);
          } else {
            Fail();
          }
        },
        FSource.Data());
  }

  const TNativeValue& FSource;
  TNativeKind FTarget;
};

}  // namespace

std::u16string_view NativeKindName(TNativeKind kind) {
  return KindNameOf(kind);
}

TNativeValue TNativeValue::ConvertedTo(TNativeKind target) const {
  return TConverter(*this, target).Convert();
}

std::u16string TNativeValue::Describe() const {
  std::u16string out(KindNameOf(Kind()));
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return;
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? u" true" : u" false";
        } else if constexpr (std::is_integral_v<V>) {
          out += u" " + Decimal(v);
        } else if constexpr (std::is_same_v<V, double>) {
          out += u" " + DoubleText(v);
        } else if constexpr (std::is_same_v<V, std::u16string>) {
          out += u" \"" + v + u"\"";
        } else if constexpr (std::is_same_v<V, TNativeObject>) {
          out += u" " + v.Class()->Name();
        } else {
          // Only a class is left here. The pointer is not null, since the constructor of
          // TNativeValue turns a null class into the empty value.
          out += u" " + v->Name();
        }
      },
      FData);
  return out;
}

const TNativeClass::TProperty* TNativeClass::FindProperty(std::u16string_view name) const noexcept {
  for (const TProperty& property : FProperties) {
    if (property.Name == name) return &property;
  }
  return nullptr;
}

const TNativeClass::TMethod* TNativeClass::FindMethod(std::u16string_view name) const noexcept {
  for (const TMethod& method : FMethods) {
    if (method.Name == name) return &method;
  }
  return nullptr;
}

// Called while the first error is being handled and replaces it with the prefixed one: index 0
// reads "Argument 1: ...". Only argument conversion goes through here, so errors thrown by the
// member itself keep their text.
void ThrowArgumentError(size_t index, const ENativeConversion& error) {
  throw ENativeConversion(u"Argument " + Decimal(index + 1) + u": " + error.Message());
}

namespace {
const TNativeClass::TProperty& PropertyOf(const TNativeClass& nativeClass,
                                          std::u16string_view name) {
  const auto* property = nativeClass.FindProperty(name);
  if (property == nullptr) {
    throw ENativeConversion(nativeClass.Name() + u" has no property " + std::u16string(name));
  }
  return *property;
}
}  // namespace

TNativeValue TNativeObject::Get(std::u16string_view property) const {
  return PropertyOf(*FClass, property).Getter(FInstance.get());
}

void TNativeObject::Set(std::u16string_view property, const TNativeValue& value) const {
  const auto& described = PropertyOf(*FClass, property);
  if (!described.Setter) {
    throw ENativeConversion(u"Property " + std::u16string(property) + u" of " + FClass->Name() +
                            u" is read-only");
  }
  described.Setter(FInstance.get(), value);
}

TNativeValue TNativeObject::Call(std::u16string_view method, const TNativeArgs& args) const {
  const auto* described = FClass->FindMethod(method);
  if (described == nullptr) {
    throw ENativeConversion(FClass->Name() + u" has no method " + std::u16string(method));
  }
  if (args.size() != described->Arity) {
    throw ENativeConversion(FClass->Name() + u"." + described->Name + u" expects " +
                            Decimal(described->Arity) + u" argument(s), got " +
                            Decimal(args.size()));
  }
  return described->Invoke(FInstance.get(), args);
}

}  // namespace VezaV
