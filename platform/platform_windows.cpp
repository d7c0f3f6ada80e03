#if defined(_WIN32)

#include <windows.h>
// windows.h first: the shell headers depend on it.
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/platform.h"

#undef LoadLibrary
#undef FreeLibrary
#undef GetEnvironmentVariable

namespace platform {

namespace {

thread_local OsError tLastLoadError;

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}
std::u16string Narrow16(const wchar_t* text, size_t length) {
  return std::u16string(text, text + length);
}

std::u16string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (buffer != nullptr) {
    text = Narrow16(buffer, length);
    LocalFree(buffer);
  }
  // The message format adds its own line break; the system's text ends with
  // one, and usually with a full stop, that the message does not repeat.
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

}  // namespace

const char16_t* const kDefaultRuntimeLibrary = u"libcef.dll";
const char16_t kPathSeparator = u'\\';

LibraryHandle LoadLibrary(const std::u16string& fileName) {
  SetLastError(0);
  HMODULE module = LoadLibraryW(Wide(fileName).c_str());
  if (module == nullptr) {
    const DWORD code = GetLastError();
    tLastLoadError = {static_cast<int>(code), code != 0 ? SystemErrorText(code) : u""};
  }
  return reinterpret_cast<LibraryHandle>(module);
}

OsError LastLoadError() {
  return tLastLoadError;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibrary(LibraryHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool IsLibraryLoaded(const std::u16string& fileName) {
  return GetModuleHandleW(Wide(fileName).c_str()) != nullptr;
}

std::u16string GetEnvironmentVariable(const std::u16string& name) {
  const std::wstring wideName = Wide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return Narrow16(value.data(), length);
}

std::u16string LocalAppDataFolder() {
  wchar_t* path = nullptr;
  std::u16string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) &&
      path != nullptr) {
    folder = Narrow16(path, wcslen(path));
  }
  CoTaskMemFree(path);
  return folder;
}

void* ExecutableInstance() {
  return GetModuleHandleW(nullptr);
}

std::u16string ExecutableDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::u16string() : Narrow16(path.data(), slash);
}

std::vector<std::u16string> ProcessArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::u16string> result;
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    result.push_back(Narrow16(arguments[i], wcslen(arguments[i])));
  }
  LocalFree(arguments);
  return result;
}

}  // namespace platform

#endif
