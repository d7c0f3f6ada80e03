#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/utf.h"
#include "platform/platform.h"

namespace platform {

namespace {

// What a URL's path carries as it is: the unreserved characters and the
// path's own delimiters, but for '&' and the quote, so that the URL needs no
// escaping in HTML either.
bool SafeInUrlPath(unsigned char c) {
  constexpr std::string_view kMarks = "-._~!$()*+,;=:@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::u16string FileUrl(const std::u16string& path) {
  const bool windows = kPathSeparator == u'\\';
  // Elsewhere a backslash is part of a name, encoded below.
  const auto slashes = [windows](std::u16string text) {
    if (windows) std::replace(text.begin(), text.end(), u'\\', u'/');
    return text;
  };
  std::u16string text = slashes(path);
  // A share's path ("//server/share/x") is absolute as it is: the library
  // would put the current drive before it.
  const bool share = windows && text.starts_with(u"//");
  if (!share) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (!error) text = slashes(absolute.u16string());
  }
  const std::string bytes = utf::ToUtf8(text);
  // The share's server is the URL's host; "/home/x" and "C:/x" have none.
  std::string url = share ? "file:" : bytes.starts_with('/') ? "file://" : "file:///";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (SafeInUrlPath(c)) {
      url += byte;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return utf::ToUtf16(url);
}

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
  // create_directories also answers false for a folder that was already there, so the result is
  // asked of the file system.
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
  // For example, 0x0372 becomes 0x037F.
  word |= 0x3F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word));
#endif
}

}  // namespace platform
