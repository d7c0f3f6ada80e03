// The emulator as a browser process, driven through the runtime's C
// interface with our real vezav-subprocess as the renderer: tasks and the
// message loop, browsers and their pages, process messages both ways,
// renderer deaths, and the trace of both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "bridge/protocol.h"
#include "channel/channel.h"
#include "emulator/emulator_api.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
#include "runtime/browser_defaults.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "tests/emulator/runtime_crash.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Browser = cef::CefRef<cef_browser_t>;
using Message = cef::CefRef<cef_process_message_t>;
using List = cef::CefRef<cef_list_value_t>;

// Adapts a std::function to the runtime's task interface. The constructor puts a static thunk into
// the C record, and the thunk finds its way back to Execute on this object. Whatever the function
// captured lives as long as the task does, so a task that is dropped without running still frees
// its captures.
class FunctionTask final : public cef::CefCallbackObject<cef_task_t> {
 public:
  explicit FunctionTask(std::function<void()> run) : FRun(std::move(run)) {
    Record()->execute = &Thunk<&FunctionTask::Execute>::Call;
  }

 private:
  void Execute() { FRun(); }
  std::function<void()> FRun;
};

// Gives the caller the one reference to the new task, as a raw pointer. The post functions take
// that reference over, even when they refuse the task, so callers neither keep nor release it.
cef_task_t* NewTask(std::function<void()> run) {
  return cef::MakeCefObject<FunctionTask>(std::move(run)).detach();
}

int Identifier(cef_browser_t* browser) {
  return browser->get_identifier(browser);
}

// A message's arguments as text: strings quoted, integers, null.
std::string ArgumentsText(cef_process_message_t* message) {
  // kAdopt takes over the reference that the getter already counted for us; it is released when
  // the list goes out of scope.
  const List arguments(cef::kAdopt, message->get_argument_list(message));
  std::string text;
  for (size_t i = 0; i < arguments->get_size(arguments.get()); ++i) {
    // Each argument adds at least one character, an empty string becoming "", so text is empty
    // before the first argument only. The strings r1, hello and an empty one give "r1","hello",""
    // here.
    if (!text.empty()) text += ",";
    switch (arguments->get_type(arguments.get(), i)) {
      // The case numbers are the runtime's value types: 3 is an integer, 5 a string, as the
      // getters used below show.
      case 3:
        text += std::to_string(arguments->get_int(arguments.get(), i));
        break;
      case 5:
        // Appended piece by piece: GCC 12 at -O3 misreads "\"" + temporary.
        text += '"';
        // The runtime hands out a string that its receiver must free; TakeUserFreeString takes on
        // that duty.
        text += utf::ToUtf8(cef::TakeUserFreeString(arguments->get_string(arguments.get(), i)));
        text += '"';
        break;
      default:
        // A value of another type shows only its type number, enough to make a comparison with an
        // expected line fail.
        text += "type " + std::to_string(arguments->get_type(arguments.get(), i));
    }
  }
  return text;
}

// The name is only lent to the create call, so text has to live until that call returns. The
// message comes back with a reference counted for us, which the result adopts.
Message NewMessage(const std::u16string& name) {
  const cef::CefStringIn text(name);
  return Message(cef::kAdopt, cefapi::cef_process_message_create(text.get()));
}

// A bridge request (a get or an evaluation), to the browser's renderer.
int SendRequest(cef_browser_t* browser, const std::u16string& id, bridge::TBridgeKind kind,
                const std::u16string& text) {
  Message request = NewMessage(std::u16string(bridge::kBridgeRequestName));
  const List arguments(cef::kAdopt, request->get_argument_list(request.get()));
  arguments->set_string(arguments.get(), bridge::kBridgeRequestId, cef::CefStringIn(id).get());
  arguments->set_int(arguments.get(), bridge::kBridgeRequestKind, static_cast<int>(kind));
  arguments->set_string(arguments.get(), bridge::kBridgeRequestText, cef::CefStringIn(text).get());
  return browser->send_process_message(browser, PID_RENDERER, request.share());
}

// The bridge's get of a global, to the browser's renderer.
int SendGet(cef_browser_t* browser, const std::u16string& id, const std::u16string& name) {
  return SendRequest(browser, id, bridge::TBridgeKind::Get, name);
}

// What a test's client does and sees. Every callback appends a line to the
// log; the hooks let a test act on the UI thread.
struct Script {
  std::vector<std::string> log;
  std::function<void(cef_browser_t*)> onLoadEnd;
  std::function<void(cef_browser_t*, cef_process_message_t*)> onMessage;
  std::function<void(cef_browser_t*)> onTerminated;
  std::function<void(cef_browser_t*)> onBeforeClose;
  // do_close's answer; 0 (let the close go on) without it.
  std::function<int(cef_browser_t*)> doClose;
  // The JavaScript dialog handler's answer, given the dialog's message; no
  // handler without it.
  std::function<int(const std::string& message, cef::CefRef<cef_jsdialog_callback_t> callback,
                    int& suppress)>
      onDialog;
  // A received message kept past its call, to see it invalid afterwards.
  Message kept;
  int keptReadOnly = -1;
};

class LifeSpan final : public cef::CefCallbackObject<cef_life_span_handler_t> {
 public:
  explicit LifeSpan(Script& script) : FScript(script) {
    Record()->on_after_created = &Thunk<&LifeSpan::OnAfterCreated>::Call;
    Record()->do_close = &Thunk<&LifeSpan::DoClose>::Call;
    Record()->on_before_close = &Thunk<&LifeSpan::OnBeforeClose>::Call;
  }

 private:
  void OnAfterCreated(cef::CefRef<cef_browser_t> browser) {
    FScript.log.push_back("after_created " + std::to_string(Identifier(browser.get())));
  }
  int DoClose(cef::CefRef<cef_browser_t> browser) {
    FScript.log.push_back("do_close " + std::to_string(Identifier(browser.get())));
    return FScript.doClose ? FScript.doClose(browser.get()) : 0;
  }
  void OnBeforeClose(cef::CefRef<cef_browser_t> browser) {
    FScript.log.push_back("before_close " + std::to_string(Identifier(browser.get())));
    if (FScript.onBeforeClose) FScript.onBeforeClose(browser.get());
  }
  Script& FScript;
};

class Load final : public cef::CefCallbackObject<cef_load_handler_t> {
 public:
  explicit Load(Script& script) : FScript(script) {
    Record()->on_load_start = &Thunk<&Load::OnLoadStart>::Call;
    Record()->on_load_end = &Thunk<&Load::OnLoadEnd>::Call;
    Record()->on_load_error = &Thunk<&Load::OnLoadError>::Call;
  }

 private:
  void OnLoadStart(cef::CefRef<cef_browser_t> browser, cef::CefRef<cef_frame_t> frame) {
    FScript.log.push_back("load_start " + std::to_string(Identifier(browser.get())) + " main " +
                          std::to_string(frame->is_main(frame.get())));
  }
  void OnLoadEnd(cef::CefRef<cef_browser_t> browser, cef::CefRef<cef_frame_t>, int status) {
    FScript.log.push_back("load_end " + std::to_string(Identifier(browser.get())) + " " +
                          std::to_string(status));
    if (FScript.onLoadEnd) FScript.onLoadEnd(browser.get());
  }
  void OnLoadError(cef::CefRef<cef_browser_t> browser, cef::CefRef<cef_frame_t>, int code,
                   const std::u16string& text, const std::u16string& url) {
    FScript.log.push_back("load_error " + std::to_string(Identifier(browser.get())) + " " +
                          std::to_string(code) + " " + utf::ToUtf8(text) + " " + utf::ToUtf8(url));
  }
  Script& FScript;
};

class Request final : public cef::CefCallbackObject<cef_request_handler_t> {
 public:
  explicit Request(Script& script) : FScript(script) {
    Record()->on_render_process_terminated = &Thunk<&Request::OnTerminated>::Call;
  }

 private:
  void OnTerminated(cef::CefRef<cef_browser_t> browser, cef_termination_status_t status) {
    FScript.log.push_back("terminated " + std::to_string(Identifier(browser.get())) + " " +
                          std::to_string(static_cast<int>(status)));
    if (FScript.onTerminated) FScript.onTerminated(browser.get());
  }
  Script& FScript;
};

// A page's console lines, logged; one whose text begins with "handled" is
// answered as handled.
class Display final : public cef::CefCallbackObject<cef_display_handler_t> {
 public:
  explicit Display(Script& script) : FScript(script) {
    Record()->on_console_message = &Thunk<&Display::OnConsoleMessage>::Call;
  }

 private:
  bool OnConsoleMessage(cef::CefRef<cef_browser_t> browser, const std::u16string& message,
                        const std::u16string& source, int line) {
    FScript.log.push_back("console " + std::to_string(Identifier(browser.get())) + " " +
                          utf::ToUtf8(message) + " | " + utf::ToUtf8(source) + ":" +
                          std::to_string(line));
    return message.starts_with(u"handled");
  }
  Script& FScript;
};

class JsDialog final : public cef::CefCallbackObject<cef_jsdialog_handler_t> {
 public:
  explicit JsDialog(Script& script) : FScript(script) {
    Record()->on_jsdialog = &Thunk<&JsDialog::OnJsDialog>::Call;
  }

 private:
  int OnJsDialog(cef::CefRef<cef_browser_t> browser, const std::u16string& origin,
                 const std::u16string& acceptLanguages, cef_jsdialog_type_t type,
                 const std::u16string& message, const std::u16string& defaultText,
                 cef::CefRef<cef_jsdialog_callback_t> callback, int& suppress) {
    FScript.log.push_back("dialog " + std::to_string(Identifier(browser.get())) + " " +
                          std::to_string(static_cast<int>(type)) + " " + utf::ToUtf8(message) +
                          " [" + utf::ToUtf8(defaultText) + "] " + utf::ToUtf8(origin) + " " +
                          utf::ToUtf8(acceptLanguages));
    return FScript.onDialog(utf::ToUtf8(message), std::move(callback), suppress);
  }
  Script& FScript;
};

class Client final : public cef::CefCallbackObject<cef_client_t> {
 public:
  explicit Client(Script& script) : FScript(script) {
    Record()->get_display_handler = &Thunk<&Client::GetDisplay>::Call;
    Record()->get_jsdialog_handler = &Thunk<&Client::GetJsDialog>::Call;
    Record()->get_life_span_handler = &Thunk<&Client::GetLifeSpan>::Call;
    Record()->get_load_handler = &Thunk<&Client::GetLoad>::Call;
    Record()->get_request_handler = &Thunk<&Client::GetRequest>::Call;
    Record()->on_process_message_received = &Thunk<&Client::OnMessage>::Call;
  }

 private:
  cef_display_handler_t* GetDisplay() { return cef::MakeCefObject<Display>(FScript).detach(); }
  cef_jsdialog_handler_t* GetJsDialog() {
    return FScript.onDialog ? cef::MakeCefObject<JsDialog>(FScript).detach() : nullptr;
  }
  cef_life_span_handler_t* GetLifeSpan() { return cef::MakeCefObject<LifeSpan>(FScript).detach(); }
  cef_load_handler_t* GetLoad() { return cef::MakeCefObject<Load>(FScript).detach(); }
  cef_request_handler_t* GetRequest() { return cef::MakeCefObject<Request>(FScript).detach(); }
  int OnMessage(cef::CefRef<cef_browser_t> browser, cef_process_id_t source,
                cef::CefRef<cef_process_message_t> message) {
    std::string line = "message ";
    line += std::to_string(Identifier(browser.get()));
    line += " from ";
    line += std::to_string(static_cast<int>(source));
    line += " ";
    line += utf::ToUtf8(cef::TakeUserFreeString(message->get_name(message.get())));
    line += " [";
    line += ArgumentsText(message.get());
    line += "]";
    FScript.log.push_back(line);
    if (!FScript.kept) {
      FScript.kept = message;
      FScript.keptReadOnly = message->is_read_only(message.get());
    }
    if (FScript.onMessage) FScript.onMessage(browser.get(), message.get());
    return 1;
  }
  Script& FScript;
};

// Adds a switch to the browser process's command line and another to each
// renderer's.
class BrowserHandler final : public cef::CefCallbackObject<cef_browser_process_handler_t> {
 public:
  BrowserHandler() {
    Record()->on_before_child_process_launch = &Thunk<&BrowserHandler::OnLaunch>::Call;
  }

 private:
  void OnLaunch(cef::CefRef<cef_command_line_t> commandLine) {
    // The name is given without dashes; the renderer's command line shows it as
    // --from-launch-hook.
    commandLine->append_switch(commandLine.get(), cef::CefStringIn(kLaunch).get());
  }
  static constexpr std::u16string_view kLaunch = u"from-launch-hook";
};

class App final : public cef::CefCallbackObject<cef_app_t> {
 public:
  App() {
    Record()->on_before_command_line_processing = &Thunk<&App::OnCommandLine>::Call;
    Record()->get_browser_process_handler = &Thunk<&App::GetBrowserHandler>::Call;
  }

 private:
  // The switch is added to the browser process's command line, yet the first test looks for it in
  // the renderer's, as --from-app-hook=yes: it has to be passed on when the renderer is launched.
  void OnCommandLine(const std::u16string&, cef::CefRef<cef_command_line_t> commandLine) {
    commandLine->append_switch_with_value(commandLine.get(), cef::CefStringIn(kName).get(),
                                          cef::CefStringIn(kValue).get());
  }
  cef_browser_process_handler_t* GetBrowserHandler() {
    return cef::MakeCefObject<BrowserHandler>().detach();
  }
  static constexpr std::u16string_view kName = u"from-app-hook";
  static constexpr std::u16string_view kValue = u"yes";
};

void Close(cef_browser_t* browser);

// A renderer's callbacks for its one page that had two documents (a reload,
// a navigation).
const std::vector<std::string> kTwoDocuments = {
    "on_render_thread_created", "on_web_kit_initialized", "on_browser_created",
    "on_context_created",       "on_context_released",    "on_context_created",
    "on_context_released",      "on_browser_destroyed"};

class EmulatorBrowserProcessTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    FSavedTrace = platform::EnvironmentValue(u"VEZAV_EMU_TRACE");
    // The environment, so that the renderers trace into the same file.
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", File("trace.jsonl").u16string());
  }
  void TearDown() override {
    platform::SetEnvironmentValue(u"VEZAV_EMU_TRACE", FSavedTrace);
    EmulatorTestBase::TearDown();
  }

  // cef_initialize with our sub-process as the renderer program (in
  // single-process mode, a thread running no handler of ours).
  void Initialize(const char* commandLine = "host --renderer-process-limit=1",
                  int singleProcess = 0, std::u16string_view acceptLanguages = {}) {
    FEmulator.SetCommandLine(commandLine);
    cef_settings_t settings{};
    settings.size = sizeof settings;
    settings.single_process = singleProcess;
    const cef::CefStringIn languages(acceptLanguages);
    settings.accept_language_list = *languages.get();
    const std::u16string subprocess = platform::ExecutableDirectory() + platform::kPathSeparator +
                                      u"vezav-subprocess" + platform::kExecutableSuffix;
    const cef::CefStringIn path(subprocess);
    settings.browser_subprocess_path = *path.get();
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<App>();
    ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
  }

  // Runs the loop until a callback quits it; fails after 30 s.
  void RunLoop() {
    // Shared with the task because the timer is not cancelled. When a callback quits the loop
    // early, the task stays queued after this function has returned, and a plain local flag would
    // be gone by then.
    auto timedOut = std::make_shared<bool>(false);
    cefapi::cef_post_delayed_task(TID_UI, NewTask([timedOut] {
                                    *timedOut = true;
                                    cefapi::cef_quit_message_loop();
                                  }),
                                  30000);
    cefapi::cef_run_message_loop();
    EXPECT_FALSE(*timedOut) << "the loop was not quit in time";
  }

  // A new browser process for each case of a test, its trace empty.
  void Restart() {
    fs::remove(File("trace.jsonl"));
    Initialize();
  }

  int EndRenderer(cef_browser_t* browser, int how) {
    return FEmulator.Lookup<emu_end_renderer_fn>("emu_end_renderer")(Identifier(browser), how);
  }

  int Create(Script& script, const std::u16string& url) {
    const cef::CefStringIn text(url);
    return cefapi::cef_browser_host_create_browser(
        &FWindow, cef::MakeCefObject<Client>(script).detach(), text.get(), &FSettings, nullptr);
  }

  // Loads the page, gets the global `name` once `loads` loads ended, closes
  // the browser at the answer and runs the loop until it closed.
  void GetAfterLoads(Script& script, const std::string& page, const std::u16string& name,
                     int loads = 1) {
    auto ended = std::make_shared<int>(0);
    script.onLoadEnd = [ended, loads, name](cef_browser_t* browser) {
      if (++*ended == loads) SendGet(browser, name, name);
    };
    script.onMessage = [](cef_browser_t* browser, cef_process_message_t*) { Close(browser); };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    ASSERT_EQ(Create(script, platform::FileUrl(File(page).u16string())), 1);
    RunLoop();
    script.kept.reset();
  }

  // The render-process handler's callbacks the renderers traced, in order.
  std::vector<std::string> RenderCallbacks() const {
    std::vector<std::string> callbacks;
    for (const json& line : Trace("render_process_handler")) {
      callbacks.push_back(line.at("callback"));
    }
    return callbacks;
  }

  fs::path File(const std::string& name) const { return FTemp.path() / name; }
  // Creates missing folders first, as for lib/part.js. Binary mode keeps line ends as written on
  // every system, and the temporary stream closes the file at the end of the statement, before a
  // page can ask for it.
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories(File(name).parent_path());
    std::ofstream(File(name), std::ios::binary) << text;
  }
  // Reads the file anew at each call and returns the records of one event, whichever process wrote
  // them.
  std::vector<json> Trace(const std::string& event) const {
    return ReadTrace(File("trace.jsonl"), event);
  }

  TempFolder FTemp;
  std::u16string FSavedTrace;
  const cef_window_info_t FWindow = cef::HiddenWindowInfo();
  const cef_browser_settings_t FSettings = cef::DefaultBrowserSettings();
};

// Asks for a close without force (the 0), so the client's do_close is called. The call returns
// before that happens; the close itself is done by the loop.
void Close(cef_browser_t* browser) {
  cef::CefRef<cef_browser_host_t> host(cef::kAdopt, browser->get_host(browser));
  host->close_browser(host.get(), 0);
}

TEST_F(EmulatorBrowserProcessTest, ABrowserLoadsItsScriptAnswersAMessageAndCloses) {
  Write("page.html", "<script>var greeting = 'hello';</script>");
  Initialize();
  Script script;
  script.onLoadEnd = [](cef_browser_t* browser) {
    EXPECT_EQ(SendGet(browser, u"r1", u"greeting"), 1);
  };
  script.onMessage = [&script](cef_browser_t* browser, cef_process_message_t*) {
    Close(browser);
    script.log.push_back("close_browser returned");
  };
  script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  ASSERT_EQ(Create(script, platform::FileUrl(File("page.html").u16string())), 1);
  EXPECT_TRUE(script.log.empty()) << "the asynchronous creation waits for the loop";
  RunLoop();
  const std::vector<std::string> expected = {
      "after_created 1",
      "load_start 1 main 1",
      "load_end 1 200",
      "message 1 from 1 @virozidadev_tobrowser_jsextention [\"r1\",\"hello\",\"\"]",
      "close_browser returned",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  // Read-only during the call, invalid after it.
  ASSERT_TRUE(script.kept);
  EXPECT_EQ(script.keptReadOnly, 1);
  EXPECT_EQ(script.kept->is_valid(script.kept.get()), 0);
  script.kept.reset();
  cefapi::cef_shutdown();

  // The renderer: our sub-process with the launch hook's switch, started
  // once, ended when its last browser closed, its own audit clean.
  const std::vector<json> started = Trace("renderer_started");
  ASSERT_EQ(started.size(), 1u);
  const json commandLine = started[0].at("command_line");
  EXPECT_EQ(commandLine.at(1), "--type=renderer");
  EXPECT_NE(std::find(commandLine.begin(), commandLine.end(), "--from-launch-hook"),
            commandLine.end());
  const std::vector<json> ended = Trace("renderer_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].at("exit_code"), 0);
  EXPECT_EQ(ended[0].at("ending"), "exited");
  EXPECT_EQ(ended[0].at("expected"), true);
  if (!RunningUnderWine()) {
    EXPECT_GT(ended[0].at("peak_memory_bytes").get<uint64_t>(), 0u);
  }
  const std::vector<json> unloaded = Trace("library_unloaded");
  ASSERT_FALSE(unloaded.empty());
  EXPECT_NE(unloaded[0].at("pid"), started[0].at("pid")) << "the renderer's own audit";
  EXPECT_EQ(unloaded[0].at("audit").at("held_references"), 0);
  // Both sides traced the message each way.
  const std::vector<json> received = Trace("process_message_received");
  ASSERT_EQ(received.size(), 2u);
  const json& inBrowser = received[0].contains("browser") ? received[0] : received[1];
  const json& inRenderer = received[0].contains("browser") ? received[1] : received[0];
  EXPECT_EQ(inRenderer.at("pid"), unloaded[0].at("pid"));
  EXPECT_EQ(inBrowser.at("pid"), started[0].at("pid"));
  EXPECT_EQ(inRenderer.at("name"), "@virozidadev_torender_jsextention");
  EXPECT_EQ(inBrowser.at("browser"), 1);
  EXPECT_EQ(inBrowser.at("name"), "@virozidadev_tobrowser_jsextention");
  EXPECT_EQ(Trace("browser_closed").size(), 1u);
}

// Each page has its own context: a global of one is not the other's. An
// HTML page runs its scripts in document order, inline and from files
// relative to it, none inside a comment.
TEST_F(EmulatorBrowserProcessTest, TwoBrowsersShareOneRendererOrHaveOneEach) {
  Write("a.html", "<script>var greeting = 'from a';</script>");
  Write("b.html",
        "<html><head><script>var parts = ['inline'];</script>\n"
        "<SCRIPT type=\"text/javascript\" src='lib/part.js'></SCRIPT>\n"
        "<!-- <script>parts.push('commented');</script> -->\n"
        "<script src=missing.js></script>\n"
        "<script>\nvar greeting = parts.join('+');\n</script></head></html>");
  Write("lib/part.js", "parts.push('src');");
  struct Case {
    const char* commandLine;
    size_t renderers;
  };
  for (const Case c : {Case{"host --renderer-process-limit=1", 1}, Case{"host", 2}}) {
    SCOPED_TRACE(c.commandLine);
    fs::remove(File("trace.jsonl"));
    Initialize(c.commandLine);
    Script script;
    int closed = 0;
    script.onLoadEnd = [](cef_browser_t* browser) { SendGet(browser, u"g", u"greeting"); };
    script.onMessage = [](cef_browser_t* browser, cef_process_message_t*) { Close(browser); };
    script.onBeforeClose = [&closed](cef_browser_t*) {
      if (++closed == 2) cefapi::cef_quit_message_loop();
    };
    ASSERT_EQ(Create(script, platform::FileUrl(File("a.html").u16string())), 1);
    ASSERT_EQ(Create(script, platform::FileUrl(File("b.html").u16string())), 1);
    RunLoop();
    script.kept.reset();
    std::vector<std::string> replies;
    for (const std::string& line : script.log) {
      if (line.starts_with("message")) replies.push_back(line);
    }
    std::sort(replies.begin(), replies.end());
    const std::vector<std::string> expected = {
        "message 1 from 1 @virozidadev_tobrowser_jsextention [\"g\",\"from a\",\"\"]",
        "message 2 from 1 @virozidadev_tobrowser_jsextention [\"g\",\"inline+src\",\"\"]",
    };
    EXPECT_EQ(replies, expected);
    cefapi::cef_shutdown();
    EXPECT_EQ(Trace("renderer_started").size(), c.renderers);
    EXPECT_EQ(Trace("renderer_ended").size(), c.renderers);
    const std::vector<json> failed = Trace("page_script_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].at("reason"), "unreadable");
    EXPECT_EQ(failed[0].at("path"), "missing.js");
    ExpectCleanAudit(FEmulator);
  }
}

// Every browser of a renderer that ends abnormally hears of it with the
// runtime's status and stays open; what it sends from then on waits for a
// renderer (answering 1) and goes with the browser.
TEST_F(EmulatorBrowserProcessTest, ARendererThatEndsLeavesItsBrowsersOpenWithoutAPage) {
  struct Case {
    int how;
    int status;
    const char* ending;
  };
  const Case cases[] = {{EMU_RENDERER_KILL, TS_PROCESS_WAS_KILLED, "killed"},
                        {EMU_RENDERER_CRASH, TS_PROCESS_CRASHED, "crashed"},
                        {EMU_RENDERER_EXIT, TS_ABNORMAL_TERMINATION, "exited"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    Restart();
    Script script;
    int loaded = 0, terminated = 0;
    script.onLoadEnd = [&](cef_browser_t* browser) {
      if (++loaded < 2) return;
      EXPECT_EQ(EndRenderer(browser, c.how), 1);
      SendGet(browser, u"pending", u"undefined");
    };
    script.onTerminated = [&](cef_browser_t* browser) {
      script.log.push_back(
          "sent after the end: " + std::to_string(SendGet(browser, u"late", u"x")) + ", document " +
          std::to_string(browser->has_document(browser)));
      if (++terminated == 2) {
        Close(browser);
        cefapi::cef_post_task(TID_UI, NewTask([] { cefapi::cef_quit_message_loop(); }));
      }
    };
    ASSERT_EQ(Create(script, u"about:blank"), 1);
    ASSERT_EQ(Create(script, u"about:blank"), 1);
    RunLoop();
    const std::string status = std::to_string(c.status);
    const std::vector<std::string> expected = {
        "after_created 1",
        "after_created 2",
        "load_start 1 main 1",
        "load_end 1 200",
        "load_start 2 main 1",
        "load_end 2 200",
        "terminated 1 " + status,
        "sent after the end: 1, document 0",
        "terminated 2 " + status,
        "sent after the end: 1, document 0",
        "do_close 2",
        "before_close 2",
    };
    EXPECT_EQ(script.log, expected);
    // Browser 1 is still open: the shutdown closes it.
    cefapi::cef_shutdown();
    EXPECT_EQ(script.log.back(), "before_close 1");
    const std::vector<json> ended = Trace("renderer_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].at("ending"), c.ending);
    EXPECT_EQ(ended[0].at("expected"), false);
    EXPECT_EQ(ended[0].at("browsers"), json::array({1, 2}));
    if (c.how == EMU_RENDERER_EXIT) {
      EXPECT_EQ(ended[0].at("exit_code"), 3);
    }
    EXPECT_EQ(Trace("renderer_started").size(), 1u);
    // Browser 1 queued only its late get; browser 2's pending one may have
    // gone into the dying renderer's pipe before it closed.
    const std::vector<json> dropped = Trace("process_messages_dropped");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].at("browser"), 2);
    EXPECT_GE(dropped[0].at("count"), 1);
    EXPECT_EQ(dropped[1].at("browser"), 1);
    EXPECT_EQ(dropped[1].at("count"), 1);
    ExpectCleanAudit(FEmulator);
  }
}

// Runs `then` on the UI thread once the browser has lost its document, which
// a normal end tells by nothing else.
void WhenRendererGone(cef_browser_t* browser, std::function<void(cef_browser_t*)> then) {
  Browser held(cef::kAddRef, browser);
  cefapi::cef_post_delayed_task(TID_UI, NewTask([held, then] {
                                  if (held->has_document(held.get()) != 0) {
                                    WhenRendererGone(held.get(), then);
                                  } else {
                                    then(held.get());
                                  }
                                }),
                                5);
}

// E1 for the page's global `greeting`, as a reply's arguments print.
const std::string kNoGreeting = "\"变量 greeting 不存在或类型不匹配\"";

// A renderer killed or ending normally (exit code 0, of which the client
// hears nothing): what the browser sends afterwards answers 1, waits, and
// reaches the new renderer of a reload as soon as its view exists, before
// the page's context.
TEST_F(EmulatorBrowserProcessTest, WhatIsSentAfterARenderersEndReachesTheRendererOfAReload) {
  Write("page.html", "<script>var greeting = 'hello';</script>");
  struct Case {
    int how;
    std::vector<std::string> terminated;
    int exitCode;
    const char* ending;
  };
  const Case cases[] = {
      {EMU_RENDERER_KILL, {"terminated 1 " + std::to_string(TS_PROCESS_WAS_KILLED)}, -1, "killed"},
      {EMU_RENDERER_EXIT_NORMALLY, {}, 0, "exited"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    Restart();
    Script script;
    int loads = 0;
    script.onLoadEnd = [&](cef_browser_t* browser) {
      if (++loads > 1) return Close(browser);
      EXPECT_EQ(EndRenderer(browser, c.how), 1);
      WhenRendererGone(browser, [&script](cef_browser_t* gone) {
        script.log.push_back("sent after the end: " +
                             std::to_string(SendGet(gone, u"late", u"greeting")));
        gone->reload(gone);
      });
    };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    ASSERT_EQ(Create(script, platform::FileUrl(File("page.html").u16string())), 1);
    RunLoop();
    script.kept.reset();
    std::vector<std::string> expected = {"after_created 1", "load_start 1 main 1",
                                         "load_end 1 200"};
    expected.insert(expected.end(), c.terminated.begin(), c.terminated.end());
    const std::vector<std::string> rest = {
        "sent after the end: 1",
        // Before the new page's load: served in the context the bridge asks
        // the view's frame for, where the page's script has not run.
        "message 1 from 1 @virozidadev_tobrowser_jsextention [\"late\",type 1," + kNoGreeting + "]",
        "load_start 1 main 1",
        "load_end 1 200",
        "do_close 1",
        "before_close 1",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(script.log, expected);
    cefapi::cef_shutdown();
    const std::vector<json> ended = Trace("renderer_ended");
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].at("ending"), c.ending);
    EXPECT_EQ(ended[0].at("expected"), false);
    if (c.exitCode >= 0) {
      EXPECT_EQ(ended[0].at("exit_code"), c.exitCode);
    }
    EXPECT_EQ(Trace("render_process_terminated").size(), c.terminated.size());
    const std::vector<json> queued = Trace("process_message_queued");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].at("name"), "@virozidadev_torender_jsextention");
    const std::vector<json> delivered = Trace("process_messages_delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].at("renderer"), 2);
    EXPECT_EQ(delivered[0].at("count"), 1);
    EXPECT_TRUE(Trace("process_messages_dropped").empty());
    ExpectCleanAudit(FEmulator);
  }
}

// A reload of a live page, in the same renderer: the document goes with its
// context, and the page's script runs in a new one.
TEST_F(EmulatorBrowserProcessTest, AReloadLoadsThePageAgainInANewContext) {
  Write("page.html", "<script>var greeting = 'hello';</script>");
  Initialize();
  Script script;
  int loads = 0;
  script.onLoadEnd = [&loads](cef_browser_t* browser) {
    if (++loads == 1) {
      SendRequest(browser, u"changed", bridge::TBridgeKind::Evaluate, u"greeting = 'changed'");
      SendGet(browser, u"before", u"greeting");
      browser->reload(browser);
    } else {
      SendGet(browser, u"after", u"greeting");
    }
  };
  script.onMessage = [](cef_browser_t* browser, cef_process_message_t* message) {
    if (ArgumentsText(message).starts_with("\"after\"")) Close(browser);
  };
  script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  ASSERT_EQ(Create(script, platform::FileUrl(File("page.html").u16string())), 1);
  RunLoop();
  script.kept.reset();
  const std::string reply = "message 1 from 1 @virozidadev_tobrowser_jsextention ";
  const std::vector<std::string> expected = {
      "after_created 1",
      "load_start 1 main 1",
      "load_end 1 200",
      reply + "[\"changed\",\"changed\",\"\"]",
      reply + "[\"before\",\"changed\",\"\"]",
      "load_start 1 main 1",
      "load_end 1 200",
      reply + "[\"after\",\"hello\",\"\"]",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  cefapi::cef_shutdown();
  EXPECT_EQ(Trace("renderer_started").size(), 1u);
  const std::vector<json> reloads = Trace("browser_reload");
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].at("renderer_ended"), false);
  EXPECT_EQ(RenderCallbacks(), kTwoDocuments);
  ExpectCleanAudit(FEmulator);
}

// A browser outside the browser process (a renderer's, or a test's) loads no
// page: its reload is traced and does nothing.
TEST_F(EmulatorBrowserProcessTest, AReloadOutsideTheBrowserProcessDoesNothing) {
  const auto create = FEmulator.Lookup<emu_create_browser_fn>("emu_create_browser");
  Browser browser(cef::kAdopt, create(nullptr, EMU_CONTEXT_NONE));
  ASSERT_TRUE(browser);
  browser->reload(browser.get());
  const std::vector<json> ignored = Trace("reload_ignored");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].at("browser"), 1);
  browser.reset();
  ExpectCleanAudit(FEmulator);
}

// A page that sets location.href to another local page navigates: its
// context goes, the new document loads with its load events and runs in a
// new context at its own URL. A hash change before it stayed in the page.
TEST_F(EmulatorBrowserProcessTest, APageNavigatesToAnotherLocalPage) {
  Write("a.html", "<script>location.hash = 'x'; location.href = 'sub/b.html?from=a';</script>");
  Write("sub/b.html",
        "<script>var where = location.pathname.split('/').pop() + location.search;"
        "</script>");
  Initialize();
  Script script;
  GetAfterLoads(script, "a.html", u"where", 2);
  const std::vector<std::string> expected = {
      "after_created 1",
      "load_start 1 main 1",
      "load_end 1 200",
      "load_start 1 main 1",
      "load_end 1 200",
      "message 1 from 1 @virozidadev_tobrowser_jsextention [\"where\",\"b.html?from=a\",\"\"]",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  cefapi::cef_shutdown();
  const std::vector<json> navigations = Trace("navigation");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].at("url"),
            utf::ToUtf8(platform::FileUrl(File("sub/b.html").u16string())) + "?from=a");
  const std::vector<json> requested = Trace("navigation_requested");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].at("by"), "href");
  EXPECT_EQ(RenderCallbacks(), kTwoDocuments);
}

// The settings' accept_language_list reaches the browser's pages as their
// navigator's languages, the first of them its language.
TEST_F(EmulatorBrowserProcessTest, APagesLanguagesAreTheSettingsAcceptLanguageList) {
  Write("page.html",
        "<script>var said = navigator.languages.join('|') + ' ' + "
        "navigator.language;</script>");
  Initialize("host --renderer-process-limit=1 --lang=de", 0, u"fr-CH, fr;q=0.9,en");
  Script script;
  GetAfterLoads(script, "page.html", u"said");
  ASSERT_GE(script.log.size(), 4u);
  EXPECT_EQ(
      script.log[3],
      "message 1 from 1 @virozidadev_tobrowser_jsextention [\"said\",\"fr-CH|fr|en fr-CH\",\"\"]");
  cefapi::cef_shutdown();
}

// A page's dialogs go to the client's JavaScript dialog handler while the
// page waits for the answer, given at once or later through the callback;
// one the handler declines is dismissed, as one without a handler.
TEST_F(EmulatorBrowserProcessTest, APagesDialogsWaitForTheClientsHandler) {
  Write("page.html",
        "<script>var answers = [alert('a'), confirm('c'), prompt('p', 'd'), confirm('no')]"
        ".map(String).join('|');</script>");
  Initialize("host --renderer-process-limit=1", 0, u"de-CH,de");
  Script script;
  script.onDialog = [](const std::string& message, cef::CefRef<cef_jsdialog_callback_t> callback,
                       int& suppress) {
    if (message == "c") {
      cefapi::cef_post_task(TID_UI,
                            NewTask([callback] { callback->cont(callback.get(), 1, nullptr); }));
      return 1;
    }
    if (message == "no") {
      suppress = 1;
      return 0;
    }
    const cef::CefStringIn typed(u"typed");
    callback->cont(callback.get(), 1, message == "p" ? typed.get() : nullptr);
    return 1;
  };
  GetAfterLoads(script, "page.html", u"answers");
  const std::vector<std::string> expected = {
      "after_created 1",
      "load_start 1 main 1",
      "dialog 1 0 a [] file:/// de-CH,de",
      "dialog 1 1 c [] file:/// de-CH,de",
      "dialog 1 2 p [d] file:/// de-CH,de",
      "dialog 1 1 no [] file:/// de-CH,de",
      "load_end 1 200",
      "message 1 from 1 @virozidadev_tobrowser_jsextention "
      "[\"answers\",\"undefined|true|typed|false\",\"\"]",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  cefapi::cef_shutdown();
  std::vector<std::string> answers;
  for (const json& line : Trace("javascript_dialog")) answers.push_back(line.at("answer"));
  EXPECT_EQ(answers, (std::vector<std::string>{"handler", "handler", "handler", "dismissed"}));
  const std::vector<json> prompts = Trace("javascript_dialog");
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[2].at("user_input"), "typed");
  const std::vector<json> handled = Trace("javascript_dialog_handler");
  ASSERT_EQ(handled.size(), 4u);
  EXPECT_EQ(handled[3].at("handled"), false);
  EXPECT_EQ(handled[3].at("suppress_message"), true);
  ExpectCleanAudit(FEmulator);
}

// Before its first load a browser's messages reach the renderer's view of it
// as they come, before its page's context: the bridge has a context made for
// the view's document, which the load then replaces.
TEST_F(EmulatorBrowserProcessTest, AMessageSentBeforeTheFirstLoadComesBeforeThePagesContext) {
  Write("page.html", "<script>var greeting = 'hello';</script>");
  Initialize();
  Script script;
  int replies = 0;
  script.onLoadEnd = [](cef_browser_t* browser) {
    EXPECT_EQ(SendGet(browser, u"loaded", u"greeting"), 1);
  };
  script.onMessage = [&replies](cef_browser_t* browser, cef_process_message_t*) {
    if (++replies == 2) Close(browser);
  };
  script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  const std::u16string page = platform::FileUrl(File("page.html").u16string());
  const cef::CefStringIn url(page);
  Browser browser(cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(
                                   &FWindow, cef::MakeCefObject<Client>(script).detach(), url.get(),
                                   &FSettings, nullptr));
  ASSERT_TRUE(browser);
  EXPECT_EQ(SendGet(browser.get(), u"early", u"greeting"), 1);
  browser.reset();
  RunLoop();
  script.kept.reset();
  const std::vector<std::string> expected = {
      "after_created 1",
      "message 1 from 1 @virozidadev_tobrowser_jsextention [\"early\",type 1," + kNoGreeting + "]",
      "load_start 1 main 1",
      "load_end 1 200",
      "message 1 from 1 @virozidadev_tobrowser_jsextention [\"loaded\",\"hello\",\"\"]",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  cefapi::cef_shutdown();
  // In the renderer, the message came to the view, and its request had a
  // context made (traced as it is handled), which the load replaced.
  std::vector<std::string> renderer;
  for (const json& line : ReadTrace(File("trace.jsonl"))) {
    if (line.at("event") == "process_message_received" && !line.contains("browser")) {
      renderer.push_back("message");
    } else if (line.at("event") == "render_process_handler") {
      renderer.push_back(line.at("callback"));
    }
  }
  const std::vector<std::string> order = {"on_render_thread_created",
                                          "on_web_kit_initialized",
                                          "on_browser_created",
                                          "on_context_created",
                                          "message",
                                          "on_context_released",
                                          "on_context_created",
                                          "message",
                                          "on_context_released",
                                          "on_browser_destroyed"};
  EXPECT_EQ(renderer, order);
  ExpectCleanAudit(FEmulator);
}

TEST_F(EmulatorBrowserProcessTest, ALoadThatFailsReportsTheRuntimesError) {
  Initialize();
  struct Case {
    std::u16string url;
    std::string line;
    std::string end;
  };
  const std::u16string missing = platform::FileUrl(File("missing.html").u16string());
  const Case cases[] = {
      {missing, "load_error 1 -6 net::ERR_FILE_NOT_FOUND " + utf::ToUtf8(missing), "load_end 1 -6"},
      {u"https://example.test/",
       "load_error 2 -302 net::ERR_UNKNOWN_URL_SCHEME https://example.test/", "load_end 2 -302"},
  };
  for (const Case& c : cases) {
    Script script;
    script.onLoadEnd = [](cef_browser_t* browser) { Close(browser); };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    ASSERT_EQ(Create(script, c.url), 1);
    RunLoop();
    // No load start; the error, then the load's end with the error's code.
    ASSERT_EQ(script.log.size(), 5u);
    EXPECT_EQ(script.log[1], c.line);
    EXPECT_EQ(script.log[2], c.end);
  }
  cefapi::cef_shutdown();
}

// The browser host puts "http://" in front of a URL without a scheme, so a
// bare path is no file (a drive reads as a scheme); only a file URL is. A
// document that is no HTML page is shown as text: none of its script runs.
TEST_F(EmulatorBrowserProcessTest, OnlyAFileUrlOfAnHtmlDocumentRunsItsScripts) {
  const std::string script = "var fromScript = 'ran';";
  Write("page.html", "<script>" + script + "</script>");
  Write("page.js", script);
  const std::u16string html = File("page.html").u16string();
  // The runtime's URL parser reads "Z:" as a scheme.
  const std::u16string bareUrl = platform::kPathSeparator == u'\\' ? html : u"http://" + html;
  struct Case {
    std::u16string url;
    std::string line;
  };
  const Case cases[] = {
      {platform::FileUrl(html),
       "message 1 from 1 @virozidadev_tobrowser_jsextention "
       "[\"typeof\",\"string\",\"\"]"},
      {platform::FileUrl(File("page.js").u16string()),
       "message 2 from 1 @virozidadev_tobrowser_jsextention [\"typeof\",\"undefined\",\"\"]"},
      {html, "load_error 3 -302 net::ERR_UNKNOWN_URL_SCHEME " + utf::ToUtf8(bareUrl)},
      {u"/home/user/page.html",
       "load_error 4 -302 net::ERR_UNKNOWN_URL_SCHEME http:///home/user/page.html"},
      {u"C:\\page.html", "load_error 5 -302 net::ERR_UNKNOWN_URL_SCHEME C:\\page.html"},
  };
  Initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.url));
    Script client;
    client.onLoadEnd = [&client](cef_browser_t* browser) {
      if (client.log.size() > 1 && client.log[client.log.size() - 2].starts_with("load_error")) {
        Close(browser);
      } else {
        SendRequest(browser, u"typeof", bridge::TBridgeKind::Evaluate, u"typeof fromScript");
      }
    };
    client.onMessage = [](cef_browser_t* browser, cef_process_message_t*) { Close(browser); };
    client.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    ASSERT_EQ(Create(client, c.url), 1);
    RunLoop();
    client.kept.reset();
    EXPECT_NE(std::find(client.log.begin(), client.log.end(), c.line), client.log.end())
        << ::testing::PrintToString(client.log);
  }
  cefapi::cef_shutdown();
  // The browser's URL is the one the host made of it.
  const std::vector<json> created = Trace("browser_created");
  ASSERT_EQ(created.size(), std::size(cases));
  EXPECT_EQ(created[3].at("url"), "http:///home/user/page.html");
  ExpectCleanAudit(FEmulator);
}

// A renderer's command line carries the browser process's switches of the
// runtime's lists (in the lists' order), what on_before_child_process_launch
// added and the runtime's own; not what the browser's command-line hook
// added, nor any other switch. The renderer's own hook sees the same.
TEST_F(EmulatorBrowserProcessTest, ARendererGetsOnlyTheListedSwitchesOfTheBrowserProcess) {
  const bool windows = platform::kPathSeparator == u'\\';
  Write("page.html", "<script>var greeting = 'hello';</script>");
  Initialize(
      "host --renderer-process-limit=1 --widevine-cdm-version=1.4 --not-listed=1 "
      "--uncaught-exception-stack-size=5 --crash-dumps-dir=dumps --disable-extensions "
      "--lang=de --js-flags=--expose-gc --user-agent=Agent");
  Script script;
  script.onLoadEnd = [](cef_browser_t* browser) { Close(browser); };
  script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  ASSERT_EQ(Create(script, platform::FileUrl(File("page.html").u16string())), 1);
  RunLoop();
  cefapi::cef_shutdown();

  const std::vector<json> started = Trace("renderer_started");
  ASSERT_EQ(started.size(), 1u);
  json expected = json::array(
      {started[0].at("command_line").at(0), "--type=renderer", "--lang=de", "--user-agent=Agent"});
  if (!windows) expected.push_back("--crash-dumps-dir=dumps");
  for (const char* word :
       {"--disable-extensions", "--uncaught-exception-stack-size=5", "--widevine-cdm-version=1.4",
        "--from-launch-hook", "--emu-browser-channel"}) {
    expected.push_back(word);
  }
  EXPECT_EQ(started[0].at("command_line"), expected);
  // Each process's command line after its own hook: the browser's has its
  // hook's switch, the renderer's not.
  const std::vector<json> commandLines = Trace("command_line");
  bool sawBrowser = false, sawRenderer = false;
  for (const json& line : commandLines) {
    const json& switches = line.at("switches");
    if (line.at("process_type") == "renderer") {
      sawRenderer = true;
      EXPECT_FALSE(switches.contains("from-app-hook"));
      EXPECT_FALSE(switches.contains("not-listed"));
      EXPECT_EQ(switches.at("lang"), "de");
    } else if (line.at("pid") == started[0].at("pid")) {
      sawBrowser = true;
      EXPECT_EQ(switches.at("from-app-hook"), "yes");
    }
  }
  EXPECT_TRUE(sawBrowser);
  EXPECT_TRUE(sawRenderer);
}

TEST_F(EmulatorBrowserProcessTest, TasksRunOnTheUiThreadInTheOrderTheyAreDue) {
  // No browser process yet: nothing is posted, the task is released.
  EXPECT_EQ(cefapi::cef_post_task(TID_UI, NewTask([] { ADD_FAILURE(); })), 0);
  EXPECT_EQ(cefapi::cef_currently_on(TID_UI), 0);
  Initialize();
  EXPECT_EQ(cefapi::cef_currently_on(TID_UI), 1);
  std::vector<std::string> ran;
  const auto record = [&ran](std::string name) {
    return NewTask([&ran, name] {
      ran.push_back(name + (cefapi::cef_currently_on(TID_UI) == 1 ? "" : " off the UI thread"));
    });
  };
  EXPECT_EQ(cefapi::cef_post_task(TID_UI, record("first")), 1);
  EXPECT_EQ(cefapi::cef_post_delayed_task(TID_UI, record("second"), 0), 1);
  EXPECT_EQ(cefapi::cef_post_delayed_task(TID_UI, record("soon"), 20), 1);
  int offThread = -1;
  std::thread([&] {
    offThread = cefapi::cef_currently_on(TID_UI);
    // Posted from another thread, run on the UI thread.
    cefapi::cef_post_delayed_task(TID_UI, record("from a thread"), 40);
  }).join();
  EXPECT_EQ(offThread, 0);
  // Posted after the thread's, however long starting it took: due later.
  EXPECT_EQ(cefapi::cef_post_delayed_task(TID_UI, record("late"), 60), 1);
  cefapi::cef_post_delayed_task(TID_UI, NewTask([] { cefapi::cef_quit_message_loop(); }), 100);
  RunLoop();
  const std::vector<std::string> expected = {"first", "second", "soon", "from a thread", "late"};
  EXPECT_EQ(ran, expected);

  // The loop's work runs what is due, not what a task posts meanwhile nor
  // what waits; what never ran is released at shutdown.
  ran.clear();
  cefapi::cef_post_delayed_task(TID_UI, record("never"), 60000);
  cefapi::cef_post_task(TID_UI, NewTask([&] {
                          ran.push_back("now");
                          cefapi::cef_post_task(TID_UI, record("next time"));
                        }));
  cefapi::cef_do_message_loop_work();
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  cefapi::cef_do_message_loop_work();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "next time"}));
  // A host pumps the loop thousands of times a second: in a running browser
  // process its work is not kept in the call record, which would only grow.
  for (int round = 0; round < 1000; ++round) cefapi::cef_do_message_loop_work();
  for (const json& call : FEmulator.Calls()) {
    EXPECT_NE(call["name"], "cef_do_message_loop_work");
  }
  cefapi::cef_shutdown();
}

// Every thread id but the UI thread's is a thread of its own, running its
// tasks in the order they come due; the browser process has no renderer thread.
TEST_F(EmulatorBrowserProcessTest, EachThreadIdIsAThreadOfItsOwn) {
  Initialize();
  const cef_thread_id_t ids[] = {TID_DB,    TID_FILE, TID_FILE_USER_BLOCKING, TID_PROCESS_LAUNCHER,
                                 TID_CACHE, TID_IO};
  EXPECT_EQ(cefapi::cef_currently_on(TID_UI), 1);
  for (const cef_thread_id_t id : ids) EXPECT_EQ(cefapi::cef_currently_on(id), 0) << id;
  // What each task saw, by the id it was posted to: its system thread and
  // which ids answered 1 there.
  std::mutex mutex;
  std::map<int, std::pair<std::thread::id, std::vector<int>>> seen;
  std::map<int, std::vector<std::string>> order;
  // When each task was posted (just before and after the call), by id and
  // delay, and when each delayed task ran.
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds delayed{30};
  std::map<int, std::map<int, std::pair<Clock::time_point, Clock::time_point>>> posted;
  std::map<int, Clock::time_point> delayedRan;
  int done = 0;
  for (const cef_thread_id_t id : ids) {
    for (const int delay : {static_cast<int>(delayed.count()), 0}) {
      const auto task = NewTask([&, id, delay] {
        const Clock::time_point ranAt = Clock::now();
        std::vector<int> on;
        for (int other = TID_UI; other <= TID_RENDERER; ++other) {
          if (cefapi::cef_currently_on(static_cast<cef_thread_id_t>(other)) == 1) {
            on.push_back(other);
          }
        }
        std::lock_guard lock(mutex);
        seen[id] = {std::this_thread::get_id(), on};
        order[id].push_back(std::to_string(delay));
        if (delay != 0) delayedRan[id] = ranAt;
        if (++done == 2 * static_cast<int>(std::size(ids))) {
          cefapi::cef_post_task(TID_UI, NewTask([] { cefapi::cef_quit_message_loop(); }));
        }
      });
      const Clock::time_point before = Clock::now();
      EXPECT_EQ(cefapi::cef_post_delayed_task(id, task, delay), 1) << id;
      posted[id][delay] = {before, Clock::now()};
    }
  }
  RunLoop();
  std::set<std::thread::id> threads{std::this_thread::get_id()};
  for (const cef_thread_id_t id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(seen[id].second, std::vector<int>{id});
    // The delayed task waits its delay, and the task posted behind it without
    // delay runs first if it came due first: a slow machine may post it only
    // after the delayed one came due.
    const auto [delayedBefore, delayedAfter] = posted[id][delayed.count()];
    const auto [undelayedBefore, undelayedAfter] = posted[id][0];
    EXPECT_GE(delayedRan[id] - delayedBefore, delayed);
    if (undelayedAfter < delayedBefore + delayed) {
      EXPECT_EQ(order[id], (std::vector<std::string>{"0", "30"}));
    } else if (undelayedBefore > delayedAfter + delayed) {
      EXPECT_EQ(order[id], (std::vector<std::string>{"30", "0"}));
    } else {
      std::vector<std::string> ran = order[id];
      std::sort(ran.begin(), ran.end());
      EXPECT_EQ(ran, (std::vector<std::string>{"0", "30"}));
    }
    threads.insert(seen[id].first);
  }
  EXPECT_EQ(threads.size(), std::size(ids) + 1) << "one thread each, none the UI thread";
  // No runner for the renderer thread here: refused, the task released.
  bool ran = false;
  EXPECT_EQ(cefapi::cef_post_task(TID_RENDERER, NewTask([&ran] { ran = true; })), 0);
  EXPECT_EQ(cefapi::cef_currently_on(TID_RENDERER), 0);
  // What waits on a thread at shutdown is released, not run.
  EXPECT_EQ(cefapi::cef_post_delayed_task(TID_IO, NewTask([&ran] { ran = true; }), 60000), 1);
  cefapi::cef_shutdown();
  EXPECT_FALSE(ran);
  EXPECT_EQ(cef::LiveCallbackObjects(), 0);
  ExpectCleanAudit(FEmulator);
}

// The loop's calls and the shutdown on another thread than the UI thread do
// nothing: the loop runs on, the browser stays open. A quit takes effect
// once nothing is due.
TEST_F(EmulatorBrowserProcessTest, AnotherThreadsShutdownAndLoopCallsDoNothing) {
  Initialize();
  Script script;
  script.onLoadEnd = [&script](cef_browser_t*) {
    std::thread([] {
      cefapi::cef_shutdown();
      cefapi::cef_quit_message_loop();
      cefapi::cef_do_message_loop_work();
      cefapi::cef_run_message_loop();
    }).join();
    script.log.push_back("thread joined");
    cefapi::cef_post_delayed_task(TID_UI, NewTask([&script] {
                                    script.log.push_back("quit");
                                    cefapi::cef_quit_message_loop();
                                    cefapi::cef_post_task(TID_UI, NewTask([&script] {
                                                            script.log.push_back("posted after");
                                                          }));
                                  }),
                                  50);
  };
  ASSERT_EQ(Create(script, u"about:blank"), 1);
  RunLoop();
  const std::vector<std::string> expected = {
      "after_created 1", "load_start 1 main 1", "load_end 1 200", "thread joined", "quit",
      "posted after"};
  EXPECT_EQ(script.log, expected);
  std::vector<std::string> refused;
  for (const json& event : Trace("not_on_ui_thread")) refused.push_back(event.at("entry"));
  const std::vector<std::string> entries = {"cef_shutdown", "cef_quit_message_loop",
                                            "cef_do_message_loop_work", "cef_run_message_loop"};
  EXPECT_EQ(refused, entries);
  EXPECT_TRUE(Trace("browser_closed").empty());
  cefapi::cef_shutdown();
  EXPECT_EQ(script.log.back(), "before_close 1");
  ExpectCleanAudit(FEmulator);
}

// The runtime's loop runs no nested task: loop work inside a task or a
// client callback (which comes in one) runs nothing and returns, however
// often it is called, as long as it does not wait; what is due runs once the
// task returned. A reply from the renderer is a task too.
TEST_F(EmulatorBrowserProcessTest, LoopWorkInsideATaskOrACallbackRunsNothing) {
  Initialize();
  std::vector<std::string> ran;
  const auto record = [&ran](std::string name) {
    return NewTask([&ran, name] { ran.push_back(name); });
  };
  cefapi::cef_post_task(TID_UI, NewTask([&] {
                          ran.push_back("outer");
                          cefapi::cef_post_task(TID_UI, record("posted inside"));
                          // More calls than a wait makes before it is a hang,
                          // but over no time.
                          for (int round = 0; round < 200; ++round) {
                            cefapi::cef_do_message_loop_work();
                          }
                          ran.push_back(std::to_string(ran.size() - 1) + " ran inside");
                        }));
  cefapi::cef_post_task(TID_UI, record("queued"));
  cefapi::cef_do_message_loop_work();
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "0 ran inside", "queued"}));
  cefapi::cef_do_message_loop_work();
  EXPECT_EQ(ran.back(), "posted inside");

  Script script;
  script.onLoadEnd = [&script](cef_browser_t* browser) {
    EXPECT_EQ(SendGet(browser, u"r1", u"undefined"), 1);
    for (int round = 0; round < 20; ++round) {
      cefapi::cef_do_message_loop_work();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    script.log.push_back("load_end returns");
  };
  script.onMessage = [](cef_browser_t*, cef_process_message_t*) {
    cefapi::cef_quit_message_loop();
  };
  ASSERT_EQ(Create(script, u"about:blank"), 1);
  RunLoop();
  ASSERT_EQ(script.log.size(), 5u);
  EXPECT_EQ(script.log[3], "load_end returns");
  EXPECT_TRUE(script.log[4].starts_with("message 1 from 1")) << script.log[4];
  script.kept.reset();
  cefapi::cef_shutdown();
}

// A wait inside a callback, for a reply that arrives as a task, or a run
// loop inside a task that waits for a quit: the runtime never returns from
// either, and the emulator ends the process with runtime_hang once due work
// has waited behind the nested loop for long.
TEST_F(EmulatorBrowserProcessTest, AWaitInsideACallbackOrATaskIsTheRuntimesHang) {
  const auto waitInLoadEnd = [this] {
    Initialize();
    Script script;
    bool answered = false;
    script.onLoadEnd = [&answered](cef_browser_t* browser) {
      SendGet(browser, u"r1", u"undefined");
      while (!answered) cefapi::cef_do_message_loop_work();
    };
    script.onMessage = [&answered](cef_browser_t*, cef_process_message_t*) { answered = true; };
    Create(script, u"about:blank");
    RunLoop();
  };
  const auto runLoopInTask = [this] {
    Initialize();
    cefapi::cef_post_task(TID_UI, NewTask([] {
                            cefapi::cef_post_task(TID_UI,
                                                  NewTask([] { cefapi::cef_quit_message_loop(); }));
                            cefapi::cef_run_message_loop();
                          }));
    cefapi::cef_do_message_loop_work();
  };
  EXPECT_RUNTIME_HANG(FEmulator, waitInLoadEnd(), "cef_do_message_loop_work", "nested_wait");
  EXPECT_RUNTIME_HANG(FEmulator, runLoopInTask(), "cef_run_message_loop", "nested_wait");
}

// The shutdown destroys the browsers still open: on_before_close, no
// do_close, whatever do_close would answer.
TEST_F(EmulatorBrowserProcessTest, TheShutdownDestroysOpenBrowsersWithoutAskingDoClose) {
  Initialize();
  Script script;
  int loaded = 0;
  script.doClose = [](cef_browser_t*) { return 1; };
  script.onLoadEnd = [&loaded](cef_browser_t*) {
    if (++loaded == 2) cefapi::cef_quit_message_loop();
  };
  ASSERT_EQ(Create(script, u"about:blank"), 1);
  ASSERT_EQ(Create(script, u"about:blank"), 1);
  RunLoop();
  script.log.clear();
  cefapi::cef_shutdown();
  EXPECT_EQ(script.log, (std::vector<std::string>{"before_close 1", "before_close 2"}));
  const std::vector<json> closed = Trace("browser_closed");
  ASSERT_EQ(closed.size(), 2u);
  for (const json& event : closed) {
    EXPECT_EQ(event.at("force"), true);
    EXPECT_TRUE(event.at("do_close").is_null()) << event.dump();
  }
  EXPECT_EQ(Trace("renderer_ended").size(), 1u);
  ExpectCleanAudit(FEmulator);
}

// do_close answering true cancels the close, forced or not: the browser
// stays open with its page, and a later close asks again.
TEST_F(EmulatorBrowserProcessTest, DoCloseAnsweringTrueCancelsTheCloseEvenAForcedOne) {
  Initialize();
  for (const int force : {0, 1}) {
    SCOPED_TRACE(force);
    const std::string id = std::to_string(force + 1);
    Script script;
    int asked = 0;
    Browser browser;
    script.doClose = [&asked](cef_browser_t*) { return ++asked == 1 ? 1 : 0; };
    script.onLoadEnd = [&browser, force](cef_browser_t* loaded) {
      browser = Browser(cef::kAddRef, loaded);
      cef::CefRef<cef_browser_host_t> host(cef::kAdopt, loaded->get_host(loaded));
      host->close_browser(host.get(), force);
      cefapi::cef_post_task(TID_UI, NewTask([] { cefapi::cef_quit_message_loop(); }));
    };
    ASSERT_EQ(Create(script, u"about:blank"), 1);
    RunLoop();
    ASSERT_TRUE(browser);
    EXPECT_EQ(script.log.back(), "do_close " + id);
    // Still open, its renderer serving the page: the reply comes, then a
    // second close goes through.
    script.onMessage = [](cef_browser_t* replied, cef_process_message_t*) { Close(replied); };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    EXPECT_EQ(SendGet(browser.get(), u"r", u"undefined"), 1);
    RunLoop();
    browser.reset();
    script.kept.reset();
    ASSERT_EQ(script.log.size(), 7u);
    EXPECT_TRUE(script.log[4].starts_with("message " + id + " from 1")) << script.log[4];
    EXPECT_EQ(script.log[5], "do_close " + id);
    EXPECT_EQ(script.log[6], "before_close " + id);
  }
  const std::vector<json> cancelled = Trace("browser_close_cancelled");
  ASSERT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(cancelled[0].at("force"), false);
  EXPECT_EQ(cancelled[1].at("force"), true);
  cefapi::cef_shutdown();
  ExpectCleanAudit(FEmulator);
}

// A shutdown inside a callback (on_before_close of a close or of the
// shutdown itself, or a host's task) is where the runtime goes on in freed
// memory.
TEST_F(EmulatorBrowserProcessTest, AShutdownInsideACallbackEndsTheProcess) {
  const auto closeAndShutDown = [this](bool byShutdown) {
    Initialize();
    Script script;
    script.onLoadEnd = [byShutdown](cef_browser_t* browser) {
      if (byShutdown) {
        cefapi::cef_quit_message_loop();
      } else {
        Close(browser);
      }
    };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_shutdown(); };
    Create(script, u"about:blank");
    RunLoop();
    cefapi::cef_shutdown();
  };
  const auto shutDownInTask = [this] {
    Initialize();
    cefapi::cef_post_task(TID_UI, NewTask([] { cefapi::cef_shutdown(); }));
    cefapi::cef_do_message_loop_work();
  };
  EXPECT_RUNTIME_CRASH(FEmulator, closeAndShutDown(false), "cef_shutdown", "inside_callback");
  EXPECT_RUNTIME_CRASH(FEmulator, closeAndShutDown(true), "cef_shutdown", "inside_callback");
  EXPECT_RUNTIME_CRASH(FEmulator, shutDownInTask(), "cef_shutdown", "inside_callback");
}

// The channel's limits hold for the browser's messages: a message nested
// deeper than 64 containers is not sent.
TEST_F(EmulatorBrowserProcessTest, ACreatedBrowserIsSynchronousAndItsMessagesKeepTheLimits) {
  Initialize();
  Script script;
  const cef::CefStringIn url(u"about:blank");
  Browser browser(cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(
                                   &FWindow, cef::MakeCefObject<Client>(script).detach(), url.get(),
                                   &FSettings, nullptr));
  ASSERT_TRUE(browser);
  EXPECT_EQ(script.log, std::vector<std::string>{"after_created 1"});
  for (const int depth : {64, 65}) {
    Message message = NewMessage(u"deep");
    List arguments(cef::kAdopt, message->get_argument_list(message.get()));
    List inner(cef::kAdopt, cefapi::cef_list_value_create());
    for (int i = 1; i < depth; ++i) {
      List outer(cef::kAdopt, cefapi::cef_list_value_create());
      outer->set_list(outer.get(), 0, inner.share());
      inner = outer;
    }
    arguments->set_list(arguments.get(), 0, inner.share());
    EXPECT_EQ(browser->send_process_message(browser.get(), PID_RENDERER, message.share()),
              depth == 64 ? 1 : 0)
        << depth;
  }
  const std::vector<json> sent = Trace("process_message_sent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("refused"), "too_deep");
  browser.reset();
  cefapi::cef_shutdown();
  EXPECT_EQ(script.log.back(), "before_close 1");
}

// The render-process handler of a single-process host: what it saw, with
// the thread of each callback; on a message "get" it answers the page's
// global `greeting` and tries a message nested deeper than the channel
// carries.
struct RendererThreadLog {
  std::mutex mutex;
  std::vector<std::string> callbacks;
  std::set<std::thread::id> threads;
  void Add(const std::string& line) {
    std::lock_guard lock(mutex);
    callbacks.push_back(line);
    threads.insert(std::this_thread::get_id());
  }
};

Message DeepMessage(int depth) {
  Message message = NewMessage(u"deep");
  List arguments(cef::kAdopt, message->get_argument_list(message.get()));
  List inner(cef::kAdopt, cefapi::cef_list_value_create());
  for (int i = 1; i < depth; ++i) {
    List outer(cef::kAdopt, cefapi::cef_list_value_create());
    outer->set_list(outer.get(), 0, inner.share());
    inner = outer;
  }
  arguments->set_list(arguments.get(), 0, inner.share());
  return message;
}

class ThreadRenderer final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  explicit ThreadRenderer(RendererThreadLog& log) : FLog(log) {
    Record()->on_web_kit_initialized = &Thunk<&ThreadRenderer::OnWebKitInitialized>::Call;
    Record()->on_browser_created = &Thunk<&ThreadRenderer::OnBrowserCreated>::Call;
    Record()->on_process_message_received = &Thunk<&ThreadRenderer::OnMessage>::Call;
  }

 private:
  void OnWebKitInitialized() {
    const int registered =
        cefapi::cef_register_extension(cef::CefStringIn(u"v8/single").get(),
                                       cef::CefStringIn(u"var fromExtension = 1;").get(), nullptr);
    FLog.Add("web_kit_initialized register " + std::to_string(registered));
  }
  void OnBrowserCreated(cef::CefRef<cef_browser_t> browser) {
    FLog.Add("browser_created " + std::to_string(Identifier(browser.get())));
  }
  int OnMessage(cef::CefRef<cef_browser_t> browser, cef_process_id_t,
                cef::CefRef<cef_process_message_t> message) {
    const std::u16string name = cef::TakeUserFreeString(message->get_name(message.get()));
    FLog.Add("message " + utf::ToUtf8(name));
    if (name != u"get") return 0;
    const cef::CefRef<cef_frame_t> frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    const cef::CefRef<cef_v8context_t> context(cef::kAdopt, frame->get_v8context(frame.get()));
    cef_v8value_t* value = nullptr;
    cef_v8exception_t* exception = nullptr;
    context->eval(context.get(), cef::CefStringIn(u"greeting + ' ' + fromExtension").get(), &value,
                  &exception);
    const cef::CefRef<cef_v8value_t> result(cef::kAdopt, value);
    const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
    const std::u16string text =
        result ? cef::TakeUserFreeString(result->get_string_value(result.get())) : u"no value";
    Message reply = NewMessage(u"got");
    const List arguments(cef::kAdopt, reply->get_argument_list(reply.get()));
    arguments->set_string(arguments.get(), 0, cef::CefStringIn(text).get());
    for (const int depth : {64, 65}) {
      FLog.Add("deep " + std::to_string(depth) + " sent " +
               std::to_string(browser->send_process_message(browser.get(), PID_BROWSER,
                                                            DeepMessage(depth).share())));
    }
    return browser->send_process_message(browser.get(), PID_BROWSER, reply.share());
  }
  RendererThreadLog& FLog;
};

class SingleProcessApp final : public cef::CefCallbackObject<cef_app_t> {
 public:
  explicit SingleProcessApp(RendererThreadLog& log) : FLog(log) {
    Record()->get_render_process_handler = &Thunk<&SingleProcessApp::GetRenderer>::Call;
  }

 private:
  cef_render_process_handler_t* GetRenderer() {
    return cef::MakeCefObject<ThreadRenderer>(FLog).detach();
  }
  RendererThreadLog& FLog;
};

// With single_process 1 no sub-process starts: the renderer of the
// application object cef_initialize was given runs on a thread of the
// browser process (not its UI thread), with a renderer's limits, its
// extensions taken on that thread only, and its trace the browser's.
TEST_F(EmulatorBrowserProcessTest, SingleProcessModeRunsTheRendererOnAThreadOfTheBrowserProcess) {
  Write("page.html", "<script>var greeting = 'hello';</script>");
  FEmulator.SetCommandLine("host");
  RendererThreadLog renderer;
  cef_settings_t settings{};
  settings.size = sizeof settings;
  settings.single_process = 1;
  // Would fail to start: single-process mode starts no program.
  const cef::CefStringIn missing(u"no-such-renderer-program");
  settings.browser_subprocess_path = *missing.get();
  cef::CefRef<cef_app_t> app = cef::MakeCefObject<SingleProcessApp>(renderer);
  ASSERT_EQ(cefapi::cef_initialize(nullptr, &settings, app.share(), nullptr), 1);
  EXPECT_EQ(cefapi::cef_register_extension(cef::CefStringIn(u"v8/ui").get(),
                                           cef::CefStringIn(u"var x;").get(), nullptr),
            0)
      << "the UI thread is no renderer's";
  Script script;
  script.onLoadEnd = [](cef_browser_t* browser) {
    EXPECT_EQ(browser->send_process_message(browser, PID_RENDERER, NewMessage(u"get").share()), 1);
  };
  script.onMessage = [](cef_browser_t* browser, cef_process_message_t* message) {
    if (cef::TakeUserFreeString(message->get_name(message)) == u"got") Close(browser);
  };
  script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  ASSERT_EQ(Create(script, platform::FileUrl(File("page.html").u16string())), 1);
  RunLoop();
  cefapi::cef_shutdown();

  const std::vector<std::string> expected = {
      "after_created 1",
      "load_start 1 main 1",
      "load_end 1 200",
      "message 1 from 1 deep [type 8]",
      "message 1 from 1 got [\"hello 1\"]",
      "do_close 1",
      "before_close 1",
  };
  EXPECT_EQ(script.log, expected);
  const std::vector<std::string> rendered = {
      "web_kit_initialized register 1",
      "browser_created 1",
      "message get",
      "deep 64 sent 1",
      "deep 65 sent 0",
  };
  EXPECT_EQ(renderer.callbacks, rendered);
  ASSERT_EQ(renderer.threads.size(), 1u);
  EXPECT_NE(*renderer.threads.begin(), std::this_thread::get_id());

  const std::vector<json> started = Trace("renderer_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("in_process"), true);
  EXPECT_FALSE(started[0].contains("command_line"));
  EXPECT_TRUE(Trace("renderer_start_failed").empty());
  const std::vector<json> ended = Trace("renderer_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].at("exit_code"), 0);
  EXPECT_EQ(ended[0].at("expected"), true);
  // One process traced everything, the renderer's side included.
  std::set<json> pids;
  for (const json& event : Trace("")) pids.insert(event.at("pid"));
  EXPECT_EQ(pids, std::set<json>{started[0].at("pid")});
  std::vector<std::string> traced;
  for (const json& event : Trace("render_process_handler")) traced.push_back(event.at("callback"));
  EXPECT_EQ(traced, (std::vector<std::string>{"on_web_kit_initialized", "on_browser_created"}));
}

// The runtime checks both records before anything else: without one it
// makes no browser, calls nothing of the client and answers 0 or null.
TEST_F(EmulatorBrowserProcessTest, NoBrowserIsMadeWithoutWindowInformationOrSettings) {
  Initialize();
  struct Case {
    bool sync;
    bool withWindow;
    bool withSettings;
    const char* missing;
  };
  const Case cases[] = {{false, false, true, "window_info"},
                        {false, true, false, "settings"},
                        {true, false, true, "window_info"},
                        {true, false, false, "window_info"},
                        {true, true, false, "settings"}};
  Script script;
  const cef::CefStringIn url(u"about:blank");
  for (const Case& c : cases) {
    const cef_window_info_t* window = c.withWindow ? &FWindow : nullptr;
    const cef_browser_settings_t* settings = c.withSettings ? &FSettings : nullptr;
    cef_client_t* client = cef::MakeCefObject<Client>(script).detach();
    if (c.sync) {
      EXPECT_EQ(cefapi::cef_browser_host_create_browser_sync(window, client, url.get(), settings,
                                                             nullptr),
                nullptr);
    } else {
      EXPECT_EQ(
          cefapi::cef_browser_host_create_browser(window, client, url.get(), settings, nullptr), 0);
    }
  }
  // Whatever an asynchronous creation would have posted has run by now.
  Script done;
  done.onLoadEnd = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
  ASSERT_EQ(Create(done, u"about:blank"), 1);
  RunLoop();
  EXPECT_TRUE(script.log.empty()) << script.log.front();
  const std::vector<json> refused = Trace("browser_refused");
  ASSERT_EQ(refused.size(), std::size(cases));
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].at("entry"), cases[i].sync ? "cef_browser_host_create_browser_sync"
                                                    : "cef_browser_host_create_browser");
    EXPECT_EQ(refused[i].at("missing"), cases[i].missing);
  }
  EXPECT_EQ(Trace("browser_created").size(), 1u);
  cefapi::cef_shutdown();
  ExpectCleanAudit(FEmulator);
}

// Every console method of a page reaches the client's display handler on the
// UI thread, as Chrome 49 hands it over: the first argument's text (no
// formatting of the rest), the page's URL for its script and the call's
// line; the trace has the level and the handler's answer. The console is
// there before the page's first line; no line is a process message.
TEST_F(EmulatorBrowserProcessTest, APagesConsoleLinesReachTheDisplayHandler) {
  Write("page.html",
        "<script>console.log('log', 2);\n"
        "console.info({});\n"
        "console.warn(1.5);\n"
        "console.error('handled error');\n"
        "console.debug('%s', 'x');\n"
        "console.dir([1, 2]);\n"
        "console.assert(true, 'unseen');\n"
        "console.assert(0, 'assertion', 'more');\n"
        "console.assert(false);\n"
        "console.time('t'); console.time('t');\n"
        "console.timeEnd('t'); console.timeEnd('t');\n"
        "console.count('c'); console.count('c'); console.count();\n"
        "console.log(); console.groupEnd(); console.time(); console.timeEnd();\n"
        "function later() {\n"
        "  console.trace();\n"
        "}\n"
        "later();</script>");
  const std::string url = utf::ToUtf8(platform::FileUrl(File("page.html").u16string()));
  struct Case {
    int singleProcess;
    // Our sub-process serves an evaluation; the single process's renderer
    // has no handler to.
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {0,
       {"console 1 handled eval | :1",
        "message 1 from 1 @virozidadev_tobrowser_jsextention [\"e\",7,\"\"]"}},
      {1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.singleProcess);
    fs::remove(File("trace.jsonl"));
    Initialize("host --renderer-process-limit=1", c.singleProcess);
    Script script;
    script.onLoadEnd = [&c](cef_browser_t* browser) {
      if (c.singleProcess != 0) return Close(browser);
      SendRequest(browser, u"e", bridge::TBridgeKind::Evaluate,
                  u"console.warn('handled ' + 'eval'); 7");
    };
    script.onMessage = [](cef_browser_t* browser, cef_process_message_t*) { Close(browser); };
    script.onBeforeClose = [](cef_browser_t*) { cefapi::cef_quit_message_loop(); };
    ASSERT_EQ(Create(script, utf::ToUtf16(url)), 1);
    RunLoop();
    script.kept.reset();
    cefapi::cef_shutdown();

    std::vector<std::string> expected = {
        "after_created 1",
        "load_start 1 main 1",
        "console 1 log | " + url + ":1",
        "console 1 [object Object] | " + url + ":2",
        "console 1 1.5 | " + url + ":3",
        "console 1 handled error | " + url + ":4",
        "console 1 %s | " + url + ":5",
        "console 1 1,2 | " + url + ":6",
        "console 1 assertion | " + url + ":8",
        "console 1  | " + url + ":9",
        "console 1 t: N.NNNms | " + url + ":11",
        "console 1 c: 1 | " + url + ":12",
        "console 1 c: 2 | " + url + ":12",
        "console 1 : 1 | " + url + ":12",
        "console 1  | " + url + ":15",
        "load_end 1 200",
    };
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    expected.insert(expected.end(), {"do_close 1", "before_close 1"});
    std::vector<std::string> log;
    for (const std::string& line : script.log) {
      log.push_back(std::regex_replace(line, std::regex("t: [0-9]+\\.[0-9]{3}ms"), "t: N.NNNms"));
    }
    EXPECT_EQ(log, expected);

    const std::vector<json> traced = Trace("console_message");
    std::vector<std::string> levels;
    for (const json& line : traced) {
      levels.push_back(line.at("level").get<std::string>() + (line.at("handled") ? "!" : ""));
    }
    std::vector<std::string> expectedLevels = {"log",   "info",  "warning", "error!", "debug",
                                               "log",   "error", "error",   "debug",  "debug",
                                               "debug", "debug", "log"};
    if (c.singleProcess == 0) expectedLevels.push_back("warning!");
    EXPECT_EQ(levels, expectedLevels);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced[0], json({{"event", "console_message"},
                               {"pid", traced[0].at("pid")},
                               {"browser", 1},
                               {"level", "log"},
                               {"message", "log"},
                               {"source", url},
                               {"line", 1},
                               {"handled", false}}));
    EXPECT_TRUE(Trace("console_message_unsent").empty());
    EXPECT_TRUE(Trace("page_script_failed").empty());
    ExpectCleanAudit(FEmulator);
  }
}

}  // namespace
}  // namespace vezav_test
