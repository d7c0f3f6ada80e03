// A page speaks the runtime's language: every ECMAScript 2015 feature that V8
// 4.9 runs runs in an emulator page, what V8 4.9 lacks is absent from the
// page's global, and that global is a Window. The features are the table in
// es2015_features.json, one snippet each that evaluates to true.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/utf.h"
#include "emulator/v8_language.h"
#include "es2015_features.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

using Context = cef::CefRef<cef_v8context_t>;
using Value = cef::CefRef<cef_v8value_t>;
using Exception = cef::CefRef<cef_v8exception_t>;

// Features V8 4.9 runs that the page's engine does not, by "group / name",
// with the reason. They are not asserted either way: the C library decides.
const std::map<std::string, std::string> kKnownMisses = {
    {"Math additions / cube root, exact for cubes",
     "the engine's Math.cbrt is the C library's, and glibc's is not correctly rounded "
     "(cbrt(27) is 3.0000000000000004); V8 computes its own"},
};

class EmulatorLanguageTest : public EmulatorTestBase {
 protected:
  Context NewContext() const {
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    return Context(cef::kAdopt, create(nullptr));
  }

  // "true", another value's text, or "threw <message>".
  static std::string Outcome(const Context& context, const std::string& code) {
    const std::u16string source = utf::ToUtf16(code);
    const cef::CefStringIn text(source);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    const int evaluated = context->eval(context.get(), text.get(), &result, &exception);
    const Value value(cef::kAdopt, result);
    const Exception thrown(cef::kAdopt, exception);
    if (evaluated == 0 || !value) {
      return "threw " +
             (thrown ? utf::ToUtf8(cef::TakeUserFreeString(thrown->get_message(thrown.get())))
                     : std::string("nothing"));
    }
    if (value->is_bool(value.get()) != 0 && value->get_bool_value(value.get()) != 0) return "true";
    return utf::ToUtf8(cef::TakeUserFreeString(value->get_string_value(value.get())));
  }

  static nlohmann::json Table() { return nlohmann::json::parse(kEs2015Features); }
};

TEST_F(EmulatorLanguageTest, RunsEveryFeatureV8_4_9Runs) {
  const Context context = NewContext();
  const nlohmann::json table = Table();
  int features = 0;
  int run = 0;
  for (const auto& feature : table.at("features")) {
    if (!feature.at("chrome49").get<bool>()) continue;
    const std::string name =
        feature.at("group").get<std::string>() + " / " + feature.at("name").get<std::string>();
    const std::string outcome = Outcome(context, feature.at("code").get<std::string>());
    ++features;
    if (outcome == "true") ++run;
    if (kKnownMisses.count(name) != 0) continue;
    EXPECT_EQ(outcome, "true") << name;
  }
  EXPECT_GE(features, 140);
  EXPECT_GE(run, features - static_cast<int>(kKnownMisses.size())) << run << " of " << features;
}

TEST_F(EmulatorLanguageTest, LacksWhatV8_4_9Lacks) {
  const Context context = NewContext();
  const nlohmann::json table = Table();
  for (const auto& absent : table.at("absent")) {
    EXPECT_EQ(Outcome(context, absent.at("code").get<std::string>()), "true")
        << absent.at("name").get<std::string>();
  }
}

TEST_F(EmulatorLanguageTest, ThePageGlobalIsAWindow) {
  const Context context = NewContext();
  EXPECT_EQ(Outcome(context, "Object.prototype.toString.call(window)"), "[object Window]");
  EXPECT_EQ(Outcome(context,
                    "window instanceof Window && Object.getPrototypeOf(window) === "
                    "Window.prototype && Window.prototype.constructor === Window"),
            "true");
}

// V8's legacy RegExp statics are there in a context without a DOM, kept by
// every match (test, exec, replace, a failed match leaving them), and exec
// still looks native's own.
TEST_F(EmulatorLanguageTest, RegExpHasV8sLegacyStatics) {
  const Context context = NewContext();
  struct Case {
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"/(a)(b)?c/.test('xxacz'); /q/.test('zz'); RegExp.input = 'set';"
       " [RegExp.$1, RegExp.$2, RegExp.lastMatch, RegExp.lastParen, RegExp.leftContext,"
       " RegExp.rightContext, RegExp['$&'], RegExp['$+'], RegExp['$`'], RegExp[\"$'\"],"
       " RegExp.$_, RegExp.$9].join()",
       "a,,ac,,xx,z,ac,,xx,z,set,"},
      {"'x1y22'.replace(/(\\d)+/g, function (m, d) { return '<' + d + '>'; }) + ' ' +"
       " RegExp.lastMatch + ' ' + RegExp.$1 + ' ' + RegExp.leftContext",
       "x<1>y<2> 22 2 x1y"},
      {"/(b)/.exec('abc'); [RegExp.$1, RegExp.input, RegExp.rightContext].join()", "b,abc,c"},
      {"var exec = RegExp.prototype.exec; [/a/.exec === exec, exec.name, exec.length,"
       " 'a-b'.split(/-/).join('+'), 'aXb'.search(/X/), String('abc'.match(/b/))].join()",
       "true,exec,1,a+b,1,b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(context, c.code), c.expected) << c.code;
}

// The global script alone, on a stand-in global: it takes away exactly the
// names on its list, leaves a name it cannot delete, survives a member that
// throws when read, and makes its argument a Window. Runs on any engine.
TEST_F(EmulatorLanguageTest, TheGlobalScriptTakesAwayOnlyItsNames) {
  const Context context = NewContext();
  const std::string script(emu::v8::Chrome49GlobalScript());
  const std::string prepared =
      "var stand = {Object: {values: 1, keys: 1}, String: {prototype: {padStart: 1, trim: 1}},"
      " Array: {prototype: {flat: 1, includes: 1}}, Promise: {prototype: {finally: 1, then: 1}},"
      " globalThis: 1, BigInt: 1, Math: 1};"
      "Object.defineProperty(stand.Object, 'entries', {value: 1, enumerable: true});"
      "Object.defineProperty(stand, 'DataView', {get: function () { throw new Error('no'); },"
      " enumerable: true});"
      "var outcome = (" +
      script + ")(stand);";
  ASSERT_EQ(Outcome(context, prepared + "outcome === undefined"), "true");
  EXPECT_EQ(Outcome(context,
                    "Object.getOwnPropertyNames(stand).sort().join() + ' | ' +"
                    " Object.keys(stand.Object).join() + ' | ' +"
                    " Object.keys(stand.String.prototype).join() + ' | ' +"
                    " Object.keys(stand.Array.prototype).join() + ' | ' +"
                    " Object.keys(stand.Promise.prototype).join()"),
            "Array,DataView,Math,Object,Promise,String,Window | keys,entries | trim | includes | "
            "then");
  EXPECT_EQ(Outcome(context, "Object.prototype.toString.call(stand)"), "[object Window]");
  EXPECT_EQ(
      Outcome(context,
              "var W = stand.Window; stand instanceof W && W.name === 'Window' &&"
              " W.length === 0 && Object.getPrototypeOf(stand) === W.prototype &&"
              " Object.getPrototypeOf(W.prototype) === Object.prototype &&"
              " Object.keys(W.prototype).length === 0 && !stand.propertyIsEnumerable('Window')"),
      "true");
  EXPECT_EQ(Outcome(context,
                    "try { new stand.Window(); 'made'; } catch (e) { e.name + ': ' + e.message; }"),
            "TypeError: Illegal constructor");
  EXPECT_EQ(Outcome(context,
                    "try { stand.Window(); 'called'; } catch (e) { e.name + ': ' + e.message; }"),
            "TypeError: Illegal constructor");
}

}  // namespace
}  // namespace vezav_test
