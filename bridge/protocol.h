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

// A request's kind: the low 8 bits of its kind argument. Named as the render
// handler has always named them, which aliases this.
enum class BridgeKind : uint8_t { Get = 0, Set = 1, Has = 2, Evaluate = 3 };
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
inline constexpr size_t kBridgeMaxEchoedUnits = 64u * 1024;

inline std::u16string CutEchoedText(std::u16string_view text) {
  if (text.size() <= kBridgeMaxEchoedUnits) return std::u16string(text);
  size_t keep = kBridgeMaxEchoedUnits;
  if ((text[keep - 1] & 0xFC00) == 0xD800) --keep;  // half of a pair
  return std::u16string(text.substr(0, keep)) + u"\u2026";
}

// Run-in-render's arguments, hexadecimal text each: the identities of the
// data and of the callback, and the number handed to the callback.
inline constexpr size_t kRunInRenderData = 0;
inline constexpr size_t kRunInRenderCallback = 1;
inline constexpr size_t kRunInRenderNumber = 2;
inline constexpr size_t kRunInRenderArguments = 3;

}  // namespace bridge
