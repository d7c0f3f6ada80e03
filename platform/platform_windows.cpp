#if defined(_WIN32)

#include <windows.h>
// windows.h first: the shell headers depend on it.
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

// Only the code is kept per thread: a plain value needs no destructor at
// thread end, and the system gives the same text for it later.
thread_local DWORD LastLoadErrorCodeOfThread = 0;

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}
std::u16string Narrow16(const wchar_t* text, size_t length) {
  return std::u16string(text, text + length);
}

}  // namespace

std::u16string ErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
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

const char16_t* const kDefaultRuntimeLibrary = u"libcef.dll";
const char16_t kPathSeparator = u'\\';

LibraryHandle OpenLibrary(const std::u16string& fileName) {
  SetLastError(0);
  HMODULE module = LoadLibraryW(Wide(fileName).c_str());
  if (module == nullptr) LastLoadErrorCodeOfThread = GetLastError();
  return reinterpret_cast<LibraryHandle>(module);
}

OsError LastLoadError() {
  const int code = static_cast<int>(LastLoadErrorCodeOfThread);
  return {code, code != 0 ? ErrorText(code) : u""};
}

void* FindSymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool IsLibraryLoaded(const std::u16string& fileName) {
  return GetModuleHandleW(Wide(fileName).c_str()) != nullptr;
}

// The identifier-list calls exist on every Windows the runtime supports; the
// known-folder call would tie the executable to Vista and later.
std::u16string LocalAppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  std::u16string folder;
  LPITEMIDLIST items = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &items)) &&
      items != nullptr) {
    if (SHGetPathFromIDListW(items, path)) folder = Narrow16(path, wcslen(path));
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
      allocator->Free(items);
      allocator->Release();
    }
  }
  return folder;
}

void* ExecutableInstance() {
  return GetModuleHandleW(nullptr);
}

uint64_t CurrentThreadId() {
  return GetCurrentThreadId();
}

void YieldThread() {
  SwitchToThread();
}

void SleepMilliseconds(uint32_t milliseconds) {
  Sleep(milliseconds);
}

uint64_t SteadyMicroseconds() {
  // The counter's frequency is fixed at boot; the division is split so that
  // the product cannot overflow.
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

std::u16string ExecutableDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::u16string() : Narrow16(path.data(), slash);
}

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 8,
              "A critical section must fit the lock's record.");

Lock::Lock() {
  InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(FRecord));
}

Lock::~Lock() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(FRecord));
}

void Lock::Acquire() {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(FRecord));
}

void Lock::Release() {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(FRecord));
}

}  // namespace platform

#endif
