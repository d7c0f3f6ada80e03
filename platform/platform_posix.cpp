#if !defined(_WIN32)

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "runtime/utf.h"

namespace platform {

namespace {
thread_local OsError tLastLoadError;
}

const char16_t* const kDefaultRuntimeLibrary = u"libcef.so";
const char16_t kPathSeparator = u'/';

LibraryHandle LoadLibrary(const std::u16string& fileName) {
  if (fileName.empty()) {
    tLastLoadError = {ENOENT, u"empty library file name"};
    return nullptr;
  }
  errno = 0;
  dlerror();
  void* handle = dlopen(utf::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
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

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

bool IsLibraryLoaded(const std::u16string& fileName) {
  void* handle = dlopen(utf::ToUtf8(fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

std::u16string GetEnvironmentVariable(const std::u16string& name) {
  const char* value = std::getenv(utf::ToUtf8(name).c_str());
  return value != nullptr ? utf::ToUtf16(value) : std::u16string();
}

std::u16string LocalAppDataFolder() {
  std::u16string xdg = GetEnvironmentVariable(u"XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == u'/') {
    while (xdg.size() > 1 && xdg.back() == u'/') xdg.pop_back();
    return xdg;
  }
  std::u16string home = GetEnvironmentVariable(u"HOME");
  if (home.empty()) return {};
  while (!home.empty() && home.back() == u'/') home.pop_back();
  return home + u"/.local/share";
}

void* ExecutableInstance() {
  return nullptr;
}

std::u16string ExecutableDirectory() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::u16string() : path.parent_path().u16string();
}

std::vector<std::u16string> ProcessArguments(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf::ToUtf16(argv[i]));
  return arguments;
}

}  // namespace platform

#endif
