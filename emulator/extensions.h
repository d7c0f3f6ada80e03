// Script extensions: what cef_register_extension accepted, and the renderer's
// thread, the only one that may register them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/held.h"
#include "runtime/cef_capi.h"

namespace emu {

// A script extension accepted by cef_register_extension: its code as the
// engine compiles it (see RewriteNativeDeclarations), the names of its native
// functions, and its handler (a held reference, null allowed).
struct Extension {
  std::u16string name;
  std::u16string code;
  std::vector<std::u16string> natives;
  Held<cef_v8handler_t> handler;
};

// Script extensions (extensions.cpp). Releases (or lets go of) the
// registered extensions' handlers and forgets the extensions.
void ReleaseExtensions();
void AbandonExtensions();
// Makes the calling thread the renderer's thread for the object's lifetime;
// its script engine starts with StartScriptEngine.
class RendererThread {
 public:
  RendererThread();
  static void StartScriptEngine();
  ~RendererThread();
  RendererThread(const RendererThread&) = delete;
  RendererThread& operator=(const RendererThread&) = delete;
};
// The extensions a new context runs, in order, each handler with a
// reference of its own: one per name, at the place of the name's first
// registration, with the code and handler registered last under it. Their
// code is rewritten (see RewriteNativeDeclarations) for their index here.
std::vector<Extension> RegisteredExtensions();
// V8's extension syntax in the engine: every `native function NAME(...);`
// outside strings and comments becomes `var NAME = __emuNatives[index].NAME;`
// (the same number of lines), where the global __emuNatives, which every
// new context defines read-only and not enumerable, holds the native
// functions of extension `index`. Appends the names found to `natives`.
std::u16string RewriteNativeDeclarations(std::u16string_view code, size_t index,
                                         std::vector<std::u16string>& natives);

}  // namespace emu
