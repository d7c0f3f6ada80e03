// Stack traces in the emulator, taken as the system takes them: inside a
// native function called by page script, the script calls on the stack,
// innermost first, with every field of every frame, the frame limit, and the
// frames' copies outliving the script and its context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

using Context = cef::CefRef<cef_v8context_t>;
using Value = cef::CefRef<cef_v8value_t>;
using Trace = cef::CefRef<cef_v8stack_trace_t>;
using Frame = cef::CefRef<cef_v8stack_frame_t>;

// Everything a frame reports.
struct FrameFields {
  std::u16string scriptName;
  std::u16string scriptNameOrSourceUrl;
  std::u16string functionName;
  int line = 0;
  int column = 0;
  int isEval = 0;
  int isConstructor = 0;
  int isValid = 1;

  bool operator==(const FrameFields& o) const {
    return scriptName == o.scriptName && scriptNameOrSourceUrl == o.scriptNameOrSourceUrl &&
           functionName == o.functionName && line == o.line && column == o.column &&
           isEval == o.isEval && isConstructor == o.isConstructor && isValid == o.isValid;
  }
};

void PrintTo(const FrameFields& f, std::ostream* out) {
  *out << "{script '" << utf::ToUtf8(f.scriptName) << "' or url '"
       << utf::ToUtf8(f.scriptNameOrSourceUrl) << "' function '" << utf::ToUtf8(f.functionName)
       << "' " << f.line << ":" << f.column << " eval " << f.isEval << " constructor "
       << f.isConstructor << " valid " << f.isValid << "}";
}

// A frame of a script named `script`, where eval'd code has no name.
FrameFields Expected(std::u16string script, std::u16string function, int line, int column,
                     int isEval, int isConstructor) {
  return {script, script, std::move(function), line, column, isEval, isConstructor, 1};
}

FrameFields Read(const Frame& f) {
  cef_v8stack_frame_t* r = f.get();
  return {cef::TakeUserFreeString(r->get_script_name(r)),
          cef::TakeUserFreeString(r->get_script_name_or_source_url(r)),
          cef::TakeUserFreeString(r->get_function_name(r)),
          r->get_line_number(r),
          r->get_column(r),
          r->is_eval(r),
          r->is_constructor(r),
          r->is_valid(r)};
}

std::vector<FrameFields> Frames(const Trace& trace) {
  std::vector<FrameFields> frames;
  const int count = trace->get_frame_count(trace.get());
  for (int i = 0; i < count; ++i) {
    const Frame frame(cef::kAdopt, trace->get_frame(trace.get(), i));
    EXPECT_TRUE(frame) << i;
    if (frame) frames.push_back(Read(frame));
  }
  return frames;
}

// The limits every capture is taken with.
constexpr int kLimits[] = {-1, 0, 1, 3, 5, 6, 100};

// Behind the natives `capture` (takes the current stack trace with each of
// kLimits) and `relay` (calls the function it is given from native code).
class StackHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  StackHandler() { Record()->execute = &Thunk<&StackHandler::Execute>::Call; }

  std::vector<Trace> traces;

 private:
  int Execute(const cef_string_t* name, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    const Value receiver(cef::kAdopt, object);
    std::vector<Value> held;
    for (size_t i = 0; i < count; ++i) held.emplace_back(cef::kAdopt, arguments[i]);
    const std::u16string called = cef::CopyCefString(name);
    if (called == u"capture") {
      for (const int limit : kLimits) {
        traces.emplace_back(cef::kAdopt, cefapi::cef_v8stack_trace_get_current(limit));
      }
    } else if (called == u"relay" && !held.empty()) {
      const Value& function = held[0];
      *retval = function->execute_function(function.get(), nullptr, 0, nullptr);
    }
    return 1;
  }
};

class EmulatorStackTraceTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    FHandler = new StackHandler;
    FHeld = cef::CefRef<cef_v8handler_t>(cef::kAdopt, FHandler->Record());
    FEmulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
    const cef::CefStringIn name(u"natives"),
        code(u"native function capture();\nnative function relay();");
    EXPECT_EQ(cefapi::cef_register_extension(name.get(), code.get(), FHeld.share()), 1);
    FEmulator.Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  }
  void TearDown() override {
    if (FEmulator.IsLoaded()) {
      FHandler->traces.clear();
      FHeld.reset();
      // The runtime's end releases the extensions.
      cefapi::cef_shutdown();
    }
    EmulatorTestBase::TearDown();
  }

  Context NewContext(const char* pageScript) const {
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    return Context(cef::kAdopt, create(pageScript));
  }

  StackHandler* FHandler = nullptr;
  cef::CefRef<cef_v8handler_t> FHeld;
};

// Named, anonymous, eval'd and constructor calls, through a native handler
// (which the trace leaves out, as it does the engine's built-in functions), from the
// page script's top level. Columns are V8's: a call of a name at the name, a
// `new` at its keyword; in code the page itself evaluated, whose text the
// emulator does not keep, the engine's (the call's parenthesis). A call by
// `new` is told by its caller's place, a `new Name(` of a script.
TEST_F(EmulatorStackTraceTest, FramesOfTheScriptCallsInnermostFirst) {
  struct Case {
    const char* page;
    std::vector<FrameFields> frames;
  };
  const Case cases[] = {
      {"function Shape(n) {\n"
       "  relay(function () { eval('\\n  named(' + n + ');'); });\n"
       "  this.n = n;\n"
       "}\n"
       "function named(n) {\n"
       "    capture(n);\n"
       "  return n;\n"
       "}\n"
       "var made = new Shape(3);\n",
       {Expected(u"page", u"named", 6, 5, 0, 0), Expected(u"", u"", 2, 8, 1, 0),
        Expected(u"page", u"", 2, 23, 0, 0), Expected(u"page", u"Shape", 2, 3, 0, 1),
        Expected(u"page", u"", 9, 12, 0, 0)}},
      {"function each(v) {\n"
       "\tcapture(v);\n"
       "}\n"
       "[1].forEach(each);\n",
       {Expected(u"page", u"each", 2, 2, 0, 0), Expected(u"page", u"", 4, 5, 0, 0)}},
      // Calls by `new` at any depth; one a built-in makes is not told.
      {"function C(n) { if (n) new C(n - 1); else capture(); }\n"
       "new C(11);\n",
       [] {
         std::vector<FrameFields> frames{Expected(u"page", u"C", 1, 43, 0, 1)};
         for (int i = 0; i < 11; ++i) frames.push_back(Expected(u"page", u"C", 1, 24, 0, 1));
         frames.push_back(Expected(u"page", u"", 2, 1, 0, 0));
         return frames;
       }()},
      {"Reflect.construct(function Made() {\n"
       "  capture();\n"
       "}, []);\n",
       {Expected(u"page", u"Made", 2, 3, 0, 0), Expected(u"page", u"", 1, 9, 0, 0)}},
      // Through __defineGetter__, the engine's own method, to the key's toString.
      {"var key = {toString: function keyName() {\n"
       "  capture(); return 'k'; }};\n"
       "({}).__defineGetter__(key, function () {});\n",
       {Expected(u"page", u"keyName", 2, 3, 0, 0), Expected(u"page", u"", 3, 6, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FHandler->traces.clear();
    // The frames are copies: read once the script has returned and its
    // context is gone.
    ASSERT_TRUE(NewContext(c.page));
    ASSERT_EQ(FHandler->traces.size(), std::size(kLimits));
    for (size_t i = 0; i < std::size(kLimits); ++i) {
      const int limit = kLimits[i];
      SCOPED_TRACE(limit);
      const Trace& trace = FHandler->traces[i];
      ASSERT_TRUE(trace);
      EXPECT_EQ(trace->is_valid(trace.get()), 1);
      const size_t count = std::min(c.frames.size(), static_cast<size_t>(std::max(limit, 0)));
      EXPECT_EQ(trace->get_frame_count(trace.get()), static_cast<int>(count));
      EXPECT_EQ(Frames(trace),
                std::vector<FrameFields>(c.frames.begin(),
                                         c.frames.begin() + static_cast<std::ptrdiff_t>(count)));
      EXPECT_FALSE(Frame(cef::kAdopt, trace->get_frame(trace.get(), static_cast<int>(count))));
      EXPECT_FALSE(Frame(cef::kAdopt, trace->get_frame(trace.get(), -1)));
    }
  }
}

// Outside every context there is no trace; in an entered context where no
// script runs, a trace of no frames.
TEST_F(EmulatorStackTraceTest, NoScriptRunningGivesNoFrames) {
  EXPECT_FALSE(Trace(cef::kAdopt, cefapi::cef_v8stack_trace_get_current(10)));
  const Context context = NewContext("var quiet = 1;");
  ASSERT_TRUE(context);
  ASSERT_EQ(context->enter(context.get()), 1);
  const Trace trace(cef::kAdopt, cefapi::cef_v8stack_trace_get_current(10));
  EXPECT_EQ(context->exit(context.get()), 1);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->is_valid(trace.get()), 1);
  EXPECT_EQ(trace->get_frame_count(trace.get()), 0);
  EXPECT_FALSE(Frame(cef::kAdopt, trace->get_frame(trace.get(), 0)));
}

}  // namespace
}  // namespace vezav_test
