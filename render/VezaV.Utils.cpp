#include "render/VezaV.Utils.h"

#include <limits>

#include "runtime/utf.h"

namespace VezaV {

namespace {

using utf::Decimal;

class Converter {
 public:
  TPlainValue Convert(const CefV8Value& value) {
    // The order of the tests settles overlaps (an integer is a double too).
    if (value.IsString()) return value.GetStringValue();
    if (value.IsBool()) return value.GetBoolValue();
    if (value.IsInt()) return value.GetIntValue();
    if (value.IsUInt()) return value.GetUIntValue();
    if (value.IsDouble()) return value.GetDoubleValue();
    if (value.IsUndefined()) return TPlainValue::TEmpty{};
    if (value.IsNull()) return TPlainValue::TNull{};
    if (value.IsFunction()) return value.GetFunctionName();
    if (value.IsArray()) return Nested(value, &Converter::ArrayOf);
    if (value.IsObject()) return Nested(value, &Converter::PropertiesOf);
    throw Exception(kNotConvertibleText);
  }

 private:
  using Builder = TPlainArray (Converter::*)(const CefV8Value&);

  // Keeps the enclosing arrays and objects, to refuse a structure that leads
  // back to one of them and one nested too deep.
  TPlainValue Nested(const CefV8Value& value, Builder build) {
    if (FPath.size() >= static_cast<size_t>(kMaxConversionDepth)) {
      throw Exception(kTooDeepText + Decimal(kMaxConversionDepth) + kTooDeepTextEnd);
    }
    for (const CefV8Value* enclosing : FPath) {
      if (enclosing->IsSame(value)) throw Exception(kCyclicValueText);
    }
    FPath.push_back(&value);
    TPlainArray result = (this->*build)(value);
    FPath.pop_back();
    return result;
  }

  TPlainArray ArrayOf(const CefV8Value& array) {
    const int length = array.GetArrayLength();
    TPlainArray result;
    result.reserve(static_cast<size_t>(length > 0 ? length : 0));
    for (int i = 0; i < length; ++i) {
      result.push_back(Convert(Readable(array.GetValue(i), Decimal(i))));
    }
    return result;
  }

  TPlainArray PropertiesOf(const CefV8Value& object) {
    TPlainArray result;
    for (std::u16string& name : object.GetKeys()) {
      const CefV8Value value = Readable(object.GetValue(name), name);
      if (value.IsFunction()) continue;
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

  std::vector<const CefV8Value*> FPath;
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
