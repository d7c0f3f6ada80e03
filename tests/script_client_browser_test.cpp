// The script client against a browser of the emulator's browser process,
// whose renderer is our own sub-process: requests answered from the page.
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

struct TBrowserLog {
  int FLoaded = 0;
  int FClosed = 0;
  void LoadEnd(const cef::CefBrowser&, const cef::CefFrame&, int) { ++FLoaded; }
  void BeforeClose(const cef::CefBrowser&) { ++FClosed; }
};

// A host's application object that offers nothing.
class TPlainApp final : public cef::CefCallbackObject<cef_app_t> {};

class ScriptClientBrowserTest : public EmulatorTestBase {
 protected:
  template <class Done>
  bool PumpUntil(Done done) {
    for (int turn = 0; turn < 200000 && !done(); ++turn) cefapi::cef_do_message_loop_work();
    return done();
  }
  TempFolder FTemp;
};

TEST_F(ScriptClientBrowserTest, AGetAndAnEvaluationAreAnsweredFromThePage) {
  const std::filesystem::path page = FTemp.path() / "page.js";
  std::ofstream(page) << "var title = 'VezaV page'; var n = 41;\n";
  const std::u16string subprocess =
      platform::ExecutableDirectory() + std::u16string(1, platform::kPathSeparator) +
      (std::u16string(platform::kDefaultRuntimeLibrary).ends_with(u".dll") ? u"vezav-subprocess.exe"
                                                                           : u"vezav-subprocess");
  FEmulator.SetCommandLine("host --renderer-process-limit=1");
  cef::CefStringIn subprocessText(subprocess);
  cef_settings_t settings{};
  settings.size = sizeof(settings);
  settings.no_sandbox = 1;
  settings.browser_subprocess_path = subprocessText.record();
  cef::CefRef<cef_app_t> app = cef::MakeCefObject<TPlainApp>();
  ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
  {
    cef::CefRef<cef_client_t> record = cef::MakeCefObject<VezaV::TVezaVClient>();
    VezaV::TVezaVClient& client = *VezaV::TVezaVClient::From(record.get());
    TBrowserLog log;
    client.SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TBrowserLog::LoadEnd>(&log));
    client.SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&TBrowserLog::BeforeClose>(&log));
    const std::u16string url = page.u16string();
    cef::CefStringIn urlText(url);
    cef::CefBrowser browser(
        cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(nullptr, record.share(),
                                                                  urlText.get(), nullptr, nullptr));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(PumpUntil([&] { return log.FLoaded > 0; }));

    VezaV::TScriptClient& scripts = client.ScriptClient();
    const TScriptResult get = scripts.SendAndWait(browser, {bridge::BridgeKind::Get, u"title"});
    EXPECT_EQ(get.Status, TScriptStatus::Answered);
    EXPECT_EQ(get.Value, TPlainValue(std::u16string(u"VezaV page")));
    EXPECT_EQ(get.Error, u"");
    const TScriptResult evaluated =
        scripts.SendAndWait(browser, {bridge::BridgeKind::Evaluate, u"n + 1"});
    EXPECT_EQ(evaluated.Status, TScriptStatus::Answered);
    EXPECT_EQ(evaluated.Value, TPlainValue(int32_t{42}));
    const TScriptResult missing = scripts.SendAndWait(browser, {bridge::BridgeKind::Get, u"nope"});
    EXPECT_EQ(missing.Value, TPlainValue(TPlainValue::TNull{}));
    EXPECT_EQ(missing.Error,
              u"\u53d8\u91cf nope \u4e0d\u5b58\u5728\u6216\u7c7b\u578b\u4e0d\u5339\u914d");

    // A request pending when the browser closes fails with the client's
    // text: the renderer is still busy with it.
    TScriptResult pending;
    scripts.Evaluate(browser, u"var t = Date.now(); while (Date.now() - t < 300) {} 1",
                     [&](const TScriptResult& r) { pending = r; });
    cef_browser_host_t* host = browser->get_host(browser.get());
    host->close_browser(host, 1);
    host->base.release(&host->base);
    ASSERT_TRUE(PumpUntil([&] { return log.FClosed > 0; }));
    EXPECT_EQ(scripts.PendingCount(), 0u);
    EXPECT_EQ(pending.Status, TScriptStatus::BrowserClosed);
    EXPECT_EQ(pending.Error, u"the browser closed");
  }
  cefapi::cef_shutdown();
}

}  // namespace
}  // namespace vezav_test
