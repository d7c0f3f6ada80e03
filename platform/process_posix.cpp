#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "platform/process.h"

namespace platform {

const char16_t* const kExecutableSuffix = u"";

std::u16string EnvironmentValue(const std::u16string& name) {
  const char* value = std::getenv(utf::ToUtf8(name).c_str());
  return value != nullptr ? utf::ToUtf16(value) : std::u16string();
}

bool EnvironmentHasValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::u16string ExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::u16string() : path.u16string();
}

std::vector<std::u16string> ProcessArguments(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  arguments.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) arguments.push_back(utf::ToUtf16(argv[i]));
  return arguments;
}

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
  // O_APPEND moves each write to the current end of the file, so lines added by another process
  // are not overwritten. After a short write the loop below goes on with the bytes left.
  const int file = open(utf::ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  close(file);
  return ok;
}

void SetEnvironmentValue(const std::u16string& name, const std::u16string& value) {
  if (value.empty()) {
    unsetenv(utf::ToUtf8(name).c_str());
  } else {
    setenv(utf::ToUtf8(name).c_str(), utf::ToUtf8(value).c_str(), 1);
  }
}

namespace {

// Null-terminated C strings over owned copies, as exec and spawn take them.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> texts) : FTexts(std::move(texts)) {
    // The pointers lead into the strings of FTexts, so they are taken after the move, and FTexts
    // must not change later.
    for (auto& text : FTexts) FPointers.push_back(text.data());
    FPointers.push_back(nullptr);
  }
  char* const* data() { return FPointers.data(); }

 private:
  std::vector<std::string> FTexts;
  std::vector<char*> FPointers;
};

CStrings Arguments(const std::vector<std::u16string>& commandLine) {
  std::vector<std::string> arguments;
  arguments.reserve(commandLine.size());
  for (const auto& argument : commandLine) arguments.push_back(utf::ToUtf8(argument));
  return CStrings(std::move(arguments));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int ExitCodeOf(int status) {
  // A child killed by SIGKILL, signal 9, gives 137, the same number as one that exits with 137;
  // EndingOf tells the two apart.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ChildProcess::Ending EndingOf(int status) {
  if (!WIFSIGNALED(status)) return ChildProcess::Ending::Exited;
  switch (WTERMSIG(status)) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
      return ChildProcess::Ending::Killed;
    default:
      return ChildProcess::Ending::Crashed;
  }
}

std::string ReadAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      data.append(buffer, static_cast<size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  // The descriptor is owned here: callers must not close it again.
  close(fd);
  return data;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::u16string>& commandLine,
                         const std::vector<std::pair<std::u16string, std::u16string>>& environment,
                         const std::u16string& workingDirectory) {
  ProcessResult result;
  if (commandLine.empty()) return result;

  CStrings argv = Arguments(commandLine);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) variables[utf::ToUtf8(name)] = utf::ToUtf8(value);
  std::vector<std::string> entries;
  entries.reserve(variables.size());
  for (const auto& [name, value] : variables)
    entries.emplace_back(name).append(1, '=').append(value);
  CStrings envp(std::move(entries));

  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string directory = utf::ToUtf8(workingDirectory);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  result.Started = true;
  std::thread errorReader([&result, fd = err[0]] { result.StandardError = ReadAll(fd); });
  result.StandardOutput = ReadAll(out[0]);
  errorReader.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = ExitCodeOf(status);
  return result;
}

size_t ReadStandardInput(char* buffer, size_t size) {
  for (;;) {
    const ssize_t count = read(0, buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

namespace {

// Writes all bytes; false on any failure. A reader that went away makes the
// write fail with EPIPE instead of killing us: SIGPIPE is blocked on this
// thread meanwhile and a SIGPIPE that the write raised is taken back, so
// nothing process-wide changes.
bool WriteAllWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSignal;
  sigset_t saved;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending did not come from this write and must stay pending.
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  bool brokenPipe = false;
  while (ok && !bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    brokenPipe = written < 0 && errno == EPIPE;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (brokenPipe && !pendingBefore) {
    // The zero timeout collects the signal without waiting for one. This comes before the mask is
    // restored, because unblocking would deliver the signal.
    const timespec noWait{};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return ok;
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
  return WriteAllWithoutSigpipe(1, bytes);
}

// Nothing to do: POSIX streams never translate.
void UseBinaryStandardStreams() {}

void IgnoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

void EndProcessNow(int exitCode) {
  _exit(exitCode);
}

void CrashProcessNow() {
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  // Reached only when raise returns, for example with SIGSEGV blocked on this thread; the exit
  // code is then 128 + 11 = 139.
  _exit(128 + SIGSEGV);
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  return std::fopen(utf::ToUtf8(path).c_str(), mode);
}

struct ChildProcess::State {
  int Input = -1;
  int Output = -1;
  pid_t Pid = 0;
  OsError LastError;
  // Guards the end of the child: once reaped its process id may belong to
  // another process, so Kill must not use it any more.
  std::mutex Mutex;
  bool Reaped = false;
  Exit Ended;
  // The peak of the child's own image, read before its input closes; 0 when
  // unknown.
  uint64_t OwnPeak = 0;
};

namespace {

// The resident peak of the process's image since its exec. The kernel's
// rusage peak also keeps that of the parent's copy the child ran before the
// exec, which would charge the child with everything its parent holds.
uint64_t OwnPeakMemory(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  uint64_t peak = 0;
  char line[256];
  unsigned long long kibibytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // A line with 20480 kB gives 20971520 bytes. A process that has ended shows no such line,
    // which leaves the peak at 0.
    if (std::sscanf(line, "VmHWM: %llu kB", &kibibytes) == 1) {
      peak = static_cast<uint64_t>(kibibytes) * 1024;
      break;
    }
  }
  std::fclose(status);
  return peak;
}

}  // namespace

ChildProcess::ChildProcess() : FState(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (FState->Pid != 0) {
    Kill();
    Wait();
  }
  CloseIfOpen(FState->Input);
  CloseIfOpen(FState->Output);
}

bool ChildProcess::Start(const std::vector<std::u16string>& commandLine) {
  State& s = *FState;
  if (s.Pid != 0 || commandLine.empty()) {
    s.LastError = {EINVAL, u"no program, or a child was started already"};
    return false;
  }
  CStrings argv = Arguments(commandLine);
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    s.LastError = {errno, ErrorText(errno)};
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    s.LastError = {errno, ErrorText(errno)};
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    s.LastError = {spawned, ErrorText(spawned)};
    close(in[1]);
    close(out[0]);
    return false;
  }
  s.Pid = pid;
  s.Input = in[1];
  s.Output = out[0];
  return true;
}

OsError ChildProcess::LastError() const {
  return FState->LastError;
}

bool ChildProcess::Write(std::string_view bytes) {
  return FState->Input >= 0 && WriteAllWithoutSigpipe(FState->Input, bytes);
}

size_t ChildProcess::Read(char* buffer, size_t size) {
  if (FState->Output < 0) return 0;
  for (;;) {
    const ssize_t count = read(FState->Output, buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

void ChildProcess::CloseInput() {
  {
    std::lock_guard lock(FState->Mutex);
    if (FState->Pid != 0 && !FState->Reaped) FState->OwnPeak = OwnPeakMemory(FState->Pid);
  }
  CloseIfOpen(FState->Input);
}

void ChildProcess::CloseOutput() {
  CloseIfOpen(FState->Output);
}

ChildProcess::Exit ChildProcess::Wait() {
  State& s = *FState;
  if (s.Pid == 0) return {};
  // Waits without reaping, so that Kill may still name the child meanwhile.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(s.Pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(s.Mutex);
  if (!s.Reaped) {
    int status = 0;
    rusage usage{};
    while (wait4(s.Pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    s.Reaped = true;
    // Linux counts the resident-set peak in kibibytes.
    const uint64_t rusagePeak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    s.Ended = {ExitCodeOf(status), s.OwnPeak != 0 ? s.OwnPeak : rusagePeak, EndingOf(status)};
  }
  return s.Ended;
}

void ChildProcess::Kill() {
  State& s = *FState;
  std::lock_guard lock(s.Mutex);
  if (s.Pid != 0 && !s.Reaped) kill(s.Pid, SIGKILL);
}

}  // namespace platform

#endif
