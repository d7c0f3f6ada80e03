// Death tests of the emulator's runtime_crash and runtime_hang: the process
// ends where the runtime's would end or never return, and the trace names the
// entry point and the reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/emulator_library.h"

namespace vezav_test {

// A death test's child runs the whole test again from its start, with a
// temporary folder of its own: its trace goes to a file both can name, after
// the test and the folder the tests run in.
inline std::filesystem::path CrashTraceFile() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const size_t place = std::hash<std::string>{}(std::filesystem::current_path().string());
  return std::filesystem::temp_directory_path() /
         (std::string("vezav-crash-") + test->test_suite_name() + "-" + test->name() + "-" +
          std::to_string(place) + ".jsonl");
}

// Runs `statement` in a child that must end with the emulator's `event`
// (runtime_crash or runtime_hang) for `entry` and `reason`, its standard
// error saying `ending`, and checks the child's trace: that event is its last
// but for the library's unload. `statement` runs with the trace going to
// CrashTraceFile().
#define EXPECT_RUNTIME_END(emulator, statement, event, ending, entry, reason)                   \
  do {                                                                                          \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                             \
    const std::filesystem::path crashTrace = ::vezav_test::CrashTraceFile();                    \
    std::filesystem::remove(crashTrace);                                                        \
    EXPECT_DEATH(                                                                               \
        {                                                                                       \
          (emulator).SetTraceFile(crashTrace);                                                  \
          statement;                                                                            \
        },                                                                                      \
        std::string(entry) + ": " + (reason) + ": " + (ending));                                \
    /* A child running a later death test of the test passes here too. */                       \
    if (::testing::internal::InDeathTestChild()) break;                                         \
    std::vector<nlohmann::json> crashEvents = ::vezav_harness::ReadTrace(crashTrace, "");       \
    std::filesystem::remove(crashTrace);                                                        \
    /* Windows still detaches the library of a process that aborts. */                          \
    while (!crashEvents.empty() && crashEvents.back().value("event", "") == "library_unloaded") \
      crashEvents.pop_back();                                                                   \
    ASSERT_FALSE(crashEvents.empty()) << "the child traced nothing";                            \
    EXPECT_EQ(crashEvents.back().value("event", ""), (event));                                  \
    EXPECT_EQ(crashEvents.back().value("entry", ""), (entry));                                  \
    EXPECT_EQ(crashEvents.back().value("reason", ""), (reason));                                \
  } while (false)

// Where the runtime ends the process.
#define EXPECT_RUNTIME_CRASH(emulator, statement, entry, reason)                                \
  EXPECT_RUNTIME_END(emulator, statement, "runtime_crash", "the runtime ends the process here", \
                     entry, reason)

// Where the runtime never returns.
#define EXPECT_RUNTIME_HANG(emulator, statement, entry, reason)                                    \
  EXPECT_RUNTIME_END(emulator, statement, "runtime_hang", "the runtime never returns here", entry, \
                     reason)

}  // namespace vezav_test
