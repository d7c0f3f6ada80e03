// The example browser process on the emulator, end to end: what it prints,
// its exit code and the emulator's trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The example writes text lines: Windows ends them with a carriage return.
const std::string kLineEnd = std::u16string(platform::kExecutableSuffix) == u".exe" ? "\r\n" : "\n";

// The values the example asks for, as examples/page.js has them, run from
// the script element of a page as examples/page.html.
constexpr char kPage[] =
    "<script>var title = \"VezaV demo\"; var visits = 3; var ratio = 0.75;\n"
    "var settings = { theme: \"dark\" };\n"
    "var app = { layout: { describe: function (name, size) {\n"
    "  return { name: name, area: size.width * size.height, tags: [\"panel\", settings.theme] };\n"
    "} } };</script>\n";

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + kLineEnd;
  return text;
}

// A program built beside the tests.
std::u16string Beside(const std::u16string& program) {
  return platform::ExecutableDirectory() + platform::kPathSeparator + program +
         platform::kExecutableSuffix;
}

class ExampleBrowserTest : public ::testing::Test {
 protected:
  // Runs the example in `folder` with the arguments given.
  platform::ProcessResult Run(const fs::path& folder,
                              const std::vector<std::u16string>& arguments) {
    std::vector<std::u16string> commandLine{Beside(u"vezav-example-browser")};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    return platform::RunProcess(commandLine,
                                {{u"VEZAV_EMU_TRACE", TraceFile().u16string()},
                                 {u"XDG_DATA_HOME", (FTemp.path() / "data").u16string()}},
                                folder.u16string());
  }
  fs::path WritePage(const fs::path& file) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << kPage;
    return file;
  }
  fs::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }
  std::vector<json> Trace(const std::string& event) const { return ReadTrace(TraceFile(), event); }

  TempFolder FTemp;
};

// The default page (examples/page.html of the working folder) and one named on
// the command line: requests answered (a script that throws with the page's
// error text, line by line), the renderer killed with one pending,
// the browser closed, the runtime shut down with nothing left alive.
TEST_F(ExampleBrowserTest, AsksThePageAndShowsARendererEndedMidRequest) {
  const std::string kEnded = "failed: the browser's renderer ended: killed";
  const std::string expected = Lines(
      {"page loaded", "get title: \"VezaV demo\"",
       "evaluate throw: error:", "  执行脚本时发生异常：", "  信息：Uncaught Error: out of visits",
       "  位置:第 1 行 0 列", "  脚本:", "  throw new Error('out of visits')",
       "set visits = 4: done", "evaluate visits * ratio: 3", "has settings: true",
       "call app.layout.describe(\"sidebar\", {width: 200, height: 600}): answered: "
       "{name: \"sidebar\", area: 120000, tags: [\"panel\", \"dark\"]}",
       "its area: 120000", "evaluate for (;;) {}: pending", "renderer killed",
       "evaluate for (;;) {}: " + kEnded, "get title: " + kEnded + " (at once)", "browser closed"});
  struct Case {
    fs::path folder;
    std::vector<std::u16string> arguments;
    fs::path page;
  };
  const fs::path byDefault = WritePage(FTemp.path() / "host" / "examples" / "page.html");
  const fs::path named = WritePage(FTemp.path() / "pages" / "other.HTM");
  for (const Case& c : {Case{FTemp.path() / "host", {}, byDefault},
                        Case{FTemp.path(), {named.u16string()}, named}}) {
    SCOPED_TRACE(utf::ToUtf8(c.folder.u16string()));
    fs::remove(TraceFile());
    const platform::ProcessResult run = Run(c.folder, c.arguments);
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, 0) << run.StandardError;
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(run.StandardOutput, expected);

    // One renderer, vezav-subprocess from beside the example, killed from
    // outside and reported to the browser as killed (TS_PROCESS_WAS_KILLED).
    const std::vector<json> initialized = Trace("cef_initialize");
    ASSERT_EQ(initialized.size(), 1u);
    EXPECT_EQ(initialized[0]["settings"]["browser_subprocess_path"],
              utf::ToUtf8(Beside(u"vezav-subprocess")));
    EXPECT_EQ(initialized[0]["settings"]["single_process"], 0);
    // The page by its file URL.
    const std::vector<json> created = Trace("browser_created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["url"], utf::ToUtf8(platform::FileUrl(c.page.u16string())));
    const std::vector<json> ended = Trace("renderer_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["ending"], "killed");
    EXPECT_EQ(ended[0]["expected"], false);
    const std::vector<json> terminated = Trace("render_process_terminated");
    ASSERT_EQ(terminated.size(), 1u);
    EXPECT_EQ(terminated[0]["status"], 1);
    EXPECT_EQ(Trace("browser_closed").size(), 1u);
    EXPECT_EQ(Trace("cef_shutdown").size(), 1u);
    // The killed renderer never unloads: the one unload is the browser
    // process's, after its shutdown, with nothing alive or held.
    const std::vector<json> unloaded = Trace("library_unloaded");
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(unloaded[0]["pid"], initialized[0]["pid"]);
    EXPECT_EQ(unloaded[0]["audit"],
              json({{"live_objects", 0}, {"held_references", 0}, {"over_releases", 0}}));
  }
}

// A missing page, and a script, which the runtime would show as text.
TEST_F(ExampleBrowserTest, AMissingPageOrAScriptFailsBeforeTheRuntimeStarts) {
  const std::u16string missing = (FTemp.path() / "missing.html").u16string();
  const std::u16string script = (FTemp.path() / "page.js").u16string();
  std::ofstream(fs::path(script), std::ios::binary) << "var title = 'VezaV demo';\n";
  struct Case {
    std::u16string page;
    std::string error;
  };
  const Case cases[] = {
      {missing, "vezav-example-browser: no page at " + utf::ToUtf8(missing)},
      {script, "vezav-example-browser: no HTML document (.html or .htm): " + utf::ToUtf8(script)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const platform::ProcessResult run = Run(FTemp.path(), {c.page});
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.StandardOutput, "");
    EXPECT_EQ(run.StandardError, c.error + kLineEnd);
    EXPECT_FALSE(fs::exists(TraceFile()));
  }
}

}  // namespace
}  // namespace vezav_test
