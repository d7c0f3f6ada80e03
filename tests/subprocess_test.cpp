// vezav-subprocess as a black box: started as the runtime starts it, on the
// emulator; what the runtime saw comes from the emulator's trace.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/uCommon.h"
#include "base/utf.h"
#include "channel/channel.h"
#include "platform/process.h"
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
    const std::u16string saved = platform::EnvironmentValue(u"XDG_DATA_HOME");
    platform::SetEnvironmentValue(u"XDG_DATA_HOME", DataFolder().u16string());
    std::u16string folder = platform::LocalAppDataFolder();
    platform::SetEnvironmentValue(u"XDG_DATA_HOME", saved);
    return folder;
  }

  static void ExpectSilentSuccess(const platform::ProcessResult& result) {
    ASSERT_TRUE(result.Started);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.StandardOutput, "");
    EXPECT_EQ(result.StandardError, "");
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

// The renderer when the browser process goes away. Its input closes: a
// renderer busy in script is ended with the process after kGrace (2 s), with
// its trace's last words, as the runtime ends it. Its output closes: the
// renderer ends in order and the library's unload audits it.
class RendererEndTest : public SubProcessTest {
 protected:
  struct Ended {
    platform::ChildProcess::Exit exit;
    bool killed = false;
  };

  // Starts the renderer with the page script `page`, writes `frames`, reads
  // `replies` messages, closes its input and waits for its end (killing it
  // after a minute).
  Ended RunRenderer(const std::string& page, const std::string& frames, int replies) {
    const fs::path pageFile = FTemp.path() / "page.js";
    std::ofstream(pageFile, std::ios::binary) << page;
    // The child's environment is a copy of ours.
    const std::u16string savedTrace = platform::EnvironmentValue(u"VEZAV_EMU_TRACE");
    const std::u16string savedData = platform::EnvironmentValue(u"XDG_DATA_HOME");
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", TraceFile().u16string());
    platform::SetEnvironmentValue(u"XDG_DATA_HOME", DataFolder().u16string());
    platform::ChildProcess child;
    const bool started = child.Start({BinFile(SubProcessName()), u"--type=renderer",
                                      u"--emu-page-script=" + pageFile.u16string()});
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", savedTrace);
    platform::SetEnvironmentValue(u"XDG_DATA_HOME", savedData);
    Ended ended;
    if (!started) {
      ADD_FAILURE() << "not started";
      return ended;
    }
    EXPECT_TRUE(child.Write(frames));
    channel::FrameReader reader;
    for (int received = 0; received < replies;) {
      char buffer[4096];
      const size_t count = child.Read(buffer, sizeof buffer);
      if (count == 0) {
        ADD_FAILURE() << "the output ended before " << replies << " replies";
        break;
      }
      reader.Append(std::string_view(buffer, count));
      bool bad = false;
      while (reader.Next(bad)) ++received;
      if (bad) {
        ADD_FAILURE() << "a broken frame";
        break;
      }
    }
    child.CloseInput();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!done.wait_for(lock, std::chrono::minutes(1), [&] { return finished; })) {
        ended.killed = true;
        child.Kill();
      }
    });
    ended.exit = child.Wait();
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    done.notify_all();
    watchdog.join();
    return ended;
  }

  static std::string Request(const std::u16string& kind, const std::u16string& code) {
    const int32_t number = kind == u"get" ? 0 : 3;
    return channel::EncodeFrame(
        {u"@virozidadev_torender_jsextention", {{std::u16string(u"1")}, {number}, {code}}});
  }

  std::vector<std::string> Callbacks() const {
    std::vector<std::string> callbacks;
    for (const auto& event : Trace("render_process_handler")) {
      callbacks.push_back(event["callback"].get<std::string>());
    }
    return callbacks;
  }
};

TEST_F(RendererEndTest, ARendererBusyInScriptEndsWhenItsInputCloses) {
  struct Case {
    const char* what;
    std::string page;
    std::string frames;
    int replies;  // awaited before the input closes
    long messages;
  };
  const Case cases[] = {
      {"a page script", "var x = 1; for (;;) {}", "", 0, 0},
      {"a request's script", "var x = 1;", Request(u"get", u"x") + Request(u"eval", u"for(;;){}"),
       1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(TraceFile());
    const Ended ended = RunRenderer(c.page, c.frames, c.replies);
    EXPECT_FALSE(ended.killed);
    EXPECT_EQ(ended.exit.ExitCode, 0);
    const auto closed = Trace("renderer_channel_closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["end"], "end_of_input");
    EXPECT_EQ(closed[0]["busy"], true);
    EXPECT_EQ(closed[0]["messages"], c.messages);
    const auto ends = Trace("renderer_process_ended");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]["reason"], "busy_at_end_of_input");
    EXPECT_EQ(ends[0]["exit_code"], 0);
    // Cut off in the middle: the page and its script are still alive.
    EXPECT_GT(ends[0]["audit"]["live_objects"].get<long>(), 0);
    EXPECT_EQ(ends[0]["audit"]["over_releases"], 0);
    // The runtime ends it under the page: nothing more is called.
    EXPECT_EQ(Callbacks().back(), "on_context_created");
    EXPECT_TRUE(Trace("library_unloaded").empty());
  }
}

TEST_F(RendererEndTest, AnIdleRendererEndsInOrderWhenItsInputCloses) {
  const Ended ended = RunRenderer("var x = 1;", Request(u"get", u"x"), 1);
  EXPECT_FALSE(ended.killed);
  EXPECT_EQ(ended.exit.ExitCode, 0);
  const auto closed = Trace("renderer_channel_closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["end"], "end_of_input");
  EXPECT_FALSE(closed[0].contains("busy"));
  EXPECT_TRUE(Trace("renderer_process_ended").empty());
  EXPECT_EQ(Callbacks(),
            (std::vector<std::string>{"on_render_thread_created", "on_web_kit_initialized",
                                      "on_browser_created", "on_context_created",
                                      "on_context_released", "on_browser_destroyed"}));
  const auto unloaded = Trace("library_unloaded");
  ASSERT_EQ(unloaded.size(), 1u);
  EXPECT_EQ(unloaded[0]["audit"]["live_objects"], 0);
  EXPECT_EQ(unloaded[0]["audit"]["held_references"], 0);
  EXPECT_EQ(unloaded[0]["audit"]["over_releases"], 0);
}

// A pipe whose reader has gone: the reply's write fails (no SIGPIPE death),
// and the renderer ends in order with its trace and audit. Shell pipelines
// make that pipe here; the Windows build has no such shell.
TEST_F(RendererEndTest, ARendererWhoseOutputClosesEndsInOrder) {
  if (std::u16string(platform::kDefaultRuntimeLibrary).ends_with(u".dll")) {
    GTEST_SKIP() << "needs a POSIX shell to close a pipe's reading end";
  }
  const fs::path frames = FTemp.path() / "frames.bin";
  std::ofstream(frames, std::ios::binary) << Request(u"get", u"x") << Request(u"get", u"x");
  const fs::path page = FTemp.path() / "page.js";
  std::ofstream(page, std::ios::binary) << "var x = 'a reply';";
  // The reader of the renderer's output is gone before the renderer writes.
  const std::u16string script =
      u"exec 3>&1; (sleep 1; \"$0\" --type=renderer \"--emu-page-script=$1\" <\"$2\"; "
      u"echo \"exit $?\" >&3) | true";
  const platform::ProcessResult result = platform::RunProcess(
      {u"/bin/sh", u"-c", script, BinFile(SubProcessName()), page.u16string(), frames.u16string()},
      {{u"VEZAV_EMU_TRACE", TraceFile().u16string()}, {u"XDG_DATA_HOME", DataFolder().u16string()}},
      FTemp.u16());
  ASSERT_TRUE(result.Started);
  EXPECT_EQ(result.StandardOutput, "exit 0\n") << "no death by SIGPIPE (exit 141)";
  const auto sent = Trace("process_message_sent");
  ASSERT_EQ(sent.size(), 1u) << "nothing is sent after the output closed";
  EXPECT_EQ(sent[0]["sent"], false);
  const auto closed = Trace("renderer_channel_closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["end"], "output_closed");
  EXPECT_EQ(closed[0]["messages"], 1);
  EXPECT_EQ(Callbacks().back(), "on_browser_destroyed");
  const auto unloaded = Trace("library_unloaded");
  ASSERT_EQ(unloaded.size(), 1u);
  EXPECT_EQ(unloaded[0]["audit"]["live_objects"], 0);
  EXPECT_EQ(unloaded[0]["audit"]["held_references"], 0);
  EXPECT_EQ(unloaded[0]["audit"]["over_releases"], 0);
}

}  // namespace
}  // namespace vezav_test
