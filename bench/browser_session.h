// A browser process on the emulator for the benchmarks: the runtime
// initialized in this process with vezav-subprocess as its renderer, one
// browser of TVezaVClient on a page, loaded; its end reports the renderer's
// peak memory from the emulator's trace. Failures throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/VezaV.Client.h"
#include "harness/emulator_library.h"
#include "platform/process.h"
#include "runtime/browser_defaults.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_string.h"

namespace bench {

inline std::u16string Program(const char16_t* name) {
  return platform::ExecutableDirectory() + platform::kPathSeparator + name +
         platform::kExecutableSuffix;
}

class BrowserSession {
 public:
  BrowserSession(const std::filesystem::path& page, const std::filesystem::path& trace)
      : FTrace(trace) {
    FSession.Library().Reset();
    FSession.Library().SetCommandLine("bench");
    const std::u16string subprocessPath = Program(u"vezav-subprocess");
    const cef::CefStringIn subprocess(subprocessPath);
    cef_settings_t settings{};
    settings.size = sizeof(settings);
    settings.no_sandbox = 1;
    settings.browser_subprocess_path = subprocess.Record();
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<TPlainApp>();
    if (cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr) != 1) {
      throw std::runtime_error("cef_initialize failed");
    }
    FRecord = cef::MakeCefObject<VezaV::TVezaVClient>();
    FClient = FRecord.get();
    FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&TBrowserLog::LoadEnd>(&FLog));
    FClient->SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&TBrowserLog::BeforeClose>(&FLog));
    const std::u16string pageUrl = platform::FileUrl(page.u16string());
    const cef::CefStringIn url(pageUrl);
    const cef_window_info_t window = cef::HiddenWindowInfo();
    const cef_browser_settings_t browserSettings = cef::DefaultBrowserSettings();
    FBrowser = cef::CefBrowser(cef::kAdopt,
                               cefapi::cef_browser_host_create_browser_sync(
                                   &window, FRecord.share(), url.get(), &browserSettings, nullptr));
    if (!FBrowser) throw std::runtime_error("no browser");
    PumpUntil([&] { return FLog.FLoaded; }, "load");
  }

  VezaV::TScriptClient& Scripts() { return FClient->ScriptClient(); }
  const cef::CefBrowser& Browser() const { return FBrowser; }

  // Closes the browser, shuts the runtime down and answers the renderer's
  // peak memory.
  uint64_t Finish() {
    // Traced from here on only: the renderer's end with its peak memory.
    FSession.Library().SetTraceFile(FTrace);
    cef_browser_host_t* host = FBrowser->get_host(FBrowser.get());
    host->close_browser(host, 1);
    host->base.release(&host->base);
    PumpUntil([&] { return FLog.FClosed; }, "close");
    FBrowser = {};
    FRecord = {};
    cefapi::cef_shutdown();
    const std::vector<nlohmann::json> ended = vezav_harness::ReadTrace(FTrace, "renderer_ended");
    if (ended.size() != 1) throw std::runtime_error("no renderer_ended in the trace");
    FSession.Library().Reset();
    return ended[0].value("peak_memory_bytes", uint64_t{0});
  }

 private:
  class TPlainApp final : public cef::CefCallbackObject<cef_app_t> {};

  struct TBrowserLog {
    bool FLoaded = false;
    bool FClosed = false;
    void LoadEnd(const cef::CefBrowser&, const cef::CefFrame&, int) { FLoaded = true; }
    void BeforeClose(const cef::CefBrowser&) { FClosed = true; }
  };

  template <class Done>
  static void PumpUntil(Done done, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) {
        throw std::runtime_error(std::string("no ") + what + " within 60 s");
      }
      cefapi::cef_do_message_loop_work();
    }
  }

  const vezav_harness::EmulatorSession FSession;
  std::filesystem::path FTrace;
  TBrowserLog FLog;
  cef::CefObject<VezaV::TVezaVClient> FRecord;
  VezaV::TVezaVClient* FClient = nullptr;
  cef::CefBrowser FBrowser;
};

}  // namespace bench
