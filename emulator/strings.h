// The runtime's strings, string lists and maps as the emulator makes and
// reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/cef_capi.h"

namespace emu {

std::u16string CopyString(const cef_string_t* text);
// Copies and frees a string the emulator handed out; null is the empty string.
std::u16string TakeString(cef_string_userfree_t text);
std::string ToUtf8(const cef_string_t* text);
// Replaces `target`'s contents with a copy the emulator owns.
void AssignString(cef_string_t* target, std::u16string_view text);
// Null for an empty text, as the runtime answers one.
cef_string_userfree_t NewUserFreeString(std::u16string_view text);
// The text as it comes back from UTF-8, where the runtime's values keep
// their strings: every lone surrogate becomes U+FFFD.
std::u16string ThroughUtf8(std::u16string text);
// The words of a command line: separated by spaces, "double quotes" group.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);
// Appends to a string list or map handle of the emulator.
void AppendToList(cef_string_list_t list, std::u16string_view value);
void AppendToMap(cef_string_map_t map, std::u16string_view key, std::u16string_view value);

}  // namespace emu
