// The runtime emulator loaded in-process, for the tests, benchmarks and
// fuzzers alike. Needs no test framework.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/emulator_api.h"
#include "platform/platform.h"

namespace vezav_harness {

// The emulator library (or its incomplete build), loaded for the lifetime of
// the object. Several objects may load it: the system counts the loads.
class EmulatorLibrary {
 public:
  explicit EmulatorLibrary(bool incomplete = false);
  ~EmulatorLibrary();
  EmulatorLibrary(const EmulatorLibrary&) = delete;
  EmulatorLibrary& operator=(const EmulatorLibrary&) = delete;

  // Where the library (or its incomplete build) is looked for: beside the
  // executable.
  static std::u16string Path(bool incomplete = false);

  bool IsLoaded() const { return FLibrary != nullptr; }
  // An export, or null.
  void* Find(const char* name) const;
  // An export as a function pointer; throws when it is missing.
  template <class F>
  F Lookup(const char* name) const {
    void* symbol = Find(name);
    if (symbol == nullptr) throw std::runtime_error(std::string("the emulator lacks ") + name);
    return reinterpret_cast<F>(symbol);
  }
  // Binds our entry-point table to this library, as the application does.
  void BindEntryPoints() const;

  // The test exports (see emulator/emulator_api.h).
  emu_audit_t Audit() const;
  void Reset() const;
  void SetTraceFile(const std::filesystem::path& file) const;
  void SetCommandLine(const char* commandLine) const;
  void SetRendererInputClosed(bool closed) const;
  // The recorded calls of global operations, and the emulator's callbacks.
  nlohmann::json Calls() const;
  void ClearCalls() const;
  void SetResult(const char* entryName, long value) const;
  int RequestSchemeHandlers(const char* schemeName, int count) const;
  int ReportWebPlugins(int count) const;
  int AnswerWebPluginUnstable(int unstable) const;

 private:
  platform::LibraryHandle FLibrary = nullptr;
};

// The emulator loaded and our entry-point table bound to it for the lifetime
// of the object; construction throws std::runtime_error when the library is
// missing.
class EmulatorSession {
 public:
  EmulatorSession();
  ~EmulatorSession();
  EmulatorSession(const EmulatorSession&) = delete;
  EmulatorSession& operator=(const EmulatorSession&) = delete;

  const EmulatorLibrary& Library() const { return FLibrary; }
  template <class F>
  F Lookup(const char* name) const {
    return FLibrary.Lookup<F>(name);
  }

 private:
  EmulatorLibrary FLibrary;
};

// The Windows build runs under Wine, which differs from Windows in a few
// things tests see (no memory counters of an ended process; a pipe that
// outlives its ended process for a moment).
bool RunningUnderWine();

// The JSON lines of a trace file; with `event`, only the lines of that event.
std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file,
                                      const std::string& event = {});

}  // namespace vezav_harness
