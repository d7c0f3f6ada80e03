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

// The states of a global's read, an evaluation and the arming of the
// stand-in for the page's `eval`.
inline constexpr int kReadValue = 0;
inline constexpr int kReadUndefined = 1;
inline constexpr int kReadDate = 2;
inline constexpr int kReadUnreadable = 3;
// The global's `eval` could not be read or is no function.
inline constexpr int kReadNoEval = 4;
inline constexpr int kReadArmed = 0;
// The page's `eval` cannot be stood in for (not configurable).
inline constexpr int kReadEvalFixed = 5;

// The states of a member list: why it ends before the last member.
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

static_assert(kKindNumber == 0, "The script leaves a number's kind as a new buffer holds it, 0.");
static_assert(kRepeatsFlag < kStates && kListTooMuchText < kRepeatsFlag &&
                  kReadEvalFixed < kRepeatsFlag,
              "A header's state and repeats flag fit below kStates.");

}  // namespace VezaV::page_reader
