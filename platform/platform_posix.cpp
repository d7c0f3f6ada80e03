#if !defined(_WIN32)

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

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

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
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

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value) {
  if (value.empty()) {
    unsetenv(utf::ToUtf8(name).c_str());
  } else {
    setenv(utf::ToUtf8(name).c_str(), utf::ToUtf8(value).c_str(), 1);
  }
}

namespace {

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
  close(fd);
  return data;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::u16string>& commandLine,
                         const std::vector<std::pair<std::u16string, std::u16string>>& environment,
                         const std::u16string& workingDirectory) {
  ProcessResult result;
  if (commandLine.empty()) return result;

  std::vector<std::string> arguments;
  for (const auto& argument : commandLine) arguments.push_back(utf::ToUtf8(argument));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) variables[utf::ToUtf8(name)] = utf::ToUtf8(value);
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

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
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  result.started = true;
  std::thread errorReader([&result, fd = err[0]] { result.standardError = ReadAll(fd); });
  result.standardOutput = ReadAll(out[0]);
  errorReader.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace platform

#endif
