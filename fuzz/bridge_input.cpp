/*
 * Turns raw fuzz bytes into an Input and back, both directions sharing one layout.
 */
#include "fuzz/bridge_input.h"

namespace vezav_fuzz {

Input DecodeInput(const uint8_t* data, size_t size) {
  Input input;
  // Without an options byte, data[0] would be out of bounds and size - 1 below would wrap.
  if (size == 0) return input;
  input.options = data[0];
  channel::FrameReader reader;
  reader.Append(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  bool bad = false;
  while (input.messages.size() < kMaxMessages) {
    const std::optional<std::string> payload = reader.Next(bad);
    if (!payload) break;
    // A skipped frame does not count towards kMaxMessages.
    if (std::optional<channel::Message> message = channel::DecodePayload(*payload)) {
      input.messages.push_back(std::move(*message));
    }
  }
  return input;
}

std::string EncodeInput(const Input& input) {
  std::string out(1, static_cast<char>(input.options));
  // Nothing is capped here: a ninth message is written, but DecodeInput stops after eight.
  for (const channel::Message& message : input.messages) {
    channel::AppendFrame(out, channel::EncodePayload(message));
  }
  return out;
}

}  // namespace vezav_fuzz
