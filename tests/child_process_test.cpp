// platform::ChildProcess against a small child program of our own
// (tests/test_child.cpp), so that the same tests run on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"

namespace {

constexpr int kKilledExitCode = 128 + 9;

std::vector<std::u16string> TestChild(std::vector<std::string> arguments) {
  std::vector<std::u16string> commandLine{platform::ExecutableDirectory() +
                                          std::u16string(1, platform::kPathSeparator) +
                                          u"vezav-test-child" + platform::kExecutableSuffix};
  for (const auto& argument : arguments) commandLine.push_back(utf::ToUtf16(argument));
  return commandLine;
}

std::string ReadToEnd(platform::ChildProcess& child) {
  std::string data;
  char buffer[4096];
  while (const size_t count = child.Read(buffer, sizeof buffer)) data.append(buffer, count);
  return data;
}

// The environment as this process and the children it starts see it.
TEST(ProcessEnvironmentTest, HasValueTellsASetValueFromAnEmptyOrMissingOne) {
  struct Case {
    const char16_t* value;
    bool has;
  };
  const Case cases[] = {{u"trace.jsonl", true}, {u"x", true}, {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.value));
    platform::SetEnvironmentValue(u"VEZAV_TEST_HAS_VALUE", c.value);
    EXPECT_EQ(platform::EnvironmentHasValue("VEZAV_TEST_HAS_VALUE"), c.has);
    EXPECT_EQ(platform::EnvironmentValue(u"VEZAV_TEST_HAS_VALUE"), c.value);
  }
  EXPECT_FALSE(platform::EnvironmentHasValue("VEZAV_TEST_NEVER_SET"));
}

TEST(ChildProcessTest, EchoesItsInputUntilClosedThenExitsWithItsCode) {
  std::string large(3u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
  struct Case {
    std::string input;
    int exitCode;
  };
  const Case cases[] = {{"", 0}, {std::string("a\r\nb\n\x1a\0z", 8), 7}, {large, 42}};
  for (const Case& c : cases) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(TestChild({"echo", std::to_string(c.exitCode)})));
    // More than a pipe holds: reading runs beside writing.
    std::string output;
    std::thread reader([&] { output = ReadToEnd(child); });
    EXPECT_TRUE(child.Write(c.input));
    child.CloseInput();
    reader.join();
    EXPECT_EQ(output.size(), c.input.size());
    EXPECT_TRUE(output == c.input) << "the bytes come back unchanged";
    EXPECT_EQ(child.Wait().ExitCode, c.exitCode);
    EXPECT_EQ(child.Wait().ExitCode, c.exitCode) << "a second wait answers the same";
  }
}

TEST(ChildProcessTest, ReportsThePeakMemoryOfTheChild) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(TestChild({"3", "64"})));
  const platform::ChildProcess::Exit exit = child.Wait();
  EXPECT_EQ(exit.ExitCode, 3);
  if (vezav_test::RunningUnderWine()) {
    GTEST_SKIP() << "Wine keeps no memory counters of a process that has ended";
  }
  EXPECT_GE(exit.PeakMemoryBytes, 64u << 20);
}

// A child started by a process holding much memory is charged with its own
// only: the copy of the parent it ran before becoming itself is not its peak.
TEST(ChildProcessTest, ThePeakMemoryOfAChildLeavesOutItsParents) {
  std::string held(96u << 20, '\0');
  for (size_t i = 0; i < held.size(); i += 4096) held[i] = static_cast<char>(i >> 12 | 1);
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(TestChild({"echo", "0"})));
  EXPECT_TRUE(child.Write("x"));
  char byte = 0;
  EXPECT_EQ(child.Read(&byte, 1), 1u);
  child.CloseInput();
  const platform::ChildProcess::Exit exit = child.Wait();
  EXPECT_EQ(exit.ExitCode, 0);
  EXPECT_LT(exit.PeakMemoryBytes, 48u << 20);
  EXPECT_EQ(held[4096], 1) << "the parent's memory stayed in use meanwhile";
}

TEST(ChildProcessTest, AMissingProgramDoesNotStart) {
  platform::ChildProcess child;
  EXPECT_FALSE(
      child.Start({platform::ExecutableDirectory() + std::u16string(1, platform::kPathSeparator) +
                   u"no-such-program" + platform::kExecutableSuffix}));
  EXPECT_NE(child.LastError().Code, 0);
  EXPECT_FALSE(child.LastError().Text.empty());
  EXPECT_FALSE(child.Write("x"));
  char byte;
  EXPECT_EQ(child.Read(&byte, 1), 0u);
}

TEST(ChildProcessTest, WritingToAChildThatIsGoneFailsWithoutEndingUs) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(TestChild({"5"})));
  EXPECT_EQ(child.Wait().ExitCode, 5);
  bool written = child.Write("x");
  // Wine reports the end of a process before the process's own pipe ends
  // close, so a write may land in the pipe for a moment; it must fail soon.
  for (int tries = 0; written && vezav_test::RunningUnderWine() && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    written = child.Write("x");
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadToEnd(child), "");
}

TEST(ChildProcessTest, KillEndsAChildThatWaitsForInput) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start(TestChild({"echo", "0"})));
  ASSERT_TRUE(child.Write("before"));
  child.Kill();
  EXPECT_EQ(child.Wait().ExitCode, kKilledExitCode);
}

}  // namespace
