// Script extensions and native functions in the emulator, called as the
// system calls the runtime: registration on the renderer's thread, the text
// the runtime keeps, duplicates and broken code as the runtime treats them,
// `native function` declarations reaching a handler, functions and objects
// backed by the system's handlers, accessors and user data, with the
// reference audit clean after every case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "tests/emulator/runtime_crash.h"

namespace vezav_test {
namespace {

using Context = cef::CefRef<cef_v8context_t>;
using Value = cef::CefRef<cef_v8value_t>;

// Concatenation without `"text" + string`, on which mingw's GCC 12 warns
// falsely (-Wrestrict).
std::string Cat(std::initializer_list<std::string_view> parts) {
  // The parts are views, so whatever they point into has to live until this returns. Temporaries
  // written inside the braced list do, because they last until the end of the full expression that
  // makes the call. A part keeps its own length, so a NUL inside a `std::string` part is carried
  // along.
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// A script value as text: strings quoted, objects as {tag} by their `tag`
// property, so that a receiver can be told apart.
std::string Describe(cef_v8value_t* v) {
  // The order of the questions matters. Int is asked before double, because `std::to_string` would
  // print a double 5 as "5.000000" and the expected texts say "5"; function is asked before
  // object, because a function is an object in JavaScript too. A null pointer gets a word of its
  // own, so that a call which gave no value at all can be told from one that gave the script's
  // `null`.
  if (v == nullptr) return "null-pointer";
  if (v->is_undefined(v)) return "undefined";
  if (v->is_null(v)) return "null";
  if (v->is_bool(v)) return v->get_bool_value(v) ? "true" : "false";
  if (v->is_int(v)) return std::to_string(v->get_int_value(v));
  if (v->is_double(v)) return std::to_string(v->get_double_value(v));
  if (v->is_string(v)) {
    return Cat({"'", utf::ToUtf8(cef::TakeUserFreeString(v->get_string_value(v))), "'"});
  }
  if (v->is_function(v)) return "function";
  if (v->is_object(v)) {
    // The recursion goes one level deep at most, since it is entered for a string `tag` alone. For
    // example, {tag: 'o'} becomes "{'o'}", while an object with no tag, or with one that is not a
    // string, becomes "{}". Reading the property hands over a reference, which `tag` adopts and
    // gives back.
    const cef::CefStringIn key(u"tag");
    const Value tag(cef::kAdopt, v->get_value_bykey(v, key.get()));
    return Cat({"{", tag && tag->is_string(tag.get()) ? Describe(tag.get()) : std::string(), "}"});
  }
  return "?";
}

// The whole literal, NULs included.
template <size_t N>
std::u16string WithNuls(const char16_t (&text)[N]) {
  // N counts the terminator the compiler adds, so it is taken off: u"cut\0tail" has N = 9 and
  // gives 8 code units. Building from the pointer alone would stop at the first NUL and give
  // "cut", and the NUL tests would then test nothing.
  return std::u16string(text, N - 1);
}

// Writes into a string structure owned by the caller of the callback. The last argument asks for a
// copy, so the caller's string does not depend on `text`, which belongs to the test's `Answer` and
// is overwritten when the next case begins.
void SetException(cef_string_t* exception, const std::u16string& text) {
  cefapi::cef_string_set(text.data(), text.size(), exception, 1);
}

// What a test handler or accessor answers: handled or not, a value (made at
// the call, from the receiver) and an exception text.
struct Answer {
  // Handled by default, so a handler whose `answer` a test leaves alone reports success with no
  // value, which the script sees as undefined.
  int handled = 1;
  // A function and not a stored value, because each call gives one reference away through
  // `retval`; a stored value could be given away once. Left empty, it means `retval` is not
  // touched.
  std::function<cef_v8value_t*(cef_v8value_t* receiver)> value;
  std::u16string exception;
};

// A handler that records every call as "name receiver arg...".
class RecordingHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  // The record is the C structure the runtime calls through; the thunk leads from its `execute`
  // pointer back to this object's method. Without this line the record would have no `execute` to
  // reach the test with.
  RecordingHandler() { Record()->execute = &Thunk<&RecordingHandler::Execute>::Call; }
  // Both members are public because tests reach them through the raw pointer that `Make` hands
  // out: they set `answer` before running a script, then compare `calls` with the expected list. A
  // test that runs several cases on one handler clears `calls` between them.
  std::vector<std::string> calls;
  Answer answer;

 private:
  int Execute(const cef_string_t* name, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t* exception) {
    // Under the C interface the callee owns a reference to each object passed to it. Adopting the
    // receiver here and every argument in the loop gives those references back on return; leaving
    // one out would keep the value alive and show up in the reference counts the tests compare.
    const Value receiver(cef::kAdopt, object);
    std::string call =
        Cat({utf::ToUtf8(std::u16string(name->str, name->length)), " ", Describe(receiver.get())});
    for (size_t i = 0; i < count; ++i) {
      const Value argument(cef::kAdopt, arguments[i]);
      call += Cat({" ", Describe(argument.get())});
    }
    calls.push_back(call);
    // Value, exception and return code are set independently of one another, so that a case can
    // give contradictory answers and see which one wins. With {0, integer(7), u"ignored"} all
    // three are filled in, and the script is still expected to see undefined.
    if (answer.value) *retval = answer.value(receiver.get());
    if (!answer.exception.empty()) SetException(exception, answer.exception);
    return answer.handled;
  }
};

// An accessor that records every call as "get|set name receiver [value]".
class RecordingAccessor final : public cef::CefCallbackObject<cef_v8accessor_t> {
 public:
  // Both pointers are set, so that reading and writing an accessor property each leave a line in
  // `calls`, told apart by the words "get" and "set".
  RecordingAccessor() {
    Record()->get = &Thunk<&RecordingAccessor::Get>::Call;
    Record()->set = &Thunk<&RecordingAccessor::Set>::Call;
  }
  std::vector<std::string> calls;
  Answer answer;

 private:
  // Goes by the string's stated length instead of looking for a terminator, as a CEF string is a
  // pointer with a length.
  static std::string Name(const cef_string_t* name) {
    return utf::ToUtf8(std::u16string(name->str, name->length));
  }
  // Works as the handler's `Execute` does: adopt the receiver, record the call, then apply the
  // three parts of `answer` independently. The record is made before the answer, so a refused read
  // is listed as well.
  int Get(const cef_string_t* name, cef_v8value_t* object, cef_v8value_t** retval,
          cef_string_t* exception) {
    const Value receiver(cef::kAdopt, object);
    calls.push_back(Cat({"get ", Name(name), " ", Describe(receiver.get())}));
    if (answer.value) *retval = answer.value(receiver.get());
    if (!answer.exception.empty()) SetException(exception, answer.exception);
    return answer.handled;
  }
  // The assigned value is an object argument too and is adopted like the receiver. A setter has no
  // result to fill in, so `answer.value` plays no part here; the exception text and the return
  // code do.
  int Set(const cef_string_t* name, cef_v8value_t* object, cef_v8value_t* value,
          cef_string_t* exception) {
    const Value receiver(cef::kAdopt, object);
    const Value assigned(cef::kAdopt, value);
    calls.push_back(
        Cat({"set ", Name(name), " ", Describe(receiver.get()), " ", Describe(assigned.get())}));
    if (!answer.exception.empty()) SetException(exception, answer.exception);
    return answer.handled;
  }
};

// User data of the system's kind.
class Data final : public cef::CefCallbackObject<cef_base_t> {};

// Creates a T and returns a reference that adopts the count the object starts with, so the
// returned reference is the sole one until a test shares it. `object` receives the bare pointer
// for setting answers and reading calls. It owns nothing and dangles once the last reference is
// gone. T is deduced from the pointer, so `RecordingHandler* raw; Make(raw)` gives a reference to
// a `cef_v8handler_t`.
template <class T>
cef::CefRef<typename T::RecordType> Make(T*& object) {
  object = new T;
  return cef::CefRef<typename T::RecordType>(cef::kAdopt, object->Record());
}

// Gives the tests a registration window, contexts and a readable trace. The usual order is to
// begin registration, register, end it, make a context and run code in it. A context sees the
// extensions registered before it was made, so registration has to come first.
class EmulatorExtensionsTest : public EmulatorTestBase {
 protected:
  void SetUp() override {
    EmulatorTestBase::SetUp();
    // The trace goes into this test's own folder, and must be set after the base class's SetUp,
    // which prepares the emulator. Tests that call `Reset` and want the trace afterwards set it
    // again.
    FEmulator.SetTraceFile(FTemp.path() / "trace.jsonl");
  }
  void TearDown() override {
    // A test may have ended early with no emulator loaded, and then there is nothing to call.
    // Otherwise each `enter` must have been matched by an `exit` by now. Extensions hold handler
    // references until shutdown, so shutdown has to precede the base class's TearDown for those
    // references to be gone by then.
    if (FEmulator.IsLoaded()) {
      EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
      // The runtime's end releases the extensions.
      cefapi::cef_shutdown();
    }
    EmulatorTestBase::TearDown();
  }

  // Makes the calling thread the one that registrations are accepted from. The thread counts, not
  // just the open window: when a helper thread makes this call, registering from the test's own
  // thread is refused.
  void BeginRegistration() const {
    FEmulator.Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  }
  void EndRegistration() const {
    FEmulator.Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  }

  // Opens no window itself, so a test can try it outside one. `share()` adds a reference for the
  // runtime to own, and the test keeps its own. The runtime owes that reference back when it
  // refuses the registration, which the tests check with `has_one_ref`.
  static int Register(const std::u16string& name, const std::u16string& code,
                      const cef::CefRef<cef_v8handler_t>& handler) {
    const cef::CefStringIn n(name), c(code);
    return cefapi::cef_register_extension(n.get(), c.get(), handler.share());
  }
  // Registers in a window of its own.
  void RegisterNow(const std::u16string& name, const std::u16string& code,
                   const cef::CefRef<cef_v8handler_t>& handler) const {
    // For tests that need one extension and are not about registration itself. A refusal is
    // reported with the extension's code but does not stop the test.
    BeginRegistration();
    EXPECT_EQ(Register(name, code, handler), 1) << utf::ToUtf8(code);
    EndRegistration();
  }

  // The result is empty when the context could not be made, for instance because an extension's
  // code failed; tests that go on to use it assert it first. The returned reference keeps the
  // context alive, so letting it go is how the tests end a context and its heap.
  Context NewContext(const char* pageScript = nullptr) const {
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    return Context(cef::kAdopt, create(pageScript));
  }

  // The completion value described, or "throw <message>".
  static std::string Run(const Context& context, const std::u16string& code) {
    // Both out-parameters start as null and both are adopted, so whichever one the runtime fills
    // in is released. An exception takes precedence over a value. If neither is filled in, as with
    // a context that has been released, the answer is "null-pointer".
    const cef::CefStringIn text(code);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    context->eval(context.get(), text.get(), &result, &exception);
    const Value value(cef::kAdopt, result);
    const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
    if (thrown) {
      return Cat(
          {"throw ", utf::ToUtf8(cef::TakeUserFreeString(thrown->get_message(thrown.get())))});
    }
    return Describe(value.get());
  }

  // Passes a shared reference, so the caller's `value` stays its own and the script's global holds
  // the object separately. A failed ASSERT leaves this helper and not the test that called it,
  // which is also why the return type is void.
  static void SetGlobal(const Context& context, const std::u16string& name, const Value& value) {
    const Value global(cef::kAdopt, context->get_global(context.get()));
    const cef::CefStringIn key(name);
    ASSERT_EQ(
        global->set_value_bykey(global.get(), key.get(), value.share(), V8_PROPERTY_ATTRIBUTE_NONE),
        1);
  }

  // Reads the file anew at each call and keeps the events of the given name in order, so `back()`
  // is the newest one. Since the file grows as the test goes on, counts cover everything since the
  // trace was begun.
  std::vector<nlohmann::json> Trace(const std::string& event) const {
    return ReadTrace(FTemp.path() / "trace.jsonl", event);
  }

  // Holds the trace and, for renderer tests, the page script. As a member of the fixture it
  // outlives TearDown, so the files still exist while the runtime shuts down.
  TempFolder FTemp;
};

// Each case is checked four ways: by the return value, by the references on its own handler, by
// the emulator's total of held references and by the trace's newest event. Extensions pile up from
// case to case on purpose, since the broken ones among them are what make the context at the end
// fail.
TEST_F(EmulatorExtensionsTest, RegistrationIsAcceptedOnTheRenderersThreadWhateverTheCode) {
  enum class Thread { None, Renderer, Another };
  struct Case {
    const char* what;
    Thread thread;
    std::optional<std::u16string> name;
    std::optional<std::u16string> code;
    bool accepted;
    const char* reason;
  };
  const Case cases[] = {
      {"renderer's thread", Thread::Renderer, u"ok", u"var ok = 1;", true, "registered"},
      {"with natives", Thread::Renderer, u"n",
       u"native function $n(); function f(){native function $m();}", true, "registered"},
      // Compiled only when a context is made.
      {"does not compile", Thread::Renderer, u"bad", u"var = ;", true, "registered"},
      {"bad native", Thread::Renderer, u"bad", u"native function (;", true, "registered"},
      {"no renderer", Thread::None, u"late", u"var late = 1;", false, "not_renderer_thread"},
      {"another thread", Thread::Another, u"t", u"var t = 1;", false, "not_renderer_thread"},
      {"null name", Thread::Renderer, std::nullopt, u"var x;", false, "null_argument"},
      {"null code", Thread::Renderer, u"x", std::nullopt, false, "null_argument"},
  };
  // Counts the acceptances so far, because nothing is reset between cases. After the first four
  // cases it stands at 4 and stays there through the four refusals. No context exists while the
  // loop runs, so no native function adds to the held references.
  long accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler* raw = nullptr;
    const cef::CefRef<cef_v8handler_t> handler = Make(raw);
    if (c.thread == Thread::Renderer) BeginRegistration();
    if (c.thread == Thread::Another) {
      // The join means that the helper has finished opening the window before the test's thread
      // tries to register. The refusal then depends on which thread opened it and not on timing.
      std::thread([this] { BeginRegistration(); }).join();
    }
    // `value_or` lets the wrappers be built in the null cases as well; the call below then passes
    // a null pointer in place of the empty text. The strings are named so that they outlive the
    // wrappers made from them.
    const std::u16string nameText = c.name.value_or(u""), codeText = c.code.value_or(u"");
    const cef::CefStringIn name(nameText), code(codeText);
    const int answer = cefapi::cef_register_extension(
        c.name ? name.get() : nullptr, c.code ? code.get() : nullptr, handler.share());
    EndRegistration();
    EXPECT_EQ(answer, c.accepted ? 1 : 0);
    if (c.accepted) ++accepted;
    // The emulator keeps the handler of an accepted extension only.
    EXPECT_EQ(handler->base.has_one_ref(&handler->base), c.accepted ? 0 : 1);
    EXPECT_EQ(FEmulator.Audit().held_references, accepted);
    const std::vector<nlohmann::json> events = Trace("extension_registered");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["accepted"], c.accepted);
    EXPECT_EQ(events.back()["reason"], c.reason);
    EXPECT_EQ(events.back()["name"],
              c.name ? nlohmann::json(utf::ToUtf8(*c.name)) : nlohmann::json(nullptr));
    EXPECT_EQ(events.back()["code"],
              c.code ? nlohmann::json(utf::ToUtf8(*c.code)) : nlohmann::json(nullptr));
    EXPECT_EQ(events.back()["handler"], true);
  }
  // Broken code was accepted: no context can be made any more.
  EXPECT_FALSE(NewContext());
  // Shuts down inside the test so that the count can be seen falling from 4 to 0. TearDown calls
  // `cef_shutdown` again, so the emulator has to accept a second call.
  cefapi::cef_shutdown();
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
}

// Resets while the window is still open, with no `EndRegistration`. Three things have to be
// undone: the handler's reference is given back, this thread is refused as a registering one, and
// a new context knows nothing of $x.
TEST_F(EmulatorExtensionsTest, ResetForgetsExtensionsAndTheRenderersThread) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  BeginRegistration();
  ASSERT_EQ(Register(u"x", u"native function $x();", handler), 1);
  FEmulator.Reset();
  EXPECT_EQ(handler->base.has_one_ref(&handler->base), 1);
  EXPECT_EQ(Register(u"y", u"var y;", handler), 0);
  EXPECT_EQ(Run(NewContext(), u"typeof $x"), "'undefined'");
}

// The runtime keeps name and code as 8-bit text: the UTF-8 bytes of the
// text, which the engine reads one Latin-1 character each.
TEST_F(EmulatorExtensionsTest, NonAsciiNamesAndCodeArriveAsLatin1OfTheirUtf8) {
  struct Case {
    const char* what;
    std::u16string text;
    const char* codeUnits;  // of the text as the extension's code sees it
  };
  const Case cases[] = {
      {"ASCII", u"ab", "61 62"},
      {"two bytes", u"\u00e9", "c3 a9"},
      {"three bytes", u"\u20ac", "e2 82 ac"},
      {"outside the BMP", u"\U0001F600", "f0 9f 98 80"},
      {"a lone surrogate", u"\xD800", "ef bf bd"},
      {"above U+00FF", u"\u0100", "c4 80"},
  };
  // All the cases share one context, so each gets a numbered extension and variable: text0, text1
  // and so on. Under one name a later registration would take the place of the earlier one and a
  // single case would be left to check.
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  BeginRegistration();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::u16string index = utf::ToUtf16(std::to_string(i));
    ASSERT_EQ(
        Register(u"text" + index, u"var text" + index + u" = '" + cases[i].text + u"';", handler),
        1);
  }
  ASSERT_EQ(Register(u"caf\u00e9", u"var named = 1;", handler), 1);
  EndRegistration();
  const Context context = NewContext();
  ASSERT_TRUE(context);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::u16string index = utf::ToUtf16(std::to_string(i));
    // Lists the code units the script sees, in hexadecimal. The euro sign, one character in the
    // source, is three bytes in UTF-8, so its string has length 3 and the expected text is "e2 82
    // ac"; the quotes around it come from `Describe`. The lone surrogate has no UTF-8 form and is
    // replaced by U+FFFD first, which gives "ef bf bd".
    EXPECT_EQ(Run(context, u"Array.prototype.map.call(text" + index +
                               u", function (c) { return c.charCodeAt(0).toString(16); })"
                               u".join(' ')"),
              Cat({"'", cases[i].codeUnits, "'"}));
  }
  // The accented name was registered last, so it is the newest event and `back()` finds it.
  const std::vector<nlohmann::json> registered = Trace("extension_registered");
  ASSERT_FALSE(registered.empty());
  // U+00C3 U+00A9, in the trace's UTF-8.
  EXPECT_EQ(registered.back()["name"], "caf\xC3\x83\xC2\xA9");
}

// The runtime hands the engine C strings: name and code end at the first NUL.
TEST_F(EmulatorExtensionsTest, NamesAndCodeEndAtTheFirstNul) {
  // The part after each NUL would give itself away twice: the trace would show it in the name or
  // code, and its `throw` would make the context fail. The second extension's code begins with a
  // NUL, so what remains of it is empty, and that has to be accepted.
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  BeginRegistration();
  ASSERT_EQ(Register(WithNuls(u"cut\0tail"),
                     WithNuls(u"var cut = 'before';\0 var cut = 'after'; throw 1;"), handler),
            1);
  ASSERT_EQ(Register(u"empty", WithNuls(u"\0throw 2;"), handler), 1);
  // Of one name: "cut" is the same name.
  ASSERT_EQ(Register(u"cut", u"var second = 1;", handler), 1);
  EndRegistration();
  const std::vector<nlohmann::json> registered = Trace("extension_registered");
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_EQ(registered[0]["name"], "cut");
  EXPECT_EQ(registered[0]["code"], "var cut = 'before';");
  EXPECT_EQ(registered[1]["code"], "");
  const Context context = NewContext();
  ASSERT_TRUE(context) << "nothing after a NUL runs";
  // `cut` is undefined although its code was registered, because "cut\0tail" had become "cut" by
  // the time the third registration arrived under that name and replaced it. `second` is therefore
  // a number, and the first extension's code did not run.
  EXPECT_EQ(Run(context, u"typeof cut + ' ' + typeof second"), "'undefined number'");
}

TEST_F(EmulatorExtensionsTest, OfExtensionsOfOneNameOnlyTheLastRegisteredRuns) {
  RecordingHandler* first = nullptr;
  RecordingHandler* last = nullptr;
  const cef::CefRef<cef_v8handler_t> firstHandler = Make(first);
  const cef::CefRef<cef_v8handler_t> lastHandler = Make(last);
  // Makes code that appends one word to a global list, creating the list if this is the first
  // extension to run. The list then shows both which codes ran and in what order, with no
  // extension depending on another.
  const auto logging = [](const char16_t* what) {
    return u"this.log = (this.log || []).concat('" + std::u16string(what) + u"');";
  };
  BeginRegistration();
  // Six registrations leave four names. "a" keeps the first place but runs its later code, "b"
  // follows, "A" is a different name because case counts, and the two surrogates share the last
  // place with the later code. That gives a2, b, A, dbff.
  ASSERT_EQ(Register(u"a", logging(u"a1") + u"native function $a();", firstHandler), 1);
  ASSERT_EQ(Register(u"b", logging(u"b"), firstHandler), 1);
  ASSERT_EQ(Register(u"A", logging(u"A"), firstHandler), 1);
  ASSERT_EQ(Register(u"a", logging(u"a2") + u"native function $a();", lastHandler), 1);
  // Two lone surrogates are one name once both are U+FFFD.
  ASSERT_EQ(Register(u"\xD800", logging(u"d800"), firstHandler), 1);
  ASSERT_EQ(Register(u"\xDBFF", logging(u"dbff"), firstHandler), 1);
  EndRegistration();
  const Context context = NewContext("var tag = 'global';");
  ASSERT_TRUE(context);
  // The last code of a name runs where the name was first registered.
  EXPECT_EQ(Run(context, u"log.join()"), "'a2,b,A,dbff'");
  // The native function has to follow the code: $a was declared by both registrations of "a", and
  // the call is expected at the second one's handler alone. `tag` on the global is what makes the
  // receiver read as {'global'}.
  EXPECT_EQ(Run(context, u"$a(1)"), "undefined");
  EXPECT_TRUE(first->calls.empty());
  EXPECT_EQ(last->calls, (std::vector<std::string>{"$a {'global'} 1"}));
}

// A context whose extension fails is not made: emu_create_context answers
// null, a browser's main frame has no context of the page, and the trace
// names the extension.
TEST_F(EmulatorExtensionsTest, AnExtensionThatFailsBreaksEveryLaterContext) {
  struct Case {
    const char* what;
    std::u16string code;
    std::string message;
  };
  const Case cases[] = {
      {"throws", u"var before = 1;\nthrow new Error('at start');", "Error: at start"},
      {"does not compile", u"var = ;", "SyntaxError"},
      {"broken native declaration", u"native function (;", "SyntaxError"},
      // Fine as written, but garbled: U+00E9 arrives as U+00C3 U+00A9, and
      // U+00A9 is no identifier character.
      {"non-ASCII identifier", u"var \u00e9t\u00e9 = 1;", "SyntaxError"},
      // Globals that the page's global will not have redefined.
      {"an accessor for undefined", u"__defineGetter__('undefined', function () {});", "TypeError"},
      {"an accessor for top", u"__defineSetter__('top', function (v) {});", "TypeError"},
  };
  auto createBrowser = FEmulator.Lookup<emu_create_browser_fn>("emu_create_browser");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an emulator with no extensions and from an absent trace file.
    // Otherwise the previous case's broken extension would spoil `before`, and its failures would
    // be counted among the three expected below.
    FEmulator.Reset();
    FEmulator.SetTraceFile(FTemp.path() / "trace.jsonl");
    std::filesystem::remove(FTemp.path() / "trace.jsonl");
    RecordingHandler* raw = nullptr;
    const cef::CefRef<cef_v8handler_t> handler = Make(raw);
    BeginRegistration();
    ASSERT_EQ(Register(u"fine", u"var fine = 1;", handler), 1);
    // Made between the two registrations, so it has "fine" and not "broken". It is used again at
    // the end to show that a bad extension harms the contexts made after it and leaves an existing
    // one working.
    const Context before = NewContext();
    ASSERT_EQ(Register(u"broken", c.code, handler), 1);
    ASSERT_EQ(Register(u"after", u"var after = 1;", handler), 1);
    EndRegistration();

    EXPECT_FALSE(NewContext("var pageRan = 1;"));
    EXPECT_FALSE(NewContext()) << "every later context";
    // The browser itself is made although its page's context cannot be. This is the third failed
    // creation after the two `NewContext` calls, hence the three trace events expected below.
    const cef::CefRef<cef_browser_t> browser(cef::kAdopt,
                                             createBrowser("var pageRan = 1;", EMU_CONTEXT_PAGE));
    ASSERT_TRUE(browser);
    const cef::CefRef<cef_frame_t> frame(cef::kAdopt, browser->get_main_frame(browser.get()));
    // One that wraps nothing (see the renderer's tests).
    const Context none(cef::kAdopt, frame->get_v8context(frame.get()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->is_valid(none.get()), 1);
    EXPECT_EQ(Run(before, u"fine"), "1") << "a context made before stays";

    const std::vector<nlohmann::json> failed = Trace("context_creation_failed");
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0]["extension"], "broken");
    // Searches for a part of the message, because the table gives just "SyntaxError" or
    // "TypeError" where the rest of the wording is the engine's own.
    EXPECT_NE(failed[0]["message"].get<std::string>().find(c.message), std::string::npos)
        << failed[0]["message"];
    EXPECT_TRUE(Trace("page_script_failed").empty()) << "no page script ran";
  }
}

// Each case sets the handler's answer, runs a line of script and compares both ends: what the
// handler was given and what the script got back. The receivers vary between the global, a page
// object and one supplied by `call`, to show that `this` reaches the handler unchanged.
TEST_F(EmulatorExtensionsTest, NativeFunctionsReachTheHandler) {
  struct Case {
    std::u16string code;
    Answer answer;
    std::vector<std::string> calls;
    std::string result;
  };
  // Returns a function that makes a new int at each call, since the reference it creates is given
  // away through `retval`.
  const auto integer = [](int n) {
    return [n](cef_v8value_t*) { return cefapi::cef_v8value_create_int(n); };
  };
  // The handler gives up its own reference to the receiver on return, so answering with the
  // receiver needs another one for `retval`. Without the `add_ref` a single reference would be
  // released twice.
  const auto receiver = [](cef_v8value_t* object) {
    object->base.add_ref(&object->base);
    return object;
  };
  const Case cases[] = {
      {u"$f(1, 'two')", {1, integer(42), u""}, {"$f {'global'} 1 'two'"}, "42"},
      {u"$f()", {1, nullptr, u""}, {"$f {'global'}"}, "undefined"},
      {u"o.m(true, null, undefined)",
       {1, nullptr, u""},
       {"$f {'o'} true null undefined"},
       "undefined"},
      {u"o.m() === o", {1, receiver, u""}, {"$f {'o'}"}, "true"},
      {u"wrapped.call(o, 5)", {1, integer(6), u""}, {"$g {'o'} 5"}, "6"},
      {u"$f('x')",
       {1, integer(1), u"no way"},
       {"$f {'global'} 'x'"},
       "throw Uncaught Error: no way"},
      {u"try { $f() } catch (e) { e instanceof Error }",
       {1, nullptr, u"caught"},
       {"$f {'global'}"},
       "true"},
      // Not handled: undefined, whatever the handler left.
      {u"$f()", {0, integer(7), u"ignored"}, {"$f {'global'}"}, "undefined"},
  };
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  // $f is declared at the top level and is visible to the page. $g is declared inside `wrapped`,
  // which passes on its own `this`: for `wrapped.call(o, 5)` the handler is expected to record "$g
  // {'o'} 5", and the 6 it answers becomes the result.
  RegisterNow(u"natives",
              u"native function $f();\n"
              u"function wrapped(v) { native function $g(); return $g.call(this, v); }",
              handler);
  const Context context = NewContext(
      "var tag = 'global'; var o = {tag: 'o', m: function () { return $f.apply(this, "
      "arguments); }};");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    raw->calls.clear();
    raw->answer = c.answer;
    EXPECT_EQ(Run(context, c.code), c.result);
    EXPECT_EQ(raw->calls, c.calls);
  }
  // `Object.keys` lists a global's own enumerable properties, so -1 means that a page going
  // through the window's keys does not come upon this name.
  EXPECT_EQ(Run(context, u"Object.keys(this).indexOf('__emuNatives')"), "-1");
}

// Covers a common way to expose a native value: a getter and a setter under one name, each
// declaring its own native function in its body. Reading `app` calls $g, whose answer becomes the
// value; assigning calls $s with the new value.
TEST_F(EmulatorExtensionsTest, TheValueTemplateGoesThroughGetterAndSetter) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  RegisterNow(u"app",
              u"__defineSetter__('app', function(v){native function $s();$s(v)});"
              u"__defineGetter__('app', function(){native function $g();return $g()});",
              handler);
  raw->answer.value = [](cef_v8value_t*) {
    const cef::CefStringIn text(u"native app");
    return cefapi::cef_v8value_create_string(text.get());
  };
  const Context context = NewContext("var tag = 'global';");
  EXPECT_EQ(Run(context, u"app"), "'native app'");
  // An assignment's value is its right-hand side whatever the setter does, so the script ends in
  // `0` and the effect is judged by the handler's calls instead.
  EXPECT_EQ(Run(context, u"app = 5; 0"), "0");
  EXPECT_EQ(Run(context, u"app = 'text'; 0"), "0");
  EXPECT_EQ(raw->calls,
            (std::vector<std::string>{"$g {'global'}", "$s {'global'} 5", "$s {'global'} 'text'"}));
}

// The definers, as the engine's own methods, do not read the global's
// built-ins: an extension that replaced them does not break later ones.
TEST_F(EmulatorExtensionsTest, TheLegacyAccessorMethodsKeepTheBuiltInsTheyStartedWith) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  BeginRegistration();
  // Runs before "app" and replaces two globals with plain numbers. If the definers looked up
  // `Object` or `TypeError` when called, "app" would throw while the context was being made, and
  // there would be no context to test.
  ASSERT_EQ(Register(u"shadows", u"Object = 1; TypeError = 2;", handler), 1);
  ASSERT_EQ(Register(u"app",
                     u"__defineSetter__('app', function(v){native function $s();$s(v)});"
                     u"__defineGetter__('app', function(){native function $g();return $g()});",
                     handler),
            1);
  EndRegistration();
  const Context context = NewContext("var tag = 'global';");
  ASSERT_TRUE(context);
  EXPECT_EQ(Run(context, u"typeof __lookupGetter__('app') + typeof __lookupSetter__('app')"),
            "'functionfunction'");
  // The error path is tried as well, since raising a TypeError is where a definer would need the
  // replaced global. The check after it shows that the replacements did take effect for ordinary
  // scripts.
  EXPECT_EQ(Run(context, u"try { __defineGetter__('x', 1) } catch (e) { e.message }"),
            "'getter is not a function'");
  EXPECT_EQ(Run(context, u"String([Object, TypeError])"), "'1,2'");
  EXPECT_TRUE(Trace("context_creation_failed").empty());
}

TEST_F(EmulatorExtensionsTest, ExtensionsRunInContextsMadeAfterRegistrationInOrder) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  // Made before anything is registered, to show that extensions are not added to a context that
  // already exists.
  const Context before = NewContext();
  BeginRegistration();
  ASSERT_EQ(Register(u"one", u"var order = ['one'];", handler), 1);
  ASSERT_EQ(Register(u"two", u"order.push('two'); native function $two();", handler), 1);
  EndRegistration();
  // The page script calls `order.join` itself, so it would throw if the extensions had not run
  // first, and `seenByPage` would stay undefined. The second extension likewise calls `push` on
  // the list the first one creates, so their order matters.
  const Context after = NewContext("var seenByPage = order.join(',');");
  EXPECT_EQ(Run(before, u"typeof order + typeof $two"), "'undefinedundefined'");
  EXPECT_EQ(Run(after, u"seenByPage + ' ' + typeof $two"), "'one,two function'");

  // A browser's main frame gets its context by another route than `emu_create_context`, and the
  // same extensions are expected in it.
  auto createBrowser = FEmulator.Lookup<emu_create_browser_fn>("emu_create_browser");
  const cef::CefRef<cef_browser_t> browser(cef::kAdopt, createBrowser(nullptr, EMU_CONTEXT_PAGE));
  const cef::CefRef<cef_frame_t> frame(cef::kAdopt, browser->get_main_frame(browser.get()));
  const Context browserContext(cef::kAdopt, frame->get_v8context(frame.get()));
  EXPECT_EQ(Run(browserContext, u"order.join(',')"), "'one,two'");
}

TEST_F(EmulatorExtensionsTest, CreatedFunctionsCallTheHandler) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  const cef::CefStringIn name(u"nativeFn");
  // Outside every context: none, and the handler's reference is released.
  EXPECT_EQ(cefapi::cef_v8value_create_function(name.get(), handler.share()), nullptr);
  EXPECT_EQ(handler->base.has_one_ref(&handler->base), 1);

  const Context context = NewContext("var tag = 'global';");
  // Functions and objects can be created only while a context is entered, as the null answer above
  // shows. The exit follows right after, and the handles go on working without the context being
  // current.
  ASSERT_EQ(context->enter(context.get()), 1);
  const Value function(cef::kAdopt,
                       cefapi::cef_v8value_create_function(name.get(), handler.share()));
  const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
  EXPECT_EQ(context->exit(context.get()), 1);
  ASSERT_TRUE(function);
  EXPECT_EQ(function->is_function(function.get()), 1);
  EXPECT_EQ(cef::TakeUserFreeString(function->get_function_name(function.get())), u"nativeFn");
  // The very same pointer is expected back, not a wrapper around it. The call gives out a new
  // reference, which `back` adopts. A function written in script has no handler, and the check
  // further down expects null for it.
  const cef::CefRef<cef_v8handler_t> back(cef::kAdopt,
                                          function->get_function_handler(function.get()));
  EXPECT_EQ(back.get(), handler.get());
  const Value scriptFunction(cef::kAdopt, [&] {
    const cef::CefStringIn code(u"(function () {})");
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    context->eval(context.get(), code.get(), &result, &exception);
    return result;
  }());
  EXPECT_EQ(scriptFunction->get_function_handler(scriptFunction.get()), nullptr);

  SetGlobal(context, u"fn", function);
  raw->answer.value = [](cef_v8value_t*) { return cefapi::cef_v8value_create_int(3); };
  // The handler's 3 and the function's name are joined as text, giving '3nativeFn', so one line
  // checks both the call and the `name` property.
  EXPECT_EQ(Run(context, u"fn('a') + fn.name"), "'3nativeFn'");
  // Called from outside the script, too.
  cef_v8value_t* const arguments[] = {cefapi::cef_v8value_create_bool(0)};
  // The argument's only reference goes to the call, so the test does not release it. No receiver
  // is given and no context is entered, yet the handler is expected to see the global of the
  // function's own context, recorded as {'global'}.
  const Value result(cef::kAdopt,
                     function->execute_function(function.get(), nullptr, 1, arguments));
  EXPECT_EQ(Describe(result.get()), "3");
  EXPECT_EQ(raw->calls,
            (std::vector<std::string>{"nativeFn {'global'} 'a'", "nativeFn {'global'} false"}));
}

// The empty name is accepted wherever it is given, both when making the function and when adding
// the accessor property, but calls through it get no further than the runtime. Both objects answer
// 1 when called, so a call that slipped through would change the results as well as the lists.
TEST_F(EmulatorExtensionsTest, HandlersAndAccessorsAreNeverCalledForAnEmptyName) {
  RecordingHandler* handlerCalls = nullptr;
  RecordingAccessor* accessorCalls = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(handlerCalls);
  const cef::CefRef<cef_v8accessor_t> accessor = Make(accessorCalls);
  handlerCalls->answer.value = [](cef_v8value_t*) { return cefapi::cef_v8value_create_int(1); };
  accessorCalls->answer.value = handlerCalls->answer.value;
  const Context context = NewContext("var tag = 'global';");
  ASSERT_EQ(context->enter(context.get()), 1);
  const cef::CefStringIn empty(u""), named(u"named");
  const Value unnamed(cef::kAdopt,
                      cefapi::cef_v8value_create_function(empty.get(), handler.share()));
  const Value function(cef::kAdopt,
                       cefapi::cef_v8value_create_function(named.get(), handler.share()));
  const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(accessor.share()));
  EXPECT_EQ(context->exit(context.get()), 1);
  ASSERT_TRUE(unnamed);
  for (const cef::CefStringIn* key : {&empty, &named}) {
    EXPECT_EQ(object->set_value_byaccessor(object.get(), key->get(), V8_ACCESS_CONTROL_DEFAULT,
                                           V8_PROPERTY_ATTRIBUTE_NONE),
              1);
  }
  SetGlobal(context, u"unnamed", unnamed);
  SetGlobal(context, u"named", function);
  SetGlobal(context, u"obj", object);
  // `join` writes undefined as nothing: the unnamed function and the read give two empty places,
  // and the assignment gives its own 2, hence ',,2'. The checks below repeat this with a name,
  // where 1 + 1 makes 2, so the silence here comes from the empty name and not from a faulty
  // setup.
  EXPECT_EQ(Run(context, u"[unnamed(1), obj[''], obj[''] = 2].join()"), "',,2'");
  EXPECT_TRUE(handlerCalls->calls.empty());
  EXPECT_TRUE(accessorCalls->calls.empty());
  // The same handler and accessor under a name are called.
  EXPECT_EQ(Run(context, u"named(1) + obj.named"), "2");
  EXPECT_EQ(handlerCalls->calls, (std::vector<std::string>{"named {'global'} 1"}));
  EXPECT_EQ(accessorCalls->calls, (std::vector<std::string>{"get named {}"}));
}

TEST_F(EmulatorExtensionsTest, AccessorObjectsGoThroughTheAccessor) {
  RecordingAccessor* raw = nullptr;
  const cef::CefRef<cef_v8accessor_t> accessor = Make(raw);
  // Outside every context: none, and the accessor's reference is released.
  EXPECT_EQ(cefapi::cef_v8value_create_object(accessor.share()), nullptr);
  EXPECT_EQ(accessor->base.has_one_ref(&accessor->base), 1);

  const Context context = NewContext();
  ASSERT_EQ(context->enter(context.get()), 1);
  // `share()` gives the object a reference to the accessor for as long as the object needs it.
  // `plain` gets none, so that the refusal of `set_value_byaccessor` can be seen on an object of
  // the same origin.
  const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(accessor.share()));
  const Value plain(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
  EXPECT_EQ(context->exit(context.get()), 1);
  const Value script(cef::kAdopt, [&] {
    const cef::CefStringIn code(u"({})");
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    context->eval(context.get(), code.get(), &result, &exception);
    return result;
  }());
  const cef::CefStringIn x(u"x"), fixed(u"fixed"), hidden(u"hidden");
  // The three properties differ in their attributes alone: `x` can be read and written, `fixed` is
  // read-only and `hidden` is not enumerable. The accessor knows nothing of these; the table below
  // checks that writes to `fixed` do not reach it and that `hidden` is missing from the keys.
  EXPECT_EQ(object->set_value_byaccessor(object.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                         V8_PROPERTY_ATTRIBUTE_NONE),
            1);
  EXPECT_EQ(object->set_value_byaccessor(object.get(), fixed.get(), V8_ACCESS_CONTROL_DEFAULT,
                                         V8_PROPERTY_ATTRIBUTE_READONLY),
            1);
  EXPECT_EQ(object->set_value_byaccessor(object.get(), hidden.get(), V8_ACCESS_CONTROL_DEFAULT,
                                         V8_PROPERTY_ATTRIBUTE_DONTENUM),
            1);
  // Without an accessor, nothing to go through.
  EXPECT_EQ(plain->set_value_byaccessor(plain.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                        V8_PROPERTY_ATTRIBUTE_NONE),
            0);
  EXPECT_EQ(script->set_value_byaccessor(script.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                         V8_PROPERTY_ATTRIBUTE_NONE),
            0);
  SetGlobal(context, u"obj", object);
  // An ordinary property on the same object, which lets the recorded receiver read {'obj'}. It was
  // added last and so ends the list of keys.
  ASSERT_EQ(Run(context, u"obj.tag = 'obj'; 0"), "0");

  struct Case {
    std::u16string code;
    Answer answer;
    std::vector<std::string> calls;
    std::string result;
  };
  const auto text = [](cef_v8value_t*) {
    const cef::CefStringIn value(u"read");
    return cefapi::cef_v8value_create_string(value.get());
  };
  // A handled read gives the accessor's value; an unhandled one gives undefined although a value
  // was offered; an exception text turns into a thrown Error. `obj.x = 7` yields 7 by the rules of
  // assignment, not from the accessor. Listing the keys calls no getter, so its list of calls is
  // empty.
  const Case cases[] = {
      {u"obj.x", {1, text, u""}, {"get x {'obj'}"}, "'read'"},
      {u"obj.x", {0, text, u""}, {"get x {'obj'}"}, "undefined"},
      {u"obj.x", {1, text, u"denied"}, {"get x {'obj'}"}, "throw Uncaught Error: denied"},
      {u"obj.x = 7", {1, nullptr, u""}, {"set x {'obj'} 7"}, "7"},
      {u"obj.x = 7",
       {1, nullptr, u"refused"},
       {"set x {'obj'} 7"},
       "throw Uncaught Error: refused"},
      {u"obj.fixed = 1; 0", {1, nullptr, u""}, {}, "0"},
      {u"Object.keys(obj).join()", {1, nullptr, u""}, {}, "'x,fixed,tag'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    raw->calls.clear();
    raw->answer = c.answer;
    EXPECT_EQ(Run(context, c.code), c.result);
    EXPECT_EQ(raw->calls, c.calls);
  }
  // The runtime's own write to a read-only accessor property is ignored as a
  // sloppy one is, and reported as done.
  raw->calls.clear();
  const Value one(cef::kAdopt, cefapi::cef_v8value_create_int(1));
  EXPECT_EQ(
      object->set_value_bykey(object.get(), fixed.get(), one.share(), V8_PROPERTY_ATTRIBUTE_NONE),
      1);
  EXPECT_EQ(object->has_exception(object.get()), 0);
  EXPECT_TRUE(raw->calls.empty());
}

// The runtime's trackers are the object's own: an object made from a native
// one with Object.create carries no handler, accessor or user data, and its
// collection releases none.
TEST_F(EmulatorExtensionsTest, TrackersAreTheObjectsOwnNeverInherited) {
  Data* data = nullptr;
  RecordingHandler* handlerCalls = nullptr;
  RecordingAccessor* accessorCalls = nullptr;
  const cef::CefRef<cef_base_t> userData = Make(data);
  const cef::CefRef<cef_v8handler_t> handler = Make(handlerCalls);
  const cef::CefRef<cef_v8accessor_t> accessor = Make(accessorCalls);
  // The handler tells whether its receiver carries user data.
  handlerCalls->answer.value = [](cef_v8value_t* receiver) {
    // Adopting releases the reference `get_user_data` gives out, so asking leaves the count as it
    // was. A step called on the native object should find the data; one called on the derived
    // object should not.
    const cef::CefRef<cef_base_t> got(cef::kAdopt, receiver->get_user_data(receiver));
    return cefapi::cef_v8value_create_bool(got ? 1 : 0);
  };
  const Context context = NewContext();
  ASSERT_EQ(context->enter(context.get()), 1);
  const cef::CefStringIn stepName(u"step"), x(u"x");
  Value counter(cef::kAdopt, cefapi::cef_v8value_create_object(accessor.share()));
  const Value step(cef::kAdopt,
                   cefapi::cef_v8value_create_function(stepName.get(), handler.share()));
  EXPECT_EQ(context->exit(context.get()), 1);
  ASSERT_EQ(counter->set_user_data(counter.get(), userData.share()), 1);
  ASSERT_EQ(counter->set_value_byaccessor(counter.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                          V8_PROPERTY_ATTRIBUTE_NONE),
            1);
  ASSERT_EQ(counter->set_value_bykey(counter.get(), stepName.get(), step.share(),
                                     V8_PROPERTY_ATTRIBUTE_NONE),
            1);
  SetGlobal(context, u"counter", counter);
  // Lets go of the test's own handle, so that from here on the script's global is what keeps the
  // native object alive.
  counter.reset();

  ASSERT_EQ(Run(context, u"var derived = Object.create(counter); 0"), "0");
  const Value global(cef::kAdopt, context->get_global(context.get()));
  const cef::CefStringIn derivedName(u"derived");
  const Value derived(cef::kAdopt, global->get_value_bykey(global.get(), derivedName.get()));
  ASSERT_TRUE(derived);
  // Each native facility is tried on the derived object through the C interface. All are refused
  // although its prototype has them. The references passed in with the refused calls are the
  // runtime's to release.
  EXPECT_EQ(derived->get_user_data(derived.get()), nullptr);
  EXPECT_EQ(derived->set_user_data(derived.get(), userData.share()), 0);
  EXPECT_EQ(derived->set_value_byaccessor(derived.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                          V8_PROPERTY_ATTRIBUTE_NONE),
            0);
  // The same native function is called with two receivers: `counter` carries the user data and
  // `derived` does not, which gives 'true,false'. The function is found through the prototype,
  // while the data is looked for on the receiver itself.
  EXPECT_EQ(Run(context, u"[counter.step(), counter.step.call(derived)].join()"), "'true,false'");
  // Inherited accessors still reach the accessor, with the derived receiver.
  EXPECT_EQ(Run(context, u"derived.tag = 'derived'; derived.x; 0"), "0");
  EXPECT_EQ(accessorCalls->calls, (std::vector<std::string>{"get x {'derived'}"}));

  // Collected at once: neither finalizer may release the native object's
  // trackers.
  const long held = FEmulator.Audit().held_references;
  // `f` derives from a native function and `o` from a native object, so the handler, the accessor
  // and the user data are all put to the test. The held count has to stay the same, and `step` has
  // to work afterwards; a finalizer that followed the prototype would have released what `counter`
  // still uses.
  ASSERT_EQ(Run(context,
                u"var f = Object.create(counter.step); derived = null; f = null; "
                u"var o = Object.create(counter); o = null; 0"),
            "0");
  EXPECT_EQ(FEmulator.Audit().held_references, held);
  EXPECT_EQ(Run(context, u"counter.step()"), "true");
  EXPECT_EQ(userData->has_one_ref(userData.get()), 0);
  EXPECT_EQ(FEmulator.Audit().over_releases, 0);
}

// A host that registers a `native function` with no handler: the engine
// instantiates an empty function template where the declaration stands.
TEST_F(EmulatorExtensionsTest, ANativeFunctionWithoutHandlerEndsTheRendererWhereDeclared) {
  // An empty reference, so the runtime is given no handler. When that matters depends on where the
  // declaration stands: one inside a function body is reached when the function is called, so the
  // context can be made and `later` exists until then.
  const cef::CefRef<cef_v8handler_t> none;
  BeginRegistration();
  ASSERT_EQ(Register(u"nested", u"function later() { native function $later(); return 1; }", none),
            1);
  EndRegistration();
  const Context context = NewContext();
  ASSERT_TRUE(context) << "a nested declaration is fine until reached";
  EXPECT_EQ(Run(context, u"typeof later"), "'function'");
  EXPECT_RUNTIME_CRASH(FEmulator, Run(context, u"later()"), "native_function", "no_handler");

  // Here the declaration stands at the top level, so it is reached as the extension runs, which is
  // while the context is being made. The "nested" extension is still registered and goes on being
  // harmless as long as nobody calls `later`.
  BeginRegistration();
  ASSERT_EQ(Register(u"top", u"var before = 1;\nnative function $top();", none), 1);
  EndRegistration();
  EXPECT_RUNTIME_CRASH(FEmulator, NewContext(), "native_function", "no_handler");
}

TEST_F(EmulatorExtensionsTest, UserDataIsKeptUntilTheObjectIsCollected) {
  Data* first = nullptr;
  Data* second = nullptr;
  const cef::CefRef<cef_base_t> a = Make(first);
  const cef::CefRef<cef_base_t> b = Make(second);
  const Context context = NewContext();
  ASSERT_EQ(context->enter(context.get()), 1);
  Value object(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
  EXPECT_EQ(context->exit(context.get()), 1);
  // An object made by script, for comparison: it is a perfectly good object, but it was not
  // created through `cef_v8value_create_object` and so has nowhere to keep user data.
  const Value script(cef::kAdopt, [&] {
    const cef::CefStringIn code(u"({})");
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    context->eval(context.get(), code.get(), &result, &exception);
    return result;
  }());

  EXPECT_EQ(object->get_user_data(object.get()), nullptr);
  // `share()` adds the reference that the object will hold, so `a` now has two owners. That is
  // what the checks of `has_one_ref` follow: 0 while the object holds the data, 1 again once it
  // has been replaced.
  ASSERT_EQ(object->set_user_data(object.get(), a.share()), 1);
  {
    const cef::CefRef<cef_base_t> got(cef::kAdopt, object->get_user_data(object.get()));
    EXPECT_EQ(got.get(), a.get());
  }
  EXPECT_EQ(a->has_one_ref(a.get()), 0);
  // Replaced: the first is let go.
  ASSERT_EQ(object->set_user_data(object.get(), b.share()), 1);
  EXPECT_EQ(a->has_one_ref(a.get()), 1);
  EXPECT_EQ(FEmulator.Audit().held_references, 1);
  // Only objects made by create_object take user data.
  EXPECT_EQ(script->set_user_data(script.get(), a.share()), 0);
  EXPECT_EQ(FEmulator.Audit().held_references, 1);

  // Collected once neither the script nor the system refers to it.
  SetGlobal(context, u"kept", object);
  // The order matters: the script's global already refers to the object when the test drops its
  // handle, so the data must survive this line. Once the script clears `kept` as well, no one
  // refers to the object and `b` is expected back at one reference straight away, with no explicit
  // collection.
  object.reset();
  EXPECT_EQ(b->has_one_ref(b.get()), 0);
  ASSERT_EQ(Run(context, u"kept = null; 0"), "0");
  EXPECT_EQ(b->has_one_ref(b.get()), 1);
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
}

TEST_F(EmulatorExtensionsTest, UserDataAndAccessorsGoWithTheHeap) {
  Data* data = nullptr;
  RecordingAccessor* raw = nullptr;
  const cef::CefRef<cef_base_t> kept = Make(data);
  const cef::CefRef<cef_v8accessor_t> accessor = Make(raw);
  {
    // The script still refers to the object when this block ends, so nothing frees it by ordinary
    // means. Its two held references, the user data and the accessor, have to be released because
    // the whole heap goes with the last handle on the context.
    const Context context = NewContext();
    ASSERT_EQ(context->enter(context.get()), 1);
    const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(accessor.share()));
    EXPECT_EQ(context->exit(context.get()), 1);
    ASSERT_EQ(object->set_user_data(object.get(), kept.share()), 1);
    SetGlobal(context, u"stays", object);
    EXPECT_EQ(FEmulator.Audit().held_references, 2);
  }
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
  EXPECT_EQ(kept->has_one_ref(kept.get()), 1);
  EXPECT_EQ(accessor->base.has_one_ref(&accessor->base), 1);
}

TEST_F(EmulatorExtensionsTest, NativesGoWithTheirContext) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  RegisterNow(u"n", u"native function $a(); native function $b();", handler);
  {
    const Context context = NewContext();
    // The registry's reference, and one per native function.
    EXPECT_EQ(FEmulator.Audit().held_references, 3);
  }
  // With the context gone, the references of $a and $b are gone too, and the registry's remains,
  // because a later context would need the handler again. Shutdown then takes the count from 1 to
  // 0.
  EXPECT_EQ(FEmulator.Audit().held_references, 1);
  cefapi::cef_shutdown();
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
  EXPECT_EQ(handler->base.has_one_ref(&handler->base), 1);
}

// A render-process handler that registers an extension in each callback,
// and reads what the page's context sees.
class RegisteringHandler final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  // The log is held by reference and filled during the renderer's run, so the caller's vector has
  // to outlive this object. `onRenderThread` adds a registration at a point that is too early,
  // which just the crash test asks for.
  RegisteringHandler(cef::CefRef<cef_v8handler_t> natives, std::vector<std::string>& log,
                     bool onRenderThread)
      : FNatives(std::move(natives)), FLog(log), FOnRenderThread(onRenderThread) {
    cef_render_process_handler_t* r = Record();
    r->on_render_thread_created = &Thunk<&RegisteringHandler::OnRenderThreadCreated>::Call;
    r->on_web_kit_initialized = &Thunk<&RegisteringHandler::OnWebKitInitialized>::Call;
    r->on_browser_created = &Thunk<&RegisteringHandler::OnBrowserCreated>::Call;
    r->on_context_created = &Thunk<&RegisteringHandler::OnContextCreated>::Call;
  }

 private:
  // Builds an extension whose names carry the moment of registration. For "webkit" it declares
  // $webkit and sets ran_webkit and saw_webkit, so the page's context can tell which registrations
  // reached it. The log gets the word and the answer, as in "webkit 1".
  void Register(const char* when) {
    const std::u16string name = utf::ToUtf16(when);
    // What the window has when the extension's top-level code runs.
    const std::u16string code = u"native function $" + name + u"(); var ran_" + name +
                                u" = 1, saw_" + name +
                                u" = [typeof console.log, typeof location.href, typeof "
                                u"setTimeout, typeof navigator].join('/');";
    const cef::CefStringIn n(name), c(code);
    FLog.push_back(
        std::string(when) + " " +
        std::to_string(cefapi::cef_register_extension(n.get(), c.get(), FNatives.share())));
  }
  void OnRenderThreadCreated(cef_list_value_t* extraInfo) {
    // Adopted although it is not read, because the reference passed in has to be given back.
    const cef::CefRef<cef_list_value_t> info(cef::kAdopt, extraInfo);
    if (FOnRenderThread) Register("thread");
  }
  void OnWebKitInitialized() { Register("webkit"); }
  void OnBrowserCreated(cef_browser_t* browser) {
    const cef::CefRef<cef_browser_t> b(cef::kAdopt, browser);
    Register("browser");
  }
  void OnContextCreated(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    const cef::CefRef<cef_browser_t> b(cef::kAdopt, browser);
    const cef::CefRef<cef_frame_t> f(cef::kAdopt, frame);
    const Context c(cef::kAdopt, context);
    const cef::CefStringIn code(
        u"[typeof ran_thread, typeof ran_webkit, typeof $webkit, typeof ran_browser, "
        u"saw_webkit].join()");
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    // `typeof` gives 'undefined' for a missing name instead of throwing, so one script can ask
    // about extensions that did run and one that did not. `saw_webkit` is the exception: it is
    // read directly, and if it were missing the log line would say "context null-pointer" and the
    // comparison would fail.
    c->eval(c.get(), code.get(), &result, &exception);
    const Value value(cef::kAdopt, result);
    const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
    FLog.push_back(Cat({"context ", Describe(value.get())}));
    // Taken, for contexts made from now on.
    Register("context");
  }

  cef::CefRef<cef_v8handler_t> FNatives;
  std::vector<std::string>& FLog;
  bool FOnRenderThread;
};

class RegisteringApp final : public cef::CefCallbackObject<cef_app_t> {
 public:
  // Keeps what the handler needs until the runtime asks for it; the handler is not made here.
  RegisteringApp(cef::CefRef<cef_v8handler_t> natives, std::vector<std::string>& log,
                 bool onRenderThread = false)
      : FNatives(std::move(natives)), FLog(log), FOnRenderThread(onRenderThread) {
    Record()->get_render_process_handler = &Thunk<&RegisteringApp::GetRenderProcessHandler>::Call;
  }

 private:
  cef_render_process_handler_t* GetRenderProcessHandler() {
    // `detach` hands the new handler's reference to the runtime, which becomes its owner. The app
    // keeps no pointer to it, so the handler goes when the runtime lets it go.
    return cef::MakeCefObject<RegisteringHandler>(FNatives, FLog, FOnRenderThread).detach();
  }
  cef::CefRef<cef_v8handler_t> FNatives;
  std::vector<std::string>& FLog;
  bool FOnRenderThread;
};

// Runs a renderer with the app, its channel closed at once, on a page with a
// script (written into `folder`), which makes the page's context at load.
void RunRenderer(const EmulatorLibrary& emulator, const cef::CefRef<cef_app_t>& app,
                 const std::filesystem::path& folder) {
  // The stream is a temporary and closes at the end of its statement, so the script is complete on
  // disk before the renderer starts.
  const std::filesystem::path script = folder / "page.js";
  std::ofstream(script, std::ios::binary) << "var pageScript = 1;";
  // `u8string` gives the path as UTF-8 whatever the system's own encoding, and its characters are
  // copied into a plain string below. The quotes around the switch keep a path with spaces in one
  // piece.
  const std::u8string path = script.u8string();
  emulator.SetRendererInputClosed(true);
  emulator.SetCommandLine(("vezav-subprocess --type=renderer \"--emu-page-script=" +
                           std::string(path.begin(), path.end()) + "\"")
                              .c_str());
  // The renderer runs within this call, so its callbacks have all been made when it returns and
  // the callers can read their logs at once. An answer of 0 is a normal end.
  EXPECT_EQ(cefapi::cef_execute_process(nullptr, app.share(), nullptr), 0);
}

TEST_F(EmulatorExtensionsTest, ARendererTakesExtensionsOnItsThreadForContextsMadeAfterwards) {
  RecordingHandler* raw = nullptr;
  std::vector<std::string> log;
  {
    // The block ends the test's own reference to the handler and the temporary app is gone with
    // its statement, so afterwards no callback object should be alive. `raw` dangles from there
    // until `Make` points it at a new handler.
    const cef::CefRef<cef_v8handler_t> handler = Make(raw);
    RunRenderer(FEmulator, cef::MakeCefObject<RegisteringApp>(handler, log), FTemp.path());
  }
  // The page's context is made after on_browser_created; its extensions see
  // the window's console, location, timers and navigator.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "webkit 1", "browser 1",
                     "context 'undefined,number,function,number,function/string/function/object'",
                     "context 1"}));
  // The extensions went with the renderer.
  EXPECT_EQ(FEmulator.Audit().held_references, 0);
  // Counts the objects of the test's side, where the audit above counts references the emulator
  // holds. Together they show that neither side kept the app, the render-process handler or the
  // natives.
  EXPECT_EQ(cef::LiveCallbackObjects(), 0);
  // And its thread with them.
  const cef::CefRef<cef_v8handler_t> late = Make(raw);
  EXPECT_EQ(Register(u"late", u"var late;", late), 0);
}

// Before on_web_kit_initialized the renderer has no script manager yet.
TEST_F(EmulatorExtensionsTest, RegisteringBeforeWebKitEndsTheRenderer) {
  RecordingHandler* raw = nullptr;
  const cef::CefRef<cef_v8handler_t> handler = Make(raw);
  std::vector<std::string> log;
  // The `true` turns on the registration in `OnRenderThreadCreated`, which comes before the script
  // side is initialized. The app is made outside the checked expression, so making it is no part
  // of what is expected to crash.
  const cef::CefRef<cef_app_t> app = cef::MakeCefObject<RegisteringApp>(handler, log, true);
  EXPECT_RUNTIME_CRASH(FEmulator, RunRenderer(FEmulator, app, FTemp.path()),
                       "cef_register_extension", "before_web_kit_initialized");
  // Off the renderer's thread, or with no renderer at all, it answers 0.
  EXPECT_EQ(Register(u"late", u"var late;", handler), 0);
}

// What a render-process handler keeps of its page's context: the context, a
// native object with user data, an accessor and a native method, a script
// object and primitives; and what it saw while the context was released.
struct Kept {
  // Filled by `KeepingHandler` while the renderer runs and examined by the test after it has
  // ended, so these handles outlive the context they came from.
  Context context;
  Value counter, script, number, text, flag;
  // -1 stands for a callback that was not called; the callback writes 0 or 1. A release that did
  // not happen therefore cannot pass for one with a negative answer.
  int currentDuringRelease = -1;
  int validDuringRelease = -1;
};

class KeepingHandler final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  // `kept` belongs to the caller and must outlive this object. The handler, accessor and user data
  // are copied as references of its own, which go when the runtime releases it and so do not
  // disturb the counts the test checks after the run.
  KeepingHandler(Kept& kept, const cef::CefRef<cef_v8handler_t>& handler,
                 const cef::CefRef<cef_v8accessor_t>& accessor, const cef::CefRef<cef_base_t>& data,
                 std::u16string script)
      : FKept(kept),
        FHandler(handler),
        FAccessor(accessor),
        FData(data),
        FScript(std::move(script)) {
    Record()->on_context_created = &Thunk<&KeepingHandler::OnContextCreated>::Call;
    Record()->on_context_released = &Thunk<&KeepingHandler::OnContextReleased>::Call;
  }

 private:
  void OnContextCreated(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    const cef::CefRef<cef_browser_t> b(cef::kAdopt, browser);
    const cef::CefRef<cef_frame_t> f(cef::kAdopt, frame);
    // The context is stored first, as the following steps use it. There is no `enter` here:
    // creating the object and the function relies on the context being current during this
    // callback.
    FKept.context = Context(cef::kAdopt, context);
    const cef::CefStringIn step(u"step"), x(u"x"), text(u"kept");
    FKept.counter = Value(cef::kAdopt, cefapi::cef_v8value_create_object(FAccessor.share()));
    const Value function(cef::kAdopt,
                         cefapi::cef_v8value_create_function(step.get(), FHandler.share()));
    // Gives the object all three kinds of tracked reference at once: user data, the accessor
    // behind `x`, and the handler behind `step`. Each call gets a shared reference, while the ones
    // held by this class remain.
    FKept.counter->set_user_data(FKept.counter.get(), FData.share());
    FKept.counter->set_value_byaccessor(FKept.counter.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                        V8_PROPERTY_ATTRIBUTE_NONE);
    FKept.counter->set_value_bykey(FKept.counter.get(), step.get(), function.share(),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    FKept.number = Value(cef::kAdopt, cefapi::cef_v8value_create_int(7));
    FKept.text = Value(cef::kAdopt, cefapi::cef_v8value_create_string(text.get()));
    FKept.flag = Value(cef::kAdopt, cefapi::cef_v8value_create_bool(1));
    const Value global(cef::kAdopt, FKept.context->get_global(FKept.context.get()));
    const cef::CefStringIn name(u"counter"), code(FScript);
    global->set_value_bykey(global.get(), name.get(), FKept.counter.share(),
                            V8_PROPERTY_ATTRIBUTE_NONE);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    FKept.context->eval(FKept.context.get(), code.get(), &result, &exception);
    // Keeps the completion value of the script, `({tag: 'script'})` in the test, as an object that
    // owes nothing to native code. The exception is adopted on the next line so that it is
    // released if there was one.
    FKept.script = Value(cef::kAdopt, result);
    const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
  }
  void OnContextReleased(cef_browser_t* browser, cef_frame_t* frame, cef_v8context_t* context) {
    const cef::CefRef<cef_browser_t> b(cef::kAdopt, browser);
    const cef::CefRef<cef_frame_t> f(cef::kAdopt, frame);
    const Context released(cef::kAdopt, context);
    // Asks the runtime which context is current and compares it with the one being released. If
    // there is none, the comparison is skipped and 0 is recorded. The kept object is asked about
    // while the callback is still running, since it is expected to become invalid after it.
    const Context current(cef::kAdopt, cefapi::cef_v8context_get_current_context());
    FKept.currentDuringRelease = current && current->is_same(current.get(), released.share());
    FKept.validDuringRelease = FKept.counter->is_valid(FKept.counter.get());
  }

  Kept& FKept;
  cef::CefRef<cef_v8handler_t> FHandler;
  cef::CefRef<cef_v8accessor_t> FAccessor;
  cef::CefRef<cef_base_t> FData;
  std::u16string FScript;
};

class KeepingApp final : public cef::CefCallbackObject<cef_app_t> {
 public:
  // Takes a factory instead of fixed arguments, so that any render-process handler can be plugged
  // in. The factory must return a pointer whose reference the runtime may keep, which is why the
  // fixture's one ends in `detach`.
  explicit KeepingApp(std::function<cef_render_process_handler_t*()> make)
      : FMake(std::move(make)) {
    Record()->get_render_process_handler = &Thunk<&KeepingApp::GetRenderProcessHandler>::Call;
  }

 private:
  cef_render_process_handler_t* GetRenderProcessHandler() { return FMake(); }
  std::function<cef_render_process_handler_t*()> FMake;
};

class ContextReleaseTest : public EmulatorExtensionsTest {
 protected:
  void SetUp() override {
    // The base class comes first, as in every fixture here. The callback objects are made anew for
    // each test and held by the fixture, so each one is expected back at a single reference once
    // the renderer has let go.
    EmulatorExtensionsTest::SetUp();
    FHandler = Make(FHandlerCalls);
    FAccessor = Make(FAccessorCalls);
    FData = Make(FDataObject);
  }
  // A renderer whose handler keeps what `FKept` holds; `script` runs in the
  // page's context when it is created.
  cef::CefRef<cef_app_t> App(const std::u16string& script) {
    // The lambda is called after this function has returned, so it copies `script`. It reaches the
    // rest through `this`, which means that the fixture has to outlive the renderer's run.
    return cef::MakeCefObject<KeepingApp>([this, script] {
      return cef::MakeCefObject<KeepingHandler>(FKept, FHandler, FAccessor, FData, script).detach();
    });
  }

  RecordingHandler* FHandlerCalls = nullptr;
  RecordingAccessor* FAccessorCalls = nullptr;
  Data* FDataObject = nullptr;
  cef::CefRef<cef_v8handler_t> FHandler;
  cef::CefRef<cef_v8accessor_t> FAccessor;
  cef::CefRef<cef_base_t> FData;
  // A member, so it would be destroyed only after TearDown. A test that fills it empties it
  // itself, so that the kept handles are gone before the shutdown and the checks that follow.
  Kept FKept;
};

// By the time `RunRenderer` returns the context has been released, while `FKept` still holds
// handles to it and its objects. The test expects such handles to answer every question harmlessly
// with 0 or null, and the native references behind them to have been freed already, without
// waiting for the handles to be dropped.
TEST_F(ContextReleaseTest, AReleasedContextAndItsObjectsAreInvalidAndItsTrackersFreed) {
  RunRenderer(FEmulator, App(u"({tag: 'script'})"), FTemp.path());
  EXPECT_EQ(FKept.currentDuringRelease, 1) << "the context is current during the callback";
  EXPECT_EQ(FKept.validDuringRelease, 1);
  ASSERT_TRUE(FKept.context && FKept.counter && FKept.script);

  // The trackers went with the release, although their objects are kept.
  EXPECT_EQ(FHandler->base.has_one_ref(&FHandler->base), 1);
  EXPECT_EQ(FAccessor->base.has_one_ref(&FAccessor->base), 1);
  EXPECT_EQ(FData->has_one_ref(FData.get()), 1);
  EXPECT_EQ(FEmulator.Audit().held_references, 0);

  const Context& context = FKept.context;
  EXPECT_EQ(context->is_valid(context.get()), 0);
  EXPECT_EQ(context->get_global(context.get()), nullptr);
  EXPECT_EQ(context->enter(context.get()), 0);
  EXPECT_EQ(context->get_browser(context.get()), nullptr);
  // Even compared with itself a released context is not the same. The reference made by `share()`
  // still passes to the call, which has to release it although it refuses.
  EXPECT_EQ(context->is_same(context.get(), context.share()), 0);
  EXPECT_EQ(Run(context, u"1"), "null-pointer");

  const cef::CefStringIn tag(u"tag"), x(u"x");
  // The native object and the script's object are put through the same questions, as both lived in
  // the released context. `tag` did exist on the script's object, so its absence here comes from
  // the release and not from a missing property.
  for (const Value* object : {&FKept.counter, &FKept.script}) {
    cef_v8value_t* v = object->get();
    EXPECT_EQ(v->is_valid(v), 0);
    EXPECT_EQ(v->is_object(v), 0);
    EXPECT_EQ(v->is_same(v, object->share()), 0);
    EXPECT_EQ(v->get_value_bykey(v, tag.get()), nullptr);
    EXPECT_EQ(v->has_value_bykey(v, tag.get()), 0);
    EXPECT_EQ(v->get_user_data(v), nullptr);
    EXPECT_EQ(
        v->set_value_byaccessor(v, x.get(), V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE),
        0);
  }
  // An int, a string and a bool belong to no context, so they stay valid and keep their contents
  // although they were made inside the callback.
  EXPECT_EQ(FKept.number->is_valid(FKept.number.get()), 1);
  EXPECT_EQ(FKept.number->get_int_value(FKept.number.get()), 7);
  EXPECT_EQ(Describe(FKept.text.get()), "'kept'");
  EXPECT_EQ(FKept.flag->get_bool_value(FKept.flag.get()), 1);
  EXPECT_TRUE(FHandlerCalls->calls.empty());
  EXPECT_TRUE(FAccessorCalls->calls.empty());

  // The heap goes with the last value: nothing is released a second time.
  FKept = Kept();
  // Dropping the kept handles must not release the trackers again: the user data stays at the one
  // reference the fixture holds, and the audit has no over-release to report.
  EXPECT_EQ(FData->has_one_ref(FData.get()), 1);
  EXPECT_EQ(FEmulator.Audit().over_releases, 0);
}

}  // namespace
}  // namespace vezav_test
