// Conversions on the script bridge's path: script values out of a page's
// engine into plain values, and plain values into the entries of an outgoing
// message's argument list. Both run on the renderer's main thread with the
// page's script context entered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/VezaV.Exceptions.h"
#include "bridge/protocol.h"
#include "render/VezaV.PageReader.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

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

  TData Data;

  TPlainValue() = default;
  template <class T>
  requires std::is_constructible_v<TData, T&&> TPlainValue(T&& value)
      : Data(std::forward<T>(value)) {}

  TPlainKind Kind() const { return static_cast<TPlainKind>(Data.index()); }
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

inline constexpr char16_t kUnlistableKeysText[] =
    u"指定的JavaScript变量的属性无法列出，无法转换为 Variant";
// Around the limit of kMaxConversionValues.
inline constexpr char16_t kTooManyValuesText[] = u"指定的JavaScript变量包含超过 ";
inline constexpr char16_t kTooManyValuesTextEnd[] = u" 个值，无法转换为 Variant";
// Around the limit of kMaxConversionTextBytes.
inline constexpr char16_t kTooMuchTextText[] = u"指定的JavaScript变量的文本超过 ";
inline constexpr char16_t kTooMuchTextTextEnd[] = u" 字节，无法转换为 Variant";

// The limits of one request, in one place.
//
// Arrays and objects nest at most this deep in a value that converts, so
// that the conversion never exhausts the stack.
inline constexpr int kMaxConversionDepth = 100;
// A reply travels as one process message, and the runtime refuses a message
// over 128 MiB. The text of a conversion (strings, property and function
// names) counts as UTF-16, 2 bytes a unit; in the runtime's UTF-8 a unit
// takes at most 3, so 64 MiB here stays under 96 MiB there, with room left
// for the identifier and the error text. A 16 MiB string passes.
inline constexpr size_t kMaxConversionTextBytes = size_t{64} * 1024 * 1024;
// Plain values a conversion produces (elements, property names and values,
// the nested arrays themselves). A page's shapes can be far larger than
// their text: a sparse array claiming billions of elements, or sub-arrays
// shared at every level that double the leaves per level. This bounds the
// time and memory of any conversion to a fraction of a second and some tens
// of MB, while a 100,000-element array or a 10,000-property object passes
// several times over.
inline constexpr size_t kMaxConversionValues = 500'000;
// What a reply echoes of the page's or the host's text (the identifier, the
// name in E1, an exception's message and source line) is cut to this many
// UTF-16 units each.
inline constexpr size_t kMaxErrorDetailUnits = bridge::kBridgeMaxEchoedUnits;

// The plain kind of a number, by its exact value: signed when it fits 32
// bits (-0 excepted), unsigned when it is a whole number from 2^31 to
// 2^32-1, otherwise a double. The runtime's integer readings wrap a
// uint-typed value to a negative int and read a double-typed one as 0.
TPlainValue PlainNumber(double number);

class TVezaVUtils {
 public:
  // Fails with Exception for a value (or a nested one) of a kind without a
  // plain counterpart (a date), a structure that contains itself, one nested
  // deeper than kMaxConversionDepth, a member whose reading yields no value,
  // an object whose keys cannot be listed, or a value beyond
  // kMaxConversionValues or kMaxConversionTextBytes (every member visited
  // counts, a function-valued one that is skipped too). A number is
  // converted by its exact value: signed when it fits 32 bits, unsigned when
  // it is a whole number from 2^31 to 2^32-1, otherwise a double. Objects and
  // arrays are read through `reader`, one call each, so `value` must be one
  // the reader handed out (or a plain value); calls no function value.
  static TPlainValue V8ValueToPlainValue(const cef::CefV8Value& value, const TPageReader& reader);

  // Writes booleans, integers, doubles and strings; leaves the entry alone
  // for every other kind. A 64-bit integer outside 32 bits raises
  // ERangeError and writes nothing.
  static void PlainValueToListEntry(const cef::CefListValue& list, int32_t index,
                                    const TPlainValue& value);
};

}  // namespace VezaV
