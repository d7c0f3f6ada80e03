#if defined(_WIN32)

#include <windows.h>
// windows.h first: the shell headers depend on it. Built for the XP API
// level, psapi.h names psapi's own GetProcessMemoryInfo, not the Windows 7
// kernel32 entry.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"

namespace platform {

namespace {

std::wstring Wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}
std::u16string Narrow16(const wchar_t* text, size_t length) {
  return std::u16string(text, text + length);
}

}  // namespace

const char16_t* const kExecutableSuffix = u".exe";

std::u16string ExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return Narrow16(path.data(), length);
}

std::u16string EnvironmentValue(const std::u16string& name) {
  const std::wstring wideName = Wide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return Narrow16(value.data(), length);
}

bool EnvironmentHasValue(const char* name) {
  const std::wstring wideName(name, name + std::strlen(name));
  // The size asked for counts the terminator: an empty value needs 1.
  return GetEnvironmentVariableW(wideName.c_str(), nullptr, 0) > 1;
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

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Appending is not one step everywhere (Wine seeks, then writes), so
  // processes sharing the file take turns: a lock on a byte far past any
  // content, which blocks no reader.
  OVERLAPPED turn{};
  turn.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  if (locked) UnlockFileEx(file, 0, 1, 0, &turn);
  CloseHandle(file);
  return ok;
}

void SetEnvironmentValue(const std::u16string& name, const std::u16string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), value.empty() ? nullptr : Wide(value).c_str());
}

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring CommandLineText(const std::vector<std::u16string>& commandLine) {
  std::wstring line;
  for (const auto& argument : commandLine) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(Wide(argument));
  }
  return line;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// 0 at end of file and on a broken pipe alike: both mean no more data.
size_t ReadSome(HANDLE file, char* buffer, size_t size) {
  DWORD count = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  return ReadFile(file, buffer, chunk, &count, nullptr) ? count : 0;
}

std::string ReadAll(HANDLE pipe) {
  std::string data;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    data.append(buffer, count);
  }
  CloseHandle(pipe);
  return data;
}

// Starts a child with the three standard handles given (inheritable),
// without a window; null environment and directory: ours.
bool LaunchChild(std::wstring& commandLine, wchar_t* environment, const wchar_t* directory,
                 HANDLE input, HANDLE output, HANDLE error, PROCESS_INFORMATION& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  process = PROCESS_INFORMATION{};
  return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment, directory,
                        &startup, &process) != 0;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::u16string>& commandLine,
                         const std::vector<std::pair<std::u16string, std::u16string>>& environment,
                         const std::u16string& workingDirectory) {
  ProcessResult result;
  if (commandLine.empty()) return result;

  std::wstring line = CommandLineText(commandLine);

  // Variable names are case-insensitive on Windows.
  std::map<std::wstring, std::wstring> variables;
  std::map<std::wstring, std::wstring> upperNames;
  auto set = [&](const std::wstring& name, const std::wstring& value) {
    std::wstring upper = name;
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    if (auto found = upperNames.find(upper); found != upperNames.end()) {
      variables.erase(found->second);
    }
    upperNames[upper] = name;
    variables[name] = value;
  };
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const size_t equals = text.find(L'=', 1);
      if (equals != std::wstring::npos) set(text.substr(0, equals), text.substr(equals + 1));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : environment) set(Wide(name), Wide(value));
  std::wstring block;
  for (const auto& [name, value] : variables)
    block.append(name).append(1, L'=').append(value).append(1, L'\0');
  block += L'\0';

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return result;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);

  PROCESS_INFORMATION process;
  const std::wstring directory = Wide(workingDirectory);
  const bool created =
      LaunchChild(line, block.data(), workingDirectory.empty() ? nullptr : directory.c_str(), input,
                  outWrite, errWrite, process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!created) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  result.Started = true;
  std::thread errorReader([&result, errRead] { result.StandardError = ReadAll(errRead); });
  result.StandardOutput = ReadAll(outRead);
  errorReader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  result.ExitCode = static_cast<int>(exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

size_t ReadStandardInput(char* buffer, size_t size) {
  return ReadSome(GetStdHandle(STD_INPUT_HANDLE), buffer, size);
}

bool WriteStandardOutput(std::string_view bytes) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

// The C runtime would turn "\n" into "\r\n" and stop at a 0x1A byte.
void UseBinaryStandardStreams() {
  std::fflush(stdout);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe fails.
void IgnoreBrokenPipes() {}

// The status an access violation leaves, without the system's crash dialog.
void CrashProcessNow() {
  TerminateProcess(GetCurrentProcess(), 0xC0000005u);
  std::abort();
}

// Unlike ExitProcess, no DLL hears of it.
void EndProcessNow(int exitCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  std::abort();
}

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(Wide(path).c_str(), wideMode.c_str());
}

struct ChildProcess::State {
  HANDLE Input = nullptr;
  HANDLE Output = nullptr;
  HANDLE Process = nullptr;
  OsError LastError;
  std::mutex Mutex;
  bool Waited = false;
  // Kill ended it (not it by itself, nor another process).
  bool Killed = false;
  Exit Ended;
};

ChildProcess::ChildProcess() : FState(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (FState->Process != nullptr) {
    Kill();
    Wait();
  }
  CloseIfOpen(FState->Input);
  CloseIfOpen(FState->Output);
  CloseIfOpen(FState->Process);
}

bool ChildProcess::Start(const std::vector<std::u16string>& commandLine) {
  State& s = *FState;
  auto fail = [&s](DWORD code) {
    s.LastError = {static_cast<int>(code), ErrorText(static_cast<int>(code))};
    return false;
  };
  if (s.Process != nullptr || commandLine.empty()) return fail(ERROR_INVALID_PARAMETER);
  std::wstring line = CommandLineText(commandLine);

  // Only the child's ends are inheritable; ours stay with us, so that the
  // child's end of file comes when we close ours.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  HANDLE childError = nullptr;
  HANDLE ourInput = nullptr;
  HANDLE ourOutput = nullptr;
  auto closeAll = [&] {
    CloseIfOpen(childInput);
    CloseIfOpen(childOutput);
    CloseIfOpen(childError);
    CloseIfOpen(ourInput);
    CloseIfOpen(ourOutput);
  };
  if (!CreatePipe(&childInput, &ourInput, &inheritable, 0) ||
      !CreatePipe(&ourOutput, &childOutput, &inheritable, 0) ||
      !SetHandleInformation(ourInput, HANDLE_FLAG_INHERIT, 0) ||
      !SetHandleInformation(ourOutput, HANDLE_FLAG_INHERIT, 0)) {
    const DWORD code = GetLastError();
    closeAll();
    return fail(code);
  }
  // Our standard error may not be inheritable itself; the child gets a copy.
  HANDLE ourError = GetStdHandle(STD_ERROR_HANDLE);
  if (ourError != nullptr && ourError != INVALID_HANDLE_VALUE) {
    DuplicateHandle(GetCurrentProcess(), ourError, GetCurrentProcess(), &childError, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  }

  PROCESS_INFORMATION process;
  const bool created =
      LaunchChild(line, nullptr, nullptr, childInput, childOutput, childError, process);
  const DWORD code = GetLastError();
  CloseIfOpen(childInput);
  CloseIfOpen(childOutput);
  CloseIfOpen(childError);
  if (!created) {
    closeAll();
    return fail(code);
  }
  CloseHandle(process.hThread);
  s.Process = process.hProcess;
  s.Input = ourInput;
  s.Output = ourOutput;
  return true;
}

OsError ChildProcess::LastError() const {
  return FState->LastError;
}

bool ChildProcess::Write(std::string_view bytes) {
  return FState->Input != nullptr && WriteAll(FState->Input, bytes);
}

size_t ChildProcess::Read(char* buffer, size_t size) {
  return FState->Output != nullptr ? ReadSome(FState->Output, buffer, size) : 0;
}

void ChildProcess::CloseInput() {
  CloseIfOpen(FState->Input);
}

void ChildProcess::CloseOutput() {
  CloseIfOpen(FState->Output);
}

ChildProcess::Exit ChildProcess::Wait() {
  State& s = *FState;
  if (s.Process == nullptr) return {};
  WaitForSingleObject(s.Process, INFINITE);
  std::lock_guard lock(s.Mutex);
  if (!s.Waited) {
    DWORD exitCode = 0;
    GetExitCodeProcess(s.Process, &exitCode);
    // Read before the handle closes: the counters go with the process object.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    const bool measured = GetProcessMemoryInfo(s.Process, &counters, sizeof counters);
    // An exit code with both top bits set is an exception's status: a crash.
    const ChildProcess::Ending ending = s.Killed ? ChildProcess::Ending::Killed
                                        : (exitCode & 0xC0000000u) == 0xC0000000u
                                            ? ChildProcess::Ending::Crashed
                                            : ChildProcess::Ending::Exited;
    s.Ended = {static_cast<int>(exitCode), measured ? counters.PeakWorkingSetSize : 0, ending};
    s.Waited = true;
  }
  return s.Ended;
}

void ChildProcess::Kill() {
  State& s = *FState;
  if (s.Process == nullptr) return;
  // Marked before the end: a Wait on another thread wakes with it and must
  // find the mark, so it waits for this lock.
  std::lock_guard lock(s.Mutex);
  if (s.Waited) return;
  s.Killed = true;
  // The handle stays open until destruction, so it always names our child.
  // The exit code is the one a POSIX child killed by SIGKILL has. It fails
  // for a child that ended already, which then was not killed.
  if (!TerminateProcess(s.Process, 128 + 9)) s.Killed = false;
}

}  // namespace platform

#endif
