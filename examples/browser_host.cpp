// vezav-example-browser: a host's browser process, written against the
// product alone. It starts the runtime as a browser process whose renderers
// are vezav-subprocess, opens one browser on a page, asks the page a few
// things through the client's script client (one a call of a page function
// with arguments, answering an object), shows what the host sees when the
// renderer ends in the middle of a request, and closes down.
//
// Try it on the emulator, from the repository (the runtime library is the
// one beside the executable, vezav-subprocess too):
//   build/linux-debug/bin/vezav-example-browser [PAGE]
// PAGE, an HTML document (.html or .htm), defaults to examples/page.html,
// whose script element runs examples/page.js. The runtime loads a local
// file only through a file URL (a bare path would be taken for a web
// address), and runs script only from a document's script elements: a
// script file as the document is shown as text, so this program refuses
// one. It prints one line per step (the page's error text indented under
// it), such as
//   get title: "VezaV demo"
//   call app.layout.describe("sidebar", {width: 200, height: 600}): answered: {name: ...}
//   evaluate for (;;) {}: failed: the browser's renderer ended: killed
// and exits with 0; on a failure it writes a line on standard error and
// exits with 1.
//
// A renderer ends of its own causes on the real runtime (a crash, a user
// ending the process); the emulator ends one on request through its test
// export emu_end_renderer, which this program looks up in the loaded runtime
// library. A library without it (the real runtime) skips that step.
#include <charconv>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/utf.h"
#include "core/VezaV.Client.h"
#include "core/VezaV.Core.App.h"
#include "core/VezaV.ScriptClient.h"
#include "runtime/browser_defaults.h"

using namespace VezaV;

namespace {

constexpr char kName[] = "vezav-example-browser";
#ifdef _WIN32
constexpr char16_t kSubprocess[] = u"vezav-subprocess.exe";
#else
constexpr char16_t kSubprocess[] = u"vezav-subprocess";
#endif

// The emulator's test export (emulator/emulator_api.h): ends the renderer of
// a browser, `how` 0 killing it as a user would. Answers 0 when the browser
// has no renderer.
using TEndRenderer = int (*)(int browserId, int how);
constexpr int kKillRenderer = 0;

// An evaluation that never ends by itself.
constexpr char16_t kEndless[] = u"for (;;) {}";

int Fail(std::string_view what) {
  std::cerr << kName << ": " << what << "\n";
  return 1;
}

// A reply's value as a line shows it: strings quoted, numbers and booleans
// as scripts write them. A reply carries no list: arrays and objects come
// back as null.
std::string Text(const TPlainValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_arithmetic_v<T>) {
          char digits[32];
          return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return "\"" + utf::ToUtf8(v) + "\"";
        } else {
          return "null";
        }
      },
      value.Data);
}

// The page's error text takes several lines (message, place, source line),
// each shown indented under the step's line.
std::string Indented(const std::u16string& text) {
  std::string lines = utf::ToUtf8(text);
  for (size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos; at += 3) {
    lines.replace(at, 2, "\n  ");
  }
  return "\n  " + lines;
}

// A request's end: the page's value or error, or the client's own failure.
std::string Outcome(const TScriptResult& result, std::string_view answered = {}) {
  if (result.Status != TScriptStatus::Answered) return "failed: " + utf::ToUtf8(result.Error);
  if (!result.Error.empty()) return "error:" + Indented(result.Error);
  return answered.empty() ? Text(result.Value) : std::string(answered);
}

// A member of an object tree, as the page's literal syntax writes it; none
// when the tree is no object or has no such member.
std::string Member(const TScriptTree& tree, std::u16string_view name) {
  if (const auto* object = std::get_if<TScriptObject>(&tree.Data)) {
    for (const auto& [memberName, value] : object->Members) {
      if (memberName == name) return utf::ToUtf8(ScriptTreeText(value));
    }
  }
  return "none";
}

// What the client's events tell. The runtime calls them on its UI thread,
// here from inside the message-loop work; the object outlives the runtime.
// They only take note: a wait inside a runtime callback never ends, and the
// client refuses one there.
struct TBrowserEvents {
  bool Loaded = false;
  bool Closed = false;
  void LoadEnd(const cef::CefBrowser& /*browser*/, const cef::CefFrame& frame, int /*httpStatus*/) {
    if (frame.IsMain()) Loaded = true;
  }
  void BeforeClose(const cef::CefBrowser& /*browser*/) { Closed = true; }
};

// Runs the message loop until `done`; from this program's own code only,
// never from inside an event.
bool Await(const std::function<bool()>& done) {
  const TScriptResult waited = DoMessageLoopWorkUntil(done);
  if (waited.Status == TScriptStatus::Answered) return true;
  Fail(utf::ToUtf8(waited.Error));
  return false;
}

bool IsHtmlDocument(const std::filesystem::path& page) {
  std::u16string extension = page.extension().u16string();
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return extension == u".html" || extension == u".htm";
}

int Run(const std::filesystem::path& page, TBrowserEvents& events) {
  if (!std::filesystem::is_regular_file(page)) {
    return Fail("no page at " + utf::ToUtf8(page.u16string()));
  }
  if (!IsHtmlDocument(page)) {
    return Fail("no HTML document (.html or .htm): " + utf::ToUtf8(page.u16string()));
  }

  // The settings: the runtime library is TVezaVApp's default, the one beside
  // this executable; the renderers run vezav-subprocess from beside it too.
  // Several processes, and no sandbox information handed over.
  VezaVApp->SetCefBrowserSubprocessPath(platform::ExecutableDirectory() + platform::kPathSeparator +
                                        kSubprocess);
  VezaVApp->SetCefSingleProcess(false);
  VezaVApp->SetCefNoSandbox(true);
  // Loads the library and starts the runtime; this thread becomes its UI
  // thread. False would mean the runtime ran this process as one of its
  // sub-processes, which it does not, as the renderers are vezav-subprocess.
  if (!VezaVApp->Init()) return 0;

  // The client object: the script client is wired into it. The runtime
  // holds it as long as a browser uses it.
  const cef::CefObject<TVezaVClient> client = cef::MakeCefObject<TVezaVClient>();
  TVezaVClient& callbacks = *client;
  callbacks.SetOnLoadEnd(TOnLoadEnd::Bind<&TBrowserEvents::LoadEnd>(&events));
  callbacks.SetOnBeforeClose(TOnBeforeClose::Bind<&TBrowserEvents::BeforeClose>(&events));
  TScriptClient& scripts = callbacks.ScriptClient();

  // The runtime makes no browser without window information and settings;
  // this host shows no window.
  const auto window = cef::HiddenWindowInfo();
  const auto settings = cef::DefaultBrowserSettings();
  cef::CefBrowser browser = VezaVApp->CefBrowserHostCreateSync(
      &window, client, platform::FileUrl(page.u16string()), &settings, {});
  if (!browser) return Fail("the runtime created no browser");
  if (!Await([&] { return events.Loaded; })) return 1;
  std::cout << "page loaded\n";

  // Requests, each waited for while the message loop runs. This get waits
  // 5 s at most (30 s by default); a timeout ends the wait, not the script.
  using bridge::TBridgeKind;
  const TScriptResult title = scripts.SendAndWait(
      browser, {.Kind = TBridgeKind::Get, .Text = u"title", .TimeoutMs = 5'000});
  std::cout << "get title: " << Outcome(title) << "\n";
  // A script that throws is answered all the same: Status Answered, Value
  // null, and Error the page's exception.
  const TScriptResult thrown =
      scripts.SendAndWait(browser, {TBridgeKind::Evaluate, u"throw new Error('out of visits')"});
  std::cout << "evaluate throw: " << Outcome(thrown) << "\n";
  std::cout << "set visits = 4: "
            << Outcome(scripts.SendAndWait(browser, {TBridgeKind::Set, u"visits", int32_t{4}}),
                       "done")
            << "\n";
  std::cout << "evaluate visits * ratio: "
            << Outcome(scripts.SendAndWait(browser, {TBridgeKind::Evaluate, u"visits * ratio"}))
            << "\n";
  std::cout << "has settings: "
            << Outcome(scripts.SendAndWait(browser, {TBridgeKind::Has, u"settings"})) << "\n";

  // A structured request: the page's function at a dotted path, called with
  // a string and an object; its object result arrives as a tree, members in
  // the page's order, and an error as data (ScriptTreeResultText renders
  // either for a log).
  const TScriptTree size = TScriptObject{{{u"width", int32_t{200}}, {u"height", int32_t{600}}}};
  const TScriptTreeResult panel = scripts.SendAndWait(
      browser,
      {bridge::TScriptKind::Call, u"app.layout.describe", {}, {std::u16string(u"sidebar"), size}});
  std::cout << "call app.layout.describe(\"sidebar\", " << utf::ToUtf8(ScriptTreeText(size))
            << "): " << ScriptTreeResultText(panel) << "\n";
  if (panel.Answered()) std::cout << "its area: " << Member(panel.Value, u"area") << "\n";

  // The renderer ends mid-request: the pending request fails with the
  // client's text, and later requests to the browser fail at once, until a
  // page loads in it again.
  const auto endRenderer = reinterpret_cast<TEndRenderer>(
      platform::FindSymbol(VezaVApp->LibHandle(), "emu_end_renderer"));
  if (endRenderer == nullptr) {
    std::cout << "renderer end: skipped, the runtime library has no emu_end_renderer\n";
  } else {
    std::optional<TScriptResult> endless;
    const TScriptRequestId id =
        scripts.Evaluate(browser, kEndless, [&](const TScriptResult& r) { endless = r; });
    std::cout << "evaluate for (;;) {}: pending\n";
    if (endRenderer(browser.GetIdentifier(), kKillRenderer) == 0) {
      scripts.Cancel(id);  // its completion must not outlive `endless`
      return Fail("the browser has no renderer to end");
    }
    std::cout << "renderer killed\n";
    if (!Await([&] { return endless.has_value(); })) {
      scripts.Cancel(id);
      return 1;
    }
    std::cout << "evaluate for (;;) {}: " << Outcome(*endless) << "\n";

    std::optional<TScriptResult> later;
    const TScriptRequestId laterId =
        scripts.Get(browser, u"title", [&](const TScriptResult& r) { later = r; });
    if (!later) {
      scripts.Cancel(laterId);
      return Fail("a request to the ended renderer was sent");
    }
    std::cout << "get title: " << Outcome(*later) << " (at once)\n";
  }

  // Closing: the runtime closes the browser in a task and tells the client.
  browser.GetHost().CloseBrowser(false);
  if (!Await([&] { return events.Closed; })) return 1;
  std::cout << "browser closed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path page = argc > 1 ? argv[1] : "examples/page.html";
  TBrowserEvents events;
  // The application object (VezaVApp) lives from here to the end of main:
  // the modules' end shuts the runtime down and then deletes it.
  const TVezaVModules modules(argc, argv);
  int exitCode = 1;
  try {
    exitCode = Run(page, events);
  } catch (const std::exception& e) {
    exitCode = Fail(e.what());  // no runtime library, or an incomplete one
  }
  // Every reference to the runtime's objects is released by now.
  VezaVApp->CefShutDown();
  return exitCode;
}
