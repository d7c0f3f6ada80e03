// Load and unload hooks of the DLL. Declared without windows.h, which only
// the platform layer includes.
#include "emulator/process_state.h"

namespace {

constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH

}  // namespace

extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long reason, void* reserved) {
  if (reason == kProcessAttach) {
    emu::OnLibraryLoaded();
  } else if (reason == kProcessDetach) {
    // A null `reserved` means FreeLibrary; otherwise the process is exiting.
    emu::OnLibraryUnloading(reserved != nullptr);
  }
  return 1;
}
