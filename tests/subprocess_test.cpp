// vezav-subprocess as a black box: started as the runtime starts it, on the
// emulator; what the runtime saw comes from the emulator's trace.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/uCommon.h"
#include "platform/process.h"
#include "runtime/utf.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;

std::u16string BinFile(const std::u16string& name) {
  return platform::ExecutableDirectory() + std::u16string(1, platform::kPathSeparator) + name;
}

std::u16string SubProcessName() {
  const std::u16string library = platform::kDefaultRuntimeLibrary;
  const bool windows = library.ends_with(u".dll");
  return windows ? u"vezav-subprocess.exe" : u"vezav-subprocess";
}

class SubProcessTest : public ::testing::Test {
 protected:
  // Runs the executable from `folder` (default: the build's), with a private
  // data folder and trace file, from a working directory without a library.
  platform::ProcessResult Run(const std::vector<std::u16string>& arguments,
                              const std::u16string& folder = platform::ExecutableDirectory()) {
    std::vector<std::u16string> commandLine{folder + std::u16string(1, platform::kPathSeparator) +
                                            SubProcessName()};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return platform::RunProcess(commandLine,
                                {{u"VEZAV_EMU_TRACE", TraceFile().u16string()},
                                 {u"XDG_DATA_HOME", DataFolder().u16string()}},
                                FTemp.u16());
  }

  fs::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }
  fs::path DataFolder() const { return FTemp.path() / "data"; }
  std::vector<nlohmann::json> Trace(const std::string& event = {}) const {
    return ReadTrace(TraceFile(), event);
  }

  // The local application-data folder the executable sees.
  std::u16string LocalAppData() const {
    const std::u16string saved = platform::GetEnvironmentVariable(u"XDG_DATA_HOME");
    platform::SetEnvironmentVariable(u"XDG_DATA_HOME", DataFolder().u16string());
    std::u16string folder = platform::LocalAppDataFolder();
    platform::SetEnvironmentVariable(u"XDG_DATA_HOME", saved);
    return folder;
  }

  static void ExpectSilentSuccess(const platform::ProcessResult& result) {
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
  }

  TempFolder FTemp;
};

TEST_F(SubProcessTest, EveryProcessTypeExitsWithZeroAfterTheHookRan) {
  const std::vector<std::vector<std::u16string>> processes = {
      {u"--type=renderer"},
      {u"--type=gpu-process"},
      {u"--type=utility"},
      {u"--type=something-new"},
      {u"--type=gpu-process", u"--emu-exit-code=5"}};
  for (const auto& arguments : processes) {
    fs::remove(TraceFile());
    ExpectSilentSuccess(Run(arguments));
    const auto commandLines = Trace("command_line");
    ASSERT_EQ(commandLines.size(), 1u);
    EXPECT_EQ(commandLines[0]["switches"]["renderer-process-limit"], "1");
    EXPECT_TRUE(Trace("cef_initialize").empty());
    EXPECT_TRUE(Trace("cef_shutdown").empty());
  }
}

TEST_F(SubProcessTest, WithoutATypeTheRuntimeIsInitializedWithTheSettingsAndShutDown) {
  for (int run = 0; run < 2; ++run) {  // the second run finds the cache folder made
    fs::remove(TraceFile());
    ExpectSilentSuccess(Run({}));

    const auto commandLines = Trace("command_line");
    ASSERT_FALSE(commandLines.empty());
    for (const auto& line : commandLines)
      EXPECT_EQ(line["switches"]["renderer-process-limit"], "1");

    const std::u16string cacheFolder = LocalAppData() + VezaV::CacheSuffix();
    const auto initialized = Trace("cef_initialize");
    ASSERT_EQ(initialized.size(), 1u);
    const auto& settings = initialized[0]["settings"];
    EXPECT_EQ(settings["size"], sizeof(cef_settings_t));
    EXPECT_EQ(settings["cache_path"], utf::ToUtf8(cacheFolder + u"cache"));
    EXPECT_EQ(settings["single_process"], 0);
    EXPECT_EQ(settings["log_severity"], 99);
    EXPECT_EQ(settings["user_data_path"], "");
    EXPECT_EQ(settings["multi_threaded_message_loop"], 0);
    EXPECT_EQ(settings["persist_user_preferences"], 0);

    EXPECT_TRUE(platform::DirectoryExists(cacheFolder));
    EXPECT_FALSE(platform::DirectoryExists(cacheFolder + u"cache"));
    EXPECT_EQ(Trace("cef_shutdown").size(), 1u);

    const auto unloaded = Trace("library_unloaded");
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_FALSE(unloaded[0].value("at_exit", false)) << "the library is released before exit";
    EXPECT_EQ(unloaded[0]["audit"]["live_objects"], 0);
    EXPECT_EQ(unloaded[0]["audit"]["held_references"], 0);
    EXPECT_EQ(unloaded[0]["audit"]["over_releases"], 0);
  }
}

TEST_F(SubProcessTest, BadStartUpsStillExitWithZeroSilently) {
  // A folder of its own for the executable, with no runtime library beside it.
  const fs::path alone = FTemp.path() / "alone";
  fs::create_directories(alone);
  fs::copy_file(fs::path(BinFile(SubProcessName())), alone / fs::path(SubProcessName()));
  ExpectSilentSuccess(Run({u"--type=renderer"}, alone.u16string()));
  EXPECT_TRUE(Trace().empty()) << "no runtime was there to trace anything";

  // A library that lacks one entry point is loaded but never called.
  const fs::path incomplete = FTemp.path() / "incomplete";
  fs::create_directories(incomplete);
  fs::copy_file(fs::path(BinFile(SubProcessName())), incomplete / fs::path(SubProcessName()));
  fs::copy_file(fs::path(EmulatorLibrary::Path(/*incomplete=*/true)),
                incomplete / fs::path(platform::kDefaultRuntimeLibrary));
  ExpectSilentSuccess(Run({u"--type=renderer"}, incomplete.u16string()));
  EXPECT_FALSE(Trace("library_loaded").empty());
  EXPECT_TRUE(Trace("command_line").empty());
  EXPECT_TRUE(Trace("cef_execute_process").empty());
}

}  // namespace
}  // namespace vezav_test
