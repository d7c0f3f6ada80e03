// Load and unload hooks of the shared object. Whether an unload is a dlclose or the process's exit
// cannot be told here, so at_exit is left out.
#include "emulator/process_state.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  emu::OnLibraryLoaded();
}

__attribute__((destructor)) void LibraryUnloaded() {
  emu::OnLibraryUnloading(std::nullopt);
}

}  // namespace
