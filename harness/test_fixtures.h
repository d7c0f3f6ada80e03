// GoogleTest fixtures over the harness: the emulator reset and bound around
// each test, its reference audit, private folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/emulator_library.h"
#include "runtime/cef_wrappers.h"

namespace vezav_harness {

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

// A script context of the emulator's own (no extension runs in it), made and
// entered before each test, left and released after it.
class EmulatorContextTest : public EmulatorTestBase {
 protected:
  void SetUp() override;
  void TearDown() override;

  cef::CefV8Context FContext;
};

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

}  // namespace vezav_harness

// The suites live in their own namespace and use the harness unqualified.
namespace vezav_test {
using namespace vezav_harness;
}  // namespace vezav_test
