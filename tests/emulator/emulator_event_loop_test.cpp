// A page's timers and animation frames in-process, on the emulator's virtual
// clock: their order and delays, clearing, the clamping of nested timers, the
// handlers' forms, microtasks before the next task, and a context's end
// dropping what it had pending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_wrappers.h"

namespace vezav_test {
namespace {

class EventLoopTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    if (HasFatalFailure()) return;
    FEmulator.Lookup<emu_use_virtual_clock_fn>("emu_use_virtual_clock")(1);
  }

  // A page's context, made at the clock's time, with `script` run in it.
  cef::CefV8Context Page(const char* script) const {
    return cef::CefV8Context(cef::kAdopt,
                             FEmulator.Lookup<emu_create_context_fn>("emu_create_context")(script));
  }
  // Moves the clock on, running what falls due: how many tasks ran.
  int Advance(long milliseconds) const {
    return FEmulator.Lookup<emu_advance_clock_fn>("emu_advance_clock")(milliseconds);
  }
  // The script's value as a string, or "<threw> " and the message.
  static std::string Eval(const cef::CefV8Context& context, const std::u16string& code) {
    cef::CefV8Value value;
    cef::CefV8Exception exception;
    if (!context.Eval(u"String(" + code + u")", value, exception)) {
      return "<threw> " + utf::ToUtf8(exception.GetMessage());
    }
    return utf::ToUtf8(value.GetStringValue());
  }
};

// Each fires at its delay (at least 1 ms), those due together in the order
// they were set; an interval every beat until cleared.
TEST_F(EventLoopTest, TimersRunByDueTimeThenCreationAtTheirDelays) {
  const cef::CefV8Context page = Page(R"(
    var log = [];
    var at = function (name) { return function () { log.push(name + '@' + performance.now()); }; };
    var ids = [setTimeout(at('c'), 10), setTimeout(at('a'), 5), setTimeout(at('b'), 5),
               setTimeout(at('zero'), 0), setTimeout(at('negative'), -7),
               setInterval(at('i'), 4), setTimeout(at('wrapped'), 4294967297)];
  )");
  EXPECT_EQ(Eval(page, u"ids"), "1,2,3,4,5,6,7");
  EXPECT_EQ(Eval(page, u"log"), "");
  EXPECT_EQ(Advance(12), 9);
  EXPECT_EQ(Eval(page, u"log"), "zero@1,negative@1,wrapped@1,i@4,a@5,b@5,i@8,c@10,i@12");
  EXPECT_EQ(Eval(page, u"(clearInterval(ids[5]), setTimeout(at('d'), 2))"), "8");
  EXPECT_EQ(Advance(10), 1);
  EXPECT_EQ(Eval(page, u"log.slice(-1)"), "d@14");
}

TEST_F(EventLoopTest, ClearedTimersNeverRunAndEitherClearClearsEither) {
  const cef::CefV8Context page = Page(R"(
    var log = [];
    clearTimeout(setTimeout(function () { log.push('timeout'); }, 1));
    clearInterval(setInterval(function () { log.push('interval'); }, 1));
    clearTimeout(setInterval(function () { log.push('interval by clearTimeout'); }, 1));
    clearInterval(setTimeout(function () { log.push('timeout by clearInterval'); }, 1));
    var self = setInterval(function () { log.push('once'); clearInterval(self); }, 2);
    var later = setTimeout(function () { log.push('later'); }, 6);
    setTimeout(function () { clearTimeout(later); log.push('clearer'); }, 5);
    clearTimeout(); clearTimeout('x'); clearInterval(12345);
  )");
  EXPECT_EQ(Advance(20), 2);
  EXPECT_EQ(Eval(page, u"log"), "once,clearer");
}

// From the fifth nested level on, a delay under 4 ms is 4 ms: for a chain
// of timeouts each set by the one before, and for an interval's beats.
TEST_F(EventLoopTest, NestedTimersAreClampedToFourMilliseconds) {
  struct Case {
    int delay;
    const char* times;
  };
  const Case cases[] = {
      {0, "1,2,3,4,8,12,16"},
      {2, "2,4,6,8,12,16,20"},
      {5, "5,10,15,20,25,30,35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    const std::string delay = std::to_string(c.delay);
    const std::string script =
        "var chain = [], beats = [];\n"
        "var next = function () {\n"
        "  chain.push(performance.now());\n"
        "  if (chain.length < 7) setTimeout(next, " +
        delay +
        ");\n"
        "};\n"
        "setTimeout(next, " +
        delay +
        ");\n"
        "var beat = setInterval(function () {\n"
        "  beats.push(performance.now());\n"
        "  if (beats.length === 7) clearInterval(beat);\n"
        "}, " +
        delay + ");\n";
    const cef::CefV8Context page = Page(script.c_str());
    EXPECT_EQ(Advance(100), 14);
    EXPECT_EQ(Eval(page, u"chain"), c.times);
    EXPECT_EQ(Eval(page, u"beats"), c.times);
  }
}

// A function gets the extra arguments and the window as `this`; anything
// else is converted to a script and evaluated; no handler, or an empty
// script, sets no timer.
TEST_F(EventLoopTest, HandlersAreFunctionsWithTheirArgumentsOrScripts) {
  const cef::CefV8Context page = Page(R"js(
    var log = [];
    setTimeout(function (a, b) { log.push(a + b + (this === window)); }, 1, 'x', 'y');
    setTimeout("log.push('script ' + typeof window)", 1, 'ignored');
    setTimeout({toString: function () { return "log.push('converted')"; }}, 1);
    var none = [setTimeout(), setTimeout(''), setInterval()];
  )js");
  EXPECT_EQ(Eval(page, u"none.map(String)"), "undefined,undefined,undefined");
  EXPECT_EQ(Advance(1), 3);
  EXPECT_EQ(Eval(page, u"log"), "xytrue,script object,converted");
  EXPECT_EQ(Eval(page, u"setTimeout({toString: function () { throw new Error('no'); }})"),
            "<threw> Uncaught Error: no");
  EXPECT_EQ(Eval(page, u"setTimeout(function () {}, {valueOf: function () { throw 7; }})"),
            "<threw> Uncaught 7");
}  // namespace vezav_test

// Promise reactions run at the checkpoint after each task, before the next
// one: the page script's, each timer's.
TEST_F(EventLoopTest, MicrotasksRunBeforeTheNextTask) {
  const cef::CefV8Context page = Page(R"(
    var log = [];
    setTimeout(function () {
      log.push('a');
      Promise.resolve().then(function () { log.push('after a'); });
    }, 0);
    setTimeout(function () { log.push('b'); }, 0);
    setTimeout(function () { throw new Error('uncaught in a timer'); }, 0);
    setTimeout(function () { log.push('c'); }, 0);
    Promise.resolve().then(function () { log.push('script'); });
  )");
  EXPECT_EQ(Eval(page, u"log"), "script");
  EXPECT_EQ(Advance(1), 4);
  EXPECT_EQ(Eval(page, u"log"), "script,a,after a,b,c") << "an error stops no other timer";
}

// At the display's rate: every callback asked for before a frame gets that
// frame's time; one asked for during a frame waits for the next.
TEST_F(EventLoopTest, AnimationFramesComeSixtyTimesASecond) {
  const cef::CefV8Context page = Page(R"(
    var frames = [];
    var ids = [requestAnimationFrame(function (t) {
      frames.push('first ' + t);
      requestAnimationFrame(function (t) { frames.push('next ' + t); });
    })];
    ids.push(requestAnimationFrame(function () { frames.push('cancelled'); }));
    cancelAnimationFrame(ids[1]);
    ids.push(requestAnimationFrame(function (t) { frames.push('second ' + t); }));
  )");
  EXPECT_EQ(Eval(page, u"ids"), "1,2,3");
  EXPECT_EQ(Advance(16), 0);
  EXPECT_EQ(Advance(1), 1);
  EXPECT_EQ(Eval(page, u"frames"), "first 16.666666666666668,second 16.666666666666668");
  EXPECT_EQ(Advance(17), 1);
  EXPECT_EQ(Eval(page, u"frames.slice(2)"), "next 33.333333333333336");
  EXPECT_EQ(Advance(100), 0) << "no frame while none is asked for";
  EXPECT_EQ(Eval(page, u"requestAnimationFrame()"),
            "<threw> Uncaught TypeError: Failed to execute 'requestAnimationFrame' on 'Window': 1 "
            "argument required, but only 0 present.");
  EXPECT_EQ(Eval(page, u"requestAnimationFrame(1)"),
            "<threw> Uncaught TypeError: Failed to execute 'requestAnimationFrame' on 'Window': "
            "The callback provided as parameter 1 is not a function.");
  EXPECT_EQ(Eval(page, u"cancelAnimationFrame()"),
            "<threw> Uncaught TypeError: Failed to execute 'cancelAnimationFrame' on 'Window': 1 "
            "argument required, but only 0 present.");
}

TEST_F(EventLoopTest, AContextsEndDropsItsTimersAndFrames) {
  cef::CefV8Context page = Page(R"(
    setInterval(function () {}, 1);
    setTimeout(function () {}, 5);
    requestAnimationFrame(function () {});
  )");
  EXPECT_EQ(Advance(1), 1);
  page.reset();
  EXPECT_EQ(Advance(100), 0);
}

}  // namespace
}  // namespace vezav_test
