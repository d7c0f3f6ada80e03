// The only interface to the operating system. One implementation per system:
// platform_windows.cpp and platform_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using LibraryHandle = void*;

// An operating-system error: its code (0 when the system reported none) and
// the system's own text for it.
struct OsError {
  int code = 0;
  std::u16string text;
};

// Loads a library by file name (a bare name is looked for beside the
// executable first); null on failure, with the reason in LastLoadError().
LibraryHandle LoadLibrary(const std::u16string& fileName);
// The error of the last failed LoadLibrary on this thread.
OsError LastLoadError();
// The address of an exported symbol, or null.
void* FindSymbol(LibraryHandle library, const char* name);
void FreeLibrary(LibraryHandle library);
// True while `fileName` is loaded in this process (does not load it).
bool IsLibraryLoaded(const std::u16string& fileName);

// The file name of the runtime library on this system.
extern const char16_t* const kDefaultRuntimeLibrary;
// The path separator of this system.
extern const char16_t kPathSeparator;
// What this system's executable file names end with ("" or ".exe").
extern const char16_t* const kExecutableSuffix;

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

// Value of an environment variable; empty when unset.
std::u16string GetEnvironmentVariable(const std::u16string& name);

// The instance handle of the executable module (null where there is none).
void* ExecutableInstance();

// The folder of the running executable, without a trailing separator.
std::u16string ExecutableDirectory();

// The process's command-line arguments, program name first.
std::vector<std::u16string> ProcessArguments(int argc, char** argv);

// The identifier of the running process.
uint32_t CurrentProcessId();

// Appends `bytes` to a file, creating it, with one write in append mode so
// that lines of several processes do not interleave. True on success.
bool AppendToFile(const std::u16string& path, std::string_view bytes);

// Sets (or, with an empty value, removes) a variable of the process
// environment that this process and its children see.
void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value);

// How a program that RunProcess started ended.
struct ProcessResult {
  bool started = false;
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// Starts a program (first element, a path) with arguments, with the given
// variables added to this process's environment, an empty standard input and
// the given working directory (empty: this process's), and waits for its end,
// collecting everything it writes.
ProcessResult RunProcess(const std::vector<std::u16string>& commandLine,
                         const std::vector<std::pair<std::u16string, std::u16string>>& environment,
                         const std::u16string& workingDirectory = {});

// This process's standard input and output as bytes, unchanged (no line-end
// translation). Read blocks; it answers 0 at end of input.
size_t ReadStandardInput(char* buffer, size_t size);
// False when the bytes cannot all be written.
bool WriteStandardOutput(std::string_view bytes);

// A program running beside us with its standard input and output connected
// to us by pipes; its standard error is ours, its environment a copy of ours.
// One thread may write while another reads; Kill and Wait may come from any
// thread. The destructor kills a child still running and waits for it.
class ChildProcess {
 public:
  struct Exit {
    int exitCode = -1;  // 128 + the signal number for a child killed by one
    uint64_t peakMemoryBytes = 0;
  };

  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts a program (first element, a path) with arguments. False when it
  // cannot be started (or was started already); the reason is in LastError().
  bool Start(const std::vector<std::u16string>& commandLine);
  OsError LastError() const;

  // Blocks until every byte is in the child's input. False once the child no
  // longer reads it (gone, or its input closed); never raises a signal.
  bool Write(std::string_view bytes);
  // Blocks until some output arrives; the number of bytes read, 0 at its end.
  size_t Read(char* buffer, size_t size);
  // Ends the child's input: it reads end of file.
  void CloseInput();
  // Waits for the child's end; later calls answer the same. A child that
  // reads its input to the end needs CloseInput first.
  Exit Wait();
  // Ends the child at once; Wait still collects it.
  void Kill();

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace platform
