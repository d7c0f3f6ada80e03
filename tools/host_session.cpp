#include "tools/host_session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/utf.h"
#include "core/VezaV.Client.h"
#include "core/VezaV.Core.App.h"
#include "core/VezaV.ScriptClient.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "runtime/browser_defaults.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_implements.h"
#include "tools/host_exit_codes.h"
#include "tools/host_messages.h"
#include "tools/host_page.h"
#include "tools/host_replies.h"
#include "tools/host_trees.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char16_t kTraceVariable[] = u"VEZAV_EMU_TRACE";

void Complain(const std::string& text) {
  std::fprintf(stderr, "vezav-host: %s\n", text.c_str());
}

// A reply's value as the channel's: the renderer writes no other kinds.
channel::Value ChannelValue(const VezaV::TPlainValue& value) {
  if (const auto* b = std::get_if<bool>(&value.Data)) return {*b};
  if (const auto* i = std::get_if<int32_t>(&value.Data)) return {*i};
  if (const auto* d = std::get_if<double>(&value.Data)) return {*d};
  if (const auto* s = std::get_if<std::u16string>(&value.Data)) return {*s};
  return {};
}

// A set's value: request parsing makes only these kinds of it.
VezaV::TPlainValue PlainValue(const channel::Value& value) {
  if (const auto* b = std::get_if<bool>(&value.Data)) return *b;
  if (const auto* i = std::get_if<int32_t>(&value.Data)) return *i;
  if (const auto* d = std::get_if<double>(&value.Data)) return *d;
  if (const auto* s = std::get_if<std::u16string>(&value.Data)) return *s;
  return VezaV::TPlainValue::TNull{};
}

std::string TimeoutText(double seconds) {
  return nlohmann::json(seconds).dump();
}

// The renderers' peak memory, from the renderer ends this process traced;
// 0 when the trace has none.
uint64_t RendererPeakMemory(const fs::path& trace) {
  std::ifstream file(trace, std::ios::binary);
  const uint32_t self = platform::CurrentProcessId();
  uint64_t peak = 0;
  std::string line;
  while (std::getline(file, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "renderer_ended" ||
        event.value("pid", uint32_t{0}) != self) {
      continue;
    }
    peak = std::max(peak, event.value("peak_memory_bytes", uint64_t{0}));
  }
  return peak;
}

class Session;

// Calls the session back on the runtime's UI thread after a delay, posted in
// pieces that the runtime's delay holds.
class TTimer final
    : public cef::Implements<TTimer, cef::TSlots<cef::CefRef<cef_task_t>, cef::slot::Execute>> {
 public:
  using Fire = void (Session::*)();
  TTimer(Session* session, Fire fire, int64_t remainingMs)
      : FSession(session), FFire(fire), FRemainingMs(remainingMs) {}
  static void Post(Session* session, Fire fire, int64_t delayMs);

  void Execute();

 private:
  Session* FSession;
  Fire FFire;
  int64_t FRemainingMs;
};

class Session {
 public:
  explicit Session(const Options& options)
      : FOptions(options),
        FTimeoutMs(VezaV::TScriptClient::TimeoutFromSeconds(options.TimeoutSeconds)) {}

  int Run() {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(FOptions.Subprocess), error)) {
      Complain("cannot start the renderer " + utf::ToUtf8(FOptions.Subprocess) + ": no such file");
      return kCannotStart;
    }
    const std::optional<std::u16string> url = PageUrl();
    if (!url) return kCannotStart;
    const std::optional<fs::path> ownTrace = TraceForStats();
    const int code = RunBrowserProcess(*url);
    if (code == kSuccess && FOptions.Stats) PrintStats();
    if (ownTrace) {
      fs::remove(*ownTrace, error);
      platform::SetEnvironmentValue(kTraceVariable, u"");
    }
    if (!FScriptPage.empty()) fs::remove(FScriptPage, error);
    return code;
  }

  void LoadTimedOut() {
    if (!FLoaded) Fail(kTimedOut, TimedOutText("the page's load"));
  }
  void CloseTimedOut() {
    // The runtime never reported the close: the loop ends without it.
    if (!FClosed) FApp.CefQuitMessageLoop();
  }

 private:
  // The statistics need the emulator's trace of the renderer's end: without
  // one of the user's, a file of our own for this run.
  std::optional<fs::path> TraceForStats() {
    if (!FOptions.Stats) return std::nullopt;
    const std::u16string named = platform::EnvironmentValue(kTraceVariable);
    if (!named.empty()) {
      FTrace = fs::path(named);
      return std::nullopt;
    }
    FTrace = fs::temp_directory_path() /
             ("vezav-host-" + std::to_string(platform::CurrentProcessId()) + ".trace.jsonl");
    std::error_code error;
    fs::remove(FTrace, error);
    platform::SetEnvironmentValue(kTraceVariable, FTrace.u16string());
    return FTrace;
  }

  // The URL of the document to load: about:blank, an HTML page's, or that
  // of a page of our own around a script, written for this run. None when
  // it cannot be made, said why.
  std::optional<std::u16string> PageUrl() {
    if (FOptions.Page.empty()) return u"about:blank";
    if (IsHtmlDocument(FOptions.Page)) return platform::FileUrl(FOptions.Page);
    std::error_code error;
    if (!fs::is_regular_file(fs::path(FOptions.Page), error)) {
      Complain("cannot load the page " + utf::ToUtf8(FOptions.Page) + ": no such file");
      return std::nullopt;
    }
    const fs::path page =
        fs::temp_directory_path(error) /
        ("vezav-host-" + std::to_string(platform::CurrentProcessId()) + ".page.html");
    const bool folderFound = !error;
    std::ofstream out;
    if (folderFound) out.open(page, std::ios::binary | std::ios::trunc);
    out << ScriptPage(platform::FileUrl(FOptions.Page));
    out.close();
    if (!out) {
      Complain("cannot write the page around " + utf::ToUtf8(FOptions.Page) + " to " +
               utf::ToUtf8(page.u16string()));
      if (folderFound) fs::remove(page, error);
      return std::nullopt;
    }
    FScriptPage = page;
    return platform::FileUrl(page.u16string());
  }

  int RunBrowserProcess(const std::u16string& url) {
    FApp.SetCefLibrary(platform::ExecutableDirectory() +
                       std::u16string(1, platform::kPathSeparator) +
                       platform::kDefaultRuntimeLibrary);
    FApp.SetCefBrowserSubprocessPath(FOptions.Subprocess);
    // The renderer is a process of its own: the application object's default
    // is one process.
    FApp.SetCefSingleProcess(false);
    FApp.SetCefNoSandbox(true);
    try {
      if (!FApp.Init()) {
        Complain("the runtime ran this process as one of its sub-processes");
        return kInternalError;
      }
    } catch (const std::exception& error) {
      Complain(std::string("cannot start the runtime: ") + error.what());
      return kCannotStart;
    }

    cef::CefObject<VezaV::TVezaVClient> client = cef::MakeCefObject<VezaV::TVezaVClient>();
    FClient = client.get();
    FClient->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&Session::LoadEnded>(this));
    FClient->SetOnLoadError(VezaV::TOnLoadError::Bind<&Session::LoadFailed>(this));
    FClient->SetOnRenderProcessTerminated(
        VezaV::TOnRenderProcessTerminated::Bind<&Session::RendererEnded>(this));
    FClient->SetOnBeforeClose(VezaV::TOnBeforeClose::Bind<&Session::Closed>(this));
    FClient->SetOnProcessMessageReceived(
        VezaV::TOnClientProcessMessageReceived::Bind<&Session::Received>(this));
    FClient->SetOnConsoleMessage(VezaV::TOnConsoleMessage::Bind<&Session::Console>(this));

    const cef_window_info_t window = cef::HiddenWindowInfo();
    const cef_browser_settings_t settings = cef::DefaultBrowserSettings();
    FBrowser = FApp.CefBrowserHostCreateSync(&window, client, url, &settings, {});
    if (!FBrowser) {
      Complain("the runtime made no browser for " + utf::ToUtf8(url));
      FApp.CefShutDown();
      return kCannotStart;
    }
    // The session may have ended while the browser was made.
    if (FClosing) {
      CloseBrowser();
    } else if (!FLoaded) {
      TTimer::Post(this, &Session::LoadTimedOut, FTimeoutMs);
    }
    if (!FClosed) FApp.CefRunMessageLoop();
    FBrowser.reset();
    FClient = nullptr;
    client.reset();
    FApp.CefShutDown();

    if (!FFailure.empty()) Complain(FFailure);
    return FExitCode.value_or(kSuccess);
  }

  // The runtime's events, on its UI thread.
  void LoadEnded(const cef::CefBrowser&, const cef::CefFrame& frame, int) {
    // A failed load ends too, after LoadFailed has ended the session.
    if (FLoaded || FClosing || !frame || !frame.IsMain()) return;
    FLoaded = true;
    FFirstSent = Clock::now();
    SendNext();
  }
  void LoadFailed(const cef::CefBrowser&, const cef::CefFrame&, int errorCode,
                  const std::u16string& errorText, const std::u16string& failedUrl) {
    Fail(kCannotStart, "cannot load the page " + utf::ToUtf8(failedUrl) + ": " +
                           utf::ToUtf8(errorText) + " (" + std::to_string(errorCode) + ")");
  }
  // Pending requests have failed already (the script client hears first).
  void RendererEnded(const cef::CefBrowser&, cef_termination_status_t status) {
    if (FClosing) return;
    const std::u16string text = VezaV::TScriptClient::TerminationText(status);
    Fail(kRendererFailed, utf::ToUtf8(text));
  }
  void Closed(const cef::CefBrowser&) {
    FClosed = true;
    FApp.CefQuitMessageLoop();
  }
  // Everything but the replies to our own requests: printed as it arrives.
  void Received(const cef::CefBrowser&, cef_process_id_t, const cef::CefProcessMessage& message,
                bool& handled) {
    handled = true;
    Print(FormatReceived(ReadProcessMessage(message)));
  }

  // The page's console lines, printed as they arrive: the runtime logs none.
  void Console(const cef::CefBrowser&, const std::u16string& message, const std::u16string& source,
               int line, bool& handled) {
    handled = true;
    Print(FormatConsole(message, source, line));
  }

  // Sends the requests that await no reply up to the next one that does.
  void SendNext() {
    while (!FClosing) {
      if (FNext == FOptions.Requests.size()) {
        if (FLastAwaitedReply) {
          Finish();
        } else {
          // What the renderer sent in answer to the last messages arrives
          // before the reply to one more request.
          FLastAwaitedReply = true;
          FClient->ScriptClient().Has(
              FBrowser, u"undefined",
              [this](const VezaV::TScriptResult& result) { Answered(nullptr, result); },
              FTimeoutMs);
        }
        return;
      }
      const Request& request = FOptions.Requests[FNext++];
      if (request.AwaitsReply) {
        FLastAwaitedReply = true;
        SendScriptRequest(request);
        return;
      }
      FLastAwaitedReply = false;
      const cef::CefProcessMessage message = NewProcessMessage(request.Message);
      if (!message || !FBrowser.SendProcessMessage(PID_RENDERER, message)) {
        Fail(kRendererFailed, "the renderer could not be sent " + request.Label);
      }
    }
  }

  void SendScriptRequest(const Request& request) {
    if (request.Tree) {
      VezaV::TScriptTreeRequest treeRequest = *request.Tree;
      treeRequest.TimeoutMs = FTimeoutMs;
      FClient->ScriptClient().Send(FBrowser, std::move(treeRequest),
                                   [this, &request](const VezaV::TScriptTreeResult& result) {
                                     TreeAnswered(request, result);
                                   });
      return;
    }
    const auto& arguments = request.Message.Arguments;
    VezaV::TScriptRequest scriptRequest;
    scriptRequest.Kind = static_cast<bridge::TBridgeKind>(
        std::get<int32_t>(arguments.at(bridge::kBridgeRequestKind).Data));
    scriptRequest.Text = std::get<std::u16string>(arguments.at(bridge::kBridgeRequestText).Data);
    if (arguments.size() > bridge::kBridgeRequestValue) {
      scriptRequest.Value = PlainValue(arguments[bridge::kBridgeRequestValue]);
    }
    scriptRequest.TimeoutMs = FTimeoutMs;
    FClient->ScriptClient().Send(
        FBrowser, std::move(scriptRequest),
        [this, &request](const VezaV::TScriptResult& result) { Answered(&request, result); });
  }

  // `request` null: the closing request that only orders what arrives.
  void Answered(const Request* request, const VezaV::TScriptResult& result) {
    const std::string label = request != nullptr ? request->Label : "the last messages";
    switch (result.Status) {
      case VezaV::TScriptStatus::Answered:
        if (request != nullptr) {
          Print(FormatReply(request->Id(), ChannelValue(result.Value), result.Error));
        }
        SendNext();
        return;
      case VezaV::TScriptStatus::TimedOut:
        Fail(kTimedOut, TimedOutText(label));
        return;
      default:
        Fail(kRendererFailed, utf::ToUtf8(result.Error) + " before answering " + label);
        return;
    }
  }

  // Every status of the renderer's is an answer; the client's own end the
  // session as they do for the seed's requests.
  void TreeAnswered(const Request& request, const VezaV::TScriptTreeResult& result) {
    const VezaV::TScriptTreeStatus status = result.Error.Status;
    if (static_cast<int>(status) < VezaV::kScriptTreeRendererStatuses) {
      Print(FormatTreeReply(request.Id(), result));
      SendNext();
    } else if (status == VezaV::TScriptTreeStatus::TimedOut) {
      Fail(kTimedOut, TimedOutText(request.Label));
    } else {
      Fail(kRendererFailed,
           utf::ToUtf8(result.Error.Detail) + " before answering " + request.Label);
    }
  }

  std::string TimedOutText(const std::string& awaited) const {
    return "timed out after " + TimeoutText(FOptions.TimeoutSeconds) + " s waiting for " + awaited +
           "; the renderer was killed";
  }

  void Print(const std::string& line) {
    if (FExitCode == kOutputLost) return;
    if (!platform::WriteStandardOutput(line + "\n")) {
      Fail(kOutputLost, "cannot write to standard output; the replies are lost");
    }
  }

  // The first failure is the session's outcome; the browser closes.
  void Fail(int exitCode, std::string text) {
    if (!FExitCode) {
      FExitCode = exitCode;
      FFailure = std::move(text);
    }
    Finish();
  }

  void Finish() {
    if (FClosing) return;
    FClosing = true;
    FElapsed = std::chrono::duration<double>(Clock::now() - FFirstSent).count();
    if (FBrowser) CloseBrowser();
  }

  void CloseBrowser() {
    TTimer::Post(this, &Session::CloseTimedOut, FTimeoutMs);
    FBrowser.GetHost().CloseBrowser(true);
  }

  void PrintStats() const {
    const size_t count = FOptions.Requests.size();
    const nlohmann::ordered_json stats = {
        {"requests", count},
        {"elapsed_seconds", FElapsed},
        {"requests_per_second", FElapsed > 0 ? static_cast<double>(count) / FElapsed : 0.0},
        {"renderer_peak_memory_bytes", RendererPeakMemory(FTrace)}};
    std::fprintf(stderr, "%s\n", stats.dump().c_str());
  }

  const Options& FOptions;
  const int64_t FTimeoutMs;
  VezaV::TVezaVApp FApp;
  VezaV::TVezaVClient* FClient = nullptr;
  cef::CefBrowser FBrowser;
  size_t FNext = 0;
  // The last request sent awaited a reply: everything the renderer sent
  // before it has arrived.
  bool FLastAwaitedReply = true;
  bool FLoaded = false;
  bool FClosing = false;
  bool FClosed = false;
  std::optional<int> FExitCode;
  std::string FFailure;
  Clock::time_point FFirstSent = Clock::now();
  double FElapsed = 0;
  fs::path FTrace;
  // The page written around a script; empty for none.
  fs::path FScriptPage;
};

void TTimer::Post(Session* session, Fire fire, int64_t delayMs) {
  // The runtime's delay is an int64, but one past the 32-bit range has come
  // back as "now" before.
  const int64_t first = std::min<int64_t>(delayMs, INT32_MAX);
  cef::CefRef<cef_task_t> task = cef::MakeCefObject<TTimer>(session, fire, delayMs - first);
  cefapi::cef_post_delayed_task(TID_UI, task.detach(), first);
}

void TTimer::Execute() {
  if (FRemainingMs > 0) {
    Post(FSession, FFire, FRemainingMs);
  } else {
    (FSession->*FFire)();
  }
}

}  // namespace

int RunSession(const Options& options) {
  return Session(options).Run();
}

}  // namespace host
