// Unicode conversions between UTF-8, UTF-16 and code points, for texts that
// leave or enter the runtime's UTF-16 world (trace files, command lines, file
// names on POSIX, the emulator's string functions).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Append the code points of a text to `out`; a sequence that is not valid
// (a lone surrogate, a broken or overlong UTF-8 sequence) becomes U+FFFD and
// makes the answer false.
bool DecodeUtf8(std::string_view text, std::u32string& out);
bool DecodeUtf16(std::u16string_view text, std::u32string& out);
// Code points above U+10FFFF or in the surrogate range become U+FFFD too.
bool DecodeUtf32(std::u32string_view text, std::u32string& out);

std::string EncodeUtf8(std::u32string_view codePoints);
std::u16string EncodeUtf16(std::u32string_view codePoints);

// Lone surrogates become U+FFFD, so the result is always valid UTF-8.
std::string ToUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string ToUtf16(std::string_view text);

// The decimal text of an integer, for messages.
template <std::integral T>
std::u16string Decimal(T value) {
  return ToUtf16(std::to_string(value));
}

}  // namespace utf
