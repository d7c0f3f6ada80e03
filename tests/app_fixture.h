// Runs the application modules in-process on the runtime emulator.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/VezaV.Core.App.h"
#include "tests/test_support.h"

namespace vezav_test {

// Module start before each test and module end after it, with the emulator
// loaded, tracing to a private file, and renderers that never block. After
// module end the emulator must hold nothing, have nothing alive and have seen
// no over-release, and no callback object of ours may be alive.
class AppOnEmulator : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<nlohmann::json> Trace(const std::string& event = {}) const;
  const EmulatorLibrary& Emulator() const { return FEmulator; }
  const TempFolder& Temp() const { return FTemp; }

 private:
  TempFolder FTemp;
  EmulatorLibrary FEmulator;
};

}  // namespace vezav_test
