#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace platform {

#ifdef NDEBUG
const bool kDebugBuild = false;
#else
const bool kDebugBuild = true;
#endif

void DebugComplaint(const std::string& text) {
  if (!kDebugBuild) return;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

bool CreateDirectoryTree(const std::u16string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path), error);
  return DirectoryExists(path);
}

bool DirectoryExists(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

uint16_t FloatingPointControlWord() {
  uint16_t word = 0;
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
#endif
  return word;
}

void SetFloatingPointControlWord(uint16_t word) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
#else
  (void)word;
#endif
}

void MaskFloatingPointExceptions() {
#if defined(__i386__) || defined(__x86_64__)
  // Invalid, denormal, zero-divide, overflow, underflow and precision: the
  // low six bits of the control word.
  uint16_t word = FloatingPointControlWord();
  word |= 0x3F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
#endif
}

}  // namespace platform
