// The application object: settings, event properties, loading and starting
// the runtime, and shutting it down, in-process on the emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/SubProcessMain.h"
#include "bridge/protocol.h"
#include "core/VezaV.Client.h"
#include "core/VezaV.Core.App.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.RunInRender.h"
#include "runtime/browser_defaults.h"
#include "runtime/cef_entry_points.h"
#include "runtime/cef_implements.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

using VezaV::TVezaVApp;
using VezaV::VezaVApp;

// Needs no emulator: the object is a local one, so settings that other tests gave the shared
// VezaVApp cannot show here.
TEST(TVezaVAppTest, FreshObjectHasTheDefaults) {
  const TVezaVApp app;
  EXPECT_EQ(app.CefLibrary(), platform::kDefaultRuntimeLibrary);
  EXPECT_TRUE(app.CefSingleProcess());
  EXPECT_EQ(app.CefLogSeverity(), 99);
  EXPECT_EQ(app.LibHandle(), nullptr);
  EXPECT_FALSE(app.CefIsMainProcess());
  for (const std::u16string* text :
       {&app.CefCache(), &app.CefUserDataPath(), &app.CefUserAgent(), &app.CefProductVersion(),
        &app.CefLocale(), &app.CefLogFile(), &app.CefJavaScriptFlags(), &app.CefResourcesDirPath(),
        &app.CefLocalesDirPath(), &app.CefBrowserSubprocessPath(), &app.CefAcceptLanguageList()}) {
    EXPECT_TRUE(text->empty());
  }
  for (const bool flag : {app.CefPackLoadingDisabled(), app.CefNoSandbox(),
                          app.CefCommandLineArgsDisabled(), app.CefPersistSessionCookies(),
                          app.CefIgnoreCertificateErrors(), app.CefWindowlessRenderingEnabled()}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(app.CefRemoteDebuggingPort(), 0);
  EXPECT_EQ(app.CefUncaughtExceptionStackSize(), 0);
  EXPECT_EQ(app.CefContextSafetyImplementation(), 0);
  EXPECT_EQ(app.CefBackgroundColor(), 0u);
  EXPECT_EQ(app.CefWindowsSandboxInfo(), nullptr);
}

class AppTest : public AppOnEmulator {};

// The answer is true only with single-process mode off and no library loaded. The test goes
// through the four combinations.
TEST_F(AppTest, IsNeedInitInMainProcessOnlyInMultiProcessModeWithoutLibrary) {
  VezaVApp->SetCefSingleProcess(true);
  EXPECT_FALSE(VezaVApp->IsNeedInitInMainProcess());
  VezaVApp->SetCefSingleProcess(false);
  EXPECT_TRUE(VezaVApp->IsNeedInitInMainProcess());

  // A sub-process command line makes Init return false and still leaves the library loaded, which
  // is the state the remaining checks need.
  Emulator().SetCommandLine("vezav-subprocess --type=gpu-process");
  EXPECT_FALSE(VezaVApp->Init());
  ASSERT_NE(VezaVApp->LibHandle(), nullptr);
  EXPECT_FALSE(VezaVApp->IsNeedInitInMainProcess());
  VezaVApp->SetCefSingleProcess(true);
  EXPECT_FALSE(VezaVApp->IsNeedInitInMainProcess());
}

// Events written through the application object are the handlers' own.
struct EventSink {
  // Stays 0 through the whole test: events are bound and compared there, never fired.
  int calls = 0;
  void Browser(const cef::CefBrowser&) { ++calls; }
  // Same signature and same effect as Browser, so two bindings to one sink differ in nothing but
  // the method.
  void OtherBrowser(const cef::CefBrowser&) { ++calls; }
  void Context() { ++calls; }
  void LocalizedString(int32_t, std::u16string&, bool&) { ++calls; }
};

TEST_F(AppTest, EventPropertiesAreTheHandlersEvents) {
  EventSink sink;
  VezaV::TVezaVRenderProcessHandler* render = VezaV::VezaVRenderProcessHandler.get();
  const auto created = VezaV::TOnBrowserCreated::Bind<&EventSink::Browser>(&sink);
  // Written through the application object and read from the handler; OnBrowserDestroyed below
  // goes the other way, so a separate copy on either side would show.
  VezaVApp->SetOnBrowserCreated(created);
  EXPECT_EQ(VezaVApp->OnBrowserCreated(), created);
  EXPECT_EQ(render->OnBrowserCreated(), created);
  EXPECT_NE(render->OnBrowserCreated(),
            VezaV::TOnBrowserCreated::Bind<&EventSink::OtherBrowser>(&sink));

  const auto destroyed = VezaV::TOnBrowserDestroyed::Bind<&EventSink::OtherBrowser>(&sink);
  render->SetOnBrowserDestroyed(destroyed);
  EXPECT_EQ(VezaVApp->OnBrowserDestroyed(), destroyed);

  const auto initialized = VezaV::TOnContextInitialized::Bind<&EventSink::Context>(&sink);
  VezaVApp->SetOnContextInitialized(initialized);
  EXPECT_EQ(std::as_const(*VezaV::VezaVBrowserProcessHandler).OnContextInitialized(), initialized);

  const auto localized = VezaV::TOnGetLocalizedString::Bind<&EventSink::LocalizedString>(&sink);
  VezaVApp->SetOnGetLocalizedString(localized);
  EXPECT_EQ(VezaV::VezaVResourceBundleHandler->OnGetLocalizedString(), localized);

  VezaVApp->SetOnBrowserCreated({});
  EXPECT_FALSE(render->OnBrowserCreated());

  const VezaV::TOnBeforeCommandLineProcessing hook = VezaV::MakeCommandLineHook();
  VezaVApp->SetOnBeforeCommandLineProcessing(hook);
  EXPECT_EQ(VezaVApp->OnBeforeCommandLineProcessing(), hook);
  // This hook is kept in a global and not in a handler, so the global is what has to match.
  EXPECT_EQ(VezaV::GlobalOnBeforeCommandLineProcessing, hook);
  VezaVApp->SetOnBeforeCommandLineProcessing({});
  EXPECT_FALSE(VezaV::GlobalOnBeforeCommandLineProcessing);
  EXPECT_EQ(sink.calls, 0);
}

TEST_F(AppTest, SubProcessRunsOnTheRuntimeAndReleasesTheLibraryWithoutShutdown) {
  VezaVApp->SetOnBeforeCommandLineProcessing(VezaV::MakeCommandLineHook());
  // The command line carries no renderer-process-limit, so the value 1 found in the trace below
  // can come only from the hook.
  Emulator().SetCommandLine("vezav-subprocess --type=gpu-process --emu-exit-code=3");
  EXPECT_FALSE(VezaVApp->Init());
  EXPECT_NE(VezaVApp->LibHandle(), nullptr);
  EXPECT_FALSE(VezaVApp->CefIsMainProcess());
  EXPECT_TRUE(Trace("cef_initialize").empty());

  const auto commandLines = Trace("command_line");
  ASSERT_EQ(commandLines.size(), 1u);
  EXPECT_EQ(commandLines[0]["process_type"], "gpu-process");
  EXPECT_EQ(commandLines[0]["switches"]["renderer-process-limit"], "1");

  VezaVApp->CefShutDown();
  EXPECT_EQ(VezaVApp->LibHandle(), nullptr);
  EXPECT_EQ(cefapi::cef_execute_process, nullptr) << "entry points must not outlive the library";
  // The second call finds no library and must do nothing. As cef_initialize never ran, neither
  // call may reach cef_shutdown.
  VezaVApp->CefShutDown();
  EXPECT_TRUE(Trace("cef_shutdown").empty());
}

// A task whose one slot throws. Called through its C record, it shows what becomes of an exception
// that must not cross into the runtime's C code.
class TThrowingTask final
    : public cef::Implements<TThrowingTask,
                             cef::TSlots<cef::CefRef<cef_task_t>, cef::slot::Execute>> {
 public:
  void Execute() { throw std::runtime_error("the task failed"); }
};

// The sub-process's main routine keeps a slot's exception to itself, as it
// keeps every failure.
TEST_F(AppTest, TheSubProcessMainTellsNoSlotException) {
  const TempFolder data;
  const std::u16string savedData = platform::EnvironmentValue(u"XDG_DATA_HOME");
  platform::SetEnvironmentValue(u"XDG_DATA_HOME", data.u16());
  Emulator().SetCommandLine("vezav-subprocess --type=gpu-process");
  // Runs in the test's own process and comes back, so what it set for slot exceptions is still in
  // force when the task is executed below.
  VezaV::RunSubProcessMain();
  platform::SetEnvironmentValue(u"XDG_DATA_HOME", savedData);

  const cef::CefObject<TThrowingTask> task = cef::MakeCefObject<TThrowingTask>();
  testing::internal::CaptureStderr();
  task.Record()->execute(task.Record());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The observer is set outside the fixture's objects and would otherwise stay for the tests that
  // follow.
  cef::SetSlotExceptionObserver(nullptr);
  VezaVApp->CefShutDown();
}

// The hook sets the switch whatever the command line already says.
TEST_F(AppTest, CommandLineHookSetsTheSwitchThatIsAlreadyThere) {
  VezaVApp->SetOnBeforeCommandLineProcessing(VezaV::MakeCommandLineHook());
  Emulator().SetCommandLine("vezav-subprocess --type=gpu-process --renderer-process-limit=4");
  EXPECT_FALSE(VezaVApp->Init());
  const auto commandLines = Trace("command_line");
  ASSERT_EQ(commandLines.size(), 1u);
  // The 4 from the command line has been replaced; a hook that only fills in a missing switch
  // would leave it.
  EXPECT_EQ(commandLines[0]["switches"]["renderer-process-limit"], "1");
}

TEST_F(AppTest, BrowserProcessInitializesTheRuntimeOnceAndShutsItDownOnce) {
  Emulator().SetCommandLine("vezav-subprocess");
  VezaVApp->SetCefCache(u"cache-path");
  VezaVApp->SetCefUserAgent(u"agent \U0001F600");
  VezaVApp->SetCefRemoteDebuggingPort(9222);
  VezaVApp->SetCefBackgroundColor(0xFF102030u);
  // Single-process is the default, so 0 in the record proves that the setting was carried over.
  VezaVApp->SetCefSingleProcess(false);
  EXPECT_TRUE(VezaVApp->Init());
  EXPECT_TRUE(VezaVApp->CefIsMainProcess());
  EXPECT_TRUE(VezaVApp->Init()) << "a second Init reports the running runtime";

  const auto initialized = Trace("cef_initialize");
  ASSERT_EQ(initialized.size(), 1u);
  const auto& settings = initialized[0]["settings"];
  EXPECT_EQ(settings["size"], sizeof(cef_settings_t));
  EXPECT_EQ(settings["single_process"], 0);
  EXPECT_EQ(settings["cache_path"], "cache-path");
  // U+1F600 is a surrogate pair, D83D DE00, in UTF-16. Converted as one code point it gives the
  // four bytes F0 9F 98 80; each half taken alone would become U+FFFD.
  EXPECT_EQ(settings["user_agent"], "agent \xF0\x9F\x98\x80");
  EXPECT_EQ(settings["remote_debugging_port"], 9222);
  // 0xFF102030 is 4279246896, above the int32_t range, so a signed detour would show up as
  // -15720400.
  EXPECT_EQ(settings["background_color"], 0xFF102030u);
  EXPECT_EQ(settings["log_severity"], 99);
  EXPECT_EQ(settings["user_data_path"], "");
  EXPECT_EQ(settings["multi_threaded_message_loop"], 0);
  EXPECT_EQ(settings["persist_user_preferences"], 0);
  EXPECT_EQ(Trace("cef_execute_process").size(), 1u);

  VezaVApp->CefShutDown();
  VezaVApp->CefShutDown();
  EXPECT_EQ(Trace("cef_shutdown").size(), 1u);
  EXPECT_TRUE(VezaVApp->CefIsMainProcess()) << "shutting down does not change the role";
}

// A shutdown on another thread than Init's would unload a runtime that goes
// on running: it is refused, and the runtime is shut down later on its own
// thread.
TEST_F(AppTest, CefShutDownOnAnotherThreadThanInitsIsRefused) {
  LoadRuntime();
  std::u16string refused;
  // The exception has to be caught inside the thread, since one that leaves a std::thread's
  // function ends the process. The message goes out through refused, which is read only after
  // join.
  std::thread([&refused] {
    try {
      VezaVApp->CefShutDown();
    } catch (const VezaV::ECefException& error) {
      refused = error.Message();
    }
  }).join();
  EXPECT_EQ(refused, u"TVezaVApp.CefShutDown must be called on the thread that called Init");
  EXPECT_NE(VezaVApp->LibHandle(), nullptr);
  EXPECT_NE(cefapi::cef_shutdown, nullptr);
  EXPECT_TRUE(Trace("cef_shutdown").empty());
  // The same call on Init's thread still works, so the refusal did not count as the one shutdown.
  VezaVApp->CefShutDown();
  EXPECT_EQ(Trace("cef_shutdown").size(), 1u);
  EXPECT_EQ(VezaVApp->LibHandle(), nullptr);
}

// What run-in-render reached, from which thread.
class ThreadOfCall final : public VezaV::TRunInRenderCallback {
 public:
  // Runs on the renderer's thread while the test polls called on its own. All results are written
  // under one lock, so whoever sees called as true sees the others too.
  void Execute(void* data, const cef::CefV8Context& context, int32_t number) override {
    std::lock_guard lock(mutex);
    thread = std::this_thread::get_id();
    reached = data;
    withContext = static_cast<bool>(context);
    received = number;
    called = true;
  }
  std::mutex mutex;
  bool called = false;
  std::thread::id thread;
  void* reached = nullptr;
  bool withContext = false;
  int32_t received = 0;
};

// Needs no lock, unlike ThreadOfCall: load events come on the browser's UI thread, which here is
// the thread that pumps the message loop.
struct LoadCount {
  int loaded = 0;
  void LoadEnd(const cef::CefBrowser&, const cef::CefFrame&, int) { ++loaded; }
};

// The application object's default: the runtime runs the renderer on a
// thread of the host's own process, where the bridge answers from the page
// and run-in-render reaches an object the host registered under its address.
TEST_F(AppTest, SingleProcessModeServesTheBridgeAndRunInRenderOnARendererThread) {
  Emulator().SetCommandLine("host");
  ASSERT_TRUE(VezaVApp->CefSingleProcess());
  ASSERT_TRUE(VezaVApp->Init());
  const std::filesystem::path page = Temp().path() / "page.html";
  // The temporary stream is closed at the end of the statement, so the page is complete before the
  // browser opens it.
  std::ofstream(page) << "<script>var title = 'single';</script>";
  cef::CefObject<VezaV::TVezaVClient> client = cef::MakeCefObject<VezaV::TVezaVClient>();
  LoadCount loads;
  client->SetOnLoadEnd(VezaV::TOnLoadEnd::Bind<&LoadCount::LoadEnd>(&loads));
  const cef_window_info_t window = cef::HiddenWindowInfo();
  const cef_browser_settings_t settings = cef::DefaultBrowserSettings();
  const std::u16string url = platform::FileUrl(page.u16string());
  const cef::CefStringIn urlText(url);
  // The call returns a reference that is already ours. client.share() gives the browser one of its
  // own, and the test keeps client for ScriptClient below.
  cef::CefBrowser browser(
      cef::kAdopt, cefapi::cef_browser_host_create_browser_sync(&window, client.share(),
                                                                urlText.get(), &settings, nullptr));
  ASSERT_TRUE(browser);
  // The runtime's browser side works only while cef_do_message_loop_work is being called, so
  // waiting has to pump. After 60 seconds the loop gives up; done() is asked once more at the end,
  // so a condition met by the last turn still counts.
  const auto pumpUntil = [](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      cefapi::cef_do_message_loop_work();
      std::this_thread::yield();
    }
    return done();
  };
  ASSERT_TRUE(pumpUntil([&] { return loads.loaded > 0; }));

  const VezaV::TScriptResult get =
      client->ScriptClient().SendAndWait(browser, {bridge::TBridgeKind::Get, u"title"});
  EXPECT_EQ(get.Status, VezaV::TScriptStatus::Answered);
  EXPECT_EQ(get.Value, VezaV::TPlainValue(std::u16string(u"single")));

  int target = 0;
  auto* callback = new ThreadOfCall;  // our reference
  VezaV::RegisterRunInRenderData(0xDA7Au, &target);
  VezaV::RegisterRunInRenderCallback(0xC0FFEEu, callback);
  callback->AddRef();  // the message's, which the renderer gives up
  {
    // The block ends both wrappers before the shutdown, which needs all references to runtime
    // objects given up. The argument list belongs to the message, so the setters below fill the
    // message itself.
    const cef::CefProcessMessage message = cef::CefProcessMessage::Create(bridge::kRunInRenderName);
    const cef::CefListValue arguments = message.GetArgumentList();
    // The three entries are hexadecimal text: DA7A and C0FFEE name the registered data and
    // callback, and 2a is 2 * 16 + 10 = 42, the number Execute receives.
    arguments.SetString(0, u"DA7A");
    arguments.SetString(1, u"C0FFEE");
    arguments.SetString(2, u"2a");
    ASSERT_TRUE(browser.SendProcessMessage(PID_RENDERER, message));
  }
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(callback->mutex);
    return callback->called;
  }));
  {
    std::lock_guard lock(callback->mutex);
    EXPECT_NE(callback->thread, std::this_thread::get_id()) << "the renderer's thread";
    EXPECT_EQ(callback->reached, &target);
    EXPECT_TRUE(callback->withContext);
    EXPECT_EQ(callback->received, 42);
  }
  VezaV::UnregisterRunInRenderCallback(0xC0FFEEu);
  VezaV::UnregisterRunInRenderData(0xDA7Au);

  // Released before CefShutDown: a reference still held then would keep the library loaded.
  browser.reset();
  client.reset();
  VezaVApp->CefShutDown();
  // Checked after the shutdown, when the renderer has had every chance to give up the message's
  // reference. False would mean that someone still holds the callback.
  EXPECT_EQ(callback->Release(), true) << "ours was the last reference";
  const auto started = Trace("renderer_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["in_process"], true);
  const auto received = Trace("process_message_received");
  ASSERT_FALSE(received.empty());
  // Every message, whichever side received it, shows the pid of the renderer's start: both sides
  // are one process.
  for (const auto& event : received) EXPECT_EQ(event["pid"], started[0]["pid"]);
}

TEST_F(AppTest, InitMasksTheX87ExceptionsAndKeepsTheOtherBits) {
  const uint16_t saved = platform::FloatingPointControlWord();
  // All six exceptions unmasked, 53-bit precision, rounding to nearest.
  platform::SetFloatingPointControlWord(0x0240);
  Emulator().SetCommandLine("vezav-subprocess --type=utility");
  VezaVApp->Init();
  const uint16_t word = platform::FloatingPointControlWord();
  // Put back before the check, so the rest of the test program computes with the word it had.
  platform::SetFloatingPointControlWord(saved);
  // The low six bits are the exception masks: 0x0240 | 0x3F = 0x027F. The precision and rounding
  // bits are unchanged.
  EXPECT_EQ(word, 0x027F);
}

// One member of the settings record, as the emulator's trace names it.
struct FlagSetting {
  void (TVezaVApp::*set)(bool);
  const char* member;
};

// Each flag alone set, so that two flags swapped or one forced show.
TEST_F(AppTest, EveryFlagReachesItsOwnMemberOfTheSettingsRecord) {
  const FlagSetting flags[] = {
      {&TVezaVApp::SetCefSingleProcess, "single_process"},
      {&TVezaVApp::SetCefNoSandbox, "no_sandbox"},
      {&TVezaVApp::SetCefWindowlessRenderingEnabled, "windowless_rendering_enabled"},
      {&TVezaVApp::SetCefCommandLineArgsDisabled, "command_line_args_disabled"},
      {&TVezaVApp::SetCefPersistSessionCookies, "persist_session_cookies"},
      {&TVezaVApp::SetCefPackLoadingDisabled, "pack_loading_disabled"},
      {&TVezaVApp::SetCefIgnoreCertificateErrors, "ignore_certificate_errors"},
  };
  Emulator().SetCommandLine("vezav-subprocess");
  for (const FlagSetting& on : flags) {
    SCOPED_TRACE(on.member);
    // Both names refer to entries of one table, so equal addresses mean the same flag. Each setter
    // is called every round, which also turns off the flag of the round before and single-process,
    // on by default.
    for (const FlagSetting& flag : flags) (VezaVApp->*flag.set)(&flag == &on);
    ASSERT_TRUE(VezaVApp->Init());
    const auto initialized = Trace("cef_initialize");
    ASSERT_FALSE(initialized.empty());
    // The trace file grows with every round: in the third it holds three records, and the last is
    // this round's.
    const auto& settings = initialized.back()["settings"];
    for (const FlagSetting& flag : flags) {
      EXPECT_EQ(settings[flag.member], &flag == &on ? 1 : 0) << flag.member;
    }
    EXPECT_EQ(settings["multi_threaded_message_loop"], 0);
    EXPECT_EQ(settings["persist_user_preferences"], 0);
    // Without it the next Init would just report the running runtime and write no new record.
    VezaVApp->CefShutDown();
  }
}

TEST_F(AppTest, EveryValueSettingReachesItsOwnMemberAndTheSandboxBothCalls) {
  // Only the address is used, as a value that can be recognized in both traces.
  int sandboxInfo = 0;
  // Nearly every text repeats the name of its member, so two swapped settings are named by the
  // failure itself. The accented letter also checks the conversion to UTF-8.
  VezaVApp->SetCefCache(u"cache_path \u00e9");
  VezaVApp->SetCefUserAgent(u"user_agent");
  VezaVApp->SetCefProductVersion(u"product_version");
  VezaVApp->SetCefLocale(u"locale");
  VezaVApp->SetCefLogFile(u"log_file");
  VezaVApp->SetCefJavaScriptFlags(u"javascript_flags");
  VezaVApp->SetCefResourcesDirPath(u"resources_dir_path");
  VezaVApp->SetCefLocalesDirPath(u"locales_dir_path");
  VezaVApp->SetCefBrowserSubprocessPath(u"browser_subprocess_path");
  VezaVApp->SetCefAcceptLanguageList(u"accept_language_list");
  VezaVApp->SetCefRemoteDebuggingPort(9222);
  VezaVApp->SetCefUncaughtExceptionStackSize(17);
  VezaVApp->SetCefContextSafetyImplementation(-1);
  VezaVApp->SetCefBackgroundColor(0xFF102030u);
  VezaVApp->SetCefWindowsSandboxInfo(&sandboxInfo);
  Emulator().SetCommandLine("vezav-subprocess");
  ASSERT_TRUE(VezaVApp->Init());

  const auto initialized = Trace("cef_initialize");
  ASSERT_EQ(initialized.size(), 1u);
  const auto& settings = initialized[0]["settings"];
  const nlohmann::json expected = {
      {"size", sizeof(cef_settings_t)},
      {"single_process", 1},
      {"no_sandbox", 0},
      {"browser_subprocess_path", "browser_subprocess_path"},
      {"multi_threaded_message_loop", 0},
      {"windowless_rendering_enabled", 0},
      {"command_line_args_disabled", 0},
      {"cache_path", "cache_path \u00e9"},
      {"user_data_path", ""},
      {"persist_session_cookies", 0},
      {"persist_user_preferences", 0},
      {"user_agent", "user_agent"},
      {"product_version", "product_version"},
      {"locale", "locale"},
      {"log_file", "log_file"},
      {"log_severity", 99},
      {"javascript_flags", "javascript_flags"},
      {"resources_dir_path", "resources_dir_path"},
      {"locales_dir_path", "locales_dir_path"},
      {"pack_loading_disabled", 0},
      {"remote_debugging_port", 9222},
      {"uncaught_exception_stack_size", 17},
      {"context_safety_implementation", -1},
      {"ignore_certificate_errors", 0},
      {"background_color", 0xFF102030u},
      {"accept_language_list", "accept_language_list"},
  };
  // Compares the whole record at once, so a member that is missing, additional or swapped fails
  // too.
  EXPECT_EQ(settings, expected);

  const auto sandbox = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&sandboxInfo));
  const auto executed = Trace("cef_execute_process");
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0]["windows_sandbox_info"], sandbox);
  EXPECT_EQ(initialized[0]["windows_sandbox_info"], sandbox);
}

TEST_F(AppTest, UnloadableLibraryRaisesTheOperatingSystemError) {
  for (const std::u16string& library :
       {std::u16string(u"no-such-runtime-library"), std::u16string()}) {
    VezaVApp->SetCefLibrary(library);
    try {
      VezaVApp->Init();
      ADD_FAILURE() << "Init must raise";
    } catch (const VezaV::EOSError& error) {
      EXPECT_NE(error.ErrorCode(), 0);
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the text.
      EXPECT_EQ(error.Message().rfind(u"System Error.  Code: ", 0), 0u);
      EXPECT_NE(error.Message().find(u".\r\n"), std::u16string::npos);
    }
    EXPECT_EQ(VezaVApp->LibHandle(), nullptr);
  }
}

TEST_F(AppTest, IncompleteLibraryIsRefusedEveryTimeAndReleasedAtShutdown) {
  VezaVApp->SetCefLibrary(EmulatorLibrary::Path(/*incomplete=*/true));
  Emulator().SetCommandLine("vezav-subprocess --type=renderer");
  // The refused library is still loaded on the second attempt, so a handle alone must not pass for
  // a usable runtime.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      VezaVApp->Init();
      ADD_FAILURE() << "Init must refuse the library";
    } catch (const VezaV::ECefException& error) {
      EXPECT_EQ(error.Message(), u"Invalid CEF Library version");
    }
    EXPECT_NE(VezaVApp->LibHandle(), nullptr) << "the refused library stays loaded";
    EXPECT_FALSE(VezaVApp->CefIsMainProcess());
  }
  VezaVApp->CefShutDown();
  EXPECT_EQ(VezaVApp->LibHandle(), nullptr);
  // Asks the system as well, since a null LibHandle shows only that the object forgot the library.
  EXPECT_FALSE(platform::IsLibraryLoaded(EmulatorLibrary::Path(true)));
}

// A careless host: its browser reference outlives CefShutDown (or, with
// `releaseFirst`, does not). In a process of its own, where nothing else
// holds the library: exits 0 when the library is loaded after CefShutDown
// exactly when the reference is still held, and the late release returned.
[[noreturn]] void CarelessHost(bool releaseFirst) {
  char program[] = "careless-host";
  char* argv[] = {program, nullptr};
  VezaV::TVezaVModules modules(1, argv);
  VezaVApp->SetCefLibrary(EmulatorLibrary::Path());
  VezaVApp->SetCefBrowserSubprocessPath(platform::ExecutableDirectory() + platform::kPathSeparator +
                                        u"vezav-subprocess" + platform::kExecutableSuffix);
  // Codes 2, 3 and 4 tell a failed Init, a missing browser and a wrong library state apart.
  if (!VezaVApp->Init()) std::_Exit(2);
  const cef_window_info_t window = cef::HiddenWindowInfo();
  const cef_browser_settings_t settings = cef::DefaultBrowserSettings();
  cef::CefBrowser browser = VezaVApp->CefBrowserHostCreateSync(
      &window, cef::MakeCefObject<VezaV::TVezaVClient>(), u"about:blank", &settings, {});
  if (!browser) std::_Exit(3);
  if (releaseFirst) browser.reset();
  VezaVApp->CefShutDown();
  const bool loaded = platform::IsLibraryLoaded(EmulatorLibrary::Path());
  // With releaseFirst false this calls into the runtime after the shutdown. Had the library been
  // unloaded, the call would land in code that is gone and the process would not reach exit code
  // 0.
  browser.reset();
  // _Exit need not flush the C streams, and the parent matches what was written to stderr.
  std::fflush(stderr);
  // CarelessHost(false) expects loaded to be true and CarelessHost(true) expects false; both then
  // give 0.
  std::_Exit(loaded == !releaseFirst ? 0 : 4);
}

TEST(CarelessHostTest, AReferenceReleasedAfterCefShutDownKeepsTheLibraryLoaded) {
  // The threadsafe style starts the test program anew for the child, so no library or thread of
  // earlier tests is in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a debug build the child's stderr must also name the count: 1 is the browser that was not
  // released.
  const char* complaint =
      platform::kDebugBuild
          ? "VezaV: CefShutDown: references to runtime objects still held: 1; the runtime "
            "library stays loaded. Release them before CefShutDown."
          : "";
  EXPECT_EXIT(CarelessHost(false), ::testing::ExitedWithCode(0), complaint);
  EXPECT_EXIT(CarelessHost(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vezav_test
