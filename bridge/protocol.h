// The script bridge's vocabulary: the messages between the host's browser
// process and a renderer, and the places of their arguments. The renderer
// serves them, the browser side sends and reads them; both take the words
// from here. Header only, and nothing of ours below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bridge {

// A get, set, has or evaluate request, to a renderer.
inline constexpr std::u16string_view kBridgeRequestName = u"@virozidadev_torender_jsextention";
// A request's reply, to the browser process.
inline constexpr std::u16string_view kBridgeReplyName = u"@virozidadev_tobrowser_jsextention";
// A call of a callback registered in a renderer that shares the host's
// process.
inline constexpr std::u16string_view kRunInRenderName = u"@virozidadev_runinrender";

// A request's kind: the low 8 bits of its kind argument.
enum class TBridgeKind : uint8_t { Get = 0, Set = 1, Has = 2, Evaluate = 3 };
inline constexpr int kBridgeKindMask = 0xFF;

// A request's arguments: its identifier, kind and text (a name, or the code
// of an evaluation), and a set's value; a set stores only with exactly
// kBridgeSetArguments of them.
inline constexpr size_t kBridgeRequestId = 0;
inline constexpr size_t kBridgeRequestKind = 1;
inline constexpr size_t kBridgeRequestText = 2;
inline constexpr size_t kBridgeRequestValue = 3;
inline constexpr size_t kBridgeSetArguments = 4;

// A reply's arguments: the request's identifier, the result and the error
// text.
inline constexpr size_t kBridgeReplyId = 0;
inline constexpr size_t kBridgeReplyResult = 1;
inline constexpr size_t kBridgeReplyError = 2;
inline constexpr size_t kBridgeReplyArguments = 3;

// The page's or the host's text a reply echoes (the identifier, the name in
// an error text, an exception's message and source line) is cut to this many
// UTF-16 units, whole characters only, and an ellipsis follows the cut: so
// every reply fits the runtime's 128 MiB message limit. A host matches a
// reply to a longer identifier by the identifier cut so.
inline constexpr size_t kBridgeMaxEchoedUnits = size_t{64} * 1024;

inline std::u16string CutEchoedText(std::u16string_view text) {
  if (text.size() <= kBridgeMaxEchoedUnits) return std::u16string(text);
  size_t keep = kBridgeMaxEchoedUnits;
  if ((text[keep - 1] & 0xFC00) == 0xD800) --keep;  // half of a pair
  return std::u16string(text.substr(0, keep)) + u"\u2026";
}

// The structured bridge: a request of our own with its reply, whose values
// travel as value nodes (render/VezaV.ScriptTree.h) and whose failures as
// data. The seed's three messages above are untouched by it.
inline constexpr std::u16string_view kScriptRequestName = u"vezav.script.request";
inline constexpr std::u16string_view kScriptReplyName = u"vezav.script.reply";

// A structured request's kind: its whole kind argument (no mask). Call's
// text is a dotted path from the global object, read member by member,
// never evaluated.
enum class TScriptKind : int32_t { Get = 0, Set = 1, Has = 2, Evaluate = 3, Call = 4 };
inline constexpr int32_t kScriptKindCount = 5;

// A structured request's arguments: identifier, kind, text, and for Set the
// value node, for Call the list of argument nodes (absent for the others).
inline constexpr size_t kScriptRequestId = 0;
inline constexpr size_t kScriptRequestKind = 1;
inline constexpr size_t kScriptRequestText = 2;
inline constexpr size_t kScriptRequestValue = 3;

// A structured reply's status, numbered from 0 in this order.
enum class TScriptStatus : int32_t {
  Answered,
  Threw,
  NotFound,
  NotConvertible,
  OverBudget,
  NoContext,
  NotAFunction,
  BadRequest,
};
inline constexpr int32_t kScriptStatusCount = 8;

// A structured reply's arguments: the identifier, the status, the value
// node (null unless Answered), the path where a walk stopped, the exception
// (a list, null unless Threw) and a short detail text of ours.
inline constexpr size_t kScriptReplyId = 0;
inline constexpr size_t kScriptReplyStatus = 1;
inline constexpr size_t kScriptReplyValue = 2;
inline constexpr size_t kScriptReplyPath = 3;
inline constexpr size_t kScriptReplyException = 4;
inline constexpr size_t kScriptReplyDetail = 5;
inline constexpr size_t kScriptReplyArguments = 6;

// A Threw reply's exception list, and each of its frames: the places of
// their entries from 0, in this order, and their counts (the last names).
inline constexpr size_t kScriptExceptionMessage = 0;
inline constexpr size_t kScriptExceptionLine = 1;
inline constexpr size_t kScriptExceptionStartColumn = 2;
inline constexpr size_t kScriptExceptionEndColumn = 3;
inline constexpr size_t kScriptExceptionSourceLine = 4;
inline constexpr size_t kScriptExceptionScriptName = 5;
inline constexpr size_t kScriptExceptionFrames = 6;
inline constexpr size_t kScriptExceptionArguments = 7;
inline constexpr size_t kScriptFrameFunction = 0;
inline constexpr size_t kScriptFrameScript = 1;
inline constexpr size_t kScriptFrameLine = 2;
inline constexpr size_t kScriptFrameColumn = 3;
inline constexpr size_t kScriptFrameArguments = 4;
// A reply carries at most this many frames, the innermost first.
inline constexpr size_t kScriptMaxFrames = 32;

// A value node that is no plain entry: a list whose element 0 is one of
// these tags.
enum class TScriptTag : int32_t {
  Undefined = 0,  // [0]
  UInt = 1,       // [1, double]: an unsigned 32-bit integer
  NonFinite = 2,  // [2, "NaN" | "Infinity" | "-Infinity"]
  Date = 3,       // [3, node]: its time value, a double node
  Function = 4,   // [4, string]: its name
  Array = 5,      // [5, list of nodes]
  Object = 6,     // [6, list of names, list of nodes]
};
inline constexpr int32_t kScriptTagCount = 7;

// Run-in-render's arguments, hexadecimal text each: the identities of the
// data and of the callback, and the number handed to the callback.
inline constexpr size_t kRunInRenderData = 0;
inline constexpr size_t kRunInRenderCallback = 1;
inline constexpr size_t kRunInRenderNumber = 2;
inline constexpr size_t kRunInRenderArguments = 3;

}  // namespace bridge
