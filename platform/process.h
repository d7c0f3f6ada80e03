// Processes, standard streams and the environment: what the tools, the tests
// and the emulator need of the operating system beyond platform.h. The
// shipped executable never links this. One implementation per system:
// process_windows.cpp and process_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

// What this system's executable file names end with ("" or ".exe").
extern const char16_t* const kExecutableSuffix;

// Value of an environment variable; empty when unset.
std::u16string EnvironmentValue(const std::u16string& name);

// Whether an environment variable (of an ASCII name) is set and not empty,
// asked without copying its value: cheap enough to ask on every message.
bool EnvironmentHasValue(const char* name);

// Sets (or, with an empty value, removes) a variable of the process
// environment that this process and its children see.
void SetEnvironmentValue(const std::u16string& name, const std::u16string& value);

// The process's command-line arguments, program name first.
std::vector<std::u16string> ProcessArguments(int argc, char** argv);

// The path of the running program's executable file.
std::u16string ExecutablePath();

// The identifier of the running process.
uint32_t CurrentProcessId();

// Appends `bytes` to a file, creating it, with one write in append mode so
// that lines of several processes do not interleave. True on success.
bool AppendToFile(const std::u16string& path, std::string_view bytes);

// Opens a file by its UTF-16 path with a C library mode ("rb", "wb" ...);
// null on failure.
std::FILE* OpenFile(const std::u16string& path, const char* mode);

// How a program that RunProcess started ended.
struct ProcessResult {
  bool Started = false;
  int ExitCode = -1;
  std::string StandardOutput;
  std::string StandardError;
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
// Switches the C library's stdin and stdout to binary mode (Windows would
// turn "\n" into "\r\n" and stop reading at a 0x1A byte); flushes stdout.
void UseBinaryStandardStreams();
// A write to a closed pipe fails with an error instead of killing the process
// (SIGPIPE), as in the runtime's processes.
void IgnoreBrokenPipes();
// Ends the process at once: no exit handlers, no unload hooks.
[[noreturn]] void EndProcessNow(int exitCode);
// Ends the process at once as a crash ends it on this system (a fatal
// signal; an access violation's exit code).
[[noreturn]] void CrashProcessNow();

// A program running beside us with its standard input and output connected
// to us by pipes; its standard error is ours, its environment a copy of ours.
// One thread may write while another reads; Kill and Wait may come from any
// thread. The destructor kills a child still running and waits for it.
class ChildProcess {
 public:
  // How the child ended: by itself (whatever its exit code), killed (by
  // Kill, or a signal that ends a process on request), or crashed (a fault).
  enum class Ending { Exited, Killed, Crashed };
  struct Exit {
    int ExitCode = -1;  // 128 + the signal number for a child killed by one
    // The child's own resident peak; on Linux as read when its input was
    // closed, if it was.
    uint64_t PeakMemoryBytes = 0;
    Ending How = Ending::Exited;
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
  // Closes our end of the child's output, not while a Read waits: what the
  // child writes from then on fails, as into a pipe whose reader is gone.
  void CloseOutput();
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
