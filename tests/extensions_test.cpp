// Extension registration: the pending list's merge rule, the guard, the
// registration pass when a renderer's script engine starts, and native values
// read and written from page script, on the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "core/VezaV.Core.App.h"
#include "render/VezaV.ExtensionRegistration.h"
#include "render/VezaV.Handler.RenderProcess.h"
#include "render/VezaV.NativeGuard.h"
#include "render/VezaV.NativeValue.h"
#include "runtime/cef_string.h"
#include "tests/app_fixture.h"

namespace vezav_test {
namespace {

using VezaV::RegExtentionParList;
using VezaV::TNativeValue;
using VezaV::TRegExtentionPar;
using VezaV::VezaVApp;

// Follows an extension from the host's listing call through the renderer's registration pass to
// the script of a page. A typical test loads the runtime, lists entries with RegisterClasses, runs
// the pass with StartScriptEngine, and then reads the emulator's trace or evaluates script in a
// context from NewPage. That order matters, since the context is made after the registrations it
// is to show. The pending list RegExtentionParList is global state shared by the listing calls,
// the pass and the tests. Other tests call the functions that write or scan extension code
// directly and compare their text.
class ExtensionsTest : public AppOnEmulator {
 protected:
  // A page context made after the registrations, entered for the test.
  cef::CefV8Context NewPage(const char* pageScript) const {
    // Looked up at each call, so LoadRuntime must have run before. A null page script gives a
    // context that holds only what the extensions made.
    const auto create = Emulator().Lookup<emu_create_context_fn>("emu_create_context");
    // Adopting takes over the reference that create returned, without adding another.
    cef::CefV8Context context(cef::kAdopt, create(pageScript));
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The context is
    // left entered, so the caller has to call Exit on it.
    EXPECT_TRUE(context.Enter());
    return context;
  }

  // Gives the result as text, so that a test needs one comparison for values and errors alike. A
  // number that is not an int, such as 4294967295, comes out as "(other)", which is why scripts
  // wrap such values in String(...).
  static std::u16string Evaluated(const cef::CefV8Context& context, const std::u16string& code) {
    cef::CefV8Value value;
    cef::CefV8Exception exception;
    if (!context.Eval(code, value, exception)) {
      // An evaluation that fails without an exception object still reads "threw ", with nothing
      // after it.
      return u"threw " + (exception ? exception.GetMessage() : u"");
    }
    // The string "7" and the number 7 give the same text here. Where the difference matters, the
    // script itself must show it, with typeof or by appending a character.
    if (value.IsString()) return value.GetStringValue();
    if (value.IsInt()) return utf::ToUtf16(std::to_string(value.GetIntValue()));
    if (value.IsBool()) return value.GetBoolValue() ? u"true" : u"false";
    return u"(other)";
  }
};

// Records when the event runs, against what the runtime had registered.
struct WebKitEvent {
  // Asked while the event runs, so the count shows what came before the event and not what the
  // test finds at its end.
  std::function<size_t()> registrations;
  int calls = 0;
  size_t registeredBefore = 0;
  void OnWebKitInitialized() {
    ++calls;
    // Overwritten by each event, so after several starts it holds the count of the last one.
    registeredBefore = registrations();
  }
};

// The native functions of a code-form extension: "hello" answers a greeting
// with its argument count.
class GreetingHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  // The runtime calls through the C record's function pointer, and the thunk leads from there to
  // the member function.
  GreetingHandler() { Record()->execute = &Thunk<&GreetingHandler::Execute>::Call; }

 private:
  // Returns 1 when it has answered through retval, and 0 for a function name it does not serve.
  // The receiver and the arguments arrive as references this function has to release, whichever
  // way it returns.
  int Execute(const cef_string_t* name, cef_v8value_t* object, size_t argumentsCount,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    // Adopted before the name is looked at, so the reference is released on the early return too.
    const cef::CefV8Value receiver(cef::kAdopt, object);
    // Each temporary adopts one argument and releases it at the end of the statement. The values
    // are not needed, only their count.
    for (size_t i = 0; i < argumentsCount; ++i) cef::CefV8Value(cef::kAdopt, arguments[i]);
    if (cef::CopyCefString(name) != u"hello") return 0;
    *retval = cef::CefV8Value::CreateString(u"hello from native, " +
                                            utf::ToUtf16(std::to_string(argumentsCount)))
                  .detach();
    // The result's reference was detached into retval, so it now belongs to the caller.
    return 1;
  }
};

// A native object whose members the page reaches.
class TCounter {
 public:
  int GetCount() const { return FCount; }
  void SetCount(int count) { FCount = count; }
  void Add(int amount) { FCount += amount; }
  // Unsigned, beside the signed count, so that one page script can try the same number on both:
  // 4294967295 fits the limit but not the count.
  uint32_t GetLimit() const { return FLimit; }
  void SetLimit(uint32_t limit) { FLimit = limit; }
  // The description is built on the first call and kept in a static, so later calls return a
  // reference to the same one. The pointers to member functions tie the names a page uses to the
  // getters, setters and methods above.
  static VezaV::TNativeClassRef NativeClass() {
    static const VezaV::TNativeClassRef described =
        VezaV::TNativeClass::Describe<TCounter>(u"TCounter")
            .Property(u"count", &TCounter::GetCount, &TCounter::SetCount)
            .Property(u"limit", &TCounter::GetLimit, &TCounter::SetLimit)
            .Method(u"add", &TCounter::Add);
    return described;
  }

 private:
  int FCount = 0;
  uint32_t FLimit = 0;
};

// An entry as the tests compare it: name, code, which handler, value.
struct Listed {
  std::u16string name;
  std::u16string code;
  // Held for its identity only, without a reference; null for an entry that has no handler.
  const void* handler;
  TNativeValue value;
  // Member by member, which compares the handlers by address: two handlers of the same kind are
  // still different.
  bool operator==(const Listed&) const = default;
};

// A copy in list order, so a comparison also checks where new entries were put.
std::vector<Listed> ListedEntries() {
  std::vector<Listed> listed;
  for (const TRegExtentionPar& e : RegExtentionParList) {
    listed.push_back({e.name, e.code, e.Handler.get(), e.value});
  }
  return listed;
}

// An entry is new unless one with the same name and the same code is already listed, compared with
// regard to case. For an equal pair the first one stays as it is, and the later one's handler and
// value are dropped.
TEST_F(ExtensionsTest, RegisterClassesMergesByNameAndCodeExactly) {
  // Two separate handlers, so that the result shows which entry was kept.
  const auto h1 = MakeFake<cef_v8handler_t>();
  const auto h2 = MakeFake<cef_v8handler_t>();
  const TRegExtentionPar a{u"a", u"code a", h1, {}};
  const TRegExtentionPar aOtherHandler{u"a", u"code a", h2, TNativeValue(int32_t{5})};
  const TRegExtentionPar aOtherCode{u"a", u"other code", {}, {}};
  const TRegExtentionPar upperA{u"A", u"code a", {}, {}};
  const TRegExtentionPar b{u"b", u"", {}, TNativeValue(int32_t{1})};
  const TRegExtentionPar bOtherValue{u"b", u"", {}, TNativeValue(std::u16string(u"x"))};
  struct Case {
    const char* what;
    // The outer vector holds successive RegisterClasses calls, the inner ones the entries passed
    // in one call. The list is kept between the calls of a row.
    std::vector<std::vector<TRegExtentionPar>> calls;
    std::vector<Listed> expected;
  };
  const Case cases[] = {
      {"an empty array", {{}}, {}},
      {"equal entries in one call", {{a, aOtherHandler}}, {{u"a", u"code a", h1.get(), {}}}},
      {"a listed entry keeps its handler and value",
       {{a}, {aOtherHandler}},
       {{u"a", u"code a", h1.get(), {}}}},
      {"equal names, other code",
       {{a, aOtherCode}},
       {{u"a", u"code a", h1.get(), {}}, {u"a", u"other code", nullptr, {}}}},
      {"names differing in case",
       {{a, upperA}},
       {{u"a", u"code a", h1.get(), {}}, {u"A", u"code a", nullptr, {}}}},
      {"values take no part",
       {{b}, {bOtherValue}},
       {{u"b", u"", nullptr, TNativeValue(int32_t{1})}}},
      {"new entries follow in input order",
       {{b}, {a, b, aOtherCode}, {}},
       {{u"b", u"", nullptr, TNativeValue(int32_t{1})},
        {u"a", u"code a", h1.get(), {}},
        {u"a", u"other code", nullptr, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty list; entries left by the row before would take part in the
    // merge.
    RegExtentionParList.clear();
    for (const auto& entries : c.calls) VezaVApp->RegisterClasses(entries);
    EXPECT_EQ(ListedEntries(), c.expected);
  }
  RegExtentionParList.clear();
}

// LoadRuntime is left out on purpose. Both forms must raise the general Exception before anything
// reaches the runtime or the pending list.
TEST_F(ExtensionsTest, RegistrationBeforeTheLibraryIsLoadedRaisesAndRegistersNothing) {
  const auto handler = MakeFake<cef_v8handler_t>();
  for (const bool valueForm : {false, true}) {
    SCOPED_TRACE(valueForm ? "value form" : "code form");
    try {
      if (valueForm) {
        VezaVApp->CefRegisterExtension(u"app", TNativeValue(int32_t{1}));
      } else {
        VezaVApp->CefRegisterExtension(u"ext", u"var x = 1;", handler);
      }
      ADD_FAILURE() << "no exception";
    } catch (const VezaV::ECefException&) {
      ADD_FAILURE() << "a general exception was expected";
    } catch (const VezaV::Exception& e) {
      EXPECT_EQ(e.Message(), u"TVezaVApp.LoadLib must be called first");
    }
  }
  // One reference means that only the test's own is left: the failed call kept none.
  EXPECT_TRUE(handler->base.has_one_ref(&handler.get()->base)) << "the runtime got no reference";
  EXPECT_TRUE(Trace("extension_registered").empty());
  EXPECT_TRUE(RegExtentionParList.empty());
}

// The name appears as the property's name in both definers and again as the argument that tells
// VezaVGuard.assigned which value is written.
TEST_F(ExtensionsTest, TheValueFormCodeNamesThePropertyInBothPlaces) {
  EXPECT_EQ(VezaV::ValueExtensionCode(u"app"),
            u"__defineSetter__('app', function(v){native function "
            u"$s();$s(VezaVGuard.assigned(v, 'app'))});"
            u"__defineGetter__('app', function(){native function $g();return $g()});");
}

TEST_F(ExtensionsTest, TheValueFormWritesTheNameAsAnEscapedStringLiteral) {
  struct Case {
    std::u16string name;
    std::u16string literal;
  };
  // The NUL row passes its length, 4, because a string built from the pointer alone would stop
  // after "nul".
  const Case cases[] = {
      {u"it's", u"'it\\u0027s'"},
      {u"say \"hi\"", u"'say \\u0022hi\\u0022'"},
      {u"back\\slash", u"'back\\u005cslash'"},
      {u"two\r\nlines\t", u"'two\\u000d\\u000alines\\u0009'"},
      {u"</script><b>&amp;", u"'\\u003c\\u002fscript\\u003e\\u003cb\\u003e\\u0026amp;'"},
      {u"a\u2028b\u2029c", u"'a\\u2028b\\u2029c'"},
      {u"\u6570\u503c", u"'\\u6570\\u503c'"},
      {u"\U0001F600", u"'\\ud83d\\ude00'"},
      {std::u16string(u"nul\0", 4), u"'nul\\u0000'"},
      {u"", u"''"},
  };
  // The runtime is needed only for reading the literals back; writing them needs none.
  LoadRuntime();
  const cef::CefV8Context context = NewPage(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.literal));
    EXPECT_EQ(VezaV::ScriptStringLiteral(c.name), c.literal);
    EXPECT_EQ(VezaV::ValueExtensionCode(c.name),
              u"__defineSetter__(" + c.literal +
                  u", function(v){native function $s();$s(VezaVGuard.assigned(v, " + c.literal +
                  u"))});__defineGetter__(" + c.literal +
                  u", function(){native function $g();return $g()});");
    // The engine reads the literal back as the name itself.
    cef::CefV8Value value;
    cef::CefV8Exception exception;
    ASSERT_TRUE(context.Eval(c.literal, value, exception));
    // Closes the circle: an escape that is well formed but stands for another character would pass
    // the text comparison if the table had the same slip, but not this one.
    EXPECT_EQ(value.GetStringValue(), c.name);
  }
  EXPECT_TRUE(context.Exit());
  // Either definer as a global property would hide it from the code that
  // calls it.
  EXPECT_EQ(VezaV::ValueExtensionCode(u"__defineSetter__"), u"");
  EXPECT_EQ(VezaV::ValueExtensionCode(u"__defineGetter__"), u"");
}

// As global accessors these names make the value form's code throw when a
// context is made (the page's global will not have them redefined, or the
// definers the code calls are hidden), or hand the host's value to the
// runtime's evaluation and to our scripts in place of the built-ins they read
// from the global. Those that merely resemble them work.
TEST_F(ExtensionsTest, TheValueFormMakesNoCodeForNamesThatBreakContextsOrOurScripts) {
  // The order counts too, since the table is compared with kRefusedValueNames element by element.
  // With both ends given, std::equal also fails when the lengths differ, so a name added on one
  // side only is noticed.
  const std::u16string_view refused[] = {u"undefined",
                                         u"NaN",
                                         u"Infinity",
                                         u"window",
                                         u"document",
                                         u"location",
                                         u"top",
                                         u"__defineSetter__",
                                         u"__defineGetter__",
                                         u"eval",
                                         u"Object",
                                         u"Function",
                                         u"Array",
                                         u"String",
                                         u"Math",
                                         u"Date",
                                         u"ArrayBuffer",
                                         u"Int8Array",
                                         u"Uint8Array",
                                         u"Uint8ClampedArray",
                                         u"Int16Array",
                                         u"Uint16Array",
                                         u"Int32Array",
                                         u"Uint32Array",
                                         u"Float32Array",
                                         u"Float64Array",
                                         u"VezaVGuard"};
  // Every refused name is one of this table, tested here and on a page.
  EXPECT_TRUE(std::equal(std::begin(refused), std::end(refused),
                         std::begin(VezaV::kRefusedValueNames),
                         std::end(VezaV::kRefusedValueNames)));
  for (const std::u16string_view name : refused) {
    SCOPED_TRACE(utf::ToUtf8(name));
    // Empty code is how the function says that it refuses a name.
    EXPECT_EQ(VezaV::ValueExtensionCode(std::u16string(name)), u"");
  }
  // Refusal needs an exact match: another case, a trailing space or an added character makes an
  // ordinary name.
  const std::u16string_view resembling[] = {u"Window",     u"evaluate", u"object",    u"Top",
                                            u"undefined_", u"NaN ",     u"vezavGuard"};
  for (const std::u16string_view name : resembling) {
    SCOPED_TRACE(utf::ToUtf8(name));
    // None of these names holds a character that needs escaping, so quotes around the name give
    // the whole literal.
    std::u16string literal(1, u'\'');
    literal.append(name).push_back(u'\'');
    EXPECT_EQ(VezaV::ValueExtensionCode(std::u16string(name)),
              u"__defineSetter__(" + literal +
                  u", function(v){native function $s();$s(VezaVGuard.assigned(v, " + literal +
                  u"))});__defineGetter__(" + literal +
                  u", function(){native function $g();return $g()});");
  }
}

// Covers the two conversions to ASCII, which differ in how they treat a backslash: code keeps its
// meaning to the engine, while a name only has to stay distinct from other names.
TEST_F(ExtensionsTest, CodeAndNamesReachTheRuntimeAsAscii) {
  struct Case {
    const char* what;
    std::u16string code;
    std::u16string ascii;
  };
  const Case cases[] = {
      {"ASCII stays", u"var a = '\\n'; // x\n", u"var a = '\\n'; // x\n"},
      {"strings and identifiers", u"var \u95ee = '\u4f60\u00e9';",
       u"var \\u95ee = '\\u4f60\\u00e9';"},
      {"a pair", u"'\U0001F600'", u"'\\ud83d\\ude00'"},
      {"an escaping backslash becomes the escape's", u"'\\\u4e2d' + '\\\\\u4e2d'",
       u"'\\u4e2d' + '\\\\\\u4e2d'"},
      {"line terminators stay line terminators", u"// note\u2028x = 1;\u2029'a\\\u2028b'",
       u"// note\nx = 1;\n'a\\\nb'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VezaV::AsciiExtensionCode(c.code), c.ascii);
  }
  EXPECT_EQ(VezaV::AsciiExtensionName(u"plain-name_1"), u"plain-name_1");
  EXPECT_EQ(VezaV::AsciiExtensionName(u"\u6570\u503c"), u"\\u6570\\u503c");
  // The backslash too, so that no ASCII name reads like another's escape.
  EXPECT_EQ(VezaV::AsciiExtensionName(u"\\u6570"), u"\\u005cu6570");
}

TEST_F(ExtensionsTest, TheClassesFormListsEachClassNameOnce) {
  class TOther {
   public:
    // Another class described under TCounter's name, to show that the name decides and not the
    // description.
    static VezaV::TNativeClassRef NativeClass() {
      static const VezaV::TNativeClassRef described =
          VezaV::TNativeClass::Describe<TOther>(u"TCounter");
      return described;
    }
  };
  // The same description twice and then a second one of equal name: three references, one entry.
  VezaVApp->RegisterClasses(std::vector<VezaV::TNativeClassRef>{
      TCounter::NativeClass(), TCounter::NativeClass(), TOther::NativeClass()});
  ASSERT_EQ(RegExtentionParList.size(), 1u);
  EXPECT_EQ(RegExtentionParList[0].name, u"TCounter");
  EXPECT_TRUE(RegExtentionParList[0].code.empty());
  EXPECT_FALSE(RegExtentionParList[0].Handler);
  // The first description of the name is the one kept.
  EXPECT_EQ(RegExtentionParList[0].value, TNativeValue(TCounter::NativeClass()));
}

TEST_F(ExtensionsTest, ThePassRegistersEveryEntryInListOrderBeforeTheEvent) {
  LoadRuntime();
  WebKitEvent event;
  // Counts afresh at each event, with the guard's own registration included.
  event.registrations = [this] { return Trace("extension_registered").size(); };
  VezaVApp->SetOnWebKitInitialized(
      VezaV::TOnWebKitInitialized::Bind<&WebKitEvent::OnWebKitInitialized>(&event));

  StartScriptEngine();  // an empty list registers nothing
  EXPECT_EQ(event.calls, 1);
  EXPECT_TRUE(Registered().empty());

  const auto handler = MakeFake<cef_v8handler_t>();
  // Covers the forms an entry can take: code alone, code with a handler, a value, and a handler
  // with empty code. The last entry shows that the pass goes on after the others.
  VezaVApp->RegisterClasses({
      {u"withCode", u"var fromExtension = 'here';", {}, {}},
      {u"native",
       u"var greet = function (a, b) { native function hello(); return hello(a, b); };",
       cef::MakeCefObject<GreetingHandler>(),
       {}},
      {u"app", u"", {}, TNativeValue(int32_t{5})},
      {u"handlerOnly", u"", handler, {}},
      {u"after", u"var after = true;", {}, {}},
  });
  StartScriptEngine();
  EXPECT_EQ(event.calls, 2);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"withCode", true}, {"native", true}, {"app", true}, {"handlerOnly", true}, {"after", true}};
  // The expected list has no guard in it, while the count in the event below is one higher: 5
  // entries and the guard make 6.
  EXPECT_EQ(Registered(), expected);
  // The guard's, and then the host's.
  EXPECT_EQ(event.registeredBefore, expected.size() + 1) << "the pass runs before the event";
  EXPECT_EQ(RegExtentionParList.size(), 5u) << "the pass leaves the list as it is";

  const cef::CefV8Context page = NewPage(nullptr);
  EXPECT_EQ(Evaluated(page, u"fromExtension"), u"here");
  EXPECT_EQ(Evaluated(page, u"String(after)"), u"true");
  EXPECT_EQ(Evaluated(page, u"app"), u"5");
  // Goes from the page through greet to the native hello, so the answer proves that the handler
  // was called and saw both arguments.
  EXPECT_EQ(Evaluated(page, u"greet(1, 2)"), u"hello from native, 2");
  EXPECT_TRUE(page.Exit());
  // The event is bound to a local object, so it is unbound before that object goes.
  VezaVApp->SetOnWebKitInitialized({});
}

// A handler that lists another extension when it is next let go once armed:
// a host listing an extension while a renderer's pass runs.
class ListingHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  // Adds to the global list from inside a release, which may move the list's storage. The pass can
  // therefore not hold on to references or iterators into it. The base call comes last, because it
  // may destroy this object.
  bool Release() noexcept override {
    // Reads and clears the flag in one step, so only the first release after arming adds an entry.
    if (std::exchange(armed, false)) {
      RegExtentionParList.push_back({u"late", u"var late = 1;", {}, {}});
    }
    return CefCallbackObject::Release();
  }
  bool armed = false;
};

TEST_F(ExtensionsTest, ThePassSendsEachFormWithItsCodeAndOnlyWhatWasListedWhenItStarted) {
  LoadRuntime();
  // The plain pointer stays usable for setting and reading the flag because the adopted reference
  // below keeps the object alive to the end of the test.
  auto* raw = new ListingHandler;
  const cef::CefRef<cef_v8handler_t> handler(cef::kAdopt, raw->Record());
  VezaVApp->RegisterClasses({
      {u"withCode", u"var withCode = 1;", {}, {}},
      {u"codeAndHandler", u"native function f();", handler, {}},
      {u"handlerOnly", u"", handler, {}},
      {u"value", u"", {}, TNativeValue(int32_t{5})},
  });
  // Armed only after listing, since copies made while the entries are listed let the handler go as
  // well.
  raw->armed = true;
  StartScriptEngine();
  // The flag is cleared only by Release, so this proves that the late entry was added during the
  // pass and not before.
  EXPECT_FALSE(raw->armed) << "the handler was let go while the pass ran";

  using Reached = std::tuple<std::string, std::string, bool>;  // name, code, handler
  const auto reached = [this] {
    std::vector<Reached> events;
    for (const auto& event : Trace("extension_registered")) {
      // The guard goes ahead of the entries in each pass and would shift the comparison.
      if (event["name"] == "vezav/guard") continue;
      // Code that is not a string in the trace is written as "(none)", which keeps it apart from
      // the empty code of the handler-only form.
      events.emplace_back(event["name"].get<std::string>(),
                          event["code"].is_string() ? event["code"].get<std::string>() : "(none)",
                          event["handler"].get<bool>());
    }
    return events;
  };
  // The value entry was listed without a handler but is registered with one, which serves the
  // native functions $s and $g of its accessors.
  const std::vector<Reached> expected = {
      {"withCode", "var withCode = 1;", false},
      {"codeAndHandler", "native function f();", true},
      // A handler with empty code is still the code form.
      {"handlerOnly", "", true},
      {"value",
       "__defineSetter__('value', function(v){native function "
       "$s();$s(VezaVGuard.assigned(v, 'value'))});"
       "__defineGetter__('value', function(){native function $g();return $g()});",
       true},
  };
  EXPECT_EQ(reached(), expected);
  // The four entries listed by the test and the late one, which the pass did not register.
  ASSERT_EQ(RegExtentionParList.size(), 5u);
  EXPECT_EQ(RegExtentionParList.back().name, u"late");

  // Listed during the pass, it waits for the next renderer.
  StartScriptEngine();
  const std::vector<Reached> next = reached();
  // The trace adds up over both passes: 4 from the first and 5 from the second.
  ASSERT_EQ(next.size(), 9u);
  EXPECT_EQ(next.back(), Reached("late", "var late = 1;", false));
}

TEST_F(ExtensionsTest, TheCodeFormAnswersWhetherTheRuntimeAcceptedTheExtension) {
  LoadRuntime();
  const auto handler = MakeFake<cef_v8handler_t>();
  // Off the renderer's thread the runtime refuses.
  EXPECT_FALSE(VezaVApp->CefRegisterExtension(u"elsewhere", u"var elsewhere = 1;", handler));
  // From here until the matching end call, the emulator takes this thread for the renderer's, so
  // registrations are accepted outside a pass.
  Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  EXPECT_TRUE(VezaVApp->CefRegisterExtension(u"onThread", u"var onThread = 1;", handler));
  // Code is compiled only when a context is made.
  EXPECT_TRUE(VezaVApp->CefRegisterExtension(u"broken", u"var = ;", {}));
  Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  EXPECT_TRUE(RegExtentionParList.empty()) << "registering does not list";
}

// The native guard goes first, so that it runs before the host's code in
// every context, and only where something is listed; a host's extension
// cannot take its name, which would put it out.
TEST_F(ExtensionsTest, ThePassRegistersTheNativeGuardFirstAndAHostCannotReplaceIt) {
  LoadRuntime();
  // Unlike Registered, this keeps the guard's name, whose place is what the test is about.
  const auto names = [this] {
    std::vector<std::string> registered;
    for (const auto& event : Trace("extension_registered")) registered.push_back(event["name"]);
    return registered;
  };
  StartScriptEngine();
  EXPECT_TRUE(names().empty()) << "nothing listed, nothing registered";

  // The entry's code uses VezaVGuard as soon as it runs, so it works only if the guard's code ran
  // earlier in the same context.
  VezaVApp->RegisterClasses({{u"one", u"var one = VezaVGuard.native(function One() {});", {}, {}}});
  StartScriptEngine();
  EXPECT_EQ(names(), (std::vector<std::string>{"vezav/guard", "one"}));
  const auto events = Trace("extension_registered");
  EXPECT_EQ(events[0]["code"], utf::ToUtf8(VezaV::NativeGuardCode()));
  EXPECT_EQ(events[0]["handler"], false);
  const cef::CefV8Context page = NewPage(nullptr);
  EXPECT_EQ(Evaluated(page, u"one.name + ' ' + typeof VezaVGuard.native"), u"One function");
  EXPECT_TRUE(page.Exit());

  Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  // Thread and code are in order here, so the name alone is the reason for the refusal.
  EXPECT_FALSE(VezaVApp->CefRegisterExtension(u"vezav/guard", u"var fake = 1;", {}));
  // A name that merely begins like the guard's is accepted.
  EXPECT_TRUE(VezaVApp->CefRegisterExtension(u"vezav/guard2", u"var other = 1;", {}));
  Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  EXPECT_EQ(names(), (std::vector<std::string>{"vezav/guard", "one", "vezav/guard2"}))
      << "the runtime never saw the host's guard";
}

// Outside the render modules' life the pass registers nothing, whatever is
// listed.
TEST_F(ExtensionsTest, ThePassRegistersOnlyBetweenModuleStartAndEnd) {
  LoadRuntime();
  VezaV::FinalizeRenderProcessModule();
  // Lists the entry while the module is ended: listing still works, only the pass does nothing.
  VezaV::ListExtensions({{u"listed", u"var listed = 1;", {}, {}}});
  StartScriptEngine();
  EXPECT_TRUE(Registered().empty());
  VezaV::InitializeRenderProcessModule();
  StartScriptEngine();
  // The entry listed before the module's new start was kept, and this pass registers it.
  EXPECT_EQ(Registered(), (std::vector<std::pair<std::string, bool>>{{"listed", true}}));
}

// Handlers of the render-process callbacks that register, as a host's might.
struct RegisteringEvents {
  // Collects the answers of the code form only; whether the value form got through is read from
  // the trace.
  std::vector<bool> answers;
  void Register() {
    answers.push_back(VezaVApp->CefRegisterExtension(u"codeForm", u"var codeForm = 1;", {}));
    VezaVApp->CefRegisterExtension(u"valueForm", TNativeValue(int32_t{1}));
  }
  void OnRenderThreadCreated(const cef::CefListValue&) { Register(); }
  void OnWebKitInitialized() { Register(); }
};

// Before its script engine starts a renderer's runtime has no script manager
// and would end the renderer: both forms are refused without calling it,
// from OnRenderThreadCreated on until OnWebKitInitialized, whose pass and
// event register.
TEST_F(ExtensionsTest, RegistrationsBeforeTheRenderersScriptEngineStartsAreRefused) {
  LoadRuntime();
  // Listing is allowed this early, since it calls no runtime function; the entry waits for the
  // pass.
  VezaVApp->RegisterClasses({{u"listed", u"var listed = 1;", {}, {}}});
  RegisteringEvents events;
  VezaVApp->SetOnRenderThreadCreated(
      VezaV::TOnRenderThreadCreated::Bind<&RegisteringEvents::OnRenderThreadCreated>(&events));
  VezaVApp->SetOnWebKitInitialized(
      VezaV::TOnWebKitInitialized::Bind<&RegisteringEvents::OnWebKitInitialized>(&events));
  // The test calls the callbacks through the C record itself, so it can look between the thread's
  // creation and the script engine's start.
  cef_render_process_handler_t* handler = VezaV::VezaVRenderProcessHandler.Record();
  // On the renderer's thread, where the runtime would take them.
  Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  handler->on_render_thread_created(handler, nullptr);
  EXPECT_EQ(events.answers, std::vector<bool>{false});
  // Outside any callback the refusal holds as well, until on_web_kit_initialized is called.
  EXPECT_FALSE(VezaVApp->CefRegisterExtension(u"between", u"var between = 1;", {}));
  EXPECT_TRUE(Registered().empty()) << "the runtime was never called";

  handler->on_web_kit_initialized(handler);
  // One answer for each callback: refused in the first, accepted in the second.
  EXPECT_EQ(events.answers, (std::vector<bool>{false, true}));
  EXPECT_TRUE(VezaVApp->CefRegisterExtension(u"after", u"var after = 1;", {}));
  Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  // The order shows the sequence within the callback: the pass with the listed entry first, then
  // the host's event with its two forms.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"listed", true}, {"codeForm", true}, {"valueForm", true}, {"after", true}};
  EXPECT_EQ(Registered(), expected);
  VezaVApp->SetOnRenderThreadCreated({});
  VezaVApp->SetOnWebKitInitialized({});
}

// Finding a declaration means reading the script's tokens, because the same words in a string,
// comment, template text or regular expression declare nothing.
TEST_F(ExtensionsTest, NativeFunctionDeclarationsAreFoundInCodeOnly) {
  struct Case {
    std::u16string code;
    bool declares;
  };
  // The slash rows are the delicate ones. After a value it divides: if the one in "4 / 2" opened a
  // regular expression, that would run to the slash in "1 / 2" and hide the declaration between
  // them. After "=", "(" or "return" it does open one, and inside brackets, as in [/], it does not
  // close it. In a template, ${ leads back to code until its own brace closes, nested braces and
  // templates included.
  const Case cases[] = {
      {u"native function f();", true},
      {u"function g() { native function f(); return f(); }", true},
      {u"native /* why */ function f();", true},
      {u"native // why\nfunction f();", true},
      // No declaration to the engine, but no harm refused either.
      {u"native\nfunction f();", true},
      {u"var native = 1; native\nnative function f();", true},
      {u"n\\u0061tive function f();", true},
      {u"native \\u{66}unction f();", true},
      {u"var s = 'it\\'s'; native function f();", true},
      {u"var t = `${(function () { native function f(); })()}`;", true},
      {u"var t = `${ {a: `${1}`}.a }`; native function f();", true},
      {u"var q = 4 / 2; native function f(); var r = 1 / 2;", true},
      {u"var x = 'native function f();';", false},
      {u"var x = \"native function f();\";", false},
      {u"// native function f();", false},
      {u"/* native\nfunction f(); */", false},
      {u"var r = /native function f();/;", false},
      {u"var r = s.split(/native function/);", false},
      {u"var r = /[/]native function f();/;", false},
      {u"function h() { return /native function f();/; }", false},
      {u"var t = `native function f();`;", false},
      {u"var t = `\\`native function f();`;", false},
      {u"var t = `${1} native function f();`;", false},
      {u"var o = {}; o.native\nfunction f() {}", false},
      {u"var nativeFunction = native_function;", false},
      {u"var native = function () {};", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    EXPECT_EQ(VezaV::DeclaresNativeFunction(c.code), c.declares);
  }
}

// The runtime would end the renderer when a context is made (a top-level
// declaration) or at the first call (a nested one).
TEST_F(ExtensionsTest, CodeDeclaringANativeFunctionWithoutAHandlerIsRefused) {
  LoadRuntime();
  const auto handler = MakeFake<cef_v8handler_t>();
  // The two refused entries come first, so the test also shows that a refusal does not stop the
  // pass.
  VezaVApp->RegisterClasses({
      {u"topLevel", u"native function f();", {}, {}},
      {u"nested", u"var g = function () { native function f(); return f(); };", {}, {}},
      {u"served", u"native function f();", handler, {}},
      {u"inAString", u"var s = 'native function f();';", {}, {}},
  });
  StartScriptEngine();
  const std::vector<std::pair<std::string, bool>> expected = {{"served", true},
                                                              {"inAString", true}};
  EXPECT_EQ(Registered(), expected);
  Emulator().Lookup<emu_begin_extension_registration_fn>("emu_begin_extension_registration")();
  // Beyond ASCII too: what reaches the runtime is read.
  EXPECT_FALSE(VezaVApp->CefRegisterExtension(u"direct", u"var \u4e2d; native function f();", {}));
  Emulator().Lookup<emu_end_extension_registration_fn>("emu_end_extension_registration")();
  // Unchanged, so the refused direct call left no trace in the runtime.
  EXPECT_EQ(Registered(), expected);
  const cef::CefV8Context page = NewPage(nullptr);
  // The variable itself is missing: the nested entry was dropped whole, not just its native
  // function.
  EXPECT_EQ(Evaluated(page, u"typeof g"), u"undefined");
  EXPECT_EQ(Evaluated(page, u"s"), u"native function f();");
  EXPECT_TRUE(page.Exit());
}

// The list keeps entries of one name with other code, and code that does
// not compile: the runtime then runs only the last of a name, and a broken
// entry leaves every page without a script context.
TEST_F(ExtensionsTest, DuplicateNamesAndBrokenCodeReachTheRuntimeAsTheHostListedThem) {
  LoadRuntime();
  // Equal names with different code are two entries under the merge rule, so both reach the
  // runtime.
  VezaVApp->RegisterClasses({
      {u"twice", u"var which = 'first';", {}, {}},
      {u"twice", u"var which = 'second';", {}, {}},
  });
  StartScriptEngine();
  EXPECT_EQ(Registered(),
            (std::vector<std::pair<std::string, bool>>{{"twice", true}, {"twice", true}}));
  {
    // The block lets go of this context before the list is changed and the broken entry is
    // registered.
    const cef::CefV8Context page = NewPage(nullptr);
    EXPECT_EQ(Evaluated(page, u"which"), u"second");
    EXPECT_TRUE(page.Exit());
  }

  RegExtentionParList.clear();
  VezaVApp->RegisterClasses({{u"broken", u"this is no script (", {}, {}}});
  StartScriptEngine();
  // Called directly, because NewPage expects a context it can enter, and here none may come back.
  const auto create = Emulator().Lookup<emu_create_context_fn>("emu_create_context");
  EXPECT_EQ(create("var pageRan = true;"), nullptr);
  const auto failed = Trace("context_creation_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["extension"], "broken");
}

TEST_F(ExtensionsTest, CodeFormTextBeyondAsciiArrivesIntact) {
  LoadRuntime();
  // One entry holds the hard cases together: a name and an identifier beyond ASCII, a backslash
  // before such a character, a comment ended by U+2028, and a regular expression.
  VezaVApp->RegisterClasses({
      {u"\u95ee\u5019",
       u"var \u95ee\u5019 = '\u4f60\\\u597d!'; // \u6ce8\u2028"
       u"var afterBreak = /\u4f60+/.test('\u4f60\u4f60');",
       {},
       {}},
  });
  StartScriptEngine();
  const cef::CefV8Context page = NewPage(nullptr);
  // The page uses the identifier unescaped and still finds the variable that was declared through
  // escapes; the backslash before the second character has vanished, as it does in plain script.
  EXPECT_EQ(Evaluated(page, u"\u95ee\u5019"), u"\u4f60\u597d!");
  EXPECT_EQ(Evaluated(page, u"String(afterBreak)"), u"true") << "U+2028 ends the comment";
  EXPECT_TRUE(page.Exit());
  EXPECT_EQ(Registered(), (std::vector<std::pair<std::string, bool>>{{"\\u95ee\\u5019", true}}));
}

TEST_F(ExtensionsTest, PagesReadAndWriteNativeValuesOfTheValueForm) {
  LoadRuntime();
  // Shared with the registered value, so the test can look at the object after the page has
  // changed it.
  const auto counter = std::make_shared<TCounter>();
  VezaVApp->RegisterClasses({
      {u"number", u"", {}, TNativeValue(int32_t{41})},
      {u"text", u"", {}, TNativeValue(std::u16string(u"abc"))},
      {u"app", u"", {}, TNativeValue(VezaV::TNativeObject(counter, TCounter::NativeClass()))},
      {u"unsigned", u"", {}, TNativeValue(uint32_t{1})},
      {u"wide", u"", {}, TNativeValue(int64_t{1})},
      {u"it's", u"", {}, TNativeValue(std::u16string(u"quoted"))},
      {u"\u6570\u503c", u"", {}, TNativeValue(std::u16string(u"\u6587\u672c"))},
  });
  StartScriptEngine();
  const cef::CefV8Context page = NewPage(nullptr);
  struct Step {
    std::u16string code;
    std::u16string result;
  };
  // The error a refused write throws.
  const auto refused = [](const std::u16string& code) {
    // A function around the statement turns both outcomes into a string: "stored", or the message
    // of the error thrown.
    return u"(function () { try { " + code +
           u"; return 'stored'; } catch (e) { return e.message; } })()";
  };
  // The steps share one page and build on each other, so their order is part of the test. The
  // value number starts at 41, "number + 1" gives 42, and writing '7' stores the integer 7, since
  // the value keeps its native type. A write that is refused leaves the old value, which the next
  // read of it confirms. Wrapped to 32 bits, 3000000000 would read as -1294967296.
  const Step steps[] = {
      // Numbers beyond the signed 32-bit range: stored exactly, or the range
      // error of the native type, never a wrapped negative.
      {u"unsigned = 4294967295; String(unsigned)", u"4294967295"},
      {u"unsigned = 3000000000; String(unsigned)", u"3000000000"},
      {u"wide = 4294967295; String(wide)", u"4294967295"},
      {refused(u"number = 3000000000"),
       u"UnsignedInteger 3000000000 is out of the range of Integer"},
      {refused(u"unsigned = -1"), u"Integer -1 is out of the range of UnsignedInteger"},
      {u"String(unsigned)", u"3000000000"},
      {u"app.limit = 4294967295; String(app.limit)", u"4294967295"},
      {refused(u"app.count = 4294967295"),
       u"UnsignedInteger 4294967295 is out of the range of Integer"},
      {refused(u"app.count = 3000000000"),
       u"UnsignedInteger 3000000000 is out of the range of Integer"},
      {u"app.count", u"0"},
      // Names that a string literal must carry.
      {u"this[\"it's\"] + '!'", u"quoted!"},
      {u"this[\"it's\"] = 'changed'; this[\"it's\"]", u"changed"},
      {u"\u6570\u503c + '!'", u"\u6587\u672c!"},
      {u"\u6570\u503c = '\u65b0'; \u6570\u503c", u"\u65b0"},
      {u"number + 1", u"42"},
      {u"number = '7'; number", u"7"},
      {u"typeof number", u"number"},
      // A text that is no number leaves the value as it was.
      {u"try { number = 'seven'; 'stored' } catch (e) { 'refused' }", u"refused"},
      {u"number", u"7"},
      {u"text + '!'", u"abc!"},
      {u"text = 12; typeof text + ' ' + text", u"string 12"},
      {u"app.count", u"0"},
      {u"app.count = 3; app.add(4); app.count", u"7"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(utf::ToUtf8(step.code));
    EXPECT_EQ(Evaluated(page, step.code), step.result);
  }
  // Set to 3 by the page, then raised by 4 through the method.
  EXPECT_EQ(counter->GetCount(), 7) << "the page changed the native object";
  EXPECT_EQ(counter->GetLimit(), 4294967295u);
  EXPECT_TRUE(page.Exit());
  // The runtime got every name as ASCII.
  EXPECT_EQ(Registered().back(), std::make_pair(std::string("\\u6570\\u503c"), true));
}

}  // namespace
}  // namespace vezav_test
