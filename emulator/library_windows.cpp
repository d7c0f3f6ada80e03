// Load and unload hooks of the DLL, and the few C runtime calls the emulator
// makes itself. Declared without windows.h, which only the platform layer
// includes.
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "emulator/emulator.h"

namespace {

constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH

}  // namespace

extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) int __stdcall TerminateProcess(void* process,
                                                                unsigned int exitCode);

extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long reason, void* reserved) {
  if (reason == kProcessAttach) {
    emu::OnLibraryLoaded();
  } else if (reason == kProcessDetach) {
    // A null `reserved` means FreeLibrary; otherwise the process is exiting.
    emu::OnLibraryUnloading(reserved != nullptr);
  }
  return 1;
}

namespace emu {

// The C runtime would turn "\n" into "\r\n" and stop at a 0x1A byte.
void UseBinaryStandardStreams() {
  std::fflush(stdout);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe fails.
void IgnoreBrokenPipes() {}

// Unlike ExitProcess, no DLL hears of it.
void EndProcessNow(int exitCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<unsigned int>(exitCode));
  std::abort();
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units.");
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), wideMode.c_str());
}

}  // namespace emu
