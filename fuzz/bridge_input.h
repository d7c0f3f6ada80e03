// The bridge fuzzer's input: one options byte, then process messages as the
// renderer channel frames them (channel::AppendFrame of an EncodePayload),
// so that seeds are made with the channel's own encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/channel.h"

namespace vezav_fuzz {

// Bits of the options byte.
inline constexpr uint8_t kContextModeBits = 0x03;  // 1: no context, 2: not enterable, else a page
inline constexpr uint8_t kFromRendererBit = 0x04;  // every message comes from another renderer

// More messages add nothing but time.
inline constexpr size_t kMaxMessages = 8;

struct Input {
  uint8_t options = 0;
  std::vector<channel::Message> messages;
};

// The messages of the input, at most kMaxMessages; a frame that is no message
// is skipped.
Input DecodeInput(const uint8_t* data, size_t size);
std::string EncodeInput(const Input& input);

}  // namespace vezav_fuzz
