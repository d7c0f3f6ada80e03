#if !defined(_WIN32)

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

#include "base/utf.h"
#include "platform/platform.h"

namespace platform {

namespace {

thread_local OsError tLastLoadError;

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
    tLastLoadError = {ENOENT, u"empty library file name"};
    return nullptr;
  }
  // A bare name is looked for beside the executable first, as Windows does.
  std::u16string path = fileName;
  if (fileName.find(u'/') == std::u16string::npos) {
    const std::u16string beside = ExecutableDirectory() + u"/" + fileName;
    if (std::filesystem::exists(std::filesystem::path(beside))) path = beside;
  }
  errno = 0;
  dlerror();
  void* handle = dlopen(utf::ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const int code = errno;
    const char* reason = dlerror();
    // The loader does not always set errno; the loader's text still says why.
    tLastLoadError = {code != 0 ? code : ELIBBAD, utf::ToUtf16(reason != nullptr ? reason : "")};
  }
  return handle;
}

OsError LastLoadError() {
  return tLastLoadError;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

bool IsLibraryLoaded(const std::u16string& fileName) {
  void* handle = dlopen(utf::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::u16string LocalAppDataFolder() {
  std::u16string xdg = Variable("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == u'/') {
    while (xdg.size() > 1 && xdg.back() == u'/') xdg.pop_back();
    return xdg;
  }
  std::u16string home = Variable("HOME");
  if (home.empty()) return {};
  while (!home.empty() && home.back() == u'/') home.pop_back();
  return home + u"/.local/share";
}

void* ExecutableInstance() {
  return nullptr;
}

uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(pthread_self());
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
