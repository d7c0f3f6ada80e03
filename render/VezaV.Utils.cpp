#include "render/VezaV.Utils.h"

#include <cmath>
#include <limits>

#include "base/utf.h"
#include "runtime/cef_string.h"

namespace VezaV {

namespace {

using utf::Decimal;

// A string the runtime handed over, freed with the runtime's function.
class TUserFreeString {
 public:
  explicit TUserFreeString(cef_string_userfree_t text) : FText(text) {}
  ~TUserFreeString() {
    if (FText != nullptr) cefapi::cef_string_userfree_utf16_free(FText);
  }
  TUserFreeString(const TUserFreeString&) = delete;
  TUserFreeString& operator=(const TUserFreeString&) = delete;

  size_t length() const { return FText != nullptr ? FText->length : 0; }
  std::u16string str() const { return cef::CopyCefString(FText); }

 private:
  cef_string_userfree_t FText;
};

// The plain kind of a number, by its exact value: the runtime's integer
// readings wrap a uint-typed value to a negative int and read a
// double-typed one as 0.
TPlainValue NumberOf(double number) {
  const bool whole = std::isfinite(number) && std::trunc(number) == number &&
                     !(number == 0 && std::signbit(number));
  if (whole && number >= std::numeric_limits<int32_t>::min() &&
      number <= std::numeric_limits<int32_t>::max()) {
    return static_cast<int32_t>(number);
  }
  if (whole && number > 0 && number <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(number);
  }
  return number;
}

class Converter {
 public:
  TPlainValue Convert(const CefV8Value& value) {
    SpendValues(1);
    // The order of the tests settles overlaps (an integer is a double too).
    if (value.IsString()) return Text(value.get()->get_string_value(value.get()));
    if (value.IsBool()) return value.GetBoolValue();
    if (value.IsInt() || value.IsUInt() || value.IsDouble()) {
      return NumberOf(value.GetDoubleValue());
    }
    if (value.IsUndefined()) return TPlainValue::TEmpty{};
    if (value.IsNull()) return TPlainValue::TNull{};
    if (value.IsFunction()) return Text(value.get()->get_function_name(value.get()));
    if (value.IsArray()) return Nested(value, &Converter::ArrayOf);
    if (value.IsObject()) return Nested(value, &Converter::PropertiesOf);
    throw Exception(kNotConvertibleText);
  }

 private:
  using Builder = TPlainArray (Converter::*)(const CefV8Value&);

  // Keeps the enclosing arrays and objects, to refuse a structure nested too
  // deep. A structure that leads back to one of them nests without end, so
  // it is looked for only at the depth bound: comparing every nested value
  // with all enclosing ones made wide shared structures slow.
  TPlainValue Nested(const CefV8Value& value, Builder build) {
    if (FPath.size() >= static_cast<size_t>(kMaxConversionDepth)) {
      for (const CefV8Value* enclosing : FPath) {
        if (enclosing->IsSame(value)) throw Exception(kCyclicValueText);
      }
      throw Exception(kTooDeepText + Decimal(kMaxConversionDepth) + kTooDeepTextEnd);
    }
    FPath.push_back(&value);
    TPlainArray result = (this->*build)(value);
    FPath.pop_back();
    return result;
  }

  TPlainArray ArrayOf(const CefV8Value& array) {
    // The length is only the page's claim (the runtime reads one beyond
    // 2^31-1 as negative): refused at once when the budget cannot hold it,
    // and never used to reserve memory.
    const int length = array.GetArrayLength();
    if (length < 0 || static_cast<size_t>(length) > kMaxConversionValues - FValues) {
      throw TooManyValues();
    }
    TPlainArray result;
    for (int i = 0; i < length; ++i) {
      result.push_back(Convert(Readable(array.GetValue(i), Decimal(i))));
    }
    return result;
  }

  TPlainArray PropertiesOf(const CefV8Value& object) {
    std::vector<std::u16string> names;
    // An object whose keys cannot be listed is not an object without any.
    if (!object.GetKeys(names)) throw Exception(kUnlistableKeysText);
    TPlainArray result;
    for (std::u16string& name : names) {
      const CefV8Value value = Readable(object.GetValue(name), name);
      if (value.IsFunction()) continue;
      SpendValues(1);
      SpendText(name.size());
      TPlainValue converted = Convert(value);
      result.emplace_back(std::move(name));
      result.push_back(std::move(converted));
    }
    return result;
  }

  // A member whose reading threw has no value: failing keeps the result from
  // silently differing from the page's data.
  static CefV8Value Readable(CefV8Value value, const std::u16string& member) {
    if (!value || !value.IsValid()) {
      throw Exception(kUnreadableMemberText + member + kUnreadableMemberTextEnd);
    }
    return value;
  }

  // Counted before it is copied, so a text over the budget is never copied.
  std::u16string Text(cef_string_userfree_t handedOver) {
    const TUserFreeString text(handedOver);
    SpendText(text.length());
    return text.str();
  }

  void SpendValues(size_t count) {
    if (count > kMaxConversionValues - FValues) throw TooManyValues();
    FValues += count;
  }

  void SpendText(size_t units) {
    constexpr size_t kMaxUnits = kMaxConversionTextBytes / sizeof(char16_t);
    if (units > kMaxUnits - FTextUnits) {
      throw Exception(kTooMuchTextText + Decimal(kMaxConversionTextBytes) + kTooMuchTextTextEnd);
    }
    FTextUnits += units;
  }

  static Exception TooManyValues() {
    return Exception(kTooManyValuesText + Decimal(kMaxConversionValues) + kTooManyValuesTextEnd);
  }

  std::vector<const CefV8Value*> FPath;
  size_t FValues = 0;
  size_t FTextUnits = 0;
};

struct ListEntryWriter {
  const cef::CefListValue& list;
  size_t entry;
  void operator()(bool b) const { list.SetBool(entry, b); }
  void operator()(int32_t i) const { list.SetInt(entry, i); }
  void operator()(int64_t i) const {
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
      throw ERangeError();
    }
    list.SetInt(entry, static_cast<int32_t>(i));
  }
  void operator()(double d) const { list.SetDouble(entry, d); }
  void operator()(const std::u16string& s) const { list.SetString(entry, s); }
  // Empty, null, unsigned integers and arrays have no list entry.
  template <class T>
  void operator()(const T&) const {}
};

}  // namespace

TPlainValue TVezaVUtils::V8ValueToPlainValue(const CefV8Value& value) {
  return Converter().Convert(value);
}

void TVezaVUtils::PlainValueToListEntry(const cef::CefListValue& list, int32_t index,
                                        const TPlainValue& value) {
  const auto entry = static_cast<size_t>(index);
  std::visit(ListEntryWriter{list, entry}, value.data);
}

}  // namespace VezaV
