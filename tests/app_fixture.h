// Runs the application modules in-process on the runtime emulator.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/VezaV.Core.App.h"
#include "emulator/emulator_api.h"

namespace vezav_test {

// The emulator library in the executable's folder (or its incomplete build).
std::u16string EmulatorLibraryPath(bool incomplete = false);

// A private, empty folder for one test; removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return FPath; }
  std::u16string u16() const { return FPath.u16string(); }

 private:
  std::filesystem::path FPath;
};

// The JSON lines of a trace file; with `event`, only the lines of that event.
std::vector<nlohmann::json> ReadTrace(const std::filesystem::path& file,
                                      const std::string& event = {});

// Module start before each test and module end after it, with the emulator
// loaded, tracing to a private file, and renderers that never block. After
// module end the emulator must hold nothing, have nothing alive and have seen
// no over-release, and no callback object of ours may be alive.
class AppOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The command line the emulator reads instead of the test's own.
  void SetCommandLine(const char* commandLine);
  std::vector<nlohmann::json> Trace(const std::string& event = {}) const;
  emu_audit_t Audit() const;
  // Binds the entry-point table to the emulator, as a loaded library would.
  void BindEmulatorEntryPoints() const;
  const TempFolder& Temp() const { return FTemp; }

 private:
  TempFolder FTemp;
  platform::LibraryHandle FEmulator = nullptr;
  emu_audit_fn FAudit = nullptr;
  emu_set_command_line_fn FSetCommandLine = nullptr;
};

}  // namespace vezav_test
