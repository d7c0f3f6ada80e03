// The language a page sees: the runtime's (Chrome 49, V8 4.9), not the
// engine's. The engine runs newer ECMAScript than V8 4.9; what V8 4.9 lacks is
// taken away from each page's global before any other script runs there, and
// what V8 4.9 has beyond the standard and the engine lacks (RegExp's legacy
// statics) is added.
#pragma once

#include <string_view>

namespace emu::v8 {

// The source text (ASCII) of a function expression `(function (global) {...})`
// to be called once on each new page context, with that context's global
// object, before any extension or page script runs in it. It deletes the
// built-ins V8 4.9 does not have (and the engine's own extras), adds RegExp's
// legacy statics, and gives the global a Window prototype so that the
// global's class name is the runtime's. It never throws.
std::string_view Chrome49GlobalScript();

}  // namespace emu::v8
