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

using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8Value;

// Why an object's or array's members end before the last one.
enum class TMembersEnd : uint8_t {
  // Every member was handed over.
  Complete,
  // The next member's value is a date (not convertible).
  Date,
  // Reading the next member threw; its name or index is `failedMember`.
  Unreadable,
  // Listing the object's keys threw: no member was handed over.
  Unlistable,
  // More members, or more text, than the budgets the call was given.
  TooManyValues,
  TooMuchText,
};

// What a member is: its value is read from TMembers by its kind.
enum class TEntryKind : uint8_t { String, Number, True, False, Undefined, Null, Value };

// One object's or array's members, in a record of the reader's own (no
// prototype, own data properties only, so no page code runs when the
// runtime reads it). An object's members are name/value pairs: entry 2i is
// the i-th name, entry 2i+1 its value; an array's are its elements. Strings,
// numbers, booleans, null and undefined come packed, in a few strings for
// the whole list; only the other members are values of the runtime.
class TMembers {
 public:
  TMembers() = default;
  TMembers(CefV8Value record, int count, TMembersEnd end, bool repeats = false)
      : FRecord(std::move(record)), FCount(count), FEnd(end), FRepeats(repeats) {}

  int Count() const { return FCount; }
  TMembersEnd End() const { return FEnd; }
  TEntryKind Kind(int index) const { return FEntries[static_cast<size_t>(index)].kind; }
  // For a String entry.
  std::u16string_view Text(int index) const;
  // For a Number entry: its exact value.
  double Number(int index) const { return FEntries[static_cast<size_t>(index)].number; }
  // For a Value entry; empty when the runtime delivers nothing.
  CefV8Value Value(int index) const;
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
    TEntryKind kind = TEntryKind::Value;
    double number = 0;
    size_t text = 0;
    size_t length = 0;
  };
  CefV8Value FRecord;
  std::vector<TEntry> FEntries;
  std::u16string FTexts;
  int FCount = 0;
  TMembersEnd FEnd = TMembersEnd::Complete;
  bool FRepeats = false;
};

// A global property read by name.
struct TGlobalRead {
  enum class TState : uint8_t { Value, Undefined, Date, Unreadable } state = TState::Unreadable;
  CefV8Value value;  // for Value only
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
  } state = TState::NoEval;
  CefV8Value value;  // for Value only
  CefV8Exception exception;
};

// The has test of a global property: the answer, or what the page threw.
struct THasAnswer {
  std::optional<bool> answer;
  CefV8Exception exception;
};

// The reader of one script context. Every call is made on the renderer's
// main thread with the reader's context entered; none throws for what the
// page does, and none ever has the runtime wrap a date.
class TPageReader {
 public:
  // Evaluates the reader's script in `context`, which the caller has
  // entered, before any page script runs. Empty when the evaluation fails
  // (a broken extension replaced `eval`, say).
  static std::optional<TPageReader> Create(const CefV8Context& context);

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
  TMembers Members(const CefV8Value& object, size_t maxValues, size_t maxTextUnits) const;
  TMembers Elements(const CefV8Value& array, size_t maxValues, size_t maxTextUnits) const;

 private:
  TMembers List(const CefV8Value& function, const CefV8Value& target, size_t maxValues,
                size_t maxTextUnits) const;

  CefV8Context FContext;
  CefV8Value FGet;
  CefV8Value FHas;
  CefV8Value FEvaluate;
  CefV8Value FMembers;
  CefV8Value FElements;
  CefV8Value FArm;
  CefV8Value FDisarm;
};

}  // namespace VezaV
