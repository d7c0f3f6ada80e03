// A page's value as a tree of plain data, and its codec to and from the
// value nodes of the structured bridge's messages: one runtime list entry
// per node. Shared by the renderer (which walks page values into trees and
// builds page values from them) and the host's script client.
//
// A node is a plain entry for null, a boolean, an int, a finite double and
// a string; every other kind is a runtime list whose element 0 is a
// bridge::TScriptTag (so a list without a tag is never a node):
//   [0] undefined              [1, double] uint32
//   [2, "NaN" | "Infinity" | "-Infinity"] a non-finite double (the runtime
//       turns a non-finite double entry into 0, so none travels as one)
//   [3, number node] a date's time value
//   [4, string] a function's name
//   [5, [node...]] an array
//   [6, [name...], [node...]] an object: names in listing order, values at
//       the same places (a dictionary keeps no order, and its keys are the
//       runtime's UTF-8, where two names can become one)
// Text travels as the runtime keeps it: its lists hold UTF-8, so a lone
// surrogate arrives as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/protocol.h"
#include "render/VezaV.Utils.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

struct TScriptTree;

struct TUndefined {
  bool operator==(const TUndefined&) const = default;
};
struct TNull {
  bool operator==(const TNull&) const = default;
};
// A date by its time value (milliseconds since the epoch, NaN when invalid).
struct TScriptDate {
  double TimeValue = 0;
  // As the page's Object.is compares time values.
  bool operator==(const TScriptDate& other) const;
};
struct TScriptFunction {
  std::u16string Name;
  bool operator==(const TScriptFunction&) const = default;
};
struct TScriptArray {
  std::vector<TScriptTree> Elements;
  bool operator==(const TScriptArray& other) const;
};
// Members in the page's listing order.
struct TScriptObject {
  std::vector<std::pair<std::u16string, TScriptTree>> Members;
  bool operator==(const TScriptObject& other) const;
};

// In the order of TScriptTree's alternatives.
enum class TScriptTreeKind : uint8_t {
  Undefined,
  Null,
  Boolean,
  Int,
  UInt,
  Double,
  String,
  Date,
  Function,
  Array,
  Object
};

struct TScriptTree {
  using TData = std::variant<TUndefined, TNull, bool, int32_t, uint32_t, double, std::u16string,
                             TScriptDate, TScriptFunction, TScriptArray, TScriptObject>;
  TData Data;

  TScriptTree() = default;
  template <class T>
  requires std::is_constructible_v<TData, T&&> TScriptTree(T&& value)
      : Data(std::forward<T>(value)) {}

  TScriptTreeKind Kind() const { return static_cast<TScriptTreeKind>(Data.index()); }
  // Numbers and dates compare as the page's Object.is does: NaN equals NaN,
  // -0 differs from 0.
  bool operator==(const TScriptTree& other) const;
};

// Arrays and objects nest at most this deep in a tree that travels (the
// outermost counts 1). Each level takes two of the runtime's 64 nesting
// levels of a message (the node, and its list of elements), a node in a
// call's argument list starts one level down, and a date's non-finite time
// value adds one: 30 levels stay within them.
inline constexpr int kMaxScriptTreeDepth = 30;
// The budgets of one tree, or of all the trees of one request or reply: the
// seed bridge's. Every node counts as a value, and so does every member
// name; strings, names and function names count as text, 2 bytes a UTF-16
// unit.
inline constexpr size_t kMaxScriptTreeValues = kMaxConversionValues;
inline constexpr size_t kMaxScriptTreeTextBytes = kMaxConversionTextBytes;

// Where in a tree a walk is: a root (a global's name, a dotted path, or
// empty) and the members and indices below it. Rendered as
// `settings.window.items[3]`: a member whose name is an identifier
// (ASCII letters, digits, `_` and `$`, not starting with a digit) follows
// a dot (no dot at an empty root), any other name is quoted in brackets
// (`["a b"]`, with `\"`, `\\` and `\u00XX` for control units), an index is
// in brackets. Names are borrowed: they must outlive the path's use.
class TScriptPath {
 public:
  explicit TScriptPath(std::u16string_view root = {}) : FRoot(root) {}
  void PushIndex(size_t index) { FSegments.push_back({{}, index, true}); }
  void PushMember(std::u16string_view name) { FSegments.push_back({name, 0, false}); }
  void Pop() { FSegments.pop_back(); }
  size_t Depth() const { return FSegments.size(); }
  // Cut as a reply's echoed text is.
  std::u16string Text() const;

 private:
  struct TSegment {
    std::u16string_view Name;
    size_t Index;
    bool IsIndex;
  };
  std::u16string_view FRoot;
  std::vector<TSegment> FSegments;
};

// Why a tree was not encoded or decoded, and where: the path of the node.
struct TScriptTreeRefusal {
  enum class TReason : uint8_t {
    // Decoding: an entry that is no node (a wrong or missing tag, a list
    // of another size, an element of another type, a uint out of range, an
    // unknown non-finite spelling, names and values of different counts).
    NotANode,
    // An array or object beyond kMaxScriptTreeDepth.
    TooDeep,
    // Values or text beyond the budgets.
    OverBudget,
    // Encoding: the runtime refused an entry (memory).
    Unwritable,
  };
  TReason Reason = TReason::NotANode;
  std::u16string Path;
  bool operator==(const TScriptTreeRefusal&) const = default;
};

// What remains of the budgets while trees are encoded or decoded; one
// budget may serve several trees (a call's arguments).
class TScriptTreeBudget {
 public:
  // False, counting nothing, when the values or text would go beyond.
  bool Take(size_t values, size_t textUnits);
  size_t ValuesLeft() const { return FValues; }
  size_t TextUnitsLeft() const { return FTextUnits; }

 private:
  size_t FValues = kMaxScriptTreeValues;
  size_t FTextUnits = kMaxScriptTreeTextBytes / 2;
};

// Writes `tree` as one node at `index` of `list` (growing it as needed),
// rooting refusal paths at `root`. Refuses a tree beyond the depth or the
// budget before it writes anything for it.
std::optional<TScriptTreeRefusal> EncodeScriptTree(const cef::CefListValue& list, size_t index,
                                                   const TScriptTree& tree,
                                                   std::u16string_view root,
                                                   TScriptTreeBudget& budget);

// The tree of the node at `index` of `list` (a missing entry is no node),
// or why it is none and where.
struct TScriptTreeDecoding {
  std::optional<TScriptTree> Tree;
  TScriptTreeRefusal Refusal;  // when Tree is empty
};
TScriptTreeDecoding DecodeScriptTree(const cef::CefListValue& list, size_t index,
                                     std::u16string_view root, TScriptTreeBudget& budget);

// A plain rendering for logs, in the page's literal syntax:
// `{name: "x", "a b": [1, -0, NaN, undefined]}`, a date as
// `Date(1500000000000)`, a function as `function f`.
std::u16string ScriptTreeText(const TScriptTree& tree);
// JSON text: null, booleans, finite numbers (int, uint and double alike),
// strings, arrays and objects (members in order) as JSON writes them; the
// kinds JSON lacks as one-member objects: {"$undefined":true},
// {"$double":"NaN"}, {"$date":1500} ({"$date":"NaN"} when invalid),
// {"$function":"f"}. Units
// outside printable ASCII are \uXXXX escapes, lone surrogates included.
std::u16string ScriptTreeJson(const TScriptTree& tree);

}  // namespace VezaV
