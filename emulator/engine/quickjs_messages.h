// The texts of the common errors as V8 4.9 writes them, where QuickJS
// (2025-04-26) writes another: pages and hosts compare messages they know
// from Chrome 49.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace emu::engine {

// `quickjsMessage` in V8 4.9's words when it is one of the mapped texts
// (MappedMessages) that name all they need, else unchanged. The parts QuickJS
// fills in (a property or variable name; one with non-ASCII characters cut
// by QuickJS to under 64 bytes of UTF-8) are carried over as they are. The
// text alone cannot tell the engine's error from a page's `throw new
// TypeError("not a function")`: apply it to errors the engine raised.
std::u16string V8MessageText(std::u16string_view quickjsMessage);

// As above, and QuickJS's "not a function" and "not a constructor", which name
// no callee, get the callee V8 names, read from the source (CallSiteAt):
// `sourceLine` is the line the error's innermost frame names and `column`
// that frame's column, as ParseStackText reads them. Give the innermost frame
// only when it is a script frame; pass column 0 when it is native (forEach's
// "not a function" is about its argument, not about a callee of the line).
// Where no callee is read, the text is unchanged. A call by `new` says "is
// not a constructor", as V8 does even where QuickJS says "not a function".
std::u16string V8MessageText(std::u16string_view quickjsMessage, std::u16string_view sourceLine,
                             int column);

// One mapped text, for documentation: patterns with "%s" where QuickJS and V8
// put a name, e.g. {"cannot read property '%s' of undefined",
// "Cannot read property '%s' of undefined"}.
struct MessageMapping {
  std::string_view quickjs;
  std::string_view v8;
  // V8's "%s" is the callee read from the source line; QuickJS names none.
  bool calleeFromSource = false;
};

// Every mapping V8MessageText applies, in the order it tries them.
std::span<const MessageMapping> MappedMessages();

}  // namespace emu::engine
