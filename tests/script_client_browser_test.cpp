// The script client against browsers of the emulator's browser process,
// whose renderers are our own sub-process (or the example host): requests
// answered from each browser's page, and the ends of a renderer, of a browser
// and of a request's wait, with requests pending.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.Client.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
#include "runtime/browser_defaults.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"
#include "tests/emulator/runtime_crash.h"

namespace vezav_test {
namespace {

using VezaV::TPlainValue;
using VezaV::TScriptResult;
using VezaV::TScriptStatus;

// Keeps the renderer busy past the test's next step.
constexpr char16_t kBusyScript[] = u"var t = Date.now(); while (Date.now() - t < 300) {} 1";
// The client builds this from the termination status; "killed" is its word for
// TS_PROCESS_WAS_KILLED.
constexpr char16_t kKilledText[] = u"the browser's renderer ended: killed";

// A host's application object that offers nothing.
class TPlainApp final : public cef::CefCallbackObject<cef_app_t> {};

// Filled by the client's events, which SetUp binds to it. The tests poll it between turns of the
// message loop to learn that a page loaded, a browser closed or a renderer ended.
struct TBrowserLog {
  // Counts loads of all browsers together, so a waiter compares it with the value it read before
  // its own browser was created.
  int FLoaded = 0;
  // TearDown looks here so as not to close a browser a second time.
  std::set<int> FClosed;
  // Browser identifiers and statuses, in the order the client heard them.
  std::vector<std::pair<int, cef_termination_status_t>> FTerminated;
  void LoadEnd(const cef::CefBrowser&, const cef::CefFrame&, int) { ++FLoaded; }
  void BeforeClose(const cef::CefBrowser& browser) { FClosed.insert(browser.GetIdentifier()); }
  void RenderProcessTerminated(const cef::CefBrowser& browser, cef_termination_status_t status) {
    FTerminated.emplace_back(browser.GetIdentifier(), status);
  }
};

// A browser process on the emulator (renderers shared, traced with theirs)
// with one browser of our client object, its page loaded; the test may open
// more. Every browser still open is closed after the test, then the runtime
// shuts down.
class ScriptClientBrowserTest : public EmulatorTestBase {
 protected:
  // Takes the sub-process's name without folder or suffix; SetUp adds the test executable's folder
  // and the platform's suffix.
  explicit ScriptClientBrowserTest(std::u16string program = u"vezav-subprocess")
      : FProgram(std::move(program)) {}

  void SetUp() override {
    EmulatorTestBase::SetUp();
    FSavedTrace = platform::EnvironmentValue(u"VEZAV_EMU_TRACE");
    // The environment, so that the renderers trace into the same file.
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", TraceFile().u16string());
    const std::u16string subprocess = platform::ExecutableDirectory() + platform::kPathSeparator +
                                      FProgram + platform::kExecutableSuffix;
    FEmulator.SetCommandLine("host --renderer-process-limit=1");
    cef::CefStringIn subprocessText(subprocess);
    cef_settings_t settings{};
    settings.size = sizeof(settings);
    settings.no_sandbox = 1;
    settings.browser_subprocess_path = subprocessText.Record();
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TPlainApp>();
    ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
    FClient = FRecord.get();
    FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TBrowserLog::LoadEnd>(&FLog));
    FClient->SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&TBrowserLog::BeforeClose>(&FLog));
    FClient->SetOnRenderProcessTerminated(
        VezaV::TOnRenderProcessTerminated::Bind<&TBrowserLog::RenderProcessTerminated>(&FLog));
    FBrowser = Open("page.html", "var title = 'VezaV page'; var n = 41;\n");
    ASSERT_TRUE(FBrowser);
  }
  void TearDown() override {
    for (const cef::CefBrowser& browser : FOpened) {
      if (FLog.FClosed.count(browser.GetIdentifier()) == 0) Close(browser);
    }
    FOpened.clear();
    FBrowser.reset();
    FRecord.reset();
    cefapi::cef_shutdown();
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", FSavedTrace);
    EmulatorTestBase::TearDown();
  }

  // Pumps the loop until `done`, for 60 s at most: a guard, not a measure.
  template <class Done>
  bool PumpUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      cefapi::cef_do_message_loop_work();
      std::this_thread::yield();
    }
    return done();
  }
  // A new browser of our client on an HTML page `name` whose one script
  // element is `script`, once it is loaded; null when it fails to load.
  cef::CefBrowser Open(const std::string& name, const std::string& script) {
    const int loaded = FLog.FLoaded;
    cef::CefBrowser browser = Create(name, script);
    if (!browser) return browser;
    if (!PumpUntil([&] { return FLog.FLoaded > loaded; })) return {};
    return browser;
  }
  // The same, its page not loaded yet.
  cef::CefBrowser Create(const std::string& name, const std::string& script) {
    const std::filesystem::path page = FTemp.path() / name;
    std::ofstream(page) << "<script>" << script << "</script>";
    const std::u16string url = platform::FileUrl(page.u16string());
    cef::CefStringIn urlText(url);
    const cef_window_info_t window = cef::HiddenWindowInfo();
    const cef_browser_settings_t settings = cef::DefaultBrowserSettings();
    cef::CefBrowser browser(cef::kAdopt,
                            cefapi::cef_browser_host_create_browser_sync(
                                &window, FRecord.share(), urlText.get(), &settings, nullptr));
    if (browser) FOpened.push_back(browser);
    return browser;
  }
  void Close(const cef::CefBrowser& browser) {
    cef_browser_host_t* host = browser->get_host(browser.get());
    host->close_browser(host, 1);
    host->base.release(&host->base);
    ASSERT_TRUE(PumpUntil([&] { return FLog.FClosed.count(browser.GetIdentifier()) > 0; }));
  }
  void EndRenderer(const cef::CefBrowser& browser, int how = EMU_RENDERER_KILL) {
    auto endRenderer = FEmulator.Lookup<emu_end_renderer_fn>("emu_end_renderer");
    ASSERT_EQ(endRenderer(browser.GetIdentifier(), how), 1);
  }
  VezaV::TScriptClient& Scripts() { return FClient->ScriptClient(); }
  // A bridge get sent straight through the browser, under an identifier of
  // the host's own; answers the browser's send_process_message.
  static bool SendPastTheClient(const cef::CefBrowser& browser, const std::u16string& id,
                                const std::u16string& name) {
    const cef::CefProcessMessage message =
        cef::CefProcessMessage::Create(bridge::kBridgeRequestName);
    const cef::CefListValue arguments = message.GetArgumentList();
    arguments.SetSize(bridge::kBridgeRequestValue);
    arguments.SetString(bridge::kBridgeRequestId, id);
    arguments.SetInt(bridge::kBridgeRequestKind, static_cast<int>(bridge::TBridgeKind::Get));
    arguments.SetString(bridge::kBridgeRequestText, name);
    return browser.SendProcessMessage(PID_RENDERER, message);
  }
  std::filesystem::path TraceFile() const { return FTemp.path() / "trace.jsonl"; }
  std::vector<nlohmann::json> Trace(const std::string& event) const {
    return ReadTrace(TraceFile(), event);
  }

  const std::u16string FProgram;
  TempFolder FTemp;
  std::u16string FSavedTrace;
  cef::CefObject<VezaV::TVezaVClient> FRecord = cef::MakeCefObject<VezaV::TVezaVClient>();
  VezaV::TVezaVClient* FClient = nullptr;
  TBrowserLog FLog;
  cef::CefBrowser FBrowser;
  std::vector<cef::CefBrowser> FOpened;
};

TEST_F(ScriptClientBrowserTest, AGetAndAnEvaluationAreAnsweredFromThePage) {
  const TScriptResult get = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(get.Status, TScriptStatus::Answered);
  EXPECT_EQ(get.Value, TPlainValue(std::u16string(u"VezaV page")));
  EXPECT_EQ(get.Error, u"");
  const TScriptResult evaluated =
      Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Evaluate, u"n + 1"});
  EXPECT_EQ(evaluated.Status, TScriptStatus::Answered);
  EXPECT_EQ(evaluated.Value, TPlainValue(int32_t{42}));
  const TScriptResult missing =
      Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"nope"});
  EXPECT_EQ(missing.Value, TPlainValue(TPlainValue::TNull{}));
  EXPECT_EQ(missing.Error,
            u"\u53d8\u91cf nope \u4e0d\u5b58\u5728\u6216\u7c7b\u578b\u4e0d\u5339\u914d");
  EXPECT_EQ(Scripts().Stats().Answered, 3u);
}

TEST_F(ScriptClientBrowserTest, ARequestPendingWhenTheBrowserClosesFails) {
  TScriptResult pending;
  // The script runs for 300 ms, so its reply cannot arrive before the close does.
  Scripts().Evaluate(FBrowser, kBusyScript, [&](const TScriptResult& r) { pending = r; });
  Close(FBrowser);
  EXPECT_EQ(Scripts().PendingCount(), 0u);
  EXPECT_EQ(pending.Status, TScriptStatus::BrowserClosed);
  EXPECT_EQ(pending.Error, u"the browser closed");
}

TEST_F(ScriptClientBrowserTest, ARendererKilledWithARequestPendingFailsItAndLaterOnesAtOnce) {
  int ended = 0;
  TScriptResult killed;
  Scripts().Evaluate(FBrowser, kBusyScript, [&](const TScriptResult& r) {
    killed = r;
    ++ended;
  });
  EndRenderer(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(killed.Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(killed.Error, u"the browser's renderer ended: killed");
  const TScriptResult after = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(after.Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(after.Error, u"the browser's renderer ended: killed");
}

// A renderer that exits normally (exit code 0) is not reported: the browser
// only loses its document, and a request to it ends by its timeout.
TEST_F(ScriptClientBrowserTest, ARendererThatExitsNormallyLeavesARequestToItsTimeout) {
  EndRenderer(FBrowser, EMU_RENDERER_EXIT_NORMALLY);
  ASSERT_TRUE(PumpUntil([&] { return FBrowser->has_document(FBrowser.get()) == 0; }));
  std::vector<TScriptResult> results;
  Scripts().Send(FBrowser, {bridge::TBridgeKind::Get, u"title", {}, 100},
                 [&](const TScriptResult& r) { results.push_back(r); });
  EXPECT_TRUE(results.empty()) << "no end was reported: the request went out";
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Status, TScriptStatus::TimedOut);
  EXPECT_EQ(results[0].Error, u"the renderer did not reply in time");
  EXPECT_TRUE(FLog.FTerminated.empty());
  EXPECT_EQ(Scripts().Stats().Sent, 1u);
  const std::vector<nlohmann::json> ended = Trace("renderer_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["exit_code"], 0);
  EXPECT_EQ(ended[0]["expected"], false);
  EXPECT_EQ(Trace("process_message_queued").size(), 1u);
}

// The replies the host's own event receives: identifier and value type.
struct THostMessages {
  std::vector<std::string> FLines;
  void Received(const cef::CefBrowser&, cef_process_id_t, const cef::CefProcessMessage& message,
                bool& handled) {
    const cef::CefListValue arguments = message.GetArgumentList();
    FLines.push_back(utf::ToUtf8(arguments.GetString(0)) + " type " +
                     std::to_string(arguments.GetType(1)));
    handled = true;
  }
};

// After a kill the client fails requests at once, while the browser itself
// still takes a message (answering 1): a reload's new renderer gets it, and
// once the page loaded again the client's requests are answered.
TEST_F(ScriptClientBrowserTest, ASendAfterAKillReachesTheRendererOfAReload) {
  THostMessages host;
  FClient->SetOnProcessMessageReceived(
      VezaV::TOnClientProcessMessageReceived::Bind<&THostMessages::Received>(&host));
  EndRenderer(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return FLog.FTerminated.size() == 1; }));
  const TScriptResult refused = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"n"});
  EXPECT_EQ(refused.Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(refused.Error, kKilledText);
  EXPECT_TRUE(SendPastTheClient(FBrowser, u"424242", u"title"));
  FBrowser->reload(FBrowser.get());
  ASSERT_TRUE(PumpUntil([&] { return FLog.FLoaded == 2; }));
  const TScriptResult answered =
      Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(answered.Status, TScriptStatus::Answered);
  EXPECT_EQ(answered.Value, TPlainValue(std::u16string(u"VezaV page")));
  // The queued get met the new renderer's view before its page's context.
  EXPECT_EQ(host.FLines, std::vector<std::string>{"424242 type 1"});
  EXPECT_EQ(Trace("renderer_started").size(), 2u);
}

// A request sent right after the browser's creation waits for its page's
// load and is answered from the page.
TEST_F(ScriptClientBrowserTest, ARequestSentBeforeTheLoadIsAnsweredAfterIt) {
  const int loaded = FLog.FLoaded;
  const cef::CefBrowser browser = Create("early.html", "var title = 'early page';\n");
  ASSERT_TRUE(browser);
  std::vector<std::pair<int, TScriptResult>> results;
  Scripts().Get(browser, u"title",
                [&](const TScriptResult& r) { results.emplace_back(FLog.FLoaded, r); });
  EXPECT_EQ(Scripts().PendingCount(), 1u);
  EXPECT_EQ(Scripts().Stats().Sent, 0u);
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, loaded + 1) << "answered after the load";
  EXPECT_EQ(results[0].second.Status, TScriptStatus::Answered);
  EXPECT_EQ(results[0].second.Value, TPlainValue(std::u16string(u"early page")));
  EXPECT_EQ(results[0].second.Error, u"");
}

// Two browsers in one renderer: each request is answered from its own
// browser's page, with both pending at once.
TEST_F(ScriptClientBrowserTest, TwoBrowsersSharingARendererAreEachAnsweredFromTheirOwnPage) {
  cef::CefBrowser second = Open("second.html", "var title = 'second page';\n");
  ASSERT_TRUE(second);
  std::vector<std::pair<int, TScriptResult>> results;
  for (const cef::CefBrowser* browser : {&FBrowser, &second, &FBrowser}) {
    const int id = browser->GetIdentifier();
    Scripts().Get(*browser, u"title",
                  [&results, id](const TScriptResult& r) { results.emplace_back(id, r); });
  }
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 3; }));
  const std::u16string expected[] = {u"VezaV page", u"second page", u"VezaV page"};
  const int browsers[] = {FBrowser.GetIdentifier(), second.GetIdentifier(),
                          FBrowser.GetIdentifier()};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].first, browsers[i]);
    EXPECT_EQ(results[i].second.Status, TScriptStatus::Answered);
    EXPECT_EQ(results[i].second.Value, TPlainValue(expected[i]));
  }
  EXPECT_NE(FBrowser.GetIdentifier(), second.GetIdentifier());
  EXPECT_EQ(Trace("renderer_started").size(), 1u);
}

TEST_F(ScriptClientBrowserTest, ASharedRendererKilledFailsThePendingRequestsOfBothBrowsers) {
  cef::CefBrowser second = Open("second.html", "var title = 'second page';\n");
  ASSERT_TRUE(second);
  std::vector<std::pair<int, TScriptResult>> results;
  for (const cef::CefBrowser* browser : {&FBrowser, &second}) {
    const int id = browser->GetIdentifier();
    Scripts().Evaluate(*browser, kBusyScript,
                       [&results, id](const TScriptResult& r) { results.emplace_back(id, r); });
  }
  EndRenderer(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return FLog.FTerminated.size() == 2; }));
  ASSERT_EQ(results.size(), 2u);
  std::set<int> failed;
  for (const auto& [id, result] : results) {
    failed.insert(id);
    EXPECT_EQ(result.Status, TScriptStatus::RendererEnded);
    EXPECT_EQ(result.Value, TPlainValue(TPlainValue::TNull{}));
    EXPECT_EQ(result.Error, kKilledText);
  }
  const std::set<int> both{FBrowser.GetIdentifier(), second.GetIdentifier()};
  EXPECT_EQ(failed, both);
  std::set<int> terminated;
  for (const auto& [id, status] : FLog.FTerminated) {
    terminated.insert(id);
    EXPECT_EQ(status, TS_PROCESS_WAS_KILLED);
  }
  EXPECT_EQ(terminated, both);
  // Later requests fail before Send returns, without a turn of the loop.
  for (const cef::CefBrowser* browser : {&FBrowser, &second}) {
    std::vector<TScriptResult> later;
    Scripts().Get(*browser, u"title", [&](const TScriptResult& r) { later.push_back(r); });
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].Status, TScriptStatus::RendererEnded);
    EXPECT_EQ(later[0].Error, kKilledText);
  }
  EXPECT_EQ(Scripts().PendingCount(), 0u);
}

TEST_F(ScriptClientBrowserTest, ARequestTimesOutAndItsLateReplyIsCountedAndCompletesNothing) {
  std::vector<TScriptResult> results;
  Scripts().Send(FBrowser, {bridge::TBridgeKind::Evaluate, kBusyScript, {}, 20},
                 [&](const TScriptResult& r) { results.push_back(r); });
  ASSERT_TRUE(PumpUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results[0].Status, TScriptStatus::TimedOut);
  EXPECT_EQ(results[0].Value, TPlainValue(TPlainValue::TNull{}));
  EXPECT_EQ(results[0].Error, u"the renderer did not reply in time");
  EXPECT_EQ(Scripts().Stats().UnknownReplies, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Scripts().Stats().UnknownReplies == 1; }));
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(Scripts().Stats().Answered, 0u);
  EXPECT_EQ(Scripts().Stats().Failed, 1u);
}

// A reply under an identifier with no pending request of the browser: one
// the client never issued (sent past it, straight through the browser), and
// a cancelled request's.
TEST_F(ScriptClientBrowserTest, RepliesToNoPendingRequestAreCountedAndCompleteNothing) {
  std::vector<TScriptResult> cancelled;
  const std::function<void()> strays[] = {
      [&] { ASSERT_TRUE(SendPastTheClient(FBrowser, u"424242", u"title")); },
      [&] {
        const VezaV::TScriptRequestId id = Scripts().Get(
            FBrowser, u"title", [&](const TScriptResult& r) { cancelled.push_back(r); });
        EXPECT_TRUE(Scripts().Cancel(id));
      },
  };
  for (size_t i = 0; i < std::size(strays); ++i) {
    strays[i]();
    // The renderer answers in order: the stray reply is in before this one.
    const TScriptResult next = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"n"});
    EXPECT_EQ(next.Status, TScriptStatus::Answered);
    EXPECT_EQ(next.Value, TPlainValue(int32_t{41}));
    EXPECT_EQ(Scripts().Stats().UnknownReplies, i + 1);
  }
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].Status, TScriptStatus::Cancelled);
  EXPECT_EQ(cancelled[0].Error, u"the request was cancelled");
  EXPECT_EQ(Scripts().Stats().Answered, 2u);
  EXPECT_EQ(Scripts().Stats().Failed, 1u);
  EXPECT_EQ(Scripts().PendingCount(), 0u);
}

// ---------------------------------------------------------------- structured

using VezaV::TScriptTree;
using VezaV::TScriptTreeResult;
using VezaV::TScriptTreeStatus;

constexpr char kTreePage[] =
    "var settings = { window: { width: 800, height: 600 }, tags: ['a', 'b'], big: 3000000000,\n"
    "  when: new Date(1500000000000) };\n"
    "var app = { api: { sum: function (a, b) { return a + b; },\n"
    "  keys: function (o) { return Object.keys(o); },\n"
    "  boom: function () { throw new Error('boom'); } } };\n"
    "var cyclic = { name: 'c' }; cyclic.self = cyclic;\n"
    "var huge = []; for (var i = 0; i < 600000; i++) huge.push(i);\n";

// Every kind and every status of the renderer's, answered from a page, each
// result as its text; the trees themselves for an object and a call's.
TEST_F(ScriptClientBrowserTest, StructuredRequestsOfEveryKindAndStatusAreAnsweredFromThePage) {
  const cef::CefBrowser browser = Open("tree.html", kTreePage);
  ASSERT_TRUE(browser);
  using bridge::TScriptKind;
  const TScriptTree posted = VezaV::TScriptObject{
      {{u"z", int32_t{1}}, {u"a", VezaV::TScriptArray{{true, std::u16string(u"x")}}}}};
  const struct {
    VezaV::TScriptTreeRequest request;
    TScriptTreeStatus status;
    std::string text;
  } cases[] = {
      {{TScriptKind::Get, u"settings"},
       TScriptTreeStatus::Answered,
       "answered: {window: {width: 800, height: 600}, tags: [\"a\", \"b\"], big: 3000000000, "
       "when: Date(1.5e+12)}"},
      {{TScriptKind::Has, u"settings"}, TScriptTreeStatus::Answered, "answered: true"},
      {{TScriptKind::Set, u"posted", posted}, TScriptTreeStatus::Answered, "answered: undefined"},
      {{TScriptKind::Evaluate, u"Object.keys(posted).join() + posted.a[1]"},
       TScriptTreeStatus::Answered,
       "answered: \"z,ax\""},
      {{TScriptKind::Evaluate, u"[1, -0, 2147483648, NaN, undefined, null]"},
       TScriptTreeStatus::Answered,
       "answered: [1, -0, 2147483648, NaN, undefined, null]"},
      {{TScriptKind::Call, u"app.api.sum", {}, {int32_t{2}, int32_t{3}}},
       TScriptTreeStatus::Answered,
       "answered: 5"},
      {{TScriptKind::Call,
        u"app.api.keys",
        {},
        {VezaV::TScriptObject{{{u"q", int32_t{1}}, {u"p", int32_t{2}}}}}},
       TScriptTreeStatus::Answered,
       "answered: [\"q\", \"p\"]"},
      {{TScriptKind::Call, u"app.api.boom"},
       TScriptTreeStatus::Threw,
       "threw: Uncaught Error: boom at page:5:22-23 "
       "`  boom: function () { throw new Error('boom'); } } };`"},
      {{TScriptKind::Call, u"app.api.missing"}, TScriptTreeStatus::NotFound, "not found: missing"},
      {{TScriptKind::Call, u"settings.window"},
       TScriptTreeStatus::NotAFunction,
       "not a function: window"},
      {{TScriptKind::Get, u"cyclic"},
       TScriptTreeStatus::NotConvertible,
       "not convertible at cyclic.self: the value contains itself"},
      {{TScriptKind::Get, u"huge"},
       TScriptTreeStatus::OverBudget,
       "over budget at huge: the value has more than 500000 values or 64 MiB of text"},
      {{static_cast<TScriptKind>(9), u"x"},
       TScriptTreeStatus::BadRequest,
       "bad request: the kind is no known kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TScriptTreeResult result = Scripts().SendAndWait(browser, c.request);
    EXPECT_EQ(result.Error.Status, c.status);
    EXPECT_EQ(VezaV::ScriptTreeResultText(result), c.text);
  }
  const TScriptTreeResult settings =
      Scripts().SendAndWait(browser, {TScriptKind::Get, u"settings"});
  const TScriptTree window =
      VezaV::TScriptObject{{{u"width", int32_t{800}}, {u"height", int32_t{600}}}};
  EXPECT_EQ(settings.Value,
            TScriptTree(VezaV::TScriptObject{
                {{u"window", window},
                 {u"tags", VezaV::TScriptArray{{std::u16string(u"a"), std::u16string(u"b")}}},
                 {u"big", uint32_t{3000000000u}},
                 {u"when", VezaV::TScriptDate{1500000000000.0}}}}));
  const TScriptTreeResult threw =
      Scripts().SendAndWait(browser, {TScriptKind::Call, u"app.api.boom"});
  EXPECT_EQ(threw.Error.Message, u"Uncaught Error: boom");
  EXPECT_EQ(threw.Error.Line, 5);
  EXPECT_EQ(threw.Error.ScriptName, u"page");
  EXPECT_TRUE(threw.Error.Frames.empty()) << "the runtime of this branch gives no stack";
  EXPECT_EQ(Scripts().Stats().TreeReplies, std::size(cases) + 2);
  EXPECT_EQ(Scripts().Stats().Failed, 0u);
}

// The client's own ends of a structured request against a real renderer:
// its timeout (the late reply counted, completing nothing), a cancel, the
// renderer's end and the browser's close, each once.
TEST_F(ScriptClientBrowserTest, AStructuredRequestEndsByTimeoutCancelRendererEndAndClose) {
  std::vector<TScriptTreeResult> results;
  const auto collect = [&](const TScriptTreeResult& r) { results.push_back(r); };
  Scripts().Send(FBrowser, {bridge::TScriptKind::Evaluate, kBusyScript, {}, {}, 20}, collect);
  ASSERT_TRUE(PumpUntil([&] { return Scripts().Stats().UnknownReplies == 1; }));
  const VezaV::TScriptRequestId cancelled =
      Scripts().Call(FBrowser, u"Math.max", {int32_t{1}}, collect);
  EXPECT_TRUE(Scripts().Cancel(cancelled));
  Scripts().EvaluateTree(FBrowser, kBusyScript, collect);
  EndRenderer(FBrowser);
  ASSERT_TRUE(PumpUntil([&] { return results.size() == 3; }));
  FBrowser->reload(FBrowser.get());
  ASSERT_TRUE(PumpUntil([&] { return FLog.FLoaded == 2; }));
  Scripts().EvaluateTree(FBrowser, kBusyScript, collect);
  Close(FBrowser);
  ASSERT_EQ(results.size(), 4u);
  const std::string expected[] = {
      "timed out: the renderer did not reply in time", "cancelled: the request was cancelled",
      "renderer ended: the browser's renderer ended: killed", "browser closed: the browser closed"};
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(VezaV::ScriptTreeResultText(results[i]), expected[i]) << i;
  }
  EXPECT_EQ(Scripts().PendingCount(), 0u);
  EXPECT_EQ(Scripts().Stats().TreeReplies, 0u);
  EXPECT_EQ(Scripts().Stats().Failed, 4u);
}

// Waits tried from inside the client's OnLoadEnd event: the script client's
// two, or a host's own loop of the runtime's loop work, which the runtime
// never leaves (the reply it waits for is a task that cannot run).
struct TWaitsInLoadEnd {
  TBrowserLog* FLog;
  VezaV::TScriptClient* FScripts;
  std::vector<TScriptResult> FRefused;
  int FDoneCalls = 0;

  void ClientWaits(const cef::CefBrowser& browser, const cef::CefFrame& frame, int status) {
    FLog->LoadEnd(browser, frame, status);
    FRefused.push_back(FScripts->SendAndWait(browser, {bridge::TBridgeKind::Get, u"title"}));
    FRefused.push_back(VezaV::DoMessageLoopWorkUntil([this] { return ++FDoneCalls > 0; }));
  }
  void HostWaits(const cef::CefBrowser& browser, const cef::CefFrame& frame, int status) {
    FLog->LoadEnd(browser, frame, status);
    bool answered = false;
    FScripts->Get(browser, u"title", [&](const TScriptResult&) { answered = true; });
    while (!answered) cefapi::cef_do_message_loop_work();
  }
};

TEST_F(ScriptClientBrowserTest, AWaitFromOnLoadEndIsRefusedByTheClientAndHangsTheRuntime) {
  TWaitsInLoadEnd waits{&FLog, &Scripts(), {}};
  FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TWaitsInLoadEnd::ClientWaits>(&waits));
  const uint64_t sent = Scripts().Stats().Sent;
  ASSERT_TRUE(Open("second.html", "var title = 'second page';\n"));
  ASSERT_EQ(waits.FRefused.size(), 2u);
  for (const TScriptResult& result : waits.FRefused) {
    EXPECT_EQ(result.Status, TScriptStatus::WaitRefused);
    EXPECT_EQ(result.Value, TPlainValue(TPlainValue::TNull{}));
    EXPECT_EQ(result.Error,
              u"a wait inside a runtime callback never ends: the runtime runs no task there");
  }
  EXPECT_EQ(waits.FDoneCalls, 0);
  EXPECT_EQ(Scripts().Stats().Sent, sent);
  // Outside the event the same wait is answered.
  const TScriptResult get = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(get.Status, TScriptStatus::Answered);
  EXPECT_EQ(get.Value, TPlainValue(std::u16string(u"VezaV page")));

  FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TWaitsInLoadEnd::HostWaits>(&waits));
  EXPECT_RUNTIME_HANG(FEmulator, Open("third.html", "var title = 'third page';\n"),
                      "cef_do_message_loop_work", "nested_wait");
  FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TBrowserLog::LoadEnd>(&FLog));
}

// The example host's broken extension leaves its renderer's pages without a
// script context (the renderer inherits the browser process's environment).
class ScriptClientNoContextTest : public ScriptClientBrowserTest {
 protected:
  ScriptClientNoContextTest() : ScriptClientBrowserTest(u"vezav-example-host") {}
  void SetUp() override {
    FSavedMistake = platform::EnvironmentValue(kMistake);
    platform::SetEnvironmentValue(kMistake, u"broken-extension");
    ScriptClientBrowserTest::SetUp();
  }
  void TearDown() override {
    ScriptClientBrowserTest::TearDown();
    platform::SetEnvironmentValue(kMistake, FSavedMistake);
  }

  static constexpr char16_t kMistake[] = u"VEZAV_EXAMPLE_MISTAKE";
  std::u16string FSavedMistake;
};

TEST_F(ScriptClientNoContextTest, AGetOnAPageWithoutAScriptContextIsAnsweredNull) {
  const TScriptResult get = Scripts().SendAndWait(FBrowser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(get.Status, TScriptStatus::Answered);
  EXPECT_EQ(get.Value, TPlainValue(TPlainValue::TNull{}));
  EXPECT_EQ(get.Error, u"");
  // The page's script failed to make the context, and so did the get's ask.
  const std::vector<nlohmann::json> failed = Trace("context_creation_failed");
  ASSERT_EQ(failed.size(), 2u);
  for (const nlohmann::json& failure : failed) EXPECT_EQ(failure["extension"], "example/broken");
}

TEST_F(ScriptClientNoContextTest, AStructuredRequestOnAPageWithoutAScriptContextSaysSo) {
  const VezaV::TScriptTreeResult call =
      Scripts().SendAndWait(FBrowser, {bridge::TScriptKind::Call, u"app.f", {}, {int32_t{1}}});
  EXPECT_EQ(call.Error.Status, VezaV::TScriptTreeStatus::NoContext);
  EXPECT_EQ(VezaV::ScriptTreeResultText(call), "no context: the page has no script context");
}

}  // namespace
}  // namespace vezav_test
