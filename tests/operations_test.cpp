// The application object's global operations on the emulator: guards,
// conversions and results, and the callback objects made for a host.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.Core.App.h"
#include "runtime/cef_string.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

using nlohmann::json;
using namespace VezaV;

// A string as the emulator reports one with a valid characters pointer.
json Str(std::u16string_view text) {
  // The length counts UTF-16 units while the text is compared as UTF-8. The url ending in U+1F600
  // has 21 characters before it and a surrogate pair after them, so its length is 23 although its
  // UTF-8 form takes 25 bytes. An empty string is also expected with a valid pointer: length 0,
  // str_null false.
  return {{"text", utf::ToUtf8(text)}, {"length", text.size()}, {"str_null", false}};
}

// Gives an address as a number and a null pointer as JSON null, so an empty handle in a row
// matches a null argument, and a number in a report means a real object.
json Addr(const void* pointer) {
  return pointer != nullptr ? json(reinterpret_cast<uintptr_t>(pointer)) : json(nullptr);
}

// Stands for the address of a callback object the operation itself makes.
const json kMadeObject = "object made by the operation";

// What an operation does in every state but kLoaded: raise the general exception, or return
// silently. In neither case may it reach a runtime entry.
enum class Unloaded { kRaises, kSkips };

// One row of the table. The test calls run twice, once for each result it sets, so a row must be
// repeatable and leave nothing behind that changes the second run.
struct Operation {
  const char* entry;
  Unloaded unloaded;
  // Runs the operation; answers its result, or null when it has none.
  std::function<json()> run;
  // What the entry receives; {} (null) for none.
  json args;
};

// The order is part of the contract: StateName uses the value as an index into its names. A new
// state needs a name at the same position and a place in the instantiated values.
enum class LibState { kNotLoaded, kLoaded, kShutDown, kRefused };

// Brings the application object into the state under test before the body runs, so that one table
// of operations serves all four states.
class GlobalOperationsTest : public AppOnEmulator, public ::testing::WithParamInterface<LibState> {
 protected:
  void SetUp() override {
    AppOnEmulator::SetUp();
    // The incomplete library makes Init raise, and the body then runs on an application object
    // whose load has failed, which must guard its operations just as one that never loaded.
    if (GetParam() == LibState::kRefused) {
      VezaVApp->SetCefLibrary(EmulatorLibrary::Path(/*incomplete=*/true));
      EXPECT_THROW(VezaVApp->Init(), ECefException);
      return;
    }
    if (GetParam() == LibState::kNotLoaded) return;
    Emulator().SetCommandLine("vezav-subprocess");
    ASSERT_TRUE(VezaVApp->Init());
    // Shutting down follows a successful Init, so this state tells whether the guards notice the
    // end of the runtime and not merely that it was never started.
    if (GetParam() == LibState::kShutDown) VezaVApp->CefShutDown();
  }
};

// Runs an operation that must be refused. The failure after run() is reached only if nothing was
// raised. Handlers are tried in order, so ECefException has to stand before Exception: it is
// reported as the wrong kind before the general handler can compare the message.
void ExpectLoadLibFirst(const std::function<json()>& run) {
  try {
    run();
    ADD_FAILURE() << "the operation must raise";
  } catch (const ECefException&) {
    ADD_FAILURE() << "the general exception is expected, not the library's";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"TVezaVApp.LoadLib must be called first");
  }
}

// Runs the whole table in each library state, and each row with the results 0 and 7. Loaded, a row
// must make exactly one runtime call with the expected arguments; in the other states it must make
// none.
TEST_P(GlobalOperationsTest, RaisesSkipsOrCallsTheRuntimeWithTheConvertedArguments) {
  // The two records are only passed through, by address.
  const cef_window_info_t windowRecord{};
  const cef_browser_settings_t settingsRecord{};
  const cef_window_info_t* window = &windowRecord;
  const cef_browser_settings_t* settings = &settingsRecord;
  const cef::CefClient client = MakeFake<cef_client_t>();
  const cef::CefRequestContext context = MakeFake<cef_request_context_t>();
  const cef::CefSchemeHandlerFactory factory = MakeFake<cef_scheme_handler_factory_t>();
  const cef::CefWebPluginInfoVisitor visitor = MakeFake<cef_web_plugin_info_visitor_t>();
  const cef::CefWebPluginUnstableCallback callback = MakeFake<cef_web_plugin_unstable_callback_t>();
  const std::u16string url = u"https://example.test/\U0001F600";
  const std::u16string path = u"/plug-ins/\u00E9.so";
  const auto none = [](auto call) {
    return [call] {
      call();
      return json();
    };
  };
  // The plug-in operations that take one path and answer nothing.
  const auto withPath = [&none](const char* entry,
                                void (TVezaVApp::*operation)(const std::u16string&),
                                const char* parameter, std::u16string text) {
    // The inner lambda copies the text and the member pointer because the row outlives this call;
    // a captured reference to the parameter would dangle by the time run is called. The braces
    // around the name and value make a JSON object with one member.
    return Operation{entry,
                     Unloaded::kRaises,
                     none([operation, text] { (VezaVApp->*operation)(text); }),
                     {{parameter, Str(text)}}};
  };
  using enum Unloaded;
  // Several entries have more than one row, to cover filled and empty strings, set and null
  // handles, and both values of a flag. The lambdas that capture by reference use the locals
  // above, so the table must not outlive them.
  const std::vector<Operation> operations = {
      {"cef_browser_host_create_browser",
       kRaises,
       [&] { return json(VezaVApp->CefBrowserHostCreate(window, client, url, settings, context)); },
       {{"window_info", Addr(window)},
        {"client", Addr(client.get())},
        {"url", Str(url)},
        {"settings", Addr(settings)},
        {"request_context", Addr(context.get())}}},
      {"cef_browser_host_create_browser",
       kRaises,
       [&] { return json(VezaVApp->CefBrowserHostCreate(window, {}, u"", settings, {})); },
       {{"window_info", Addr(window)},
        {"client", nullptr},
        {"url", Str(u"")},
        {"settings", Addr(settings)},
        {"request_context", nullptr}}},
      {"cef_browser_host_create_browser_sync",
       kRaises,
       [&] {
         // The synchronous form answers an object and not a flag, so it is reduced to whether
         // there is one. The common check then works for it too: result 0 expects false, result 7
         // expects true.
         return json(static_cast<bool>(
             VezaVApp->CefBrowserHostCreateSync(window, client, url, settings, context)));
       },
       {{"window_info", Addr(window)},
        {"client", Addr(client.get())},
        {"url", Str(url)},
        {"settings", Addr(settings)},
        {"request_context", Addr(context.get())}}},
      {"cef_do_message_loop_work", kSkips, none([] { VezaVApp->CefDoMessageLoopWork(); }), {}},
      {"cef_run_message_loop", kSkips, none([] { VezaVApp->CefRunMessageLoop(); }), {}},
      {"cef_quit_message_loop", kRaises, none([] { VezaVApp->CefQuitMessageLoop(); }), {}},
      {"cef_set_osmodal_loop",
       kRaises,
       none([] { VezaVApp->CefSetOsModalLoop(true); }),
       {{"os_modal_loop", 1}}},
      {"cef_set_osmodal_loop",
       kRaises,
       none([] { VezaVApp->CefSetOsModalLoop(false); }),
       {{"os_modal_loop", 0}}},
      {"cef_enable_highdpi_support",
       kRaises,
       none([] { VezaVApp->CefEnableHighDpiSupport(); }),
       {}},
      {"cef_register_scheme_handler_factory",
       kRaises,
       [] {
         // Given a handler class, the operation makes the factory itself. Its address can't be
         // known when the row is written, hence the marker in place of an address.
         return json(VezaVApp->CefRegisterSchemeHandlerFactory(
             u"vezav", u"", TCefResourceHandlerClass::Of<TCefResourceHandler>()));
       },
       {{"scheme_name", Str(u"vezav")}, {"domain_name", Str(u"")}, {"factory", kMadeObject}}},
      {"cef_register_scheme_handler_factory",
       kRaises,
       [&] {
         // A factory the caller already has must arrive as that very object, so its own address is
         // expected here.
         return json(VezaVApp->CefRegisterSchemeHandlerFactory(u"", u"host.example", factory));
       },
       {{"scheme_name", Str(u"")},
        {"domain_name", Str(u"host.example")},
        {"factory", Addr(factory.get())}}},
      {"cef_register_scheme_handler_factory",
       kRaises,
       [] {
         // An empty factory must be passed on as null; the operation may not make one of its own
         // in its place.
         return json(VezaVApp->CefRegisterSchemeHandlerFactory(u"vezav", u"host.example",
                                                               cef::CefSchemeHandlerFactory()));
       },
       {{"scheme_name", Str(u"vezav")},
        {"domain_name", Str(u"host.example")},
        {"factory", nullptr}}},
      {"cef_clear_scheme_handler_factories",
       kRaises,
       [] { return json(VezaVApp->CefClearSchemeHandlerFactories()); },
       {}},
      {"cef_add_cross_origin_whitelist_entry",
       kRaises,
       [] {
         return json(VezaVApp->CefAddCrossOriginWhitelistEntry(u"https://source.example", u"https",
                                                               u"", true));
       },
       {{"source_origin", Str(u"https://source.example")},
        {"target_protocol", Str(u"https")},
        {"target_domain", Str(u"")},
        {"allow_target_subdomains", 1}}},
      {"cef_remove_cross_origin_whitelist_entry",
       kRaises,
       [] {
         return json(
             VezaVApp->CefRemoveCrossOriginWhitelistEntry(u"", u"http", u"target.example", false));
       },
       {{"source_origin", Str(u"")},
        {"target_protocol", Str(u"http")},
        {"target_domain", Str(u"target.example")},
        {"allow_target_subdomains", 0}}},
      {"cef_clear_cross_origin_whitelist",
       kRaises,
       [] { return json(VezaVApp->CefClearCrossOriginWhitelist()); },
       {}},
      {"cef_visit_web_plugin_info",
       kRaises,
       none([&] { VezaVApp->CefVisitWebPluginInfo(visitor); }),
       {{"visitor", Addr(visitor.get())}}},
      {"cef_visit_web_plugin_info",
       kRaises,
       none([] { VezaVApp->CefVisitWebPluginInfo({}); }),
       {{"visitor", nullptr}}},
      {"cef_visit_web_plugin_info",
       kRaises,
       none([] {
         // The callable has to be wrapped in a visitor object made by the operation, so this row
         // too expects the marker.
         VezaVApp->CefVisitWebPluginInfoProc(
             [](const cef::CefWebPluginInfo&, int32_t, int32_t) { return true; });
       }),
       {{"visitor", kMadeObject}}},
      {"cef_refresh_web_plugins", kRaises, none([] { VezaVApp->CefRefreshWebPlugins(); }), {}},
      withPath("cef_add_web_plugin_path", &TVezaVApp::CefAddWebPluginPath, "path", path),
      withPath("cef_add_web_plugin_directory", &TVezaVApp::CefAddWebPluginDirectory, "dir", u""),
      withPath("cef_remove_web_plugin_path", &TVezaVApp::CefRemoveWebPluginPath, "path", path),
      withPath("cef_unregister_internal_web_plugin", &TVezaVApp::CefUnregisterInternalWebPlugin,
               "path", path),
      withPath("cef_force_web_plugin_shutdown", &TVezaVApp::CefForceWebPluginShutdown, "path",
               path),
      withPath("cef_register_web_plugin_crash", &TVezaVApp::CefRegisterWebPluginCrash, "path", u""),
      {"cef_is_web_plugin_unstable",
       kRaises,
       none([&] { VezaVApp->CefIsWebPluginUnstable(path, callback); }),
       {{"path", Str(path)}, {"callback", Addr(callback.get())}}},
      {"cef_is_web_plugin_unstable",
       kRaises,
       none([] { VezaVApp->CefIsWebPluginUnstable(u"", {}); }),
       {{"path", Str(u"")}, {"callback", nullptr}}},
      {"cef_is_web_plugin_unstable",
       kRaises,
       none(
           [&] { VezaVApp->CefIsWebPluginUnstableProc(path, [](const std::u16string&, bool) {}); }),
       {{"path", Str(path)}, {"callback", kMadeObject}}},
  };

  // A refused library would be the incomplete emulator's.
  const EmulatorLibrary refused(/*incomplete=*/true);
  // Results are set on, and calls read from, the library that the application object was given.
  // Looking at the complete emulator in the refused state would miss a call that reached the
  // incomplete one.
  const EmulatorLibrary& runtime = GetParam() == LibState::kRefused ? refused : Emulator();
  for (size_t row = 0; row < operations.size(); ++row) {
    const Operation& operation = operations[row];
    // The row number is needed because entry names repeat: rows 0 and 1 are both
    // cef_browser_host_create_browser.
    SCOPED_TRACE("row " + std::to_string(row) + ": " + operation.entry);
    // Any non-zero result counts as true.
    for (const long result : {0L, 7L}) {
      runtime.SetResult(operation.entry, result);
      // Drops the calls made by SetUp and by earlier passes, so that the count of one below speaks
      // of this run alone.
      runtime.ClearCalls();
      if (GetParam() == LibState::kLoaded) {
        const json answer = operation.run();
        // A null answer marks an operation without a result; there is nothing to compare then.
        if (!answer.is_null()) {
          // The result 7 shows that the conversion tests for non-zero: an operation comparing with
          // 1 would answer false here and fail.
          EXPECT_EQ(answer, result != 0);
        }
      } else if (operation.unloaded == kSkips) {
        // Nothing is caught here: an exception from an operation that should skip leaves the body
        // and fails the test.
        operation.run();
      } else {
        ExpectLoadLibFirst(operation.run);
      }
      const json calls = runtime.Calls();
      if (GetParam() != LibState::kLoaded) {
        EXPECT_EQ(calls, json::array()) << "no runtime entry may be called";
        continue;
      }
      // Must be fatal, since the lines below index the first call. It ends the whole test, so
      // later rows don't run after such a failure.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]["name"], operation.entry);
      // A copy, because the loop below writes into it and the row is used again for the next
      // result. A row without arguments expects an empty object, which is how the emulator reports
      // a call that has none.
      json expected = operation.args.is_null() ? json::object() : operation.args;
      for (auto& [name, value] : expected.items()) {
        // The marker is replaced by the reported address only if that is a number. If the argument
        // is null or missing, the marker string stays and the comparison below fails, so a made
        // object is proved to be there without knowing its address.
        if (value == kMadeObject && calls[0]["args"].value(name, json()).is_number()) {
          value = calls[0]["args"][name];
        }
      }
      EXPECT_EQ(calls[0]["args"], expected);
    }
  }
}

// Supplies the test name suffixes. GoogleTest requires them to be unique and made of letters,
// digits and underscores only.
std::string StateName(const ::testing::TestParamInfo<LibState>& info) {
  static const char* const kNames[] = {"BeforeLoading", "Loaded", "AfterShutDown",
                                       "RefusedLibrary"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(LibraryStates, GlobalOperationsTest,
                         ::testing::Values(LibState::kNotLoaded, LibState::kLoaded,
                                           LibState::kShutDown, LibState::kRefused),
                         StateName);

// --- The callback objects made for a host -----------------------------------

// What each RecordingHandler was constructed with.
struct HandlerSeen {
  // The address of the handler's record, as the runtime sees it, and not of the C++ object. Like
  // the other pointers here it is only compared, never followed, for the handlers may be gone by
  // then.
  const void* handler;
  const void* browser;
  const void* frame;
  std::u16string schemeName;
  const void* request;
};
// Global because the handlers are constructed from their class alone, with a fixed set of
// constructor arguments, which leaves no way to pass a recorder in.
std::vector<HandlerSeen> gHandlersSeen;

class RecordingHandler final : public TCefResourceHandler {
 public:
  RecordingHandler(const cef::CefBrowser& browser, const cef::CefFrame& frame,
                   const std::u16string& schemeName, const cef::CefRequest& request)
      : TCefResourceHandler(browser, frame, schemeName, request) {
    // Reads the values back through the base class, so the test checks what the base has stored
    // and not merely what the constructor was given.
    gHandlersSeen.push_back(
        {Record(), Browser().get(), Frame().get(), SchemeName(), Request().get()});
  }
};

class HostCallbacksTest : public AppOnEmulator {
 protected:
  void SetUp() override {
    AppOnEmulator::SetUp();
    Emulator().SetCommandLine("vezav-subprocess");
    ASSERT_TRUE(VezaVApp->Init());
    // Taken after Init, so that objects made while starting up don't count as the test's own.
    FLiveBefore = cef::LiveCallbackObjects();
  }
  // Callback objects of ours made since the start of the test.
  long Made() const { return cef::LiveCallbackObjects() - FLiveBefore; }

 private:
  long FLiveBefore = 0;
};

TEST_F(HostCallbacksTest, ClassFormFactoryConstructsANewHandlerForEveryRequest) {
  // The list outlives a single test run, and the entries below are matched by index from 0.
  gHandlersSeen.clear();
  Emulator().SetResult("cef_register_scheme_handler_factory", 1);
  ASSERT_TRUE(VezaVApp->CefRegisterSchemeHandlerFactory(
      u"vezav", u"host.example", TCefResourceHandlerClass::Of<RecordingHandler>()));
  EXPECT_EQ(Made(), 1) << "the runtime's reference is the factory's only owner";

  EXPECT_EQ(Emulator().RequestSchemeHandlers("vezav", 2), 2);
  const auto created = Trace("scheme_handler_created");
  ASSERT_EQ(created.size(), 2u);
  ASSERT_EQ(gHandlersSeen.size(), 2u);
  EXPECT_NE(created[0]["handler"], created[1]["handler"]);
  for (size_t i = 0; i < created.size(); ++i) {
    const HandlerSeen& seen = gHandlersSeen[i];
    EXPECT_EQ(created[i]["handler"], Addr(seen.handler));
    EXPECT_EQ(created[i]["browser"], Addr(seen.browser));
    EXPECT_EQ(created[i]["frame"], Addr(seen.frame));
    EXPECT_EQ(created[i]["request"], Addr(seen.request));
    EXPECT_EQ(seen.schemeName, u"vezav");
  }
  EXPECT_EQ(Made(), 1) << "the handlers die at the runtime's release";

  // Clearing makes the runtime give up its reference, the factory's last, so the count falls from
  // 1 to 0.
  VezaVApp->CefClearSchemeHandlerFactories();
  EXPECT_EQ(Made(), 0);
}

TEST_F(HostCallbacksTest, VisitorProcAnswersItsCallableUntilItStops) {
  std::vector<json> seen;
  VezaVApp->CefVisitWebPluginInfoProc(
      [&seen](const cef::CefWebPluginInfo& info, int32_t index, int32_t total) {
        seen.push_back({Addr(info.get()), index, total});
        // Goes on after index 0 and stops at index 1, so two of the three plug-ins reported below
        // are visited.
        return index == 0;
      });
  EXPECT_EQ(Made(), 1) << "the runtime's reference is the visitor's only owner";

  EXPECT_EQ(Emulator().ReportWebPlugins(3), 2);
  const auto visits = Trace("web_plugin_visited");
  ASSERT_EQ(visits.size(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto at = static_cast<size_t>(i);
    // Each visit must carry the plug-in the emulator traced, its index and the full total: 3, not
    // the 2 that were visited.
    EXPECT_EQ(seen[at], json::array({visits[at]["info"], i, 3}));
    EXPECT_EQ(visits[at]["answer"], i == 0 ? 1 : 0);
  }
  EXPECT_EQ(Made(), 0);
}

TEST_F(HostCallbacksTest, StabilityProcGetsACopyOfThePathAndTheFlag) {
  const std::u16string path = u"/plug-ins/\U0001F600.so";
  // The 5 checks that any non-zero flag arrives as true. Each pass must end with no live object,
  // or the count of 1 in the next would be wrong.
  for (const int unstable : {5, 0}) {
    std::vector<std::pair<std::u16string, bool>> seen;
    VezaVApp->CefIsWebPluginUnstableProc(
        path, [&seen](const std::u16string& p, bool flag) { seen.emplace_back(p, flag); });
    EXPECT_EQ(Made(), 1) << "the runtime's reference is the callback's only owner";
    EXPECT_EQ(Emulator().AnswerWebPluginUnstable(unstable), 1);
    EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, bool>>{{path, unstable != 0}}));
    EXPECT_EQ(Made(), 0);
  }
}

// A handler that serves everything it is asked.
class ServingHandler final : public TCefResourceHandler {
 public:
  using TCefResourceHandler::TCefResourceHandler;

 private:
  bool ProcessRequest(const cef::CefRequest& request, const cef::CefCallback& callback) override {
    // True only if both handles arrived, so an argument lost on the way shows as 0 from the table.
    return request && callback;
  }
  void GetResponseHeaders(const cef::CefResponse& response, int64_t& responseLength,
                          std::u16string& redirectUrl) override {
    responseLength = response ? 3 : -1;
    redirectUrl = u"https://redirect.example/";
  }
  bool ReadResponse(void* dataOut, int32_t bytesToRead, int32_t& bytesRead,
                    const cef::CefCallback&) override {
    // All or nothing: with room for fewer than 3 bytes it reads none and answers false. No
    // position is kept, so each call would deliver the same 3 bytes again.
    bytesRead = bytesToRead < 3 ? 0 : 3;
    std::memcpy(dataOut, "abc", static_cast<size_t>(bytesRead));
    return bytesRead != 0;
  }
  bool CanGetCookie(const cef_cookie_t*) override { return false; }
  bool CanSetCookie(const cef_cookie_t*) override { return false; }
};

// Calls a handler through its C function table, as the runtime does, once with the base class for
// the defaults and once with a class that overrides them.
TEST_F(HostCallbacksTest, ResourceHandlerTableReachesTheClassOrGivesTheDefaults) {
  struct Case {
    TCefResourceHandlerClass handlerClass;
    int processed;
    // The default leaves the caller's length alone, so the first row expects the 42 put in before
    // the call; ServingHandler overwrites it with 3.
    int64_t length;
    std::string redirect;
    int read;
    int bytesRead;
    int cookies;
  };
  const Case cases[] = {
      {TCefResourceHandlerClass::Of<TCefResourceHandler>(), 0, 42, "", 0, 0, 1},
      {TCefResourceHandlerClass::Of<ServingHandler>(), 1, 3, "https://redirect.example/", 1, 3, 0},
  };
  for (const Case& c : cases) {
    // detach gives up the fake's reference and kAdopt takes it without adding another, so each
    // object keeps a single owner while its holder changes type.
    const cef::CefBrowser browser(cef::kAdopt, MakeFake<cef_browser_t>().detach());
    const cef::CefFrame frame(cef::kAdopt, MakeFake<cef_frame_t>().detach());
    const cef::CefRequest request(cef::kAdopt, MakeFake<cef_request_t>().detach());
    const auto callback = MakeFake<cef_callback_t>();
    const auto response = MakeFake<cef_response_t>();
    const cef::CefResourceHandler handler =
        c.handlerClass.Create(browser, frame, u"vezav", request);
    // Borrowed from the holder above, which has to live until the last call through the table.
    cef_resource_handler_t* table = handler.get();
    // Every object argument carries a reference of its own that the callee must release. The
    // callback is handed over again for the read, so the holder here has to keep its own.
    EXPECT_EQ(table->process_request(table, HandOver(request), HandOver(callback)), c.processed);

    int64_t length = 42;
    cef::CefStringOut redirect;
    table->get_response_headers(table, HandOver(response), &length, redirect.get());
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(utf::ToUtf8(redirect.str()), c.redirect);

    // Zero-filled and longer than the 3 bytes written, so the data is still terminated when it is
    // read as a string below.
    char data[8] = {};
    // Starts at -1 to show that the default, too, writes a count of 0 and doesn't just leave the
    // variable untouched.
    int bytesRead = -1;
    EXPECT_EQ(table->read_response(table, data, sizeof data, &bytesRead, HandOver(callback)),
              c.read);
    EXPECT_EQ(bytesRead, c.bytesRead);
    EXPECT_EQ(std::string(data), std::string("abc", static_cast<size_t>(c.bytesRead)));
    EXPECT_EQ(table->can_get_cookie(table, nullptr), c.cookies);
    EXPECT_EQ(table->can_set_cookie(table, nullptr), c.cookies);
    table->cancel(table);
  }
  // Checked after the loop, when the holders of both cases are gone; one reference kept by a
  // handler would leave an object alive here.
  EXPECT_EQ(Made(), 0) << "every reference handed to a handler was released";
}

}  // namespace
}  // namespace vezav_test
