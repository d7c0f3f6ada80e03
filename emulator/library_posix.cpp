// Load and unload hooks of the shared object, and the few system calls the
// emulator makes itself. Whether an unload is a dlclose or the process's exit
// cannot be told here, so at_exit is left out.
#include <unistd.h>

#include <csignal>

#include "emulator/emulator.h"
#include "runtime/utf.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  emu::OnLibraryLoaded();
}

__attribute__((destructor)) void LibraryUnloaded() {
  emu::OnLibraryUnloading(std::nullopt);
}

}  // namespace

namespace emu {

// Nothing to do: POSIX streams never translate.
void UseBinaryStandardStreams() {}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  return std::fopen(utf::ToUtf8(path).c_str(), mode);
}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void EndProcessNow(int exitCode) {
  _exit(exitCode);
}

}  // namespace emu
