// The renderer channel: process messages between a browser process and a
// renderer travel as length-prefixed binary frames (the renderer's standard
// input and output on the emulator). Both ends use this codec: the
// emulator's renderer and vezav-host.
//
// Frame:   u32 payload length (little-endian), then the payload.
// Payload: string name, u32 argument count, the arguments.
// Value:   u8 type (the runtime's cef_value_type_t numbers), then
//          bool u8 | int i32 | double IEEE 754 binary64 | string |
//          binary u32 size + bytes | dictionary u32 count + (string key,
//          value)... | list u32 count + values; null has no body.
// String:  u32 UTF-16 code units, then the units (little-endian), kept
//          exactly, lone surrogates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace channel {

// Refused on reading: a frame longer than this is no frame of ours.
inline constexpr uint32_t kMaxPayload = 256u * 1024 * 1024;
// Containers nest at most this deep in a payload we accept.
inline constexpr int kMaxNesting = 64;

struct Value;
struct DictionaryEntry;
using Binary = std::vector<uint8_t>;
using List = std::vector<Value>;
using Dictionary = std::vector<DictionaryEntry>;

// The runtime's value types, in the order of cef_value_type_t from 1 (null).
struct Value {
  std::variant<std::monostate, bool, int32_t, double, std::u16string, Binary, Dictionary, List>
      Data;

  // cef_value_type_t of the value: 1 null ... 8 list.
  int Type() const { return static_cast<int>(Data.index()) + 1; }
  bool operator==(const Value&) const = default;
};

// A key and its value, in a class of our own: clang cannot instantiate
// std::pair of a Value while the variant above is being instantiated; its
// fields are named as std::pair's.
struct DictionaryEntry {
  std::u16string first;  // NOLINT(readability-identifier-naming)
  Value second;          // NOLINT(readability-identifier-naming)

  DictionaryEntry() = default;
  DictionaryEntry(std::u16string key, Value value)
      : first(std::move(key)), second(std::move(value)) {}
  bool operator==(const DictionaryEntry&) const = default;
};

struct Message {
  std::u16string Name;
  List Arguments;
  bool operator==(const Message&) const = default;
};

// Why a message cannot travel: its payload would be longer than the limit
// asked for, or nest deeper than kMaxNesting.
enum class Refusal { None, TooLarge, TooDeep };
// "too_large", "too_deep" (the trace's words); "" for None.
const char* RefusalName(Refusal refusal);
// Whether a reader limited to `maxPayload` bytes (at most kMaxPayload)
// would take the message's frame. Walks the message without encoding it and
// stops at the first item past the limit.
Refusal Check(const Message& message, size_t maxPayload = kMaxPayload);

// The payload as it is, unchecked: for frames made to be refused.
std::string EncodePayload(const Message& message);
// Null when the payload is not one message exactly (truncated, trailing
// bytes, an unknown type, nesting deeper than kMaxNesting).
std::optional<Message> DecodePayload(std::string_view payload);

// Appends the frame of a payload to `out`. Throws std::length_error for a
// payload longer than kMaxPayload, so that no length ever wraps.
void AppendFrame(std::string& out, std::string_view payload);
// The frame of a message the reader takes; throws std::length_error when
// Check refuses it.
std::string EncodeFrame(const Message& message);

// Collects bytes as they arrive and hands out whole payloads.
class FrameReader {
 public:
  void Append(std::string_view bytes) { FBuffer.append(bytes); }
  // The next whole payload, or null while it is incomplete. Sets `bad` when
  // the announced length exceeds kMaxPayload; nothing more comes then.
  std::optional<std::string> Next(bool& bad);

 private:
  std::string FBuffer;
  size_t FStart = 0;
};

}  // namespace channel
