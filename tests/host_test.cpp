// vezav-host against vezav-subprocess as a renderer on the emulator, end to
// end: what it prints, its exit code and the emulator's trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
#include "tools/host_exit_codes.h"
#include "tools/host_requests.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::u16string kSeparator(1, platform::kPathSeparator);
// Windows builds run under Wine through emulation: starting takes long there.
const bool kSlowStart = std::u16string(platform::kExecutableSuffix) == u".exe";
const std::u16string kGenerousTimeout = kSlowStart ? u"300" : u"60";

constexpr const char* kPage = R"(var n = 42;
var d = 2.5;
var s = "text";
var b = true;
var obj = { inner: { deep: 7, list: [1, "two"] } };
var when = new Date(0);
var o = {};
o.self = o;
var counter = 0;
)";

struct HostRun {
  platform::ProcessResult process;
  std::vector<json> lines;  // stdout, one JSON value per line
};

class HostTest : public ::testing::Test {
 protected:
  // Runs vezav-host on the page with the given arguments (after a generous
  // default timeout, which they may override).
  HostRun Run(const std::vector<std::u16string>& arguments, const char* page = kPage,
              const std::vector<std::pair<std::u16string, std::u16string>>& environment = {}) {
    std::ofstream(PageFile(), std::ios::binary) << page;
    return RunOnPage({u"--page", PageFile().u16string()}, arguments, environment);
  }

  // vezav-host with `pageArguments` naming its page (none: about:blank).
  HostRun RunOnPage(
      const std::vector<std::u16string>& pageArguments,
      const std::vector<std::u16string>& arguments,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment = {}) {
    std::vector<std::u16string> commandLine{platform::ExecutableDirectory() + kSeparator +
                                            u"vezav-host" + platform::kExecutableSuffix};
    commandLine.insert(commandLine.end(), pageArguments.begin(), pageArguments.end());
    commandLine.insert(commandLine.end(), {u"--timeout", kGenerousTimeout});
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    std::vector<std::pair<std::u16string, std::u16string>> variables = {
        {u"VEZAV_EMU_TRACE", TraceFile().u16string()},
        {u"XDG_DATA_HOME", (FTemp.path() / "data").u16string()}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    HostRun run;
    run.process = platform::RunProcess(commandLine, variables, FTemp.u16());
    std::string_view output = run.process.StandardOutput;
    while (!output.empty()) {
      const size_t end = output.find('\n');
      EXPECT_NE(end, std::string_view::npos) << "every line ends with a line feed";
      run.lines.push_back(json::parse(output.substr(0, end)));
      output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    }
    return run;
  }

  // A JSON-lines request file.
  std::u16string RequestFile(const std::vector<json>& requests) {
    const fs::path file = FTemp.path() / "requests.jsonl";
    std::ofstream out(file, std::ios::binary);
    for (const json& request : requests) out << request.dump() << "\n";
    return file.u16string();
  }

  fs::path PageFile() const { return FTemp.path() / FPageName; }
  fs::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }
  // The renderers' events; the browser process (vezav-host) writes its own
  // to the same trace.
  std::vector<json> Trace(const std::string& event = {}) const { return EventsOf(false, event); }
  std::vector<json> BrowserTrace(const std::string& event = {}) const {
    return EventsOf(true, event);
  }
  std::vector<json> EventsOf(bool browserProcess, const std::string& event) const {
    std::set<json> browserPids;
    for (const json& created : ReadTrace(TraceFile(), "browser_created")) {
      browserPids.insert(created["pid"]);
    }
    std::vector<json> events = ReadTrace(TraceFile(), event);
    std::erase_if(events,
                  [&](const json& e) { return browserPids.contains(e["pid"]) != browserProcess; });
    return events;
  }

  static void ExpectSuccess(const HostRun& run) {
    ASSERT_TRUE(run.process.Started);
    EXPECT_EQ(run.process.ExitCode, host::kSuccess) << run.process.StandardError;
    EXPECT_EQ(run.process.StandardError, "");
  }

  // The renderer ended on its own, the browser closed, and both processes
  // left nothing alive.
  void ExpectCleanEnd() const {
    EXPECT_EQ(Trace("cef_execute_process").size(), 1u);
    EXPECT_EQ(BrowserTrace("browser_closed").size(), 1u);
    const std::vector<json> unloads = ReadTrace(TraceFile(), "library_unloaded");
    EXPECT_EQ(unloads.size(), 2u);
    for (const json& unloaded : unloads) {
      EXPECT_EQ(unloaded["audit"]["live_objects"], 0);
      EXPECT_EQ(unloaded["audit"]["held_references"], 0);
      EXPECT_EQ(unloaded["audit"]["over_releases"], 0);
    }
  }

  TempFolder FTemp;
  // The page's file: a script, which vezav-host wraps into a page, or an
  // HTML page.
  std::string FPageName = "page.js";
};

json Reply(const std::string& id, const std::string& type, const json& value) {
  return {{"id", id}, {"type", type}, {"value", value}, {"error", ""}};
}

json FailedReply(const std::string& id, const std::string& error) {
  return {{"id", id}, {"type", "null"}, {"value", nullptr}, {"error", error}};
}

// A page without script has no script context until a request asks its
// main frame for one: the runtime makes it then, and every request is served
// in it; its document (about:blank's is empty) is complete by then.
TEST_F(HostTest, APageWithoutScriptServesRequestsInTheContextMadeForThem) {
  const fs::path html = FTemp.path() / "plain.html";
  std::ofstream(html, std::ios::binary) << "<html><body><p>No script here.</p></body></html>";
  struct Case {
    const char* what;
    std::vector<std::u16string> page;
    std::string document;
  };
  const Case cases[] = {
      {"about:blank", {}, "complete 0 about:blank"},
      {"an HTML page without script elements",
       {u"--page", html.u16string()},
       "complete 1 " + utf::ToUtf8(platform::FileUrl(html.u16string()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(TraceFile());
    const HostRun run = RunOnPage(
        c.page, {u"--eval", u"1+1", u"--get", u"missing", u"--set", u"x", u"5", u"--get", u"x",
                 u"--has", u"x", u"--eval",
                 u"document.readyState + ' ' + document.getElementsByTagName('p').length + ' ' + "
                 u"document.URL"});
    ExpectSuccess(run);
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(run.lines[0], Reply("1", "int", 2));
    EXPECT_EQ(run.lines[1], FailedReply("2", "变量 missing 不存在或类型不匹配"));
    EXPECT_EQ(run.lines[2], Reply("3", "null", nullptr));
    EXPECT_EQ(run.lines[3], Reply("4", "int", 5));
    EXPECT_EQ(run.lines[4], Reply("5", "bool", true));
    EXPECT_EQ(run.lines[5], Reply("6", "string", c.document));
    // Made once, when the first request asked; none at load.
    const std::vector<json> created = Trace("script_context_created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["by"], "get_v8context");
    EXPECT_TRUE(Trace("context_creation_failed").empty());
    EXPECT_TRUE(Trace("runtime_crash").empty());
    ExpectCleanEnd();
  }
}

TEST_F(HostTest, EveryRequestKindIsAnsweredInOrder) {
  // Failures: the reply has a null value and says why.
  constexpr const char* kFails = "fails";
  struct Case {
    std::vector<std::u16string> request;
    std::string type;
    json value;
  };
  const std::vector<Case> cases = {
      {{u"--get", u"n"}, "int", 42},
      {{u"--get", u"d"}, "double", 2.5},
      {{u"--get", u"s"}, "string", "text"},
      {{u"--get", u"b"}, "bool", true},
      {{u"--get", u"missing"}, kFails, nullptr},
      {{u"--set", u"n", u"7"}, "", nullptr},
      {{u"--get", u"n"}, "int", 7},
      {{u"--set", u"s", u"\"new\""}, "", nullptr},
      {{u"--get", u"s"}, "string", "new"},
      {{u"--set", u"big", u"4294967296"}, "", nullptr},
      {{u"--get", u"big"}, "double", 4294967296.0},
      // Only an unsigned 32-bit integer: no list entry for it.
      {{u"--set", u"big", u"2147483648"}, "", nullptr},
      {{u"--get", u"big"}, "null", nullptr},
      {{u"--has", u"s"}, "bool", true},
      {{u"--has", u"missing"}, "bool", false},
      {{u"--eval", u"obj.inner.deep * 6"}, "int", 42},
      {{u"--eval", u"obj.inner.list[1] + '!'"}, "string", "two!"},
      {{u"--eval", u"throw new Error('boom')"}, kFails, nullptr},
      {{u"--get", u"when"}, kFails, nullptr},
      {{u"--get", u"o"}, kFails, nullptr},
      {{u"--eval", u"'\\ud83d\\ude00\\u00e9'"}, "string", "\xF0\x9F\x98\x80\xC3\xA9"},
      {{u"--eval", u"'\\ud800'"}, "string", "\xEF\xBF\xBD"},
      {{u"--run-in-render", u"0a1b", u"2c3d", u"ff"}, "", nullptr},
      {{u"--get", u"n"}, "int", 7},
  };
  std::vector<std::u16string> arguments;
  for (const Case& c : cases) arguments.insert(arguments.end(), c.request.begin(), c.request.end());
  const HostRun run = Run(arguments);
  ExpectSuccess(run);

  size_t line = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.request[0] == u"--run-in-render") continue;  // never answered
    ASSERT_LT(line, run.lines.size()) << "no reply to request " << i + 1;
    const json& reply = run.lines[line++];
    SCOPED_TRACE(reply.dump());
    EXPECT_EQ(reply["id"], std::to_string(i + 1)) << "replies come in order";
    if (c.type == kFails) {
      EXPECT_EQ(reply["value"], nullptr);
      EXPECT_NE(reply["error"], "");
    } else if (c.type.empty()) {
      EXPECT_EQ(reply["error"], "");  // a set: only its success is fixed
    } else {
      EXPECT_EQ(reply, Reply(std::to_string(i + 1), c.type, c.value));
    }
  }
  EXPECT_EQ(line, run.lines.size()) << "nothing else arrives";

  // The browser process ran its renderers apart, from vezav-subprocess.
  const std::vector<json> initialized = BrowserTrace("cef_initialize");
  ASSERT_EQ(initialized.size(), 1u);
  EXPECT_EQ(initialized[0]["settings"]["single_process"], 0);
  EXPECT_EQ(initialized[0]["settings"]["browser_subprocess_path"],
            utf::ToUtf8(platform::ExecutableDirectory() + kSeparator + u"vezav-subprocess" +
                        platform::kExecutableSuffix));
  const auto received = Trace("process_message_received");
  ASSERT_EQ(received.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const bool script = cases[i].request[0] != u"--run-in-render";
    EXPECT_EQ(received[i]["name"],
              script ? "@virozidadev_torender_jsextention" : "@virozidadev_runinrender");
    if (script) {
      EXPECT_EQ(received[i]["handled"], true);
    }
  }
  ExpectCleanEnd();
}

// Structured requests beside the seed's, from the command line and a file:
// every line written out, the seed's reply as it always was.
TEST_F(HostTest, StructuredRequestsPrintTheirStatusTypedValueAndErrorAsJsonLines) {
  // Written as they are: an object's members in this order.
  const fs::path lines = FTemp.path() / "structured.jsonl";
  std::ofstream(lines, std::ios::binary)
      << R"({"call":"Object.keys","arguments":[{"b":1,"a":2}],"id":"k"})"
         "\n"
      << R"({"tree_set":"posted","value":{"x":[1]}})"
         "\n"
      << R"({"tree_eval":"posted.x[0] + 1"})"
         "\n";
  const HostRun run =
      Run({u"--tree-get", u"obj", u"--get", u"n", u"--call", u"Math.max", u"[3, 9, 4]",
           u"--tree-eval", u"throw new Error(\"boom\")", u"--tree-get", u"o", u"--tree-get",
           u"when", u"--requests", lines.u16string()});
  ExpectSuccess(run);
  const std::string kNoError = R"j("message":"","line":0,"start_column":0,"end_column":0,)j"
                               R"j("source_line":"","script_name":"","frames":[])j";
  const std::string replies[] = {
      R"j({"id":"1","status":"answered","value":{"type":"object","value":[["inner",)j"
      R"j({"type":"object","value":[["deep",{"type":"int","value":7}],["list",{"type":"array",)j"
      R"j("value":[{"type":"int","value":1},{"type":"string","value":"two"}]}]]}]]},)j"
      R"j("error":null})j",
      R"j({"id":"2","type":"int","value":42,"error":""})j",
      R"j({"id":"3","status":"answered","value":{"type":"int","value":9},"error":null})j",
      R"j({"id":"4","status":"threw","value":null,"error":{"message":"Uncaught Error: boom",)j"
      R"j("line":1,"start_column":0,"end_column":1,"source_line":"throw new Error(\"boom\")",)j"
      R"j("script_name":"","frames":[],"path":"","detail":""}})j",
      R"j({"id":"5","status":"not convertible","value":null,"error":{)j" + kNoError +
          R"j(,"path":"o.self","detail":"the value contains itself"}})j",
      R"j({"id":"6","status":"answered","value":{"type":"date","value":0.0},"error":null})j",
      R"j({"id":"k","status":"answered","value":{"type":"array","value":[{"type":"string",)j"
      R"j("value":"b"},{"type":"string","value":"a"}]},"error":null})j",
      R"j({"id":"8","status":"answered","value":{"type":"undefined","value":null},)j"
      R"j("error":null})j",
      R"j({"id":"9","status":"answered","value":{"type":"int","value":2},"error":null})j",
  };
  std::string expected;
  for (const std::string& reply : replies) expected += reply + "\n";
  EXPECT_EQ(run.process.StandardOutput, expected);
  const auto received = Trace("process_message_received");
  ASSERT_EQ(received.size(), 9u);
  EXPECT_EQ(received[0]["name"], "vezav.script.request");
  EXPECT_EQ(received[1]["name"], "@virozidadev_torender_jsextention");
  ExpectCleanEnd();
}

// The client's own end of a structured request ends the session as it does
// for the seed's requests, naming the request.
TEST_F(HostTest, AStructuredRequestThatTimesOutEndsTheSession) {
  const std::u16string timeout = kSlowStart ? u"30" : u"3";
  const HostRun run = Run({u"--timeout", timeout, u"--call", u"Math.abs", u"[-2]", u"--tree-eval",
                           u"while (true) {}", u"--tree-get", u"n"});
  ASSERT_TRUE(run.process.Started);
  EXPECT_EQ(run.process.ExitCode, host::kTimedOut);
  EXPECT_EQ(run.process.StandardOutput,
            R"({"id":"1","status":"answered","value":{"type":"int","value":2},"error":null})"
            "\n");
  EXPECT_NE(run.process.StandardError.find("waiting for tree-eval \"while (true) {}\" (id \"2\")"),
            std::string::npos)
      << run.process.StandardError;
}

// The browser loads an HTML page through its file URL; a script, from a page
// of vezav-host's own around it, written to a temporary file for the run
// and named after the process. No text of the script is read as HTML.
TEST_F(HostTest, APageIsAnHtmlDocumentOrAScriptWrappedIntoOne) {
  constexpr const char* kScript = "var s = '</script><script>var t = 1;</script>';";
  struct Case {
    std::string name;
    std::string page;
    std::string value;
  };
  const Case cases[] = {
      {"page.js", kScript, "</script><script>var t = 1;</script>"},
      {"page.html", "<script>var s = 'from html';</script><script>var t = 1;</script>",
       "from html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FPageName = c.name;
    fs::remove(TraceFile());
    const HostRun run = Run({u"--get", u"s", u"--has", u"t"}, c.page.c_str());
    ExpectSuccess(run);
    const bool script = c.name.ends_with(".js");
    EXPECT_EQ(run.lines,
              (std::vector<json>{Reply("1", "string", c.value), Reply("2", "bool", !script)}));
    const std::vector<json> created = BrowserTrace("browser_created");
    ASSERT_EQ(created.size(), 1u);
    const fs::path ownPage =
        fs::temp_directory_path() /
        ("vezav-host-" + std::to_string(created[0]["pid"].get<uint32_t>()) + ".page.html");
    EXPECT_EQ(created[0]["url"],
              utf::ToUtf8(platform::FileUrl((script ? ownPage : PageFile()).u16string())));
    EXPECT_FALSE(fs::exists(ownPage)) << "removed at the end";
    ExpectCleanEnd();
  }
}

// The example host's renderer: greet() served by its handler class, the
// global `counter` by its described C++ class, state kept between requests.
TEST_F(HostTest, TheExampleHostsExtensionsServeItsPages) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  const HostRun run = Run({u"--subprocess", example, u"--eval", u"greet('host')", u"--eval",
                           u"counter.step(5)", u"--eval", u"counter.step(2)", u"--eval",
                           u"counter.value = 40; counter.value + 2", u"--eval", u"greet(1)"});
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[0], Reply("1", "string", "Hello, host!"));
  EXPECT_EQ(run.lines[1], Reply("2", "int", 5));
  EXPECT_EQ(run.lines[2], Reply("3", "int", 7));
  EXPECT_EQ(run.lines[3], Reply("4", "int", 42));
  EXPECT_EQ(run.lines[4]["value"], nullptr);
  EXPECT_NE(run.lines[4]["error"].get<std::string>().find("greet takes one string"),
            std::string::npos)
      << run.lines[4];
  // Started with the host's own settings: none of the product's policy (its
  // command-line switch, its cache folder) comes with the library.
  const auto commandLines = Trace("command_line");
  ASSERT_EQ(commandLines.size(), 1u);
  // The emulator's own switch names its channel to the browser process.
  EXPECT_EQ(commandLines[0]["switches"], json({{"type", "renderer"}, {"emu-browser-channel", ""}}));
  EXPECT_FALSE(fs::exists(FTemp.path() / "data" / "Varnok"));
  ASSERT_EQ(Trace("library_unloaded").size(), 1u);
  ExpectCleanEnd();
}

// The example's counter at the edges of its range: a step past them throws to
// the page, the value stays, and steps within them land on the edges.
TEST_F(HostTest, TheExampleHostsCounterRefusesToLeaveItsRange) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  const std::string kUp = "counter.step(1) leaves the 32-bit range; the value stays 2147483647";
  const std::string kDown = "counter.step(-1) leaves the 32-bit range; the value stays -2147483648";
  struct Case {
    std::u16string code;
    json reply;
  };
  const Case cases[] = {
      {u"counter.value = 2147483647; counter.step(1)", nullptr},  // E2, below
      {u"counter.value", Reply("2", "int", 2147483647)},
      {u"try { counter.step(1) } catch (e) { e.message }", Reply("3", "string", kUp)},
      {u"counter.value = -1; counter.step(-2147483647)", Reply("4", "int", -2147483647 - 1)},
      {u"try { counter.step(-1) } catch (e) { e.message }", Reply("5", "string", kDown)},
      {u"counter.step(2147483647)", Reply("6", "int", -1)},
  };
  std::vector<std::u16string> arguments{u"--subprocess", example};
  for (const Case& c : cases) arguments.insert(arguments.end(), {u"--eval", c.code});
  const HostRun run = Run(arguments);
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), std::size(cases));
  // The uncaught refusal: E2 carries the page's view of the throw.
  EXPECT_EQ(run.lines[0]["value"], nullptr);
  EXPECT_NE(run.lines[0]["error"].get<std::string>().find(kUp), std::string::npos) << run.lines[0];
  for (size_t i = 1; i < std::size(cases); ++i) EXPECT_EQ(run.lines[i], cases[i].reply);
  EXPECT_TRUE(Trace("runtime_crash").empty());
  ExpectCleanEnd();
}

// The runtime ends the renderer when it wraps a date whose number conversion
// throws, for a native function's arguments and receiver and an accessor's
// value: no page value reaches the example's natives but through the native
// guard, which throws a TypeError of ours instead. Each refusal is followed by
// a request that is answered.
TEST_F(HostTest, NoDateReachesTheExampleHostsNativesAndTheRendererLivesOn) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  constexpr const char* kHostilePage = R"(
var badDate = new Date(0);
badDate.valueOf = function () { throw new Error('date'); };
function Sub() {}
Sub.prototype = Object.create(Date.prototype);
Sub.prototype.valueOf = function () { throw new Error('sub'); };
var subDate = Object.setPrototypeOf(new Date(0), Sub.prototype);
function thrown(f) {
  try { return 'no error: ' + f(); } catch (e) { return e.name + ': ' + e.message; }
}
)";
  struct Case {
    std::u16string code;
    std::string reply;
  };
  const std::string no = "TypeError: Native code takes no dates: ";
  const Case cases[] = {
      {u"counter = badDate", no + "the value assigned to counter"},
      {u"counter.value = badDate", no + "the value assigned to value"},
      {u"counter.step(badDate)", no + "argument 1 of step"},
      {u"counter.step(1, subDate)", no + "argument 2 of step"},
      {u"counter.step.call(badDate, 1)", no + "the receiver of step"},
      {u"Object.getOwnPropertyDescriptor(counter, 'value').get.call(badDate)",
       no + "the receiver of value"},
      {u"Object.getOwnPropertyDescriptor(counter, 'value').set.call(subDate, 1)",
       no + "the receiver of value"},
      {u"greet(badDate)", no + "argument 1 of Greet"},
      {u"greet.call(badDate, 'host')", no + "the receiver of Greet"},
      // Inside arrays and objects: the host's native would read them, so the
      // guard looks; ours convert no member and refuse the array itself.
      {u"greet(['x', [badDate]])", no + "argument 1 of Greet"},
      {u"greet({when: {inner: subDate}})", no + "argument 1 of Greet"},
      {u"counter.step([badDate])",
       "Error: Argument 1: A script object without a native counterpart cannot be converted"},
      // What passes the guard still works.
      {u"counter.step(2)", "no error: 2"},
      {u"counter.value = 7; counter.value", "no error: 7"},
      {u"greet('host')", "no error: Hello, host!"},
  };
  std::vector<std::u16string> arguments{u"--subprocess", example};
  for (const Case& c : cases) {
    arguments.insert(
        arguments.end(),
        {u"--eval", u"thrown(function () { return " + c.code + u"; })", u"--eval", u"1 + 1"});
  }
  // Uncaught, the refusal is the page's exception like any other.
  arguments.insert(arguments.end(), {u"--eval", u"counter.step(badDate)", u"--get", u"n"});
  const HostRun run = Run(arguments, kHostilePage);
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 2 * std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(utf::ToUtf8(cases[i].code));
    EXPECT_EQ(run.lines[2 * i], Reply(std::to_string(2 * i + 1), "string", cases[i].reply));
    EXPECT_EQ(run.lines[2 * i + 1], Reply(std::to_string(2 * i + 2), "int", 2));
  }
  const json& uncaught = run.lines[2 * std::size(cases)];
  EXPECT_EQ(uncaught["value"], nullptr);
  EXPECT_NE(uncaught["error"].get<std::string>().find(no + "argument 1 of step"), std::string::npos)
      << uncaught;
  EXPECT_EQ(run.lines.back()["error"], "变量 n 不存在或类型不匹配");
  EXPECT_TRUE(Trace("runtime_crash").empty());
  ExpectCleanEnd();
}

// A host's mistakes that would end a renderer on the runtime, or break
// every page's script context or the bridge's reader: refused, nothing
// registered for them, and the renderer serves its pages.
TEST_F(HostTest, TheExampleHostsRegistrationMistakesAreRefusedAndItsRendererLivesOn) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  struct Case {
    std::u16string mistake;
    std::u16string probe;  // what the refused extension would have defined
    std::string answer;
  };
  const Case cases[] = {
      {u"register-early", u"typeof early", "undefined"},
      {u"native-without-handler", u"typeof unserved", "undefined"},
      // None is the host's value (1); the emulator's page, as a window, is
      // its own `top`.
      {u"refused-value-names",
       u"[typeof undefined, top === this, typeof eval, typeof Object.keys,"
       u" typeof VezaVGuard !== 'number'].join()",
       "undefined,true,function,function,true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.mistake));
    const HostRun run = Run({u"--subprocess", example, u"--eval", c.probe, u"--eval",
                             u"greet('host')", u"--eval", u"counter.step(5)"},
                            kPage, {{u"VEZAV_EXAMPLE_MISTAKE", c.mistake}});
    ExpectSuccess(run);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], Reply("1", "string", c.answer));
    EXPECT_EQ(run.lines[1], Reply("2", "string", "Hello, host!"));
    EXPECT_EQ(run.lines[2], Reply("3", "int", 5));
    std::vector<std::pair<std::string, bool>> registered;
    for (const json& event : Trace("extension_registered")) {
      registered.emplace_back(event["name"], event["accepted"]);
    }
    // The native guard first, then the host's.
    EXPECT_EQ(registered,
              (std::vector<std::pair<std::string, bool>>{
                  {"vezav/guard", true}, {"counter", true}, {"example/greeter", true}}));
    EXPECT_TRUE(Trace("runtime_crash").empty());
    EXPECT_EQ(Trace("renderer_channel_closed").size(), 1u);
    ExpectCleanEnd();
    fs::remove(TraceFile());
  }
}

// An extension that throws makes the runtime fail to create the page's
// script context, and announce none: every request asks the frame again, is
// answered with null and no error, and never uses the context that wraps
// nothing the frame answers.
TEST_F(HostTest, TheExampleHostsBrokenExtensionLeavesNoContextAndEveryRequestIsAnswered) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  const HostRun run = Run({u"--subprocess", example, u"--get", u"n", u"--set", u"n", u"7", u"--has",
                           u"n", u"--eval", u"greet('host')", u"--eval", u"counter.step(5)"},
                          kPage, {{u"VEZAV_EXAMPLE_MISTAKE", u"broken-extension"}});
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 5u);
  for (size_t i = 0; i < run.lines.size(); ++i) {
    EXPECT_EQ(run.lines[i], Reply(std::to_string(i + 1), "null", nullptr));
  }
  // Every attempt fails: the page's script, then each request's ask.
  const std::vector<json> failed = Trace("context_creation_failed");
  ASSERT_EQ(failed.size(), 6u);
  for (const json& failure : failed) {
    EXPECT_EQ(failure["extension"], "example/broken");
    EXPECT_NE(failure["message"].get<std::string>().find("broken"), std::string::npos) << failure;
  }
  EXPECT_TRUE(Trace("script_context_created").empty());
  for (const json& callback : Trace("render_process_handler")) {
    EXPECT_NE(callback["callback"], "on_context_created");
    EXPECT_NE(callback["callback"], "on_context_released");
  }
  const std::vector<json> page = Trace("page_script_failed");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["reason"], "no_context");
  const std::vector<json> sent = Trace("process_message_sent");
  ASSERT_EQ(sent.size(), 5u);
  for (const json& event : sent) EXPECT_EQ(event["sent"], true);
  EXPECT_TRUE(Trace("runtime_crash").empty());
  EXPECT_EQ(Trace("renderer_channel_closed").size(), 1u);
  ExpectCleanEnd();
}

// Objects a page derives from a native one carry none of its data: dropping
// them frees nothing twice, and the native members refuse them as receivers
// instead of changing the real object.
TEST_F(HostTest, ObjectsDerivedFromTheExampleHostsNativeObjectsReachNothingOfThem) {
  const std::u16string example = platform::ExecutableDirectory() + kSeparator +
                                 u"vezav-example-host" + platform::kExecutableSuffix;
  const HostRun run = Run(
      {u"--subprocess", example, u"--eval",
       u"var o = Object.create(counter); var f = Object.create(counter.step); o = f = null; 1",
       u"--eval", u"try { counter.step.call(Object.create(counter), 1) } catch (e) { e.message }",
       u"--eval", u"try { Object.create(counter).value } catch (e) { e.message }", u"--eval",
       u"counter.step(3)"});
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], Reply("1", "int", 1));
  EXPECT_EQ(run.lines[1], Reply("2", "string", "The receiver of step is not a native object"));
  EXPECT_EQ(run.lines[2], Reply("3", "string", "The receiver of value is not a native object"));
  EXPECT_EQ(run.lines[3], Reply("4", "int", 3)) << "the real counter was never stepped";
  EXPECT_TRUE(Trace("runtime_crash").empty());
  ExpectCleanEnd();
}

TEST_F(HostTest, MalformedRequestsAreReadAsTheRuntimeReadsThemAndTheRendererSurvives) {
  auto raw = [](const char* id, const std::vector<json>& more) {
    json arguments = json::array({{{"type", "string"}, {"value", id}}});
    for (const json& argument : more) arguments.push_back(argument);
    return json{{"message", "@virozidadev_torender_jsextention"}, {"arguments", arguments}};
  };
  const json get = {{"type", "int"}, {"value", 0}};
  const json set = {{"type", "int"}, {"value", 1}};
  const json name = {{"type", "string"}, {"value", "n"}};
  // A missing or mistyped argument reads as empty text or 0; a get of the
  // empty name evaluates nothing and gives undefined.
  struct Case {
    json request;
    std::optional<json> reply;  // none: no reply
  };
  const std::vector<Case> cases = {
      {raw("kind-as-string", {{{"type", "string"}, {"value", "3"}}, name}),
       Reply("kind-as-string", "int", 42)},
      // A get of "": the evaluation of empty code fails.
      {raw("short", {get}), FailedReply("short", "变量  不存在或类型不匹配")},
      {raw("only-id", {}), FailedReply("only-id", "变量  不存在或类型不匹配")},
      {raw("unknown-kind", {{{"type", "int"}, {"value", 9}}, name}), std::nullopt},
      {raw("set-without-value", {set, name}), Reply("set-without-value", "null", nullptr)},
      // A value of a type a set cannot write stores nothing, and says so.
      {raw("set-with-a-list", {set, name, {{"type", "list"}, {"value", json::array()}}}),
       FailedReply("set-with-a-list",
                   "设置的值类型无法写入：只能写入布尔值、整数、浮点数或字符串")},
      {raw("name-as-int", {get, {{"type", "int"}, {"value", 5}}}),
       FailedReply("name-as-int", "变量  不存在或类型不匹配")},
      {raw("too-many", {get, name, name, name}), Reply("too-many", "int", 42)},
      {json{{"message", "@virozidadev_torender_jsextention"},
            {"arguments", json::array({get, get, name})}},
       Reply("", "int", 42)},
      {{{"get", "n"}, {"id", "after"}}, Reply("after", "int", 42)},
  };
  std::vector<json> requests;
  std::vector<json> expected;
  for (const Case& c : cases) {
    requests.push_back(c.request);
    if (c.reply) expected.push_back(*c.reply);
  }
  const HostRun run = Run({u"--requests", RequestFile(requests)});
  ExpectSuccess(run);
  EXPECT_EQ(run.lines, expected);
  const auto received = Trace("process_message_received");
  ASSERT_EQ(received.size(), requests.size());
  for (const json& event : received) EXPECT_EQ(event["handled"], true);
  ExpectCleanEnd();
}

TEST_F(HostTest, ASixteenMebibyteStringGoesThereAndBack) {
  std::string big(16u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  big.replace(big.size() / 2, 2, "\xC3\xA9");
  // Two 16 MiB texts through the sanitizers on a shared machine: the point
  // is that they arrive whole, not how fast.
  const HostRun run = Run({u"--timeout", u"600", u"--requests",
                           RequestFile({{{"set", "big"}, {"value", big}}, {{"get", "big"}}})});
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["error"], "");
  EXPECT_EQ(run.lines[1]["type"], "string");
  const std::string back = run.lines[1]["value"];
  EXPECT_EQ(back.size(), big.size());
  EXPECT_TRUE(back == big) << "the text comes back unchanged";
}

// Shapes a page can hold that a conversion must not take whole: each is
// answered with the limit it met, in bounded time, and the renderer goes on.
TEST_F(HostTest, ShapesBeyondTheBudgetAreAnsweredWithTheLimitAndTheRendererGoesOn) {
  constexpr const char* kShapes = R"(var s = "text";
var sparse = []; sparse.length = 4294967295;
var doubled = 1; for (var i = 0; i < 40; i++) doubled = [doubled, doubled];
var huge = "abcdefghij"; for (var i = 0; i < 23; i++) huge = huge + huge;
var big = 4294967295;
var mid = 3000000000;
)";
  const std::string tooManyValues = "指定的JavaScript变量包含超过 500000 个值，无法转换为 Variant";
  const std::string tooMuchText =
      "指定的JavaScript变量的文本超过 67108864 字节，无法转换为 Variant";
  struct Case {
    std::vector<std::u16string> request;
    std::string type;
    json value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{u"--get", u"sparse"}, "null", nullptr, tooManyValues},
      {{u"--eval", u"var a = []; a.length = 2147483647; a"}, "null", nullptr, tooManyValues},
      {{u"--get", u"doubled"}, "null", nullptr, tooManyValues},
      // 80 Mi characters: 160 MiB as UTF-16.
      {{u"--get", u"huge"}, "null", nullptr, tooMuchText},
      {{u"--eval", u"huge.length"}, "int", 83886080, ""},
      // Unsigned whole numbers have no list entry; never a wrapped negative.
      {{u"--get", u"big"}, "null", nullptr, ""},
      {{u"--get", u"mid"}, "null", nullptr, ""},
      {{u"--eval", u"4294967295"}, "null", nullptr, ""},
      {{u"--eval", u"3000000000"}, "null", nullptr, ""},
      {{u"--eval", u"big - 4294967296"}, "int", -1, ""},
      {{u"--get", u"s"}, "string", "text", ""},
  };
  // Large shapes under the sanitizers on a busy machine take their time.
  std::vector<std::u16string> arguments{u"--timeout", u"600"};
  for (const Case& c : cases) arguments.insert(arguments.end(), c.request.begin(), c.request.end());
  const HostRun run = Run(arguments, kShapes);
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(run.lines[i], (json{{"id", id},
                                  {"type", cases[i].type},
                                  {"value", cases[i].value},
                                  {"error", cases[i].error}}));
  }
  const auto received = Trace("process_message_received");
  ASSERT_EQ(received.size(), cases.size());
  for (const json& event : received) EXPECT_EQ(event["handled"], true);
  ExpectCleanEnd();
}

// Pages that end the runtime's renderer when a value of theirs is merely
// wrapped, listed or tested unchecked: each such value in every place a value
// can take (the global itself, a member of an object, an element of an
// array, an evaluation's result, the prototype chain) is answered, and the
// renderer goes on. The emulator ends the process, with a "runtime_crash"
// trace line, where the runtime would end the renderer.
constexpr const char* kHostilePage = R"(var n = 42;
var hostileDate = new Date(0);
hostileDate.valueOf = function () { throw new Error('valueOf'); };
var inheritedDate = new Date(0);
Object.setPrototypeOf(inheritedDate, Object.create(Date.prototype,
    {valueOf: {value: function () { throw new Error('inherited'); }}}));
var inObject = {a: 1, d: hostileDate};
var inArray = [1, inheritedDate];
var onPrototype = Object.create({d: hostileDate});
var keyless = new Proxy({a: 1}, {ownKeys: function () { throw new Error('keys'); }});
var keylessInside = {a: [1, {p: keyless}]};
var keylessBelow = Object.create(keyless);
var methods = {};
for (var i = 0; i < 1000; i++) methods['m' + i] = function () {};
var methodRefs = [];
for (var j = 0; j < 10000; j++) methodRefs.push(methods);
var longKey = 'k';
while (longKey.length < 30000000) longKey += longKey;
var longKeyed = {};
longKeyed[longKey.slice(0, 30000000)] = function () {};
var longKeyRefs = [];
for (var k = 0; k < 50; k++) longKeyRefs.push(longKeyed);
longKey = null;
Object.defineProperty(this, 'guarded', {set: function (v) {
  throw new Error('no ' + v); }});
Object.setPrototypeOf(this, new Proxy(Object.getPrototypeOf(this), {has: function (t, k) {
  if (k === 'trapped')
    throw new Error('has ' + k);
  return k in t; }}));
class Point { constructor() { this.x = 1; } get norm() { throw new Error('norm'); } }
var point = new Point();
class Frozen { constructor() { this.k = 1; } get g() { return 2; } }
Object.freeze(Frozen.prototype);
var frozen = Object.freeze(new Frozen());
var sym = Symbol('s');
var symbolic = {a: 1, [Symbol('k')]: sym};
var collections = [new Map([[1, 2]]), new Set([1]), new WeakMap(), (function* () { yield 1; })(),
    [1][Symbol.iterator](), new Uint8Array([1, 2]), new DataView(new ArrayBuffer(4))];
var traps = {};
['getPrototypeOf', 'setPrototypeOf', 'isExtensible', 'preventExtensions',
 'getOwnPropertyDescriptor', 'defineProperty', 'has', 'get', 'set', 'deleteProperty', 'ownKeys',
 'apply', 'construct'].forEach(function (t) { traps[t] = function () { throw new Error(t); }; });
var allThrow = new Proxy({a: 1}, traps);
var allThrowFunction = new Proxy(function f() {}, traps);
var p1, p2;
p1 = new Proxy({}, {getPrototypeOf: function () { return p2; }});
p2 = new Proxy({}, {getPrototypeOf: function () { return p1; }});
var fresh = {getPrototypeOf: function () { return new Proxy({}, fresh); }};
var endlessChain = new Proxy({}, fresh);
var endless = {};
Object.defineProperty(endless, 'next', {enumerable: true, get: function () {
  return new Proxy(endless, {}); }});
Object.setPrototypeOf(this, new Proxy(Object.getPrototypeOf(this), {
  get: function (t, k, r) { if (k === 'getTrapped') throw new Error('get ' + k);
    return Reflect.get(t, k, r); },
  set: function (t, k, v, r) { if (k === 'setTrapped') throw new Error('set ' + k);
    return Reflect.set(t, k, v, r); },
  has: function (t, k) { return k === 'everywhere' || Reflect.has(t, k); },
  getOwnPropertyDescriptor: function () { throw new Error('descriptor'); },
  ownKeys: function () { throw new Error('keys'); }}));
)";

TEST_F(HostTest, HostilePagesAreAnsweredAndTheRendererGoesOn) {
  const std::string notConvertible = "指定的JavaScript变量无法转换为 Variant";
  const std::string unlistable = "指定的JavaScript变量的属性无法列出，无法转换为 Variant";
  const std::string tooManyValues = "指定的JavaScript变量包含超过 500000 个值，无法转换为 Variant";
  const std::string tooMuchText =
      "指定的JavaScript变量的文本超过 67108864 字节，无法转换为 Variant";
  struct Case {
    std::vector<std::u16string> request;
    // Without its identifier; none where the script engine decides (see
    // below): only that a reply came.
    std::optional<json> reply;
  };
  const auto value = [](const std::string& type, const json& v) {
    return json{{"type", type}, {"value", v}, {"error", ""}};
  };
  const auto failed = [](const std::string& error) {
    return json{{"type", "null"}, {"value", nullptr}, {"error", error}};
  };
  const std::vector<Case> cases = {
      // A date whose number conversion throws, its own or inherited.
      {{u"--get", u"hostileDate"}, failed(notConvertible)},
      {{u"--get", u"inheritedDate"}, failed(notConvertible)},
      {{u"--get", u"inObject"}, failed(notConvertible)},
      {{u"--get", u"inArray"}, failed(notConvertible)},
      {{u"--get", u"onPrototype"}, failed(notConvertible)},
      {{u"--get", u"inObject.d"}, failed(notConvertible)},
      {{u"--eval", u"hostileDate"}, failed(notConvertible)},
      {{u"--eval", u"[[inheritedDate]]"}, failed(notConvertible)},
      {{u"--eval", u"({x: {y: hostileDate}})"}, failed(notConvertible)},
      // A key listing that throws, on the object or on its prototype chain.
      {{u"--get", u"keyless"}, failed(unlistable)},
      {{u"--get", u"keylessInside"}, failed(unlistable)},
      // V8 lists a proxy on the prototype chain through its traps, and so
      // does the emulator's engine: a reply comes.
      {{u"--get", u"keylessBelow"}, std::nullopt},
      {{u"--eval", u"[keyless]"}, failed(unlistable)},
      // A has trap that throws on the global's prototype chain: the test has
      // no answer, and the reply says what the page threw.
      // V8 asks a has trap on the global's prototype chain, and the reply
      // is E2 of what it threw.
      {{u"--has", u"trapped"}, std::nullopt},
      {{u"--has", u"n"}, value("bool", true)},
      {{u"--has", u"absent"}, value("bool", false)},
      // V8 resolves the name through the has trap, which throws: no such
      // variable. The emulator's engine asks the proxy's get (none: the
      // target's, undefined), so the evaluation gives undefined.
      {{u"--get", u"trapped"}, value("null", nullptr)},
      // Function-valued members count against the budgets, though skipped.
      {{u"--get", u"methods"}, value("null", nullptr)},
      {{u"--get", u"methodRefs"}, failed(tooManyValues)},
      {{u"--eval", u"({refs: methodRefs})"}, failed(tooManyValues)},
      {{u"--get", u"longKeyRefs"}, failed(tooMuchText)},
      // A set that stored nothing says so.
      {{u"--set", u"guarded", u"\"way\""},
       failed("执行脚本时发生异常：\r\n信息：Uncaught Error: no way\r\n位置:第 25 行 2 列\r\n"
              "脚本:\r\n  throw new Error('no ' + v); }});")},
      // ES2015 shapes: what for-in lists of them converts (objects reply
      // null), a proxy's function is named by the engine, a Symbol has no
      // form, and what a proxy's trap throws or makes endless is refused.
      {{u"--get", u"point"}, value("null", nullptr)},
      {{u"--get", u"frozen"}, value("null", nullptr)},
      {{u"--get", u"collections"}, value("null", nullptr)},
      {{u"--get", u"sym"}, failed("变量 sym 不存在或类型不匹配")},
      {{u"--get", u"symbolic"}, value("null", nullptr)},
      {{u"--eval", u"[symbolic[Object.getOwnPropertySymbols(symbolic)[0]]]"},
       failed(notConvertible)},
      {{u"--get", u"allThrow"}, failed(unlistable)},
      {{u"--eval", u"({inside: [allThrow]})"}, failed(unlistable)},
      {{u"--get", u"allThrowFunction"}, value("string", "")},
      {{u"--get", u"p1"}, failed(unlistable)},
      {{u"--get", u"endlessChain"}, failed(unlistable)},
      {{u"--get", u"endless"}, failed("指定的JavaScript变量嵌套超过 100 层，无法转换为 Variant")},
      // A proxy as the global's prototype: its traps answer a get, a set, a
      // has and a listing of the global.
      {{u"--get", u"getTrapped"}, failed("变量 getTrapped 不存在或类型不匹配")},
      {{u"--set", u"setTrapped", u"1"},
       failed("执行脚本时发生异常：\r\n信息：Uncaught Error: set setTrapped\r\n位置:第 56 行 "
              "55 列\r\n脚本:\r\n  set: function (t, k, v, r) { if (k === 'setTrapped') throw "
              "new Error('set ' + k);")},
      {{u"--has", u"everywhere"}, value("bool", true)},
      {{u"--get", u"everywhere"}, value("null", nullptr)},
      {{u"--get", u"window"}, failed(unlistable)},
      {{u"--get", u"n"}, value("int", 42)},
  };
  std::vector<std::u16string> arguments{u"--timeout", u"600"};
  for (const Case& c : cases) arguments.insert(arguments.end(), c.request.begin(), c.request.end());
  const HostRun run = Run(arguments, kHostilePage);
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(utf::ToUtf8(cases[i].request[1]));
    EXPECT_EQ(run.lines[i]["id"], std::to_string(i + 1));
    if (!cases[i].reply) continue;
    json expected = *cases[i].reply;
    expected["id"] = std::to_string(i + 1);
    EXPECT_EQ(run.lines[i], expected);
  }
  EXPECT_TRUE(Trace("runtime_crash").empty());
  EXPECT_TRUE(Trace("page_script_failed").empty());
  ExpectCleanEnd();
}

// What a reply echoes is cut to 65,536 UTF-16 units, whole characters only,
// with an ellipsis: an identifier and a name just over that come back cut
// (a character outside the basic plane across the cut is left out whole),
// and the renderer goes on.
TEST_F(HostTest, IdentifiersAndNamesJustOverTheEchoLimitComeBackCut) {
  const std::string tail((100u << 10) - 65537, 'x');
  const std::string identifier = std::string(65535, 'i') + "\xF0\x9F\x98\x80" + tail;
  const std::string name = ")" + std::string(65535, 'n') + tail;
  // The identifier goes as the host wrote it: the client's own would be one
  // of its numbers.
  const json request = {{"message", "@virozidadev_torender_jsextention"},
                        {"arguments",
                         {{{"type", "string"}, {"value", identifier}},
                          {{"type", "int"}, {"value", 0}},
                          {{"type", "string"}, {"value", "n"}}}}};
  const HostRun run = Run(
      {u"--requests",
       RequestFile({request, {{"get", name}, {"id", "name"}}, {{"get", "n"}, {"id", "after"}}})});
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], Reply(std::string(65535, 'i') + "…", "int", 42));
  EXPECT_EQ(run.lines[1],
            FailedReply("name", "变量 )" + std::string(65535, 'n') + "… 不存在或类型不匹配"));
  EXPECT_EQ(run.lines[2], Reply("after", "int", 42));
  const std::vector<json> sent = Trace("process_message_sent");
  ASSERT_EQ(sent.size(), 3u);
  for (const json& event : sent) EXPECT_EQ(event["sent"], true);
  EXPECT_TRUE(Trace("runtime_crash").empty());
  ExpectCleanEnd();
}

// A message line of the bridge's request goes as it is, under the host's
// identifier, though the script client numbers its own requests too: one
// numbered as the next script request and one as the closing request after
// the last line are each answered under their own identifier, and so is the
// script request between them.
TEST_F(HostTest, AMessageLinesReplyNeverAnswersAScriptRequest) {
  auto raw = [](const std::string& id, int kind, const std::string& text) {
    return json{{"message", "@virozidadev_torender_jsextention"},
                {"arguments",
                 {{{"type", "string"}, {"value", id}},
                  {{"type", "int"}, {"value", kind}},
                  {{"type", "string"}, {"value", text}}}}};
  };
  const HostRun run = Run(
      {u"--requests",
       RequestFile({raw("1", 0, "n"), {{"eval", "s + '!'"}, {"id", "mine"}}, raw("2", 3, "d")})});
  ExpectSuccess(run);
  EXPECT_EQ(run.lines, (std::vector<json>{Reply("1", "int", 42), Reply("mine", "string", "text!"),
                                          Reply("2", "double", 2.5)}));
  const std::vector<json> received = Trace("process_message_received");
  ASSERT_EQ(received.size(), 4u) << "the three lines and the closing request";
  for (const json& event : received) {
    EXPECT_EQ(event["name"], "@virozidadev_torender_jsextention");
    EXPECT_EQ(event["handled"], true);
  }
  ExpectCleanEnd();
}

TEST_F(HostTest, AThousandRequestsInOneSessionAreAllAnsweredInOrder) {
  constexpr int kCount = 1000;
  const std::vector<json> requests(kCount, json{{"eval", "counter += 1"}});
  const HostRun run = Run({u"--requests", RequestFile(requests), u"--stats"}, kPage);
  ASSERT_TRUE(run.process.Started);
  EXPECT_EQ(run.process.ExitCode, host::kSuccess) << run.process.StandardError;
  ASSERT_EQ(run.lines.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(run.lines[static_cast<size_t>(i)], Reply(std::to_string(i + 1), "int", i + 1));
  }
  const json stats = json::parse(run.process.StandardError);
  EXPECT_EQ(stats["requests"], kCount);
  EXPECT_GT(stats["requests_per_second"].get<double>(), 0);
  if (!RunningUnderWine()) {
    EXPECT_GT(stats["renderer_peak_memory_bytes"].get<double>(), 0);
  }
}

TEST_F(HostTest, ARendererBusyForeverTimesOutAndIsKilled) {
  const std::u16string timeout = kSlowStart ? u"30" : u"3";
  const HostRun run =
      Run({u"--timeout", timeout, u"--get", u"n", u"--eval", u"while (true) {}", u"--get", u"n"});
  ASSERT_TRUE(run.process.Started);
  EXPECT_EQ(run.process.ExitCode, host::kTimedOut);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Reply("1", "int", 42));
  EXPECT_NE(run.process.StandardError.find("while (true) {}"), std::string::npos)
      << run.process.StandardError;
  EXPECT_TRUE(Trace("cef_execute_process").empty()) << "the renderer never returned";
}

// Timeouts beyond what the clock adds up (from about 9.2e9 s) once ended the
// wait at once.
TEST_F(HostTest, AHugeTimeoutWaitsThatLong) {
  for (const std::u16string timeout : {u"9.3e9", u"1e10", u"1e308"}) {
    SCOPED_TRACE(utf::ToUtf8(timeout));
    const HostRun run = Run({u"--timeout", timeout, u"--get", u"n", u"--eval", u"s + '!'"});
    ExpectSuccess(run);
    EXPECT_EQ(run.lines, (std::vector<json>{Reply("1", "int", 42), Reply("2", "string", "text!")}));
  }
}

// Its standard output read by nobody (a closed pipe): every reply would be
// lost, so it says so in its exit code.
TEST_F(HostTest, OutputThatCannotBeWrittenHasItsOwnExitCode) {
  std::ofstream(PageFile(), std::ios::binary) << kPage;
  const std::u16string savedData = platform::EnvironmentValue(u"XDG_DATA_HOME");
  platform::SetEnvironmentValue(u"XDG_DATA_HOME", (FTemp.path() / "data").u16string());
  const std::vector<std::u16string> cases[] = {
      {u"--get", u"n", u"--get", u"s", u"--eval", u"b"},
      {u"--help"},
  };
  for (const std::vector<std::u16string>& arguments : cases) {
    SCOPED_TRACE(utf::ToUtf8(arguments[0]));
    std::vector<std::u16string> commandLine{
        platform::ExecutableDirectory() + kSeparator + u"vezav-host" + platform::kExecutableSuffix,
        u"--page", PageFile().u16string(), u"--timeout", kGenerousTimeout};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(commandLine));
    child.CloseOutput();
    child.CloseInput();
    EXPECT_EQ(child.Wait().ExitCode, host::kOutputLost);
  }
  platform::SetEnvironmentValue(u"XDG_DATA_HOME", savedData);
}

TEST_F(HostTest, FailuresHaveTheirOwnExitCodes) {
  const std::u16string testChild = platform::ExecutableDirectory() + kSeparator +
                                   u"vezav-test-child" + platform::kExecutableSuffix;
  struct Case {
    std::vector<std::u16string> arguments;
    int exitCode;
    std::string saying;
  };
  // A message line under the script client's own identifier could only
  // answer the client's request.
  const std::u16string forged =
      RequestFile({{{"message", "@virozidadev_torender_jsextention"},
                    {"arguments",
                     {{{"type", "string"}, {"value", "VezaV.ScriptClient:1"}},
                      {{"type", "int"}, {"value", 0}},
                      {{"type", "string"}, {"value", "n"}}}}},
                   {{"get", "n"}}});
  const Case cases[] = {
      {{u"--bogus"}, host::kBadArguments, "usage:"},
      {{u"--requests", forged},
       host::kBadArguments,
       "line 1: the identifier \"VezaV.ScriptClient:1\" is the script client's own"},
      {{u"--set", u"x", u"nope"}, host::kBadArguments, "usage:"},
      {{u"--timeout", u"0"}, host::kBadArguments, "usage:"},
      {{u"--page", (FTemp.path() / "missing.js").u16string(), u"--get", u"x"},
       host::kCannotStart,
       "vezav-host: cannot load the page " +
           utf::ToUtf8((FTemp.path() / "missing.js").u16string()) + ": no such file"},
      {{u"--subprocess", (FTemp.path() / "missing").u16string(), u"--get", u"x"},
       host::kCannotStart,
       "cannot start"},
      // A "renderer" that ends at once with code 0, unasked: a normal end,
      // which the runtime does not report, and the load never comes.
      {{u"--subprocess", testChild, u"--timeout", u"1", u"--get", u"x"},
       host::kTimedOut,
       "timed out after 1.0 s waiting for the page's load"},
  };
  for (const Case& c : cases) {
    const HostRun run = Run(c.arguments);
    ASSERT_TRUE(run.process.Started);
    EXPECT_EQ(run.process.ExitCode, c.exitCode) << run.process.StandardError;
    EXPECT_NE(run.process.StandardError.find(c.saying), std::string::npos)
        << run.process.StandardError;
    EXPECT_TRUE(run.lines.empty());
  }
}

// A browser library as Debian packages it, which the build copies beside the
// executables, by its file URL.
std::string LibraryUrl(const std::u16string& name) {
  return utf::ToUtf8(platform::FileUrl(platform::ExecutableDirectory() + kSeparator +
                                       u"page-libraries" + kSeparator + name));
}

// An HTML page's document is its HTML: its scripts see it while it loads,
// DOMContentLoaded comes after them on the document and the window, then
// load on the window alone (even after a listener that threw), and requests
// query the document and run its handlers, Debian's jQuery included.
TEST_F(HostTest, AnHtmlPagesDocumentLoadsAsABrowsersDoes) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>DOM page</title><script>\n"
      "var seen = [];\n"
      "document.addEventListener('DOMContentLoaded', function () {\n"
      "  seen.push('document DOMContentLoaded ' + document.readyState);\n"
      "});\n"
      "window.addEventListener('DOMContentLoaded', function (e) {\n"
      "  seen.push('window DOMContentLoaded ' + (e.target === document) + ' ' + (this === "
      "window));\n"
      "});\n"
      "document.addEventListener('load', function () { seen.push('document load'); });\n"
      "window.onload = function () { seen.push('window onload'); };\n"
      "window.addEventListener('load', function (e) {\n"
      "  seen.push('window load ' + document.readyState + ' ' + (e.target === document));\n"
      "});\n"
      "seen.push('script ' + document.readyState + ' ' + "
      "document.getElementsByTagName('li').length);\n"
      "</script>\n<script src=\"" +
      LibraryUrl(u"jquery.js") +
      "\"></script></head>\n"
      "<body><p id=\"x\">Hello <b>world</b></p><button id=\"b\">Go</button>\n"
      "<ul><li class=\"i\">one</li><li class=\"i\">two</li></ul>\n"
      "<script>\n"
      "var clicks = 0, pinged = '', ready = [], hashes = [];\n"
      "$(function ($) { ready.push(document.readyState + ' ' + ($ === jQuery)); });\n"
      "window.addEventListener('hashchange', function (e) {\n"
      "  hashes.push([e.type, e.oldURL + '#h' === e.newURL, e.isTrusted, e instanceof Event]);\n"
      "});\n"
      "$('#b').on('click', function () { clicks += 1; $(this).text('clicked ' + clicks); });\n"
      "window.addEventListener('ping', function (e) { pinged = e.detail + ' ' + (e instanceof "
      "Event); });\n"
      "// The window's last listener: the load still comes after it.\n"
      "window.addEventListener('DOMContentLoaded', function () { throw new Error('late'); });\n"
      "</script></body></html>\n";
  FPageName = "page.html";
  struct Case {
    std::u16string code;
    std::string value;
  };
  const Case cases[] = {
      {u"seen.join('|')",
       "script loading 2|document DOMContentLoaded interactive|window DOMContentLoaded true true|"
       "window onload|window load complete true"},
      {u"[document.title, document.readyState, document.querySelector('#x b').textContent,"
       u" document.querySelectorAll('li.i').length, document.body.firstChild.id].join('|')",
       "DOM page|complete|world|2|x"},
      {u"document.getElementById('b').click(); clicks + ' ' + "
       u"document.getElementById('b').textContent",
       "1 clicked 1"},
      {u"window.dispatchEvent(new CustomEvent('ping', {detail: 7})); pinged", "7 true"},
      // V8's legacy RegExp statics, which domino's style parser reads.
      {u"/(a)(b)?c/.test('xxacz'); RegExp.input = 'set'; [RegExp.$1, RegExp.$2, RegExp.lastMatch,"
       u" RegExp.leftContext, RegExp.rightContext, RegExp['$&'], RegExp.$_].join(',')",
       "a,,ac,xx,z,ac,set"},
      {u"var d = document.createElement('div'); d.className = 'a'; d.classList.add('b');"
       u" $(d).css({color: 'red', marginTop: 2}); d.appendChild(document.createTextNode('t'));"
       u" document.body.insertBefore(d, document.body.firstChild);"
       u" d.innerHTML = '<i>in</i>' + d.innerHTML; [document.body.firstChild === d, d.outerHTML,"
       u" document.body.removeChild(d) === d, "
       u"document.getElementsByClassName('b').length].join('|')",
       "true|<div class=\"a b\" style=\"color: red; margin-top: 2px;\"><i>in</i>t</div>|true|0"},
      {u"$('#x').text() + ' ' + $('li').map(function () { return $(this).text(); }).get()",
       "Hello world one,two"},
      // jQuery's ready handler and hashchange come as tasks, after the script
      // that asked: by the request after the next, which waits longer than
      // their timers.
      {u"location.hash = 'h'; window.onhashchange = function (e) {"
       u" hashes.push(e.newURL.split('#')[1]); }; String(hashes.length)",
       "0"},
      {u"for (var t = Date.now(); Date.now() - t < 20;) {} 'waited'", "waited"},
      {u"ready.join() + ' | ' + hashes.join(' | ')",
       "complete true | hashchange,true,true,true | h"},
  };
  std::vector<std::u16string> arguments;
  for (const Case& c : cases) arguments.insert(arguments.end(), {u"--eval", c.code});
  const HostRun run = Run(arguments, page.c_str());
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(utf::ToUtf8(cases[i].code));
    EXPECT_EQ(run.lines[i], Reply(std::to_string(i + 1), "string", cases[i].value));
  }
  EXPECT_TRUE(Trace("page_dom_failed").empty());
  EXPECT_TRUE(Trace("page_script_failed").empty());
  ExpectCleanEnd();
}

// The DOM's code, compiled at build time, keeps its places: an error thrown
// there (domino's selector compiler) shows its line and column in its stack,
// in code shown as eval'd, and the runtime reports that place for it
// uncaught. The code's text is not kept: its functions show none.
TEST_F(HostTest, AnErrorInTheDomsCodeReportsItsPlace) {
  FPageName = "page.html";
  const HostRun run = Run({u"--eval",
                           u"try { document.querySelector('!!') } catch (e) {"
                           u" e.stack.split('\\n')[0] }",
                           u"--eval", u"document.querySelector('!!')", u"--eval",
                           u"document.body.appendChild.toString()"},
                          "<!DOCTYPE html><html><body><p>text</p></body></html>\n");
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 3u);
  const std::string frame = run.lines[0].value("value", "");
  int line = 0;
  int column = 0;
  char end = 0;
  ASSERT_EQ(std::sscanf(frame.c_str(), "    at compile (<input>:%d:%d%c", &line, &column, &end), 3)
      << frame;
  EXPECT_EQ(end, ')');
  EXPECT_GT(line, 1);
  EXPECT_GT(column, 1);
  EXPECT_EQ(run.lines[1],
            FailedReply("2",
                        "执行脚本时发生异常：\r\n信息：Uncaught SyntaxError: Invalid selector.\r\n"
                        "位置:第 " +
                            std::to_string(line) + " 行 " + std::to_string(column - 1) +
                            " 列\r\n脚本:\r\n"));
  EXPECT_EQ(run.lines[2], Reply("3", "string", "function value() {\n    [native code]\n}"));
  EXPECT_TRUE(Trace("page_dom_failed").empty());
  ExpectCleanEnd();
}

// The globals of Chrome 49's window that page code reaches for most, with the
// Chrome release that brought each (MDN's browser-compat-data 8.1.9, tables
// api and javascript, column chrome), and whether the emulator's page has it.
struct PageGlobal {
  const char* name;
  int chrome;
  bool found;
};

const PageGlobal kChrome49Globals[] = {
    {"window", 1, true},
    {"self", 1, true},
    {"top", 1, true},
    {"parent", 1, true},
    {"frames", 1, true},
    {"opener", 1, true},
    {"name", 1, true},
    {"status", 1, true},
    {"document", 1, true},
    {"location", 1, true},
    {"navigator", 1, true},
    {"history", 1, true},
    {"screen", 1, true},
    {"console", 1, true},
    {"localStorage", 4, true},
    {"sessionStorage", 4, true},
    {"setTimeout", 1, true},
    {"setInterval", 1, true},
    {"clearTimeout", 1, true},
    {"clearInterval", 1, true},
    {"requestAnimationFrame", 24, true},
    {"cancelAnimationFrame", 24, true},
    {"performance", 6, true},
    {"atob", 4, true},
    {"btoa", 4, true},
    {"alert", 1, true},
    {"confirm", 1, true},
    {"prompt", 1, true},
    {"addEventListener", 1, true},
    {"removeEventListener", 1, true},
    {"dispatchEvent", 4, true},
    {"Event", 1, true},
    {"CustomEvent", 5, true},
    {"XMLHttpRequest", 1, false},
    {"fetch", 42, false},
    {"FormData", 5, false},
    {"Blob", 5, false},
    {"URL", 32, false},
    {"TextEncoder", 38, true},
    {"TextDecoder", 38, true},
    {"getComputedStyle", 1, true},
    {"matchMedia", 9, true},
    {"innerWidth", 1, true},
    {"innerHeight", 1, true},
    {"outerWidth", 1, true},
    {"outerHeight", 1, true},
    {"devicePixelRatio", 1, true},
    {"scrollX", 1, true},
    {"scrollY", 1, true},
    {"scrollTo", 1, true},
    {"scrollBy", 1, true},
    {"Node", 1, true},
    {"Element", 1, true},
    {"HTMLElement", 1, true},
    {"Document", 1, true},
    {"DOMParser", 1, false},
    {"MutationObserver", 26, false},
    {"crypto", 37, true},
    {"escape", 1, true},
    {"unescape", 1, true},
    {"encodeURIComponent", 1, true},
    {"decodeURIComponent", 1, true},
    {"JSON", 3, true},
    {"postMessage", 2, false},
    {"getSelection", 1, false},
    {"closed", 1, true},
};

// Names no Chrome page finds: the engine's extras, Node's globals, domino's
// own parts.
constexpr const char16_t* kForeignGlobals =
    u"['std', 'os', 'scriptArgs', 'print', 'InternalError', 'globalThis', 'process', 'require',"
    u" 'module', 'exports', 'global', 'Buffer', 'setImmediate', 'clearImmediate', '__dirname',"
    u" '__filename', 'domino', 'HTMLParser']";

// A page finds what Chrome 49 gives it as the table says, and nothing of the
// engine, of Node or of its DOM's implementation: no foreign name, and no
// helper of domino's among the window's enumerable names.
TEST_F(HostTest, APageFindsChrome49sGlobalsAndNoOthers) {
  json all = json::array();
  std::vector<json> expected;
  for (const PageGlobal& global : kChrome49Globals) {
    all.push_back(global.name);
    if (global.found) expected.push_back(global.name);
  }
  const std::u16string names = utf::ToUtf16(all.dump());
  FPageName = "page.html";
  const HostRun run =
      Run({u"--eval",
           u"JSON.stringify(" + names + u".filter(function (name) { return name in window; }))",
           u"--eval",
           u"var found = " + std::u16string(kForeignGlobals) +
               u".filter(function (name) { return name in window; });"
               u" for (var key in window) if (key.charAt(0) === '_') found.push(key);"
               u" JSON.stringify(found)"},
          "<!DOCTYPE html><html><body><p>text</p></body></html>\n");
  ExpectSuccess(run);
  ASSERT_EQ(run.lines.size(), 2u);
  ASSERT_EQ(run.lines[0]["type"], "string") << run.lines[0];
  EXPECT_EQ(json::parse(run.lines[0]["value"].get<std::string>()), json(expected));
  EXPECT_EQ(run.lines[1], Reply("2", "string", "[]"));
  ExpectCleanEnd();
}

// A page written for Chrome 49 runs as it is: its class, Map, template and
// arrows, its document, storage, location and console, and its Promises,
// whose callbacks run after its synchronous code (a reaction at the next
// microtask checkpoint, one waiting on a timer after that timer).
TEST_F(HostTest, AChrome49PageRunsUnchangedItsPromisesAfterItsScript) {
  const char* page =
      "<!DOCTYPE html><html><head><title>Notes</title></head><body><ul id=\"notes\"></ul>\n"
      "<script>\n"
      "'use strict';\n"
      "class Notes {\n"
      "  constructor(list) { this.list = list; this.byId = new Map(); }\n"
      "  add(id, text) {\n"
      "    this.byId.set(id, text);\n"
      "    const item = document.createElement('li');\n"
      "    item.textContent = text;\n"
      "    this.list.appendChild(item);\n"
      "    return this;\n"
      "  }\n"
      "  save() {\n"
      "    localStorage.setItem('notes', JSON.stringify([...this.byId]));\n"
      "    return new Promise(resolve => setTimeout(() => resolve(this.byId.size), 5));\n"
      "  }\n"
      "}\n"
      "const notes = new Notes(document.getElementById('notes'));\n"
      "notes.add(1, 'one').add(2, 'two');\n"
      "console.log(`on ${location.protocol} ${document.title}`);\n"
      "Promise.resolve('microtask').then(what => console.log(`${what} after the script`));\n"
      "notes.save().then(size => { console.log(`saved ${size}`); window.saved = size; });\n"
      "console.log(`script done, ${document.querySelectorAll('li').length} items`);\n"
      "</script></body></html>\n";
  FPageName = "page.html";
  // The first request takes longer than the page's timer: that has run by
  // the second.
  const HostRun run = Run({u"--eval", u"for (var t = Date.now(); Date.now() - t < 20;) {} 'waited'",
                           u"--get", u"saved", u"--eval", u"localStorage.getItem('notes')",
                           u"--eval", u"document.getElementById('notes').textContent"},
                          page);
  ExpectSuccess(run);
  std::vector<std::string> console;
  std::vector<json> replies;
  for (const json& line : run.lines) {
    if (line.contains("console")) {
      console.push_back(line["console"]);
    } else {
      replies.push_back(line);
    }
  }
  EXPECT_EQ(console, (std::vector<std::string>{"on file: Notes", "script done, 2 items",
                                               "microtask after the script", "saved 2"}));
  EXPECT_EQ(replies, (std::vector<json>{Reply("1", "string", "waited"), Reply("2", "int", 2),
                                        Reply("3", "string", R"([[1,"one"],[2,"two"]])"),
                                        Reply("4", "string", "onetwo")}));
  EXPECT_TRUE(Trace("page_script_failed").empty());
  ExpectCleanEnd();
}

// A browser library on a page of its own: its files in load order, the
// page's body, its one call and what that answers, after the console lines
// the library writes by then.
struct PageLibrary {
  const char* name;
  std::vector<std::u16string> files;
  const char* body;
  const char16_t* call;
  const char* value;
  std::vector<std::string> console = {};
  // A script of the page's head before the library's files.
  const char* before = "";
};

const PageLibrary kPageLibraries[] = {
    {"d3",
     {u"d3.js"},
     "<div id=\"chart\"></div>",
     u"d3.select('#chart').selectAll('p').data([1, 2]).enter().append('p')"
     u".text(function (d) { return 'n' + d; }); document.getElementById('chart').innerHTML",
     "<p>n1</p><p>n2</p>"},
    {"Backbone",
     {u"underscore.js", u"jquery.js", u"backbone.js"},
     "<div id=\"view\"></div>",
     u"var View = Backbone.View.extend({el: '#view', render: function () {"
     u" this.$el.html('<b>' + _.escape(this.model.get('name')) + '</b>'); return this; }});"
     u" new View({model: new Backbone.Model({name: 'a&b'})}).render().el.innerHTML",
     "<b>a&amp;b</b>"},
    {"Knockout",
     {u"knockout-latest.js"},
     "<p id=\"ko\"><span data-bind=\"text: name\"></span></p>",
     u"var model = {name: ko.observable('knock')};"
     u" ko.applyBindings(model, document.getElementById('ko'));"
     u" model.name('knocked'); document.querySelector('#ko span').textContent",
     "knocked"},
    {"HighlightJs",
     {u"highlight.js"},
     "<pre><code id=\"code\" class=\"javascript\">var x = 'a';</code></pre>",
     u"var code = document.getElementById('code'); hljs.highlightBlock(code);"
     u" code.className + ' ' + code.innerHTML",
     "javascript hljs <span class=\"hljs-keyword\">var</span> x = <span "
     "class=\"hljs-string\">'a'</span>;",
     {"Version 9 of Highlight.js has reached EOL and is no longer supported.\nPlease upgrade or "
      "ask whatever dependency you are using to upgrade.\n"
      "https://github.com/highlightjs/highlight.js/issues/2877"}},
    // Its own Promise, as on an engine without one: the reactions wait for a
    // timer of the shim's, which fell due during the page's busy script.
    {"Es6Shim",
     {u"es6-shim.js"},
     "<script>var log = [];\n"
     "new Promise(function (resolve) { log.push('executor'); resolve(1); })\n"
     "  .then(function (v) { log.push('then ' + v); });\n"
     "log.push('sync');\n"
     "for (var t = Date.now(); Date.now() - t < 5;) {}\n"
     "</script>",
     u"[Promise !== nativePromise, typeof Promise.race, log.join(', ')].join(' | ')",
     "true | function | executor, sync, then 1",
     {},
     "var nativePromise = Promise; delete window.Promise;"},
    {"Lodash",
     {u"lodash.js"},
     "",
     u"_.chunk(_.sortBy([{n: 3}, {n: 1}, {n: 2}], 'n').map(_.property('n')), 2)"
     u".map(function (c) { return c.join('+'); }).join(' ') + ' ' + _.kebabCase('Hello World')",
     "1+2 3 hello-world"},
    {"Moment",
     {u"moment.js"},
     "",
     u"moment.utc('2016-02-28T10:20:30Z').add(1, 'day').format('YYYY-MM-DD dddd HH:mm') + ' ' +"
     u" moment.utc('2016-03-01').diff(moment.utc('2016-02-01'), 'days')",
     "2016-02-29 Monday 10:20 29"},
    {"Handlebars",
     {u"handlebars.js"},
     "",
     u"Handlebars.compile('<p>{{name}} has {{#each items}}[{{this}}]{{/each}}</p>')"
     u"({name: 'a&b', items: [1, 2]})",
     "<p>a&amp;b has [1][2]</p>"},
    {"Mustache",
     {u"mustache.js"},
     "",
     u"Mustache.render('{{#people}}<{{name}}>{{/people}}{{^none}}!{{/none}}',"
     u" {people: [{name: 'x&'}, {name: 'y'}]})",
     "<x&amp;><y>!"},
    {"Marked",
     {u"marked.umd.js"},
     "",
     u"marked.parse('# Title\\n\\n*em* and **strong** `code`')",
     "<h1 id=\"title\">Title</h1>\n<p><em>em</em> and <strong>strong</strong> "
     "<code>code</code></p>\n"},
    {"SprintfJs",
     {u"sprintf.js"},
     "",
     u"sprintf('%05.1f|%-4s|%x|%2$s', 3.14159, 'ab', 255) + ' ' + vsprintf('%s-%s', ['a', 'b'])",
     "003.1|ab  |ff|ab a-b"},
    {"Async",
     {u"async.js"},
     "",
     u"var out = []; async.parallel([function (done) { done(null, 'a'); },"
     u" function (done) { done(null, 'b'); }], function (e, r) { out.push(r.join('')); });"
     u" async.map([1, 2, 3], function (x, done) { done(null, x * 2); },"
     u" function (e, r) { out.push(r.join('+')); }); async.reduce([1, 2, 3], 0,"
     u" function (m, x, done) { done(null, m + x); }, function (e, r) { out.push(r); });"
     u" out.join(' ')",
     "ab 2+4+6 6"},
    {"Prototype",
     {u"prototype.js"},
     "<div id=\"x\">a</div>",
     u"$('x').update('<b>up</b>').addClassName('c');"
     u" [$('x').innerHTML, $('x').className, $$('div b').length,"
     u" [1, 2, 3].invoke('toString').join(''), $H({k: 'v'}).toQueryString()].join('|')",
     "<b>up</b>|c|1|123|k=v"},
};

void PrintTo(const PageLibrary& library, std::ostream* out) {
  *out << library.name;
}

class HostLibraryTest : public HostTest, public ::testing::WithParamInterface<PageLibrary> {};

// Each library loads on its page's DOM and answers its one call.
TEST_P(HostLibraryTest, LoadsAndAnswersItsCall) {
  const PageLibrary& library = GetParam();
  std::string page = "<!DOCTYPE html><html><head>";
  if (*library.before != '\0') page += "<script>" + std::string(library.before) + "</script>";
  for (const std::u16string& file : library.files) {
    page += "<script src=\"" + LibraryUrl(file) + "\"></script>";
  }
  page += "</head><body>" + std::string(library.body) + "</body></html>";
  FPageName = "page.html";
  const HostRun run = Run({u"--eval", library.call}, page.c_str());
  ExpectSuccess(run);
  std::vector<json> expected(library.console.begin(), library.console.end());
  expected.push_back(Reply("1", "string", library.value));
  std::vector<json> lines;
  for (const json& line : run.lines)
    lines.push_back(line.contains("console") ? line["console"] : line);
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(Trace("page_script_failed").empty());
  ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(DebianPackaged, HostLibraryTest, ::testing::ValuesIn(kPageLibraries),
                         [](const ::testing::TestParamInfo<PageLibrary>& library) {
                           return std::string(library.param.name);
                         });

// The page's console lines print as lines of their own, in order with the
// replies: the page's at its load, an evaluation's before its reply. The host
// took every one (the runtime logs none).
TEST_F(HostTest, ThePagesConsoleLinesPrintInOrderWithTheReplies) {
  FPageName = "page.html";
  const HostRun run = Run({u"--eval", u"console.warn('during'); n", u"--get", u"n"},
                          "<script>console.log('loaded'); var n = 1;\n"
                          "console.error({});</script>");
  ExpectSuccess(run);
  const std::string url = utf::ToUtf8(platform::FileUrl(PageFile().u16string()));
  EXPECT_EQ(run.lines,
            (std::vector<json>{
                json::parse(R"({"console":"loaded","source":")" + url + R"(","line":1})"),
                json::parse(R"({"console":"[object Object]","source":")" + url + R"(","line":2})"),
                json::parse(R"({"console":"during","source":"","line":1})"),
                Reply("1", "int", 1),
                Reply("2", "int", 1),
            }));
  const std::vector<json> traced = BrowserTrace("console_message");
  ASSERT_EQ(traced.size(), 3u);
  for (const json& line : traced) EXPECT_EQ(line["handled"], true);
}

// A page whose interval never ends: its beats run between the requests (one
// fell due during the first request's busy wait, before the second came),
// every request is answered, and at the browser's close the renderer ends
// in order, the interval dropped.
TEST_F(HostTest, APageWhoseIntervalNeverEndsAnswersAndEndsInOrder) {
  const HostRun run =
      Run({u"--eval", u"var t = Date.now(); while (Date.now() - t < 20) {} ticks = 0", u"--eval",
           u"ticks > 0"},
          "var ticks = 0;\nsetInterval(function () { ticks++; }, 1);\n");
  ExpectSuccess(run);
  EXPECT_EQ(run.lines, (std::vector<json>{Reply("1", "int", 0), Reply("2", "bool", true)}));
  std::vector<std::string> callbacks;
  for (const json& callback : Trace("render_process_handler")) {
    callbacks.push_back(callback["callback"]);
  }
  EXPECT_EQ(callbacks,
            (std::vector<std::string>{"on_render_thread_created", "on_web_kit_initialized",
                                      "on_browser_created", "on_context_created",
                                      "on_context_released", "on_browser_destroyed"}));
  const std::vector<json> closed = Trace("renderer_channel_closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["end"], "end_of_input");
  EXPECT_FALSE(closed[0].contains("busy"));
  EXPECT_TRUE(Trace("renderer_process_ended").empty());
  ExpectCleanEnd();
}

}  // namespace
}  // namespace vezav_test
