// The callback-object trampoline: what a member written in C++ types sees of
// the runtime's C call, what the runtime gets back, and that every reference
// handed over is released exactly once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/test_fixtures.h"
#include "runtime/cef_implements.h"
#include "runtime/cef_string.h"
#include "runtime/cef_wrappers.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

// Nothing the trampoline adopted was kept, and nothing was released twice
// (a second release would have destroyed the object).
template <class T>
bool OnlyReference(const cef::CefRef<T>& object) {
  // The runtime's C records begin with their base structure, so a pointer to the record also
  // serves as a pointer to its base.
  auto* base = reinterpret_cast<cef_base_t*>(object.get());
  return base->has_one_ref(base) != 0;
}

// A script handler that records what it was given and answers as told.
class TProbe final
    : public cef::Implements<TProbe, cef::TSlots<cef::CefV8Handler, cef::slot::Execute>> {
 public:
  bool handled = true;
  bool throws = false;
  std::u16string exceptionText;  // written when not empty
  cef::CefV8Value value;         // given as retval

  int calls = 0;
  std::u16string name;
  std::u16string incomingException;
  // Kept as bare addresses for comparing identity, so that recording adds no reference that would
  // upset the counts.
  std::vector<const void*> records;  // the receiver, then the arguments

 private:
  friend cef::SlotAccess;

  bool Execute(const std::u16string& n, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception) {
    ++calls;
    name = n;
    // Read before the text below can replace it, to show that the runtime's text reaches the
    // member.
    incomingException = exception;
    records.assign(1, object.get());
    for (const cef::CefV8Value& argument : arguments) records.push_back(argument.get());
    if (!exceptionText.empty()) exception = exceptionText;
    // The result and the exception text are both set before the throw, so the throwing case proves
    // that the trampoline discards them.
    retval = value;
    if (throws) throw std::runtime_error("the member failed");
    return handled;
  }
};

class TrampolineTest : public EmulatorTestBase {};

// Each case plays the runtime: it calls the C function pointer with raw records, then checks what
// the member saw, what came back and who still holds references.
TEST_F(TrampolineTest, ArgumentsArriveConvertedAndAnswersGoBack) {
  struct Case {
    const char* what;
    const char16_t* name;  // null: the runtime passes none
    size_t arguments;
    bool nullArray;
    bool nullRetval;
    bool handled;
    bool throws;
    std::u16string exceptionText;
    int answer;
    int calls;
    std::u16string seenName;
    std::u16string exceptionAfter;
    // Independent of the answer: the second case returns 0 because the member says false, yet its
    // result is still handed back.
    bool retvalSet;
  };
  const Case cases[] = {
      {"text and two arguments", u"f\u00e9\u4e2d", 2, false, false, true, false, u"", 1, 1,
       u"f\u00e9\u4e2d", u"runtime's", true},
      {"null name and null array", nullptr, 3, true, false, false, false, u"", 0, 1, u"",
       u"runtime's", true},
      {"exception written back", u"g", 1, false, false, true, false, u"bad \u00e9", 1, 1, u"g",
       u"bad \u00e9", true},
      {"no place for the result", u"g", 1, false, true, true, false, u"", 0, 0, u"", u"runtime's",
       false},
      {"member throws", u"g", 1, false, false, true, true, u"written", 0, 1, u"g", u"runtime's",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared again after the inner block, when the handler's reference is gone and the probe
    // must have been destroyed.
    const long liveBefore = cef::LiveCallbackObjects();
    {
      auto* probe = new TProbe;
      // Adopting takes over the reference the new probe starts with. The bare probe pointer stays
      // usable as long as this handler lives.
      const cef::CefRef<cef_v8handler_t> handler(cef::kAdopt, probe->Record());
      const auto answerValue = MakeFake<cef_v8value_t>();
      probe->value = cef::CefV8Value(cef::kAddRef, answerValue.get());
      probe->handled = c.handled;
      probe->throws = c.throws;
      probe->exceptionText = c.exceptionText;

      const auto receiver = MakeFake<cef_v8value_t>();
      std::vector<cef::CefRef<cef_v8value_t>> arguments;
      std::vector<cef_v8value_t*> handedOver;
      for (size_t i = 0; i < c.arguments; ++i) {
        arguments.push_back(MakeFake<cef_v8value_t>());
        // The test keeps one reference to each argument and hands over another, which the
        // trampoline must release. With a null array nothing is handed over, though the count
        // passed is still 3.
        if (!c.nullArray) handedOver.push_back(HandOver(arguments.back()));
      }
      const cef::CefStringIn name(c.name != nullptr ? c.name : u"");
      cef::CefStringOut exception;
      cef::AssignCefString(exception.get(), u"runtime's");
      cef_v8value_t* retval = nullptr;

      // With no place for the result the member is not called and the answer is 0, but the
      // receiver and arguments were handed over all the same and must still be released.
      EXPECT_EQ(handler->execute(handler.get(), c.name != nullptr ? name.get() : nullptr,
                                 HandOver(receiver), c.arguments,
                                 c.nullArray ? nullptr : handedOver.data(),
                                 c.nullRetval ? nullptr : &retval, exception.get()),
                c.answer);
      EXPECT_EQ(probe->calls, c.calls);
      EXPECT_EQ(probe->name, c.seenName);
      EXPECT_EQ(exception.str(), c.exceptionAfter);
      // A member that was not called recorded nothing to compare.
      if (c.calls != 0) {
        EXPECT_EQ(probe->incomingException, u"runtime's");
        // With a null array the member must see no arguments whatever the count says, so the
        // receiver alone is expected.
        std::vector<const void*> expected{receiver.get()};
        if (!c.nullArray) {
          for (const auto& argument : arguments) expected.push_back(argument.get());
        }
        EXPECT_EQ(probe->records, expected);
      }
      EXPECT_TRUE(OnlyReference(receiver));
      // Arguments the runtime gave with no array stay its own to release.
      for (const auto& argument : arguments) EXPECT_TRUE(OnlyReference(argument));

      EXPECT_EQ(retval != nullptr, c.retvalSet);
      // Adopted so that the reference the runtime would own is released at the end of the block,
      // even if a check fails.
      const cef::CefV8Value answered(cef::kAdopt, retval);
      if (c.retvalSet) {
        EXPECT_EQ(answered.get(), answerValue.get());
      }
      // Once the probe's reference is dropped, a returned result leaves two, answerValue's and
      // answered's, so the test for a single one must fail. With no result only answerValue's is
      // left.
      probe->value.reset();
      EXPECT_EQ(OnlyReference(answerValue), !c.retvalSet)
          << "the answer was handed over with a reference of its own";
    }
    EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore);
  }
}

// A flag the runtime passes as int, seen as bool; a record returned as a
// wrapper, handed to the runtime with its reference.
class TFlagAndResult final
    : public cef::Implements<
          TFlagAndResult, cef::TSlots<cef::CefRef<cef_app_t>, cef::slot::GetRenderProcessHandler>> {
 public:
  cef::CefRef<cef_render_process_handler_t> handler;
  bool throws = false;

 private:
  friend cef::SlotAccess;

  cef::CefRef<cef_render_process_handler_t> GetRenderProcessHandler() {
    if (throws) throw std::runtime_error("no handler");
    return handler;
  }
};

class TUnstable final
    : public cef::Implements<
          TUnstable, cef::TSlots<cef::CefWebPluginUnstableCallback, cef::slot::IsUnstable>> {
 public:
  std::vector<std::pair<std::u16string, bool>> seen;
  bool throws = false;

 private:
  friend cef::SlotAccess;

  void IsUnstable(const std::u16string& path, bool unstable) {
    seen.emplace_back(path, unstable);
    if (throws) throw 42;  // not even a std::exception
  }
};

TEST_F(TrampolineTest, FlagsBecomeBoolsAndReturnedWrappersCarryTheirReference) {
  auto* unstable = new TUnstable;
  const cef::CefWebPluginUnstableCallback callback(cef::kAdopt, unstable->Record());
  const cef::CefStringIn path(u"/plug-in");
  // The 2 shows that any nonzero flag counts as true, not just 1.
  for (const int flag : {0, 1, 2}) callback->is_unstable(callback.get(), path.get(), flag);
  EXPECT_EQ(unstable->seen, (std::vector<std::pair<std::u16string, bool>>{
                                {u"/plug-in", false}, {u"/plug-in", true}, {u"/plug-in", true}}));

  auto* app = new TFlagAndResult;
  const cef::CefRef<cef_app_t> appRef(cef::kAdopt, app->Record());
  // An empty wrapper reaches the runtime as a null pointer.
  EXPECT_EQ(appRef->get_render_process_handler(appRef.get()), nullptr);
  const auto handler = MakeFake<cef_render_process_handler_t>();
  app->handler = handler;
  const cef::CefRef<cef_render_process_handler_t> returned(
      cef::kAdopt, appRef->get_render_process_handler(appRef.get()));
  EXPECT_EQ(returned.get(), handler.get());
  // Leaves the local handler and returned as holders. Had the trampoline passed the pointer
  // without a reference, the count would now be one and the check below would fail.
  app->handler.reset();
  EXPECT_FALSE(OnlyReference(handler)) << "the runtime's reference";
}

// A member that throws, of any slot shape, gives the runtime the zero answer
// and ends nothing: the exception stays on our side of the call.
TEST_F(TrampolineTest, AThrowingMemberOfEveryShapeGivesTheRuntimesDefault) {
  auto* app = new TFlagAndResult;
  const cef::CefRef<cef_app_t> appRef(cef::kAdopt, app->Record());
  const auto handler = MakeFake<cef_render_process_handler_t>();
  app->handler = handler;
  app->throws = true;
  EXPECT_EQ(appRef->get_render_process_handler(appRef.get()), nullptr);
  app->handler.reset();
  EXPECT_TRUE(OnlyReference(handler)) << "no reference went to the runtime";

  auto* unstable = new TUnstable;
  unstable->throws = true;
  const cef::CefWebPluginUnstableCallback callback(cef::kAdopt, unstable->Record());
  const cef::CefStringIn path(u"/plug-in");
  callback->is_unstable(callback.get(), path.get(), 1);
  EXPECT_EQ(unstable->seen.size(), 1u);
}

// Slots follow the names a class gives: an event getter of a slot's name
// (const) is not taken for it, a base's method brought in by a
// using-declaration is, and a slot the class does not name stays null for
// the runtime to skip, even when the class has a method of its name.
class TLifeSpanBase {
 public:
  int closing = 0;
  bool DoClose(const cef::CefBrowser&) { return ++closing > 1; }
};

class TSomeSlots final
    : public TLifeSpanBase,
      public cef::Implements<TSomeSlots,
                             cef::TSlots<cef::CefRef<cef_life_span_handler_t>,
                                         cef::slot::OnAfterCreated, cef::slot::DoClose>> {
 public:
  using TLifeSpanBase::DoClose;
  int created = 0;
  int OnAfterCreated() const { return created; }
  void OnAfterCreated(const cef::CefBrowser& browser) { created += browser ? 1 : 100; }
  // Not named: not a slot method.
  void OnBeforeClose(const cef::CefBrowser&) {}
};

TEST_F(TrampolineTest, SlotsAreFilledForTheMethodsTheClassProvides) {
  const long liveBefore = cef::LiveCallbackObjects();
  {
    cef::CefObject<TSomeSlots> handler = cef::MakeCefObject<TSomeSlots>();
    cef_life_span_handler_t* record = handler.Record();
    EXPECT_EQ(record->on_before_popup, nullptr);
    EXPECT_EQ(record->run_modal, nullptr);
    EXPECT_EQ(record->on_before_close, nullptr);
    ASSERT_NE(record->on_after_created, nullptr);
    ASSERT_NE(record->do_close, nullptr);

    const auto browser = MakeFake<cef_browser_t>();
    record->on_after_created(record, HandOver(browser));
    EXPECT_EQ(handler->OnAfterCreated(), 1);
    EXPECT_EQ(record->do_close(record, HandOver(browser)), 0);
    EXPECT_EQ(record->do_close(record, HandOver(browser)), 1);
    EXPECT_EQ(handler->closing, 2);
    EXPECT_TRUE(OnlyReference(browser));

    // The typed handle and the references made from it count one object.
    const cef::CefRef<cef_life_span_handler_t> shared = handler;
    EXPECT_EQ(shared.get(), record);
    EXPECT_FALSE(OnlyReference(shared));
    handler.reset();
    EXPECT_TRUE(OnlyReference(shared));
  }
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore);
}

// One object behind several records: each record is the runtime's to hold
// and release, one count behind them all, and the object goes with the last
// reference, whichever record it was taken through.
class TClientAndDisplay final
    : public cef::Implements<
          TClientAndDisplay, cef::TSlots<cef::CefClient, cef::slot::GetDisplayHandler>,
          cef::TSlots<cef::CefRef<cef_display_handler_t>, cef::slot::OnConsoleMessage>> {
 public:
  std::vector<std::u16string> lines;

 private:
  friend cef::SlotAccess;

  cef::CefRef<cef_display_handler_t> GetDisplayHandler() { return Self<cef_display_handler_t>(); }
  bool OnConsoleMessage(const cef::CefBrowser&, const std::u16string& message,
                        const std::u16string&, int) {
    lines.push_back(message);
    return true;
  }
};

TEST_F(TrampolineTest, OneObjectCarriesSeveralRecordsWithOneCount) {
  const auto browser = MakeFake<cef_browser_t>();
  const long liveBefore = cef::LiveCallbackObjects();
  cef::CefObject<TClientAndDisplay> object = cef::MakeCefObject<TClientAndDisplay>();
  cef_client_t* client = object.Record();
  ASSERT_NE(client->get_display_handler, nullptr);
  EXPECT_EQ(client->get_life_span_handler, nullptr);
  cef_display_handler_t* display = client->get_display_handler(client);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display, object->Record<cef_display_handler_t>());
  EXPECT_EQ(display->base.size, sizeof(cef_display_handler_t));
  EXPECT_EQ(client->base.size, sizeof(cef_client_t));
  EXPECT_EQ(display->on_title_change, nullptr);

  const cef::CefStringIn message(u"hello");
  const cef::CefStringIn source(u"page.js");
  EXPECT_EQ(display->on_console_message(display, HandOver(browser), message.get(), source.get(), 3),
            1);
  EXPECT_EQ(object->lines, std::vector<std::u16string>{u"hello"});
  EXPECT_TRUE(OnlyReference(browser));

  // Two references, one through each record: the count is one.
  EXPECT_EQ(client->base.has_one_ref(&client->base), 0);
  EXPECT_EQ(display->base.has_one_ref(&display->base), 0);
  object.reset();
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore + 1) << "the display record holds the object";
  EXPECT_EQ(client->base.has_one_ref(&client->base), 1);
  display->base.add_ref(&display->base);
  EXPECT_EQ(client->base.release(&client->base), 0);
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore + 1);
  EXPECT_EQ(display->base.release(&display->base), 1) << "the last reference";
  EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore);
}

// What the observer of slot exceptions was told, on which thread.
struct TSeenException {
  std::string record;
  std::string slot;
  std::string text;
  std::thread::id thread;
};
std::vector<TSeenException> gSeenExceptions;

void RecordSlotException(const char* record, const char* slot, const char* text) noexcept {
  gSeenExceptions.push_back({record, slot, text, std::this_thread::get_id()});
}

// An exception out of a slot's method reaches the observer with the
// record's and the slot's names and the exception's text, on the thread of
// the call, and the runtime still gets the slot's default.
TEST_F(TrampolineTest, AThrowingMemberIsToldToTheObserverAndGivesTheDefault) {
  gSeenExceptions.clear();
  const cef::TSlotExceptionObserver previous = cef::SetSlotExceptionObserver(&RecordSlotException);
  auto* app = new TFlagAndResult;
  const cef::CefRef<cef_app_t> appRef(cef::kAdopt, app->Record());
  const auto handler = MakeFake<cef_render_process_handler_t>();
  app->handler = handler;
  app->throws = true;
  auto* unstable = new TUnstable;
  unstable->throws = true;
  const cef::CefWebPluginUnstableCallback callback(cef::kAdopt, unstable->Record());
  const cef::CefStringIn path(u"/plug-in");

  cef_render_process_handler_t* answer = nullptr;
  std::thread([&] {
    answer = appRef->get_render_process_handler(appRef.get());
    callback->is_unstable(callback.get(), path.get(), 1);
  }).join();
  cef::SetSlotExceptionObserver(previous);

  EXPECT_EQ(answer, nullptr);
  app->handler.reset();
  EXPECT_TRUE(OnlyReference(handler)) << "no reference went to the runtime";
  ASSERT_EQ(gSeenExceptions.size(), 2u);
  EXPECT_EQ(gSeenExceptions[0].record, "cef_app_t");
  EXPECT_EQ(gSeenExceptions[0].slot, "get_render_process_handler");
  EXPECT_EQ(gSeenExceptions[0].text, "no handler");
  EXPECT_EQ(gSeenExceptions[1].record, "cef_web_plugin_unstable_callback_t");
  EXPECT_EQ(gSeenExceptions[1].slot, "is_unstable");
  EXPECT_EQ(gSeenExceptions[1].text, "") << "an int is no std::exception";
  EXPECT_EQ(gSeenExceptions[0].thread, gSeenExceptions[1].thread);
  EXPECT_NE(gSeenExceptions[0].thread, std::this_thread::get_id());
}

// The default observer: an assertion message on stderr in a debug build,
// nothing in a release build.
TEST_F(TrampolineTest, TheDefaultObserverSpeaksOnlyInADebugBuild) {
  const cef::TSlotExceptionObserver previous = cef::SetSlotExceptionObserver(nullptr);
  auto* app = new TFlagAndResult;
  const cef::CefRef<cef_app_t> appRef(cef::kAdopt, app->Record());
  app->throws = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(appRef->get_render_process_handler(appRef.get()), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  cef::SetSlotExceptionObserver(previous);
#ifdef NDEBUG
  EXPECT_EQ(said, "");
#else
  EXPECT_EQ(said,
            "Assertion failed: no exception leaves a slot's method; "
            "cef_app_t.get_render_process_handler threw \"no handler\", and the runtime got "
            "the slot's default\n");
#endif
}

}  // namespace
}  // namespace vezav_test
