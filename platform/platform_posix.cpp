#if !defined(_WIN32)

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/utf.h"
#include "platform/platform.h"

namespace platform {

namespace {

thread_local OsError LastLoadErrorOfThread;

// The loader keeps why it failed in its text, not in errno (which it may
// leave as an earlier call left it): the code is the system error its text
// ends with ("...: No such file or directory"), else ENOEXEC for a file that
// is there but is no library the loader takes, else ENOENT.
int LoaderErrorCode(std::string_view reason, const std::filesystem::path& path) {
  for (int code = 1; code < 256; ++code) {
    const std::string suffix = std::string(": ") + std::strerror(code);
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) return code;
  }
  std::error_code ignored;
  return std::filesystem::exists(path, ignored) ? ENOEXEC : ENOENT;
}

std::u16string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? utf::ToUtf16(value) : std::u16string();
}

}  // namespace

std::u16string ErrorText(int code) {
  return utf::ToUtf16(std::strerror(code));
}

const char16_t* const kDefaultRuntimeLibrary = u"libcef.so";
const char16_t kPathSeparator = u'/';

LibraryHandle OpenLibrary(const std::u16string& fileName) {
  if (fileName.empty()) {
    LastLoadErrorOfThread = {ENOENT, u"empty library file name"};
    return nullptr;
  }
  // A bare name is looked for beside the executable first, as Windows does.
  std::u16string path = fileName;
  if (fileName.find(u'/') == std::u16string::npos) {
    const std::u16string beside = ExecutableDirectory() + u"/" + fileName;
    if (std::filesystem::exists(std::filesystem::path(beside))) path = beside;
  }
  dlerror();
  const std::string file = utf::ToUtf8(path);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    const std::string reason = text != nullptr ? text : "";
    LastLoadErrorOfThread = {LoaderErrorCode(reason, std::filesystem::path(file)),
                             utf::ToUtf16(reason)};
  }
  return handle;
}

OsError LastLoadError() {
  return LastLoadErrorOfThread;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

bool IsLibraryLoaded(const std::u16string& fileName) {
  // RTLD_NOLOAD yields a handle only for a library that is already loaded, but it still adds a
  // reference, which dlclose gives back.
  void* handle = dlopen(utf::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::u16string LocalAppDataFolder() {
  std::u16string xdg = Variable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (!xdg.empty() && xdg.front() == u'/') {
    while (xdg.size() > 1 && xdg.back() == u'/') xdg.pop_back();
    return xdg;
  }
  std::u16string home = Variable("HOME");
  if (home.empty()) return {};
  while (!home.empty() && home.back() == u'/') home.pop_back();
  // A HOME of / has been trimmed to nothing by now, which gives /.local/share.
  return home + u"/.local/share";
}

void* ExecutableInstance() {
  return nullptr;
}

uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(pthread_self());
}

void YieldThread() {
  std::this_thread::yield();
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t SteadyMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::u16string ExecutableDirectory() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::u16string() : path.parent_path().u16string();
}

static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 8,
              "A mutex must fit the lock's record.");

Lock::Lock() {
  new (FRecord) std::mutex();
}

Lock::~Lock() {
  // The mutex was made by placement new, so its destructor must be called by hand.
  std::launder(reinterpret_cast<std::mutex*>(FRecord))->~mutex();
}

void Lock::Acquire() {
  std::launder(reinterpret_cast<std::mutex*>(FRecord))->lock();
}

void Lock::Release() {
  std::launder(reinterpret_cast<std::mutex*>(FRecord))->unlock();
}

}  // namespace platform

#endif
