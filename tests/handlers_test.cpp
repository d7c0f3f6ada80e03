// The application callback object and the three handlers, called as the
// runtime calls them: forwarding to events, default answers, references.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "app/SubProcessMain.h"
#include "core/VezaV.Core.App.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_string.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

using namespace VezaV;

class HandlersTest : public AppOnEmulator {
 protected:
  void SetUp() override {
    AppOnEmulator::SetUp();
    Emulator().BindEntryPoints();
  }
  cef_resource_bundle_handler_t* Bundle() { return VezaVResourceBundleHandler.Record(); }
  cef_render_process_handler_t* Render() { return VezaVRenderProcessHandler.Record(); }
  cef_browser_process_handler_t* BrowserHandler() { return VezaVBrowserProcessHandler.Record(); }
};

// Records what the events received.
struct Recorder {
  int calls = 0;
  const void* browser = nullptr;
  const void* frame = nullptr;
  const void* context = nullptr;
  const void* other = nullptr;
  const void* stack = nullptr;
  const void* request = nullptr;
  cef_navigation_type_t navigationType = NAVIGATION_OTHER;
  bool redirect = false;
  // The answer that LocalizedString, DataResource and Message copy into Cancel. Navigation and the
  // throwing events ignore it.
  bool cancel = false;
  std::u16string text;
  void* data = nullptr;
  size_t size = 0;
  cef_scale_factor_t scale = SCALE_FACTOR_NONE;

  void LocalizedString(int32_t id, std::u16string& value, bool& Cancel) {
    ++calls;
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(Cancel);
    if (id == 7) value = text;
    Cancel = cancel;
  }
  void DataResource(int32_t, void*& d, size_t& s, bool& Cancel) {
    ++calls;
    EXPECT_FALSE(Cancel);
    d = data;
    s = size;
    Cancel = cancel;
  }
  void DataResourceForScale(int32_t, cef_scale_factor_t f, void*& d, size_t& s, bool& Cancel) {
    scale = f;
    DataResource(0, d, s, Cancel);
  }
  void Throwing(int32_t, std::u16string& value, bool& Cancel) {
    value = u"partial";
    Cancel = true;
    throw std::runtime_error("event failed");
  }
  void Nothing() { ++calls; }
  void Browser(const cef::CefBrowser& b) {
    ++calls;
    browser = b.get();
  }
  void List(const cef::CefListValue& l) {
    ++calls;
    other = l.get();
  }
  void CommandLine(const cef::CefCommandLine& c) {
    ++calls;
    other = c.get();
  }
  void Context(const cef::CefBrowser& b, const cef::CefFrame& f, const cef::CefV8Context& c) {
    ++calls;
    browser = b.get(), frame = f.get(), context = c.get();
  }
  void Uncaught(const cef::CefBrowser& b, const cef::CefFrame& f, const cef::CefV8Context& c,
                const cef::CefV8Exception& e, const cef::CefV8StackTrace& s) {
    Context(b, f, c);
    other = e.get();
    stack = s.get();
  }
  void Focused(const cef::CefBrowser& b, const cef::CefFrame& f, const cef::CefDOMNode& n) {
    ++calls;
    browser = b.get(), frame = f.get(), other = n.get();
  }
  void Navigation(const cef::CefBrowser& b, const cef::CefFrame& f, const cef::CefRequest& r,
                  cef_navigation_type_t type, bool isRedirect, bool& Cancel) {
    ++calls;
    browser = b.get(), frame = f.get(), request = r.get();
    navigationType = type;
    redirect = isRedirect;
    EXPECT_FALSE(Cancel);
    Cancel = cancel;
  }
  void Message(const cef::CefBrowser& b, cef_process_id_t, const cef::CefProcessMessage& m,
               bool& Cancel) {
    ++calls;
    browser = b.get(), other = m.get();
    EXPECT_FALSE(Cancel);
    Cancel = cancel;
  }
  void ThrowingMessage(const cef::CefBrowser&, cef_process_id_t, const cef::CefProcessMessage&,
                       bool& Cancel) {
    Cancel = true;
    throw std::runtime_error("event failed");
  }
};

// Table test of when the event's string replaces the runtime's. The third row, for example, has id
// 7 and cancel set: the event writes its text, the handler answers 1 and the runtime's string is
// replaced.
TEST_F(HandlersTest, LocalizedStringAnswersTheEventsCancel) {
  struct Case {
    bool setEvent;
    bool cancel;
    int id;
    int expectedAnswer;
    std::u16string expectedString;
  };
  const Case cases[] = {
      {false, false, 7, 0, u"runtime's"},        // no event: untouched
      {true, false, 7, 0, u"runtime's"},         // event declines: untouched
      {true, true, 7, 1, u"from event \u00e9"},  // event answers with its text
      {true, true, 8, 1, u""},                   // Cancel alone: empty string
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.cancel = c.cancel;
    recorder.text = u"from event \u00e9";
    // Set anew in each row, with an empty event where none is wanted. This drops the binding to
    // the previous row's Recorder before the handler is called again.
    VezaVApp->SetOnGetLocalizedString(
        c.setEvent ? TOnGetLocalizedString::Bind<&Recorder::LocalizedString>(&recorder)
                   : TOnGetLocalizedString{});
    cef::CefStringOut runtimeString;
    // Filling the string beforehand makes an untouched string differ from a cleared one. The last
    // row expects the text to be gone, the first two expect it kept.
    cef::AssignCefString(runtimeString.get(), u"runtime's");
    EXPECT_EQ(Bundle()->get_localized_string(Bundle(), c.id, runtimeString.get()),
              c.expectedAnswer);
    EXPECT_EQ(runtimeString.str(), c.expectedString);
    EXPECT_EQ(recorder.calls, c.setEvent ? 1 : 0);
  }
}

TEST_F(HandlersTest, DataResourcesPassTheRuntimesDataOnlyThroughTheEvent) {
  static const char payload[] = "resource";
  Recorder recorder;
  recorder.data = const_cast<char*>(payload);
  // The size counts the terminating zero, so it is 9 for the eight letters of the payload.
  recorder.size = sizeof payload;
  void* data = nullptr;
  size_t size = 0;

  // With no event set both calls answer 0 and leave the null pointer and zero size as they were.
  EXPECT_EQ(Bundle()->get_data_resource(Bundle(), 1, &data, &size), 0);
  EXPECT_EQ(Bundle()->get_data_resource_for_scale(Bundle(), 1, SCALE_FACTOR_200P, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);

  // The recorder's cancel is still false here, so the event writes its data yet the answer stays
  // 0.
  VezaVApp->SetOnGetDataResource(TOnGetDataResource::Bind<&Recorder::DataResource>(&recorder));
  EXPECT_EQ(Bundle()->get_data_resource(Bundle(), 1, &data, &size), 0)
      << "written data without Cancel is no answer";

  // The binding refers to the Recorder itself, so fields changed between calls take effect at the
  // next call.
  recorder.cancel = true;
  VezaVApp->SetOnGetDataResourceForScale(
      TOnGetDataResourceForScale::Bind<&Recorder::DataResourceForScale>(&recorder));
  // Cleared so that the values checked below can only come from the scaled request, not from the
  // earlier one.
  data = nullptr;
  size = 0;
  EXPECT_EQ(Bundle()->get_data_resource_for_scale(Bundle(), 1, SCALE_FACTOR_200P, &data, &size), 1);
  EXPECT_EQ(data, payload);
  EXPECT_EQ(size, sizeof payload);
  EXPECT_EQ(recorder.scale, SCALE_FACTOR_200P);
}

// Two events of different objects: a call that found the target of one with
// the member of the other would read the wrong object's mark.
struct FirstAnswer {
  int mark = 1;
  void Answer(int32_t, std::u16string& value, bool& Cancel) {
    value = mark == 1 ? u"first" : u"torn";
    Cancel = true;
  }
};
struct SecondAnswer {
  double before = 0.5;
  int mark = 2;
  void Answer(int32_t, std::u16string& value, bool& Cancel) {
    value = mark == 2 ? u"second" : u"torn";
    Cancel = true;
  }
};

// The runtime calls the resource-bundle handler on threads of its own while
// the host may still set the events: every call finds one whole event.
TEST_F(HandlersTest, ResourceBundleEventsMayBeSetWhileTheRuntimeCallsThem) {
  FirstAnswer first;
  SecondAnswer second;
  const TOnGetLocalizedString events[] = {
      TOnGetLocalizedString::Bind<&FirstAnswer::Answer>(&first),
      TOnGetLocalizedString::Bind<&SecondAnswer::Answer>(&second)};
  VezaVApp->SetOnGetLocalizedString(events[0]);
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (size_t i = 1; !done.load(std::memory_order_relaxed); ++i) {
      VezaVApp->SetOnGetLocalizedString(events[i % 2]);
    }
  });
  int answers[2] = {0, 0};
  int torn = 0;
  for (int i = 0; i < 100000; ++i) {
    cef::CefStringOut text;
    if (Bundle()->get_localized_string(Bundle(), 1, text.get()) != 1) ++torn;
    const std::u16string value = text.str();
    if (value == u"first") {
      ++answers[0];
    } else if (value == u"second") {
      ++answers[1];
    } else {
      ++torn;
    }
  }
  done = true;
  host.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(answers[0] + answers[1], 100000);
}

TEST_F(HandlersTest, AFailingEventGivesTheRuntimeTheDefaultAnswer) {
  Recorder recorder;
  VezaVApp->SetOnGetLocalizedString(TOnGetLocalizedString::Bind<&Recorder::Throwing>(&recorder));
  cef::CefStringOut runtimeString;
  cef::AssignCefString(runtimeString.get(), u"runtime's");
  // The event had already written its partial text and set Cancel when it threw. The handler must
  // still answer 0 and leave the runtime's string alone.
  EXPECT_EQ(Bundle()->get_localized_string(Bundle(), 1, runtimeString.get()), 0);
  EXPECT_EQ(runtimeString.str(), u"runtime's");

  VezaVApp->SetOnProcessMessageReceived(
      TOnProcessMessageReceived::Bind<&Recorder::ThrowingMessage>(&recorder));
  const auto browser = MakeFake<cef_browser_t>();
  // A message of the host's own, not one of the bridge's.
  const auto message = cef::CefProcessMessage::Create(u"host-message");
  EXPECT_EQ(Render()->on_process_message_received(Render(), HandOver(browser), PID_BROWSER,
                                                  HandOver(message)),
            0);
  // HandOver gives the callback a reference of its own. If the exception skipped its release, the
  // fake would hold two references here instead of one.
  EXPECT_TRUE(browser->base.has_one_ref(&browser.get()->base))
      << "the callback's reference is released";

  VezaVApp->SetOnBeforeCommandLineProcessing(
      [](const std::u16string&, const cef::CefCommandLine&) { throw std::runtime_error("hook"); });
  cef::CefRef<cef_app_t> app = cef::MakeCefObject<TInternalApp>();
  // kAdopt takes over the reference that the create call returns, without adding another.
  const cef::CefCommandLine commandLine(cef::kAdopt, cefapi::cef_command_line_create());
  const cef::CefStringIn type(u"renderer");
  // This callback has no answer to compare. The check is that the exception does not come out of
  // the call, since that would fail the test.
  app->on_before_command_line_processing(app.get(), type.get(), commandLine.share());
}

// What the bridge asks of a browser and a frame when contexts come and go:
// a sub-frame's context is none of its business.
int CEF_CALLBACK FakeBrowserIdentifier(cef_browser_t*) {
  return 7;
}
// Zero marks the fake as a sub-frame.
int CEF_CALLBACK FakeFrameIsMain(cef_frame_t*) {
  return 0;
}

TEST_F(HandlersTest, RenderProcessCallbacksForwardTheRuntimesObjects) {
  Recorder recorder;
  const auto browser = MakeFake<cef_browser_t>();
  browser->get_identifier = &FakeBrowserIdentifier;
  const auto frame = MakeFake<cef_frame_t>();
  frame->is_main = &FakeFrameIsMain;
  const auto context = MakeFake<cef_v8context_t>();
  const auto list = MakeFake<cef_list_value_t>();
  const auto exception = MakeFake<cef_v8exception_t>();
  const auto stack = MakeFake<cef_v8stack_trace_t>();
  const auto node = MakeFake<cef_domnode_t>();
  // A message of the host's own, not one of the bridge's.
  const auto message = cef::CefProcessMessage::Create(u"host-message");
  const auto request = MakeFake<cef_request_t>();

  // With no events set, every callback answers its default.
  Render()->on_render_thread_created(Render(), HandOver(list));
  Render()->on_web_kit_initialized(Render());
  Render()->on_browser_created(Render(), HandOver(browser));
  Render()->on_context_created(Render(), HandOver(browser), HandOver(frame), HandOver(context));
  Render()->on_focused_node_changed(Render(), HandOver(browser), HandOver(frame), nullptr);
  EXPECT_EQ(Render()->on_process_message_received(Render(), HandOver(browser), PID_BROWSER,
                                                  HandOver(message)),
            0);
  EXPECT_EQ(Render()->get_load_handler(Render()), nullptr);
  EXPECT_EQ(Render()->on_before_navigation(Render(), HandOver(browser), HandOver(frame),
                                           HandOver(request), NAVIGATION_LINK_CLICKED, 0),
            0);
  EXPECT_EQ(recorder.calls, 0);

  VezaVApp->SetOnRenderThreadCreated(TOnRenderThreadCreated::Bind<&Recorder::List>(&recorder));
  Render()->on_render_thread_created(Render(), HandOver(list));
  EXPECT_EQ(recorder.other, list.get());

  VezaVApp->SetOnWebKitInitialized(TOnWebKitInitialized::Bind<&Recorder::Nothing>(&recorder));
  Render()->on_web_kit_initialized(Render());

  VezaVApp->SetOnBrowserCreated(TOnBrowserCreated::Bind<&Recorder::Browser>(&recorder));
  Render()->on_browser_created(Render(), HandOver(browser));
  EXPECT_EQ(recorder.browser, browser.get());
  recorder.browser = nullptr;

  VezaVApp->SetOnContextCreated(TOnContextCreated::Bind<&Recorder::Context>(&recorder));
  Render()->on_context_created(Render(), HandOver(browser), HandOver(frame), HandOver(context));
  EXPECT_EQ(recorder.browser, browser.get());
  EXPECT_EQ(recorder.frame, frame.get());
  EXPECT_EQ(recorder.context, context.get());
  // What the next events record, with the calls counted on.
  const auto fresh = [&recorder](bool cancel) {
    const int calls = recorder.calls;
    recorder = Recorder();
    recorder.calls = calls;
    recorder.cancel = cancel;
  };
  fresh(false);

  VezaVApp->SetOnBrowserDestroyed(TOnBrowserDestroyed::Bind<&Recorder::Browser>(&recorder));
  Render()->on_browser_destroyed(Render(), HandOver(browser));
  EXPECT_EQ(recorder.browser, browser.get());

  VezaVApp->SetOnContextReleased(TOnContextReleased::Bind<&Recorder::Context>(&recorder));
  Render()->on_context_released(Render(), HandOver(browser), HandOver(frame), HandOver(context));
  EXPECT_EQ(recorder.browser, browser.get());
  EXPECT_EQ(recorder.frame, frame.get());
  EXPECT_EQ(recorder.context, context.get());

  VezaVApp->SetOnUncaughtException(TOnUncaughtException::Bind<&Recorder::Uncaught>(&recorder));
  Render()->on_uncaught_exception(Render(), HandOver(browser), HandOver(frame), HandOver(context),
                                  HandOver(exception), HandOver(stack));
  EXPECT_EQ(recorder.other, exception.get());
  EXPECT_EQ(recorder.stack, stack.get());

  VezaVApp->SetOnFocusedNodeChanged(TOnFocusedNodeChanged::Bind<&Recorder::Focused>(&recorder));
  Render()->on_focused_node_changed(Render(), HandOver(browser), HandOver(frame), nullptr);
  EXPECT_EQ(recorder.other, nullptr) << "no focused node is passed as none";
  Render()->on_focused_node_changed(Render(), HandOver(browser), HandOver(frame), HandOver(node));
  EXPECT_EQ(recorder.other, node.get());

  recorder.cancel = true;
  VezaVApp->SetOnProcessMessageReceived(
      TOnProcessMessageReceived::Bind<&Recorder::Message>(&recorder));
  EXPECT_EQ(Render()->on_process_message_received(Render(), HandOver(browser), PID_BROWSER,
                                                  HandOver(message)),
            1);
  EXPECT_EQ(recorder.other, message.get());
  EXPECT_EQ(recorder.calls, 10);

  // The navigation's event decides through Cancel, false on entry.
  VezaVApp->SetOnBeforeNavigation(TOnBeforeNavigation::Bind<&Recorder::Navigation>(&recorder));
  for (const bool cancel : {false, true}) {
    fresh(cancel);
    EXPECT_EQ(Render()->on_before_navigation(Render(), HandOver(browser), HandOver(frame),
                                             HandOver(request), NAVIGATION_FORM_SUBMITTED, 1),
              cancel ? 1 : 0);
    EXPECT_EQ(recorder.browser, browser.get());
    EXPECT_EQ(recorder.frame, frame.get());
    EXPECT_EQ(recorder.request, request.get());
    EXPECT_EQ(recorder.navigationType, NAVIGATION_FORM_SUBMITTED);
    EXPECT_TRUE(recorder.redirect);
  }
  EXPECT_EQ(recorder.calls, 12);

  // Every reference handed to a callback was released by it.
  for (const cef_base_t* base :
       {&browser->base, &frame->base, &context->base, &list->base, &exception->base, &stack->base,
        &node->base, &message->base, &request->base}) {
    EXPECT_TRUE(base->has_one_ref(const_cast<cef_base_t*>(base)));
  }
}

TEST_F(HandlersTest, BrowserProcessCallbacksForwardTheRuntimesObjects) {
  Recorder recorder;
  const cef::CefCommandLine commandLine(cef::kAdopt, cefapi::cef_command_line_create());
  const auto list = MakeFake<cef_list_value_t>();
  // This first pass, before any event is bound, must run without one and leave the Recorder's
  // count at 0.
  BrowserHandler()->on_context_initialized(BrowserHandler());
  BrowserHandler()->on_before_child_process_launch(BrowserHandler(), commandLine.share());
  BrowserHandler()->on_render_process_thread_created(BrowserHandler(), HandOver(list));
  EXPECT_EQ(BrowserHandler()->get_print_handler(BrowserHandler()), nullptr);

  VezaVApp->SetOnContextInitialized(TOnContextInitialized::Bind<&Recorder::Nothing>(&recorder));
  BrowserHandler()->on_context_initialized(BrowserHandler());
  VezaVApp->SetOnBeforeChildProcessLaunch(
      TOnBeforeChildProcessLaunch::Bind<&Recorder::CommandLine>(&recorder));
  BrowserHandler()->on_before_child_process_launch(BrowserHandler(), commandLine.share());
  EXPECT_EQ(recorder.other, commandLine.get());
  VezaVApp->SetOnRenderProcessThreadCreated(
      TOnRenderProcessThreadCreated::Bind<&Recorder::List>(&recorder));
  BrowserHandler()->on_render_process_thread_created(BrowserHandler(), HandOver(list));
  EXPECT_EQ(recorder.other, list.get());
  // One call for each of the three events bound above; the first pass did not count.
  EXPECT_EQ(recorder.calls, 3);
  // The list was handed over twice, once without an event and once with one, and both references
  // must have been released.
  EXPECT_TRUE(list->base.has_one_ref(&list.get()->base));
}

// Every slot of the three handlers and of the application object is one of
// their operations, so every one is filled; none is left for the runtime to
// skip.
TEST_F(HandlersTest, TheHandlersAndTheApplicationObjectFillEverySlot) {
  const cef_render_process_handler_t* render = Render();
  const cef_browser_process_handler_t* browser = BrowserHandler();
  const cef_resource_bundle_handler_t* bundle = Bundle();
  const cef::CefObject<TInternalApp> appObject = cef::MakeCefObject<TInternalApp>();
  const cef_app_t* app = appObject.Record();
  struct TSlot {
    const char* name;
    bool filled;
  };
#define VEZAV_SLOT(record, member) (TSlot{#record "->" #member, (record)->member != nullptr})
  const TSlot slots[] = {
      VEZAV_SLOT(render, on_render_thread_created),
      VEZAV_SLOT(render, on_web_kit_initialized),
      VEZAV_SLOT(render, on_browser_created),
      VEZAV_SLOT(render, on_browser_destroyed),
      VEZAV_SLOT(render, get_load_handler),
      VEZAV_SLOT(render, on_before_navigation),
      VEZAV_SLOT(render, on_context_created),
      VEZAV_SLOT(render, on_context_released),
      VEZAV_SLOT(render, on_uncaught_exception),
      VEZAV_SLOT(render, on_focused_node_changed),
      VEZAV_SLOT(render, on_process_message_received),
      VEZAV_SLOT(browser, on_context_initialized),
      VEZAV_SLOT(browser, on_before_child_process_launch),
      VEZAV_SLOT(browser, on_render_process_thread_created),
      VEZAV_SLOT(browser, get_print_handler),
      VEZAV_SLOT(bundle, get_localized_string),
      VEZAV_SLOT(bundle, get_data_resource),
      VEZAV_SLOT(bundle, get_data_resource_for_scale),
      VEZAV_SLOT(app, on_before_command_line_processing),
      VEZAV_SLOT(app, on_register_custom_schemes),
      VEZAV_SLOT(app, get_resource_bundle_handler),
      VEZAV_SLOT(app, get_browser_process_handler),
      VEZAV_SLOT(app, get_render_process_handler),
  };
#undef VEZAV_SLOT
  for (const TSlot& slot : slots) EXPECT_TRUE(slot.filled) << slot.name << " is empty";
}

TEST_F(HandlersTest, InternalAppHandsOutTheSameHandlersAndForwardsTheHooks) {
  cef::CefRef<cef_app_t> app = cef::MakeCefObject<TInternalApp>();
  for (int i = 0; i < 2; ++i) {
    const cef::CefRef<cef_render_process_handler_t> render(
        cef::kAdopt, app->get_render_process_handler(app.get()));
    const cef::CefRef<cef_browser_process_handler_t> browser(
        cef::kAdopt, app->get_browser_process_handler(app.get()));
    const cef::CefRef<cef_resource_bundle_handler_t> bundle(
        cef::kAdopt, app->get_resource_bundle_handler(app.get()));
    EXPECT_EQ(render.get(), VezaVRenderProcessHandler.Record());
    EXPECT_EQ(browser.get(), VezaVBrowserProcessHandler.Record());
    EXPECT_EQ(bundle.get(), VezaVResourceBundleHandler.Record());
  }

  const cef::CefCommandLine commandLine(cef::kAdopt, cefapi::cef_command_line_create());
  const auto registrar = MakeFake<cef_scheme_registrar_t>();
  const cef::CefStringIn empty(u"");
  const cef::CefStringIn gpu(u"gpu-process");
  // No hooks: nothing changes.
  app->on_before_command_line_processing(app.get(), empty.get(), commandLine.share());
  app->on_register_custom_schemes(app.get(), HandOver(registrar));
  EXPECT_FALSE(commandLine.HasSwitch(u"renderer-process-limit"));

  std::vector<std::u16string> types;
  const TOnBeforeCommandLineProcessing appendLimit = MakeCommandLineHook();
  VezaVApp->SetOnBeforeCommandLineProcessing(
      [&types, appendLimit](const std::u16string& type, const cef::CefCommandLine& line) {
        types.push_back(type);
        appendLimit(type, line);
      });
  const cef_scheme_registrar_t* seen = nullptr;
  VezaVApp->SetOnRegisterCustomSchemes(
      [&seen](const cef::CefSchemeRegistrar& r) { seen = r.get(); });
  app->on_before_command_line_processing(app.get(), empty.get(), commandLine.share());
  app->on_before_command_line_processing(app.get(), gpu.get(), commandLine.share());
  app->on_register_custom_schemes(app.get(), HandOver(registrar));
  EXPECT_EQ(types, (std::vector<std::u16string>{u"", u"gpu-process"}));
  EXPECT_EQ(commandLine.GetSwitchValue(u"renderer-process-limit"), u"1");
  EXPECT_EQ(seen, registrar.get());
  EXPECT_TRUE(registrar->base.has_one_ref(&registrar.get()->base));
}

}  // namespace
}  // namespace vezav_test
