// The script client against a browser of the emulator's browser process,
// whose renderer is our own sub-process: requests answered from the page,
// and the ends of a renderer and of a browser with a request pending.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/VezaV.Client.h"
#include "harness/test_fixtures.h"
#include "platform/platform.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

using VezaV::TPlainValue;
using VezaV::TScriptResult;
using VezaV::TScriptStatus;

// Keeps the renderer busy past the test's next step.
constexpr char16_t kBusyScript[] = u"var t = Date.now(); while (Date.now() - t < 300) {} 1";

// A host's application object that offers nothing.
class TPlainApp final : public cef::CefCallbackObject<cef_app_t> {};

struct TBrowserLog {
  int FLoaded = 0;
  int FClosed = 0;
  void LoadEnd(const cef::CefBrowser&, const cef::CefFrame&, int) { ++FLoaded; }
  void BeforeClose(const cef::CefBrowser&) { ++FClosed; }
};

// A browser process on the emulator with one browser of our client object,
// its page loaded; closed and shut down after the test.
class ScriptClientBrowserTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    const std::filesystem::path page = FTemp.path() / "page.js";
    std::ofstream(page) << "var title = 'VezaV page'; var n = 41;\n";
    const bool windows = std::u16string(platform::kDefaultRuntimeLibrary).ends_with(u".dll");
    const std::u16string subprocess = platform::ExecutableDirectory() +
                                      std::u16string(1, platform::kPathSeparator) +
                                      (windows ? u"vezav-subprocess.exe" : u"vezav-subprocess");
    FEmulator.SetCommandLine("host --renderer-process-limit=1");
    cef::CefStringIn subprocessText(subprocess);
    cef_settings_t settings{};
    settings.size = sizeof(settings);
    settings.no_sandbox = 1;
    settings.browser_subprocess_path = subprocessText.record();
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TPlainApp>();
    ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
    FClient = VezaV::TVezaVClient::From(FRecord.get());
    FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TBrowserLog::LoadEnd>(&FLog));
    FClient->SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&TBrowserLog::BeforeClose>(&FLog));
    const std::u16string url = page.u16string();
    cef::CefStringIn urlText(url);
    FBrowser = cef::CefBrowser(
        cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(nullptr, FRecord.share(),
                                                                  urlText.get(), nullptr, nullptr));
    ASSERT_TRUE(FBrowser);
    ASSERT_TRUE(PumpUntil([&] { return FLog.FLoaded > 0; }));
  }
  void TearDown() override {
    if (FBrowser && FLog.FClosed == 0) Close();
    FBrowser.reset();
    FRecord.reset();
    cefapi::cef_shutdown();
    EmulatorTestBase::TearDown();
  }

  template <class Done>
  bool PumpUntil(Done done) {
    for (int turn = 0; turn < 1000000 && !done(); ++turn) cefapi::cef_do_message_loop_work();
    return done();
  }
  void Close() {
    cef_browser_host_t* host = FBrowser->get_host(FBrowser.get());
    host->close_browser(host, 1);
    host->base.release(&host->base);
    ASSERT_TRUE(PumpUntil([&] { return FLog.FClosed > 0; }));
  }
  VezaV::TScriptClient& Scripts() { return FClient->ScriptClient(); }

  TempFolder FTemp;
  cef::CefRef<cef_client_t> FRecord = cef::MakeCefObject<VezaV::TVezaVClient>();
  VezaV::TVezaVClient* FClient = nullptr;
  TBrowserLog FLog;
  cef::CefBrowser FBrowser;
};

TEST_F(ScriptClientBrowserTest, AGetAndAnEvaluationAreAnsweredFromThePage) {
  const TScriptResult get = Scripts().SendAndWait(FBrowser, {bridge::BridgeKind::Get, u"title"});
  EXPECT_EQ(get.Status, TScriptStatus::Answered);
  EXPECT_EQ(get.Value, TPlainValue(std::u16string(u"VezaV page")));
  EXPECT_EQ(get.Error, u"");
  const TScriptResult evaluated =
      Scripts().SendAndWait(FBrowser, {bridge::BridgeKind::Evaluate, u"n + 1"});
  EXPECT_EQ(evaluated.Status, TScriptStatus::Answered);
  EXPECT_EQ(evaluated.Value, TPlainValue(int32_t{42}));
  const TScriptResult missing = Scripts().SendAndWait(FBrowser, {bridge::BridgeKind::Get, u"nope"});
  EXPECT_EQ(missing.Value, TPlainValue(TPlainValue::TNull{}));
  EXPECT_EQ(missing.Error,
            u"\u53d8\u91cf nope \u4e0d\u5b58\u5728\u6216\u7c7b\u578b\u4e0d\u5339\u914d");
  EXPECT_EQ(Scripts().Stats().Answered, 3u);
}

TEST_F(ScriptClientBrowserTest, ARequestPendingWhenTheBrowserClosesFails) {
  TScriptResult pending;
  Scripts().Evaluate(FBrowser, kBusyScript, [&](const TScriptResult& r) { pending = r; });
  Close();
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
  auto endRenderer = FEmulator.Lookup<emu_end_renderer_fn>("emu_end_renderer");
  ASSERT_EQ(endRenderer(FBrowser.GetIdentifier(), EMU_RENDERER_KILL), 1);
  ASSERT_TRUE(PumpUntil([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(killed.Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(killed.Error, u"the browser's renderer ended: killed");
  const TScriptResult after = Scripts().SendAndWait(FBrowser, {bridge::BridgeKind::Get, u"title"});
  EXPECT_EQ(after.Status, TScriptStatus::RendererEnded);
  EXPECT_EQ(after.Error, u"the browser's renderer ended: killed");
}

}  // namespace
}  // namespace vezav_test
