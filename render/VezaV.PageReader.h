// The guarded reader of a page's values: a small script of ours
// (VezaV.PageReader.js, embedded at build time; the layout of its answers in
// VezaV.PageReader.Layout.h), evaluated once when the main frame's script
// context is made (before any page script runs), that keeps the engine's
// original built-ins and does every read the bridge makes of the page. The
// page's code (getters, proxy traps, toString and valueOf) runs only inside
// the reader's own try/catch, and the reader hands the runtime nothing it has
// not looked at: the runtime ends the renderer when it merely wraps a date
// whose number conversion throws, or when an engine listing or test it makes
// unchecked throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cef_wrappers.h"

namespace VezaV {

// Why an object's or array's members end before the last one.
enum class TMembersEnd : uint8_t {
  // Every member was handed over.
  Complete,
  // The next member's value is a date (not convertible), or, when dates
  // are asked for as time values, an object that only says it is a date.
  Date,
  // Reading the next member threw; its name or index is FailedMember(), as
  // it is for a Date end of an object.
  Unreadable,
  // Listing the object's keys threw: no member was handed over.
  Unlistable,
  // More members, or more text, than the budgets the call was given.
  TooManyValues,
  TooMuchText,
};

// What a member is: its value is read from TMembers by its kind.
// A Date entry is a date's time value, read as a Number entry.
enum class TEntryKind : uint8_t { String, Number, True, False, Undefined, Null, Value, Date };

// One object's or array's members, in a record of the reader's own (no
// prototype, own data properties only, so no page code runs when the
// runtime reads it). An object's members are name/value pairs: entry 2i is
// the i-th name, entry 2i+1 its value; an array's are its elements. Strings,
// numbers, booleans, null and undefined come packed, in a few strings for
// the whole list; only the other members are values of the runtime.
class TMembers {
 public:
  TMembers() = default;
  TMembers(cef::CefV8Value record, int count, TMembersEnd end, bool repeats = false)
      : FRecord(std::move(record)), FCount(count), FEnd(end), FRepeats(repeats) {}

  int Count() const { return FCount; }
  TMembersEnd End() const { return FEnd; }
  TEntryKind Kind(int index) const { return FEntries[static_cast<size_t>(index)].Kind; }
  // For a String entry.
  std::u16string_view Text(int index) const;
  // For a Number or Date entry: its exact value.
  double Number(int index) const { return FEntries[static_cast<size_t>(index)].Number; }
  // For a Value entry; empty when the runtime delivers nothing.
  cef::CefV8Value Value(int index) const;
  // The name or index of the unreadable member.
  std::u16string FailedMember() const;
  // The entries that hold an object met a few entries before, by identity:
  // each such entry's index with the earlier entry's. Not every repeat is
  // found, only those close together.
  std::map<int, int> Repeats() const;

 private:
  friend class TPageReader;
  // Reads the packed members; false for a record that does not add up.
  bool Unpack();

  struct TEntry {
    TEntryKind Kind = TEntryKind::Value;
    double Number = 0;
    size_t Text = 0;
    size_t Length = 0;
  };
  cef::CefV8Value FRecord;
  std::vector<TEntry> FEntries;
  std::u16string FTexts;
  int FCount = 0;
  TMembersEnd FEnd = TMembersEnd::Complete;
  bool FRepeats = false;
};

// A global property read by name.
struct TGlobalRead {
  enum class TState : uint8_t { Value, Undefined, Date, Unreadable } State = TState::Unreadable;
  cef::CefV8Value Value;  // for Value only
  // For Date: a real date's time value; empty for an object that only says
  // it is a date.
  std::optional<double> TimeValue;
};

// A request's code evaluated through the page's current `eval`.
struct TEvaluation {
  enum class TState : uint8_t {
    Value,
    Date,
    // The global's `eval` could not be read or is no function: the runtime's
    // own evaluation fails then without an exception.
    NoEval,
    // The code threw: `exception` is the page's, as the runtime reports it
    // (empty if it reports none).
    Threw,
  } State = TState::NoEval;
  cef::CefV8Value Value;            // for Value only
  std::optional<double> TimeValue;  // for Date, as TGlobalRead's
  cef::CefV8Exception Exception;
};

// A call of a dotted path's function.
struct TPathCall {
  enum class TState : uint8_t {
    // The function returned `result`: a value, undefined or a date, as a
    // global read answers them.
    Returned,
    // The member at `place` (0 for the first) is undefined, or its reading
    // threw.
    NotFound,
    // The last member, at `place`, is no function.
    NotAFunction,
    // The function threw: `exception` as the runtime reports it (may be
    // empty).
    Threw,
  } State = TState::Threw;
  TGlobalRead Result;
  int Place = 0;
  cef::CefV8Exception Exception;
};

// A page value that set and call make: a plain one (a primitive of the
// runtime's), or a box of the reader's holding an array, a plain object or
// a date that the runtime never wraps.
struct TPageValue {
  cef::CefV8Value Value;
  bool Boxed = false;
};

// What a write of the page's threw; empty exception when it did not, or
// when the runtime reports none.
struct TPageWrite {
  bool Written = false;
  cef::CefV8Exception Exception;
};

// The has test of a global property: the answer, or what the page threw.
struct THasAnswer {
  std::optional<bool> Answer;
  cef::CefV8Exception Exception;
};

// The reader of one script context. Every call is made on the renderer's
// main thread with the reader's context entered; none throws for what the
// page does, and none ever has the runtime wrap a date.
class TPageReader {
 public:
  // Evaluates the reader's script in `context`, which the caller has
  // entered, before any page script runs. Empty when the evaluation fails
  // (a broken extension replaced `eval`, say).
  static std::optional<TPageReader> Create(const cef::CefV8Context& context);

  // The global object's property `name`, through its prototype chain.
  TGlobalRead Get(std::u16string_view name) const;
  // Whether the global object has the property `name` (its prototype chain
  // included).
  THasAnswer Has(std::u16string_view name) const;
  // Evaluates `code` (not empty) as the runtime evaluates it, through the
  // global's current `eval`, with only the result vetted. Its exception is
  // left as the page threw it: the reader catches nothing there, so the
  // message, line, column and source line stay the page's.
  TEvaluation Evaluate(std::u16string_view code) const;
  // The members of an object (what for-in lists: its enumerable names and
  // those of its prototype chain, in that order) or of an array (its
  // elements). One call each; the reader stops early beyond `maxValues`
  // entries or `maxTextUnits` UTF-16 units of names and strings. An object
  // whose indexed members alone are beyond `maxValues` (a typed array, a
  // String object, an arguments object, through the prototype chain too) is
  // refused from its length or its indices before its keys are listed. A
  // prototype chain is followed for 102,400 objects at most (a proxy's can
  // be endless): beyond, the keys cannot be listed.
  // With `datesAsTimeValues`, a member that is a real date comes as a Date
  // entry instead of ending the list.
  TMembers Members(const cef::CefV8Value& object, size_t maxValues, size_t maxTextUnits,
                   bool datesAsTimeValues = false) const;
  TMembers Elements(const cef::CefV8Value& array, size_t maxValues, size_t maxTextUnits,
                    bool datesAsTimeValues = false) const;

  // Calls the function at the dotted `path` from the global object (its
  // members read one by one, never evaluated), on the object that holds it,
  // with the elements of `arguments` (a box made by MakeArray).
  TPathCall Call(std::u16string_view path, const TPageValue& arguments) const;
  // Boxes of a new array, plain object or date of the page (empty when the
  // runtime makes none), and their members, defined as data properties so
  // that no setter of the page runs.
  TPageValue MakeArray() const;
  TPageValue MakeObject() const;
  TPageValue MakeDate(double timeValue) const;
  bool Put(const TPageValue& box, std::u16string_view name, const TPageValue& value) const;
  bool Put(const TPageValue& box, int index, const TPageValue& value) const;
  // The global's property `name` assigned as the page's code assigns it.
  TPageWrite Assign(std::u16string_view name, const TPageValue& value) const;

 private:
  TMembers List(const cef::CefV8Value& function, const cef::CefV8Value& target, size_t maxValues,
                size_t maxTextUnits, bool datesAsTimeValues) const;
  // A get's or call's answer record: 0 a value, 1 undefined, 2 a date,
  // anything else unreadable.
  static TGlobalRead ReadOf(const cef::CefV8Value& record);
  TPageValue Make(int kind, double timeValue) const;
  bool PutMember(const TPageValue& box, const cef::CefV8Value& key, const TPageValue& value) const;

  cef::CefV8Context FContext;
  cef::CefV8Value FGet;
  cef::CefV8Value FHas;
  cef::CefV8Value FEvaluate;
  cef::CefV8Value FMembers;
  cef::CefV8Value FElements;
  cef::CefV8Value FArm;
  cef::CefV8Value FDisarm;
  cef::CefV8Value FCall;
  cef::CefV8Value FMake;
  cef::CefV8Value FPut;
  cef::CefV8Value FAssign;
};

}  // namespace VezaV
