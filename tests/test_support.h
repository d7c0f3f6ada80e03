// Helpers shared by the test suites: the runtime emulator loaded in-process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/emulator_api.h"
#include "platform/process.h"

namespace vezav_test {

// The emulator library (or its incomplete build), loaded from the tests'
// folder for the lifetime of the object. Several objects may load it: the
// system counts the loads.
class EmulatorLibrary {
 public:
  explicit EmulatorLibrary(bool incomplete = false);
  ~EmulatorLibrary();
  EmulatorLibrary(const EmulatorLibrary&) = delete;
  EmulatorLibrary& operator=(const EmulatorLibrary&) = delete;

  // Where the library is looked for.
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

// Expects the emulator's audit to show nothing alive, nothing held and no
// over-release.
void ExpectCleanAudit(const EmulatorLibrary& emulator);

// The emulator loaded, reset and bound to our entry-point table before each
// test; after each test, unless a suite turns it off, the audit must be clean.
class EmulatorTestBase : public ::testing::Test {
 protected:
  explicit EmulatorTestBase(bool auditAfterEachTest = true)
      : FAuditAfterEachTest(auditAfterEachTest) {}
  void SetUp() override;
  void TearDown() override;

  EmulatorLibrary FEmulator;

 private:
  bool FAuditAfterEachTest;
};

// Wine keeps no memory counters of a process that has ended.
bool RunningUnderWine();

// A private, empty folder for one test; removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::u16string u16() const { return FPath.u16string(); }

 private:
  std::filesystem::path FPath;
};

// The JSON lines of a trace file; with `event`, only the lines of that event.
std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file,
                                      const std::string& event = {});

}  // namespace vezav_test
