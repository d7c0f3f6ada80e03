// What the shipped executable needs of the operating system, and what a host
// needs to name a file to the runtime; nothing more: child processes,
// streams and the environment are in process.h, a library of their own that
// the executable does not link. One implementation
// per system: platform_windows.cpp and platform_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/os_error.h"

namespace platform {

using LibraryHandle = void*;

// An operating-system error: its code and the system's own text.
using OsError = base::OsError;

// The system's own text for an error code, without a closing line break or
// full stop; empty when the system has none.
std::u16string ErrorText(int code);

// Loads a library by file name (a bare name is looked for beside the
// executable first); null on failure, with the reason in LastLoadError().
LibraryHandle OpenLibrary(const std::u16string& fileName);
// The error of the last failed OpenLibrary on this thread.
OsError LastLoadError();
// The address of an exported symbol, or null.
void* FindSymbol(LibraryHandle library, const char* name);
void CloseLibrary(LibraryHandle library);
// True while `fileName` is loaded in this process (does not load it).
bool IsLibraryLoaded(const std::u16string& fileName);

// The file name of the runtime library on this system.
extern const char16_t* const kDefaultRuntimeLibrary;
// The path separator of this system.
extern const char16_t kPathSeparator;

// The file URL of a path (made absolute against the current folder), the
// one way to load a local file: the runtime takes a bare path for a host
// name. Separators become slashes, a drive follows "file:///" and a share's
// server is the host; every byte (of UTF-8) outside a URL path's safe
// characters is percent-encoded, so that a '#', '?', '%' or space stays
// part of the name, and '&' and quotes too, so that HTML can quote it.
std::u16string FileUrl(const std::u16string& path);

// The current user's local application-data folder, without a trailing
// separator; empty when it cannot be found.
std::u16string LocalAppDataFolder();

// Creates a directory and every missing parent. True when it exists after.
bool CreateDirectoryTree(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);

// Clears pending x87 exceptions and masks all six on the calling thread,
// keeping the other control bits.
void MaskFloatingPointExceptions();
// The x87 control word of the calling thread (for tests).
uint16_t FloatingPointControlWord();
// Replaces the x87 control word of the calling thread (for tests).
void SetFloatingPointControlWord(uint16_t word);

// The instance handle of the executable module (null where there is none).
void* ExecutableInstance();

// The calling thread's identity, unique among the threads alive.
uint64_t CurrentThreadId();

// Waiting, from the system itself: in mingw's win32 thread model
// std::this_thread::yield does nothing and steady_clock follows the system
// time, and every library a host links must work alike in both models.

// Gives the rest of the calling thread's time slice to another ready thread.
void YieldThread();
// Suspends the calling thread for at least `milliseconds`.
void SleepMilliseconds(uint32_t milliseconds);
// Microseconds since an arbitrary start, never going back, whatever becomes
// of the system time.
uint64_t SteadyMicroseconds();

// Whether this is a debug build: a host's mistakes that a release build
// survives in silence are told of there.
extern const bool kDebugBuild;
// In a debug build, a line on standard error; nothing in a release build.
void DebugComplaint(const std::string& text);

// The folder of the running executable, without a trailing separator.
std::u16string ExecutableDirectory();

// A non-recursive mutual-exclusion lock for short sections (a critical
// section on Windows). It needs no threading library of the compiler, so the
// shipped executable carries none.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();

 private:
  // Room for the system's lock record, so that no system header leaks here.
  alignas(8) unsigned char FRecord[64];
};

// Holds a Lock for the lifetime of a scope.
class ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) : FLock(lock) { FLock.Acquire(); }
  ~ScopedLock() { FLock.Release(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lock& FLock;
};

}  // namespace platform
