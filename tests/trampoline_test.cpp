// The callback-object trampoline: what a member written in C++ types sees of
// the runtime's C call, what the runtime gets back, and that every reference
// handed over is released exactly once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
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
  auto* base = reinterpret_cast<cef_base_t*>(object.get());
  return base->has_one_ref(base) != 0;
}

// A script handler that records what it was given and answers as told.
class TProbe final : public cef::Implements<cef::CefV8Handler, TProbe> {
 public:
  bool handled = true;
  bool throws = false;
  std::u16string exceptionText;  // written when not empty
  cef::CefV8Value value;         // given as retval

  int calls = 0;
  std::u16string name;
  std::u16string incomingException;
  std::vector<const void*> records;  // the receiver, then the arguments

 private:
  friend cef::SlotAccess;

  bool Execute(const std::u16string& n, const cef::CefV8Value& object,
               const std::vector<cef::CefV8Value>& arguments, cef::CefV8Value& retval,
               std::u16string& exception) {
    ++calls;
    name = n;
    incomingException = exception;
    records.assign(1, object.get());
    for (const cef::CefV8Value& argument : arguments) records.push_back(argument.get());
    if (!exceptionText.empty()) exception = exceptionText;
    retval = value;
    if (throws) throw std::runtime_error("the member failed");
    return handled;
  }
};

class TrampolineTest : public EmulatorTestBase {};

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
    const long liveBefore = cef::LiveCallbackObjects();
    {
      auto* probe = new TProbe;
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
        if (!c.nullArray) handedOver.push_back(HandOver(arguments.back()));
      }
      const cef::CefStringIn name(c.name != nullptr ? c.name : u"");
      cef::CefStringOut exception;
      cef::AssignCefString(exception.get(), u"runtime's");
      cef_v8value_t* retval = nullptr;

      EXPECT_EQ(handler->execute(handler.get(), c.name != nullptr ? name.get() : nullptr,
                                 HandOver(receiver), c.arguments,
                                 c.nullArray ? nullptr : handedOver.data(),
                                 c.nullRetval ? nullptr : &retval, exception.get()),
                c.answer);
      EXPECT_EQ(probe->calls, c.calls);
      EXPECT_EQ(probe->name, c.seenName);
      EXPECT_EQ(exception.str(), c.exceptionAfter);
      if (c.calls != 0) {
        EXPECT_EQ(probe->incomingException, u"runtime's");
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
      const cef::CefV8Value answered(cef::kAdopt, retval);
      if (c.retvalSet) {
        EXPECT_EQ(answered.get(), answerValue.get());
      }
      probe->value.reset();
      EXPECT_EQ(OnlyReference(answerValue), !c.retvalSet)
          << "the answer was handed over with a reference of its own";
    }
    EXPECT_EQ(cef::LiveCallbackObjects(), liveBefore);
  }
}

// A flag the runtime passes as int, seen as bool; a record returned as a
// wrapper, handed to the runtime with its reference.
class TFlagAndResult final : public cef::Implements<cef::CefRef<cef_app_t>, TFlagAndResult> {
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

class TUnstable final : public cef::Implements<cef::CefWebPluginUnstableCallback, TUnstable> {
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
  for (const int flag : {0, 1, 2}) callback->is_unstable(callback.get(), path.get(), flag);
  EXPECT_EQ(unstable->seen, (std::vector<std::pair<std::u16string, bool>>{
                                {u"/plug-in", false}, {u"/plug-in", true}, {u"/plug-in", true}}));

  auto* app = new TFlagAndResult;
  const cef::CefRef<cef_app_t> appRef(cef::kAdopt, app->Record());
  EXPECT_EQ(appRef->get_render_process_handler(appRef.get()), nullptr);
  const auto handler = MakeFake<cef_render_process_handler_t>();
  app->handler = handler;
  const cef::CefRef<cef_render_process_handler_t> returned(
      cef::kAdopt, appRef->get_render_process_handler(appRef.get()));
  EXPECT_EQ(returned.get(), handler.get());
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

// Slots follow the methods a class provides: an event getter of a slot's
// name (const) is not taken for it, a base's method is, and what the class
// does not provide stays null for the runtime to skip.
class TLifeSpanBase {
 public:
  int closing = 0;
  bool DoClose(const cef::CefBrowser&) { return ++closing > 1; }
};

class TSomeSlots final : public TLifeSpanBase,
                         public cef::Implements<cef::CefRef<cef_life_span_handler_t>, TSomeSlots> {
 public:
  int created = 0;
  int OnAfterCreated() const { return created; }
  void OnAfterCreated(const cef::CefBrowser& browser) { created += browser ? 1 : 100; }

 private:
  // Neither public nor reached through SlotAccess: not a slot method.
  void OnBeforeClose(const cef::CefBrowser&) {}
};

TEST_F(TrampolineTest, SlotsAreFilledForTheMethodsTheClassProvides) {
  const long liveBefore = cef::LiveCallbackObjects();
  {
    cef::CefObject<TSomeSlots> handler = cef::MakeCefObject<TSomeSlots>();
    cef_life_span_handler_t* record = handler.record();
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

}  // namespace
}  // namespace vezav_test
