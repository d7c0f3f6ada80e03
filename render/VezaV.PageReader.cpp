/*
 * Executes the script functions that read and write a page's values and turns their answers into
 * C++ types. Create comes first: it evaluates the script once and keeps its functions as handles
 * for the other TPageReader methods. An answer is a primitive or a record, whose header number
 * HeaderOf splits so that the calling method can map the state to its own result type. Member
 * lists pass through List into a TMembers, which unpacks names, strings and numbers up front and
 * fetches the other values from the record when asked.
 */
#include "render/VezaV.PageReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "render/VezaV.DateTest.h"
#include "render/VezaV.PageReader.Layout.h"
#include "render/VezaV.PageReader.Script.h"  // made from VezaV.PageReader.js

namespace VezaV {

using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8Value;

namespace {

using namespace page_reader;

// The state and count of an answer; an answer that is no record of ours
// counts as unreadable.
struct THeader {
  // Matches none of the layout's states, so an unusable answer ends as unreadable, NoEval or
  // Unlistable, depending on the method that asked.
  int State = -1;
  int Count = 0;
  bool Repeats = false;
};

// Splits a header built as state, plus 8 for repeats, plus 16 times the count. For 58, fmod leaves
// 10, whose low three bits give state 2 and whose bit of value 8 sets Repeats; floor(58 / 16)
// gives Count 3.
THeader HeaderOf(const CefV8Value& record) {
  THeader header;
  if (!record) return header;
  const CefV8Value value = record.GetValue(kHeaderEntry);
  if (!value || !value.IsDouble()) return header;
  const double number = value.GetDoubleValue();
  // Held as a double so that the product with the largest int below does not overflow.
  const double states = kStates;
  // The negated comparison also turns away NaN. The upper bound keeps the count within int, as
  // casting a larger double to int is undefined.
  if (!(number >= 0) || number > std::numeric_limits<int>::max() * states) return header;
  const int flags = static_cast<int>(std::fmod(number, states));
  header.State = flags & (kRepeatsFlag - 1);
  header.Repeats = (flags & kRepeatsFlag) != 0;
  header.Count = static_cast<int>(std::floor(number / states));
  return header;
}

// Clamps the limit to what a script int can carry: 3,000,000,000 becomes 2,147,483,647 instead of
// wrapping to a negative budget.
CefV8Value Budget(size_t limit) {
  return CefV8Value::CreateInt(
      static_cast<int32_t>(std::min<size_t>(limit, std::numeric_limits<int32_t>::max())));
}

// The packed streams of a list, as the runtime hands them over; false when
// one is missing.
bool StreamOf(const CefV8Value& record, int entry, std::u16string& stream) {
  const CefV8Value value = record.GetValue(entry);
  if (!value || !value.IsString()) return false;
  stream = value.GetStringValue();
  return true;
}

// A date answer's time value: empty for an object that only says it is a
// date.
std::optional<double> TimeValueOf(const CefV8Value& record) {
  const CefV8Value value = record.GetValue(kValueEntry);
  // Null must not become 0, since 0 is itself a valid time value, that of the epoch.
  if (!value || !value.IsDouble()) return std::nullopt;
  return value.GetDoubleValue();
}

}  // namespace

// Packed entries keep their place in the numbering too, so the index is the same one Kind takes:
// member 3 is at record entry 10, whatever kinds precede it.
CefV8Value TMembers::Value(int index) const {
  return FRecord.GetValue(kFirstMemberEntry + index);
}

// The view points into FTexts, so it must not outlive this TMembers or be used after the object is
// assigned to or moved from.
std::u16string_view TMembers::Text(int index) const {
  const TEntry& entry = FEntries[static_cast<size_t>(index)];
  return std::u16string_view(FTexts).substr(entry.Text, entry.Length);
}

// Rebuilds the entries by walking the kinds and drawing each one's data from the stream for that
// kind. An object {a: 1} has count 2, kinds 115 and 0, one length of 1, one number and the text
// "a". On false the entries may be half filled, so List throws the whole object away.
bool TMembers::Unpack() {
  std::u16string kinds, lengths, numbers;
  if (!StreamOf(FRecord, kKindsEntry, kinds) || !StreamOf(FRecord, kLengthsEntry, lengths) ||
      !StreamOf(FRecord, kNumbersEntry, numbers) || !StreamOf(FRecord, kTextsEntry, FTexts)) {
    return false;
  }
  const auto count = static_cast<size_t>(FCount);
  // Two kinds to a unit, the first in its low byte (the script's byte order
  // is the machine's, as ours).
  if (kinds.size() != (count + 1) / 2 || lengths.size() % 2 != 0 || numbers.size() % 4 != 0) {
    return false;
  }
  // One cursor per stream, each moved on only by an entry that uses it, so every stream must hold
  // its data in entry order.
  size_t nextLength = 0, nextNumber = 0, text = 0;
  const auto length = [&](int32_t& value) {
    if (nextLength + 2 > lengths.size()) return false;
    static_assert(sizeof(int32_t) == 2 * sizeof(char16_t));
    // Copied rather than read through a cast pointer, as a char16_t buffer promises neither the
    // alignment nor the type of an int32_t.
    std::memcpy(&value, lengths.data() + nextLength, sizeof(int32_t));
    nextLength += 2;
    return true;
  };
  const auto number = [&](double& value) {
    if (nextNumber + 4 > numbers.size()) return false;
    static_assert(sizeof(double) == 4 * sizeof(char16_t));
    std::memcpy(&value, numbers.data() + nextNumber, sizeof(double));
    nextNumber += 4;
    return true;
  };
  FEntries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TEntry& entry = FEntries[i];
    const unsigned unit = kinds[i / 2];
    // For kinds 115 and 0 the unit is 0x0073: entry 0 takes the low byte, entry 1 the high one.
    // With an odd count the last high byte is not looked at.
    const unsigned kind = i % 2 == 0 ? unit & 0xFF : unit >> 8;
    switch (kind) {
      case kKindNumber:
      case kKindDate:
        entry.Kind = kind == kKindNumber ? TEntryKind::Number : TEntryKind::Date;
        if (!number(entry.Number)) return false;
        break;
      case kKindString: {
        int32_t units = 0;
        entry.Kind = TEntryKind::String;
        // The sign is tested before the cast, which would make a negative length huge. The
        // subtraction cannot wrap, because text never passes FTexts.size().
        if (!length(units) || units < 0 || static_cast<size_t>(units) > FTexts.size() - text) {
          return false;
        }
        // An offset, not a view: the TMembers is returned by value, and a move may relocate the
        // characters of a short string.
        entry.Text = text;
        entry.Length = static_cast<size_t>(units);
        text += entry.Length;
        break;
      }
      case kKindTrue:
        entry.Kind = TEntryKind::True;
        break;
      case kKindFalse:
        entry.Kind = TEntryKind::False;
        break;
      case kKindUndefined:
        entry.Kind = TEntryKind::Undefined;
        break;
      case kKindNull:
        entry.Kind = TEntryKind::Null;
        break;
      case kKindValue:
        entry.Kind = TEntryKind::Value;
        break;
      default:
        return false;
    }
  }
  // Data left over means that the kinds and the streams disagree, so earlier entries may be wrong
  // too and the list is refused.
  return nextLength == lengths.size() && nextNumber == numbers.size() && text == FTexts.size();
}

// Parses in one pass: "5:3,9:5," gives {5: 3, 9: 5}. A colon moves the number read so far into
// first, and the comma stores the pair, so the last pair needs its comma as well.
std::map<int, int> TMembers::Repeats() const {
  std::map<int, int> repeats;
  if (!FRepeats || !FRecord) return repeats;
  const CefV8Value list = FRecord.GetValue(kRepeatsEntry);
  if (!list || !list.IsString()) return repeats;
  // "e:f," for each entry e that is entry f met again.
  const std::u16string text = list.GetStringValue();
  int number = 0, first = -1;
  for (const char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      number = number * 10 + (c - u'0');
    } else if (c == u':') {
      first = number;
      number = 0;
    } else {
      // Keeps a pair only if it had a colon and points to an earlier entry, so a caller going
      // through the entries in order has already met the one referred to.
      if (first >= 0 && number < first) repeats[first] = number;
      number = 0;
      first = -1;
    }
  }
  return repeats;
}

// Empty when there is no record, as in the Unlistable results List makes itself, or when the value
// entry holds no string.
std::u16string TMembers::FailedMember() const {
  const CefV8Value name = FRecord ? FRecord.GetValue(kValueEntry) : CefV8Value();
  return name && name.IsString() ? name.GetStringValue() : std::u16string();
}

std::optional<TPageReader> TPageReader::Create(const CefV8Context& context) {
  CefV8Value functions;
  CefV8Exception exception;
  // Joined once per process, with the date test placed between the script's two parts, and used
  // again for every later context.
  static const std::u16string script =
      std::u16string(kPageReaderScriptStart) + kDateTestScript + kPageReaderScriptRest;
  if (!context.Eval(script, functions, exception) || !functions || !functions.IsObject()) {
    return std::nullopt;
  }
  TPageReader reader;
  reader.FContext = context;
  const std::pair<CefV8Value*, std::u16string_view> slots[] = {
      {&reader.FGet, u"get"},           {&reader.FHas, u"has"},
      {&reader.FEvaluate, u"evaluate"}, {&reader.FArm, u"arm"},
      {&reader.FDisarm, u"disarm"},     {&reader.FMembers, u"members"},
      {&reader.FElements, u"elements"}, {&reader.FCall, u"call"},
      {&reader.FMake, u"make"},         {&reader.FPut, u"put"},
      {&reader.FAssign, u"assign"},
  };
  for (const auto& [slot, name] : slots) {
    *slot = functions.GetValue(name);
    // One missing function fails the whole creation, so the other methods can execute their
    // handles without testing them.
    if (!*slot || !slot->IsFunction()) return std::nullopt;
  }
  return reader;
}

TGlobalRead TPageReader::Get(std::u16string_view name) const {
  // Undefined and dates arrive as records, which ReadOf decodes.
  CefV8Value record = FGet.ExecuteFunction({}, {CefV8Value::CreateString(name)});
  // A string, number, boolean or null comes as itself.
  if (record && (record.IsString() || record.IsInt() || record.IsUInt() || record.IsDouble() ||
                 record.IsBool() || record.IsNull())) {
    TGlobalRead read;
    read.State = TGlobalRead::TState::Value;
    read.Value = std::move(record);
    return read;
  }
  return ReadOf(record);
}

// Accepts an empty record: HeaderOf then gives -1, no case touches the record, and the state stays
// Unreadable.
TGlobalRead TPageReader::ReadOf(const CefV8Value& record) {
  TGlobalRead read;
  switch (HeaderOf(record).State) {
    case kReadValue:
      read.State = TGlobalRead::TState::Value;
      read.Value = record.GetValue(kValueEntry);
      break;
    case kReadUndefined:
      read.State = TGlobalRead::TState::Undefined;
      break;
    case kReadDate:
      read.State = TGlobalRead::TState::Date;
      read.TimeValue = TimeValueOf(record);
      break;
    default:
      break;
  }
  return read;
}

// Both fields stay empty if the function gives no boolean and reports no exception.
THasAnswer TPageReader::Has(std::u16string_view name) const {
  THasAnswer has;
  const CefV8Value answer = FHas.ExecuteFunction({}, {CefV8Value::CreateString(name)});
  if (answer && answer.IsBool()) {
    has.Answer = answer.GetBoolValue();
  } else if (FHas.HasException()) {
    has.Exception = FHas.GetException();
  }
  return has;
}

// Works in two steps: the answer to arming chooses how the code is run, then the record that the
// run produced is decoded. Both ways of running it give the same kind of record.
TEvaluation TPageReader::Evaluate(std::u16string_view code) const {
  TEvaluation evaluation;
  CefV8Value record;
  switch (HeaderOf(FArm.ExecuteFunction({}, {})).State) {
    case kReadArmed: {
      // Through the runtime's own evaluation, our stand-in in the page's
      // `eval`; put back whatever happened.
      CefV8Exception exception;
      const bool evaluated = FContext.Eval(code, record, exception);
      FDisarm.ExecuteFunction({}, {});
      if (!evaluated) {
        evaluation.State = TEvaluation::TState::Threw;
        evaluation.Exception = exception;
        return evaluation;
      }
      break;
    }
    case kReadEvalFixed:
      // The page's `eval` cannot be stood in for (not configurable): called
      // from the reader, to the same effect.
      record = FEvaluate.ExecuteFunction({}, {CefV8Value::CreateString(code)});
      if (!record) {
        evaluation.State = TEvaluation::TState::Threw;
        if (FEvaluate.HasException()) evaluation.Exception = FEvaluate.GetException();
        return evaluation;
      }
      break;
    default:
      evaluation.State = TEvaluation::TState::NoEval;
      return evaluation;
  }
  switch (HeaderOf(record).State) {
    case kReadValue:
      evaluation.State = TEvaluation::TState::Value;
      evaluation.Value = record.GetValue(kValueEntry);
      break;
    case kReadDate:
      evaluation.State = TEvaluation::TState::Date;
      evaluation.TimeValue = TimeValueOf(record);
      break;
    default:
      evaluation.State = TEvaluation::TState::NoEval;
      break;
  }
  return evaluation;
}

TMembers TPageReader::Members(const CefV8Value& object, size_t maxValues, size_t maxTextUnits,
                              bool datesAsTimeValues) const {
  return List(FMembers, object, maxValues, maxTextUnits, datesAsTimeValues);
}

TMembers TPageReader::Elements(const CefV8Value& array, size_t maxValues, size_t maxTextUnits,
                               bool datesAsTimeValues) const {
  return List(FElements, array, maxValues, maxTextUnits, datesAsTimeValues);
}

// Shared by Members and Elements, which differ in the script function they pass. The header is
// decoded before the record is moved into the result.
TMembers TPageReader::List(const CefV8Value& function, const CefV8Value& target, size_t maxValues,
                           size_t maxTextUnits, bool datesAsTimeValues) const {
  CefV8Value record = function.ExecuteFunction({}, {target, Budget(maxValues), Budget(maxTextUnits),
                                                    CefV8Value::CreateBool(datesAsTimeValues)});
  const THeader header = HeaderOf(record);
  static constexpr std::pair<int, TMembersEnd> kEnds[] = {
      {kListComplete, TMembersEnd::Complete},
      {kListDate, TMembersEnd::Date},
      {kListUnreadable, TMembersEnd::Unreadable},
      {kListUnlistable, TMembersEnd::Unlistable},
      {kListTooManyValues, TMembersEnd::TooManyValues},
      {kListTooMuchText, TMembersEnd::TooMuchText},
  };
  const auto end = std::find_if(std::begin(kEnds), std::end(kEnds),
                                [&](const auto& known) { return known.first == header.State; });
  if (end == std::end(kEnds)) {
    // Our own script does not fail; should the engine (out of memory), the
    // object counts as one whose keys cannot be listed.
    return TMembers({}, 0, TMembersEnd::Unlistable);
  }
  TMembers members(std::move(record), header.Count, end->second, header.Repeats);
  // With no members there is nothing to unpack, but the record is kept, so FailedMember can still
  // name a first member that could not be read.
  if (header.Count > 0 && !members.Unpack()) return TMembers({}, 0, TMembersEnd::Unlistable);
  return members;
}

// An early return leaves the state at its default, Threw, even when no exception is reported.
TPathCall TPageReader::Call(std::u16string_view path, const TPageValue& arguments) const {
  TPathCall call;
  const CefV8Value record =
      FCall.ExecuteFunction({}, {CefV8Value::CreateString(path), arguments.Value});
  if (!record) {
    // What the function threw: the reader itself throws nothing.
    if (FCall.HasException()) call.Exception = FCall.GetException();
    return call;
  }
  // Must be tested before ReadOf sees the record: 3 means not found here, but unreadable in a
  // global's read.
  const int state = HeaderOf(record).State;
  if (state == kCallNotFound || state == kCallNotAFunction) {
    call.State =
        state == kCallNotFound ? TPathCall::TState::NotFound : TPathCall::TState::NotAFunction;
    const CefV8Value place = record.GetValue(kValueEntry);
    call.Place = place && place.IsInt() ? place.GetIntValue() : 0;
  } else {
    // Also reached for a header that cannot be decoded; the call then counts as returned, with an
    // Unreadable result.
    call.State = TPathCall::TState::Returned;
    call.Result = ReadOf(record);
  }
  return call;
}

// The time value matters for kMakeDate; the other makers pass 0. Boxed is set even if nothing was
// made, so callers have to test Value.
TPageValue TPageReader::Make(int kind, double timeValue) const {
  TPageValue box;
  box.Value =
      FMake.ExecuteFunction({}, {CefV8Value::CreateInt(kind), CefV8Value::CreateDouble(timeValue)});
  box.Boxed = true;
  return box;
}

TPageValue TPageReader::MakeArray() const {
  return Make(kMakeArray, 0);
}

TPageValue TPageReader::MakeObject() const {
  return Make(kMakeObject, 0);
}

TPageValue TPageReader::MakeDate(double timeValue) const {
  return Make(kMakeDate, timeValue);
}

// An empty box from a failed Make gives false here, so a chain of makes and puts can be checked at
// the put. The Boxed flag goes along to tell the script whether the value is a box or a plain one.
bool TPageReader::PutMember(const TPageValue& box, const CefV8Value& key,
                            const TPageValue& value) const {
  if (!box.Value || !value.Value || !key) return false;
  return static_cast<bool>(
      FPut.ExecuteFunction({}, {box.Value, key, value.Value, CefV8Value::CreateBool(value.Boxed)}));
}

bool TPageReader::Put(const TPageValue& box, std::u16string_view name,
                      const TPageValue& value) const {
  return PutMember(box, CefV8Value::CreateString(name), value);
}

bool TPageReader::Put(const TPageValue& box, int index, const TPageValue& value) const {
  return PutMember(box, CefV8Value::CreateInt(index), value);
}

TPageWrite TPageReader::Assign(std::u16string_view name, const TPageValue& value) const {
  TPageWrite write;
  // Nothing is assigned for an empty value, and the result then has neither Written nor an
  // exception.
  if (!value.Value) return write;
  write.Written = static_cast<bool>(FAssign.ExecuteFunction(
      {}, {CefV8Value::CreateString(name), value.Value, CefV8Value::CreateBool(value.Boxed)}));
  if (!write.Written && FAssign.HasException()) write.Exception = FAssign.GetException();
  return write;
}

}  // namespace VezaV
