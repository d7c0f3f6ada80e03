// The layout of the guarded reader's answers, shared by its script
// (render/VezaV.PageReader.js, where the build writes each constant in by its
// name) and the reader. One declaration a line, an integer each: the build
// reads them so.
#pragma once

namespace VezaV::page_reader {

// Every answer that is not a string, number, boolean or null is a record
// without prototype. Its header entry holds the state, plus kRepeatsFlag when
// the repeats entry lists members met again, plus kStates times the count of
// members handed over.
inline constexpr int kHeaderEntry = 0;
// The value read or evaluated, or the name or index of the unreadable member.
inline constexpr int kValueEntry = 1;
// "e:f," for each member e that is the object of member f met again.
inline constexpr int kRepeatsEntry = 2;
// A member list's members, packed: a byte per member telling its kind (two
// to a UTF-16 unit, the first in its low byte), each string's length (an
// int32_t in 2 units), the numbers' bits (a double in 4 units), the strings.
inline constexpr int kKindsEntry = 3;
inline constexpr int kLengthsEntry = 4;
inline constexpr int kNumbersEntry = 5;
inline constexpr int kTextsEntry = 6;
// The members handed over as values, each at its place from here.
inline constexpr int kFirstMemberEntry = 7;
inline constexpr int kStates = 16;
inline constexpr int kRepeatsFlag = 8;

// The states of a global's read, an evaluation, a call and the arming of the
// stand-in for the page's `eval`.
inline constexpr int kReadValue = 0;
inline constexpr int kReadUndefined = 1;
// A date, its time value in the value entry (null for an object that only
// says it is a date).
inline constexpr int kReadDate = 2;
inline constexpr int kReadUnreadable = 3;
// The global's `eval` could not be read or is no function.
inline constexpr int kReadNoEval = 4;
inline constexpr int kReadArmed = 0;
// The page's `eval` cannot be stood in for (not configurable).
inline constexpr int kReadEvalFixed = 5;
// A call's member is undefined, or its reading threw; its place in the path
// (0 for the first) in the value entry.
inline constexpr int kCallNotFound = 3;
// A call's last member, at the place in the value entry, is no function.
inline constexpr int kCallNotAFunction = 6;

// What the reader makes for a set or a call: an array, a plain object or a
// date.
inline constexpr int kMakeArray = 0;
inline constexpr int kMakeObject = 1;
inline constexpr int kMakeDate = 2;

// The states of a member list: why it ends before the last member. An
// object's list ending at a date, an unreadable member or too much text has
// the member's name in the value entry (an array's unreadable one its index).
inline constexpr int kListComplete = 0;
inline constexpr int kListDate = 1;
inline constexpr int kListUnreadable = 2;
inline constexpr int kListUnlistable = 3;
inline constexpr int kListTooManyValues = 4;
inline constexpr int kListTooMuchText = 5;

// A member's kind.
inline constexpr int kKindNumber = 0;
inline constexpr int kKindString = 115;
inline constexpr int kKindTrue = 116;
inline constexpr int kKindFalse = 102;
inline constexpr int kKindUndefined = 117;
inline constexpr int kKindNull = 122;
inline constexpr int kKindValue = 118;
// A date asked for as its time value, packed as a number is.
inline constexpr int kKindDate = 100;

static_assert(kKindNumber == 0, "The script leaves a number's kind as a new buffer holds it, 0.");
static_assert(kRepeatsFlag < kStates && kListTooMuchText < kRepeatsFlag &&
                  kReadEvalFixed < kRepeatsFlag && kCallNotAFunction < kRepeatsFlag,
              "A header's state and repeats flag fit below kStates.");

}  // namespace VezaV::page_reader
