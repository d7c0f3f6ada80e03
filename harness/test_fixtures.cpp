/*
 * Brackets each test with a fresh, bound emulator and checks its reference counts afterwards. The
 * context fixture builds on the base one, entering its context after the base setup and dropping
 * it before the base teardown audits. Temporary folders are independent of the emulator.
 */
#include "harness/test_fixtures.h"

#include <atomic>
#include <random>

#include "runtime/cef_entry_points.h"

namespace vezav_harness {

void ExpectCleanAudit(const EmulatorLibrary& emulator) {
  const emu_audit_t audit = emulator.Audit();
  EXPECT_EQ(audit.live_objects, 0) << "an emulator object was leaked";
  EXPECT_EQ(audit.held_references, 0) << "the emulator still holds a reference of ours";
  EXPECT_EQ(audit.over_releases, 0) << "an emulator object was released too often";
}

void EmulatorTestBase::SetUp() {
  ASSERT_TRUE(FEmulator.IsLoaded()) << "the emulator library must be built beside the tests";
  FEmulator.Reset();
  FEmulator.BindEntryPoints();
}

void EmulatorTestBase::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, and the audit would throw
  // without a library.
  if (!FEmulator.IsLoaded()) return;
  if (FAuditAfterEachTest) ExpectCleanAudit(FEmulator);
  FEmulator.Reset();
  cefapi::ClearEntryPoints();
}

void EmulatorContextTest::SetUp() {
  EmulatorTestBase::SetUp();
  // A failed ASSERT returns only from the base SetUp, so this one has to stop by itself.
  if (HasFatalFailure()) return;
  const auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
  FContext = cef::CefV8Context(cef::kAdopt, create(nullptr));
  ASSERT_TRUE(FContext.Enter());
}

void EmulatorContextTest::TearDown() {
  if (FContext) {
    EXPECT_TRUE(FContext.Exit());
    // Releases the reference before the base audit, which would otherwise count the context as
    // alive.
    FContext.reset();
  }
  EmulatorTestBase::TearDown();
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // The random number separates concurrent processes, the counter the folders within one, as in
  // "vezav-test-123-0-Name".
  static const unsigned run = std::random_device{}();
  std::string name = "vezav-test-" + std::to_string(run) + "-" + std::to_string(counter++);
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += std::string("-") + info->name();
  }
  // Parameterized test names contain slashes, which would nest folders: "Sum/2" becomes "Sum_2".
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  FPath = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(FPath);
  std::filesystem::create_directories(FPath);
}

TempFolder::~TempFolder() {
  // With an error code the removal does not throw on a file-system error, so a file still in use
  // cannot end the program from this destructor.
  std::error_code error;
  std::filesystem::remove_all(FPath, error);
}

}  // namespace vezav_harness
