// UTF-8 <-> UTF-16 conversion for texts that leave or enter the runtime's
// UTF-16 world (trace files, command lines, file names on POSIX).
#pragma once

#include <string>
#include <string_view>

namespace utf {

// Lone surrogates become U+FFFD, so the result is always valid UTF-8.
std::string ToUtf8(std::u16string_view text);

// Invalid sequences become U+FFFD.
std::u16string ToUtf16(std::string_view text);

}  // namespace utf
