// The texts of the common errors as V8 4.9 writes them, where QuickJS
// (2025-04-26) writes another: pages and hosts compare messages they know
// from Chrome 49.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace emu::engine {

// `quickjsMessage` in V8 4.9's words when it is one of the mapped texts
// (MappedMessages), else unchanged. The parts QuickJS fills in (a property
// name, a variable name) are carried over as they are.
std::u16string V8MessageText(std::u16string_view quickjsMessage);

// One mapped text, for documentation: patterns with "%s" where QuickJS and V8
// put a name, e.g. {"cannot read property '%s' of undefined",
// "Cannot read property '%s' of undefined"}.
struct MessageMapping {
  std::string_view quickjs;
  std::string_view v8;
};

// Every mapping V8MessageText applies, in the order it tries them.
std::span<const MessageMapping> MappedMessages();

}  // namespace emu::engine
