// Conversions on the script bridge's path: script values out of a page's
// engine into plain values, and plain values into the entries of an outgoing
// message's argument list. Both run on the renderer's main thread with the
// page's script context entered.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/VezaV.Core.Exceptions.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

using cef::CefV8Value;

struct TPlainValue;
using TPlainArray = std::vector<TPlainValue>;

// In the order of TPlainValue's alternatives.
enum class TPlainKind {
  Empty,
  Null,
  Boolean,
  Integer,
  UnsignedInteger,
  Int64,
  Double,
  String,
  Array
};

// A value outside the script engine: the kinds a host's variant carries.
struct TPlainValue {
  struct TEmpty {
    bool operator==(const TEmpty&) const = default;
  };
  struct TNull {
    bool operator==(const TNull&) const = default;
  };
  using TData = std::variant<TEmpty, TNull, bool, int32_t, uint32_t, int64_t, double,
                             std::u16string, TPlainArray>;

  TData data;

  TPlainValue() = default;
  template <class T>
  requires std::is_constructible_v<TData, T&&> TPlainValue(T&& value)
      : data(std::forward<T>(value)) {}

  TPlainKind Kind() const { return static_cast<TPlainKind>(data.index()); }
  bool operator==(const TPlainValue&) const = default;
};

class ERangeError : public Exception {
 public:
  ERangeError() : Exception(u"Range check error") {}
};

// The conversion's error texts.
inline constexpr char16_t kNotConvertibleText[] = u"指定的JavaScript变量无法转换为 Variant";
inline constexpr char16_t kCyclicValueText[] =
    u"指定的JavaScript变量包含循环引用，无法转换为 Variant";
// Followed by the bound and kTooDeepTextEnd.
inline constexpr char16_t kTooDeepText[] = u"指定的JavaScript变量嵌套超过 ";
inline constexpr char16_t kTooDeepTextEnd[] = u" 层，无法转换为 Variant";
// Around the name or index of the member that yields no value.
inline constexpr char16_t kUnreadableMemberText[] = u"指定的JavaScript变量的成员 ";
inline constexpr char16_t kUnreadableMemberTextEnd[] = u" 无法读取，无法转换为 Variant";

// Arrays and objects nest at most this deep in a value that converts, so
// that the conversion never exhausts the stack.
inline constexpr int kMaxConversionDepth = 100;

class TVezaVUtils {
 public:
  // Fails with Exception for a value (or a nested one) of a kind without a
  // plain counterpart (a date), a structure that contains itself, one nested
  // deeper than kMaxConversionDepth, or a member whose reading yields no
  // value. Only reads; calls no function value.
  static TPlainValue V8ValueToPlainValue(const CefV8Value& value);

  // Writes booleans, integers, doubles and strings; leaves the entry alone
  // for every other kind. A 64-bit integer outside 32 bits raises
  // ERangeError and writes nothing.
  static void PlainValueToListEntry(const cef::CefListValue& list, int32_t index,
                                    const TPlainValue& value);
};

}  // namespace VezaV
