#include "render/VezaV.Utils.h"

#include <cmath>
#include <limits>
#include <map>

#include "base/utf.h"
#include "runtime/cef_string.h"

namespace VezaV {

using cef::CefV8Value;

TPlainValue PlainNumber(double number) {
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

namespace {

using utf::Decimal;

class Converter {
 public:
  explicit Converter(const TPageReader& reader) : FReader(reader) {}

  TPlainValue Convert(const CefV8Value& value) {
    SpendValues(1);
    // The order of the tests settles overlaps (an integer is a double too).
    if (value.IsString()) return Text(value.get()->get_string_value(value.get()));
    if (value.IsBool()) return value.GetBoolValue();
    if (value.IsInt() || value.IsUInt() || value.IsDouble()) {
      return PlainNumber(value.GetDoubleValue());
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
    const TMembers elements = FReader.Elements(array, kMaxConversionValues - FValues, TextLeft());
    TRepeats repeats(elements);
    TPlainArray result;
    // What the reader handed over, within the budgets.
    result.reserve(static_cast<size_t>(elements.Count()));
    for (int i = 0; i < elements.Count(); ++i) {
      if (repeats.Charge(*this, i, result)) continue;
      const TSpent before = Spent();
      result.push_back(elements.Kind(i) == TEntryKind::Value
                           ? Convert(Readable(elements.Value(i), Decimal(i)))
                           : Packed(elements, i));
      repeats.Note(i, before, Spent(), result.size() - 1);
    }
    EndOf(elements);
    return result;
  }

  TPlainArray PropertiesOf(const CefV8Value& object) {
    const TMembers members = FReader.Members(object, kMaxConversionValues - FValues, TextLeft());
    TRepeats repeats(members);
    TPlainArray result;
    result.reserve(static_cast<size_t>(members.Count()));
    for (int i = 0; i + 1 < members.Count(); i += 2) {
      // Every member visited counts, whether it is taken over or skipped.
      SpendValues(1);
      std::u16string name = members.Kind(i) == TEntryKind::String
                                ? std::u16string(TextSpent(members.Text(i)))
                                : std::u16string();
      if (repeats.IsRepeat(i + 1)) {
        result.emplace_back(std::move(name));
        repeats.Charge(*this, i + 1, result);
        continue;
      }
      const TSpent before = Spent();
      TPlainValue converted;
      if (members.Kind(i + 1) == TEntryKind::Value) {
        const CefV8Value value = Readable(members.Value(i + 1), name);
        if (value.IsFunction()) {
          SpendValues(1);
          continue;
        }
        converted = Convert(value);
      } else {
        converted = Packed(members, i + 1);
      }
      result.emplace_back(std::move(name));
      result.push_back(std::move(converted));
      repeats.Note(i + 1, before, Spent(), result.size() - 1);
    }
    EndOf(members);
    return result;
  }

  struct TSpent {
    size_t Values;
    size_t Text;
  };
  TSpent Spent() const { return {FValues, FTextUnits}; }

  // A member that the reader found to be an object met a few members
  // before is charged what that one cost and gets a copy of its result,
  // without being walked again: shared sub-structures are refused at once.
  class TRepeats {
   public:
    explicit TRepeats(const TMembers& members) : FRepeatOf(members.Repeats()) {
      for (const auto& [entry, first] : FRepeatOf) FCosts.emplace(first, TCost{});
    }
    bool IsRepeat(int entry) const {
      const auto found = FRepeatOf.find(entry);
      return found != FRepeatOf.end() && FCosts.at(found->second).Known;
    }
    void Note(int entry, TSpent before, TSpent after, size_t resultIndex) {
      const auto found = FCosts.find(entry);
      if (found == FCosts.end()) return;
      found->second = {after.Values - before.Values, after.Text - before.Text, resultIndex, true};
    }
    // False for a member that is no known repeat.
    bool Charge(Converter& converter, int entry, TPlainArray& result) const {
      if (!IsRepeat(entry)) return false;
      const TCost& cost = FCosts.at(FRepeatOf.at(entry));
      converter.SpendValues(cost.Values);
      converter.SpendText(cost.Text);
      TPlainValue copy = result[cost.ResultIndex];
      result.push_back(std::move(copy));
      return true;
    }

   private:
    struct TCost {
      size_t Values = 0;
      size_t Text = 0;
      size_t ResultIndex = 0;
      bool Known = false;
    };
    std::map<int, int> FRepeatOf;
    std::map<int, TCost> FCosts;
  };

  // The reader stops at a member that does not convert, or where the
  // budgets it was given end: the members before it were converted first, as
  // a walk member by member would have.
  void EndOf(const TMembers& members) {
    switch (members.End()) {
      case TMembersEnd::Complete:
        return;
      case TMembersEnd::Date:
        throw Exception(kNotConvertibleText);
      case TMembersEnd::Unreadable:
        throw Exception(kUnreadableMemberText + members.FailedMember() + kUnreadableMemberTextEnd);
      case TMembersEnd::Unlistable:
        throw Exception(kUnlistableKeysText);
      case TMembersEnd::TooManyValues:
        throw TooManyValues();
      case TMembersEnd::TooMuchText:
        throw TooMuchText();
    }
  }

  // A member whose reading threw has no value: failing keeps the result from
  // silently differing from the page's data. One the runtime cannot
  // represent (a Symbol) was read: it is invalid, and matches no kind.
  static CefV8Value Readable(CefV8Value value, const std::u16string& member) {
    if (!value) {
      throw Exception(kUnreadableMemberText + member + kUnreadableMemberTextEnd);
    }
    return value;
  }

  // Counted before it is copied, so a text over the budget is never copied.
  std::u16string Text(cef_string_userfree_t handedOver) {
    const cef::CefUserFreeString text(handedOver);
    SpendText(text.length());
    return text.str();
  }
  std::u16string_view TextSpent(std::u16string_view text) {
    SpendText(text.size());
    return text;
  }

  // A member the reader packed, counted as Convert counts it.
  TPlainValue Packed(const TMembers& members, int index) {
    SpendValues(1);
    switch (members.Kind(index)) {
      case TEntryKind::String:
        return std::u16string(TextSpent(members.Text(index)));
      case TEntryKind::Number:
        return PlainNumber(members.Number(index));
      case TEntryKind::True:
        return true;
      case TEntryKind::False:
        return false;
      case TEntryKind::Undefined:
        return TPlainValue::TEmpty{};
      case TEntryKind::Null:
        return TPlainValue::TNull{};
      case TEntryKind::Value:
      case TEntryKind::Date:
        break;
    }
    throw Exception(kNotConvertibleText);
  }

  void SpendValues(size_t count) {
    if (count > kMaxConversionValues - FValues) throw TooManyValues();
    FValues += count;
  }

  static constexpr size_t kMaxTextUnits = kMaxConversionTextBytes / sizeof(char16_t);

  size_t TextLeft() const { return kMaxTextUnits - FTextUnits; }

  void SpendText(size_t units) {
    if (units > TextLeft()) throw TooMuchText();
    FTextUnits += units;
  }

  static Exception TooMuchText() {
    return Exception(kTooMuchTextText + Decimal(kMaxConversionTextBytes) + kTooMuchTextTextEnd);
  }

  static Exception TooManyValues() {
    return Exception(kTooManyValuesText + Decimal(kMaxConversionValues) + kTooManyValuesTextEnd);
  }

  const TPageReader& FReader;
  std::vector<const CefV8Value*> FPath;
  size_t FValues = 0;
  size_t FTextUnits = 0;
};

struct ListEntryWriter {
  const cef::CefListValue& List;
  size_t Entry;
  void operator()(bool b) const { List.SetBool(Entry, b); }
  void operator()(int32_t i) const { List.SetInt(Entry, i); }
  void operator()(int64_t i) const {
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
      throw ERangeError();
    }
    List.SetInt(Entry, static_cast<int32_t>(i));
  }
  void operator()(double d) const { List.SetDouble(Entry, d); }
  void operator()(const std::u16string& s) const { List.SetString(Entry, s); }
  // Empty, null, unsigned integers and arrays have no list entry.
  template <class T>
  void operator()(const T&) const {}
};

}  // namespace

TPlainValue TVezaVUtils::V8ValueToPlainValue(const CefV8Value& value, const TPageReader& reader) {
  return Converter(reader).Convert(value);
}

void TVezaVUtils::PlainValueToListEntry(const cef::CefListValue& list, int32_t index,
                                        const TPlainValue& value) {
  const auto entry = static_cast<size_t>(index);
  std::visit(ListEntryWriter{list, entry}, value.Data);
}

}  // namespace VezaV
