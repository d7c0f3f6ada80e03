// The native guard's script on the emulator's engine: what it lets through to
// a native function, what it refuses and with which text, and that a page
// cannot take it apart. A script function stands in for the native, so that
// what it receives can be looked at.
#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "render/VezaV.NativeGuard.h"
#include "runtime/cef_entry_points.h"

namespace vezav_test {
namespace {

class NativeGuardTest : public EmulatorContextTest {
 protected:
  void SetUp() override {
    EmulatorContextTest::SetUp();
    if (HasFatalFailure()) return;
    // As the guard's extension does when a context is made.
    ASSERT_EQ(Run(std::u16string(VezaV::NativeGuardCode()) + u"typeof VezaVGuard"), u"object");
    ASSERT_EQ(Run(kProbes), u"ready");
  }
  // The completion value as text, or "threw: " and the message.
  std::u16string Run(const std::u16string& code) const {
    cef::CefV8Value value;
    cef::CefV8Exception exception;
    if (!FContext.Eval(code, value, exception)) {
      return u"threw: " + (exception ? exception.GetMessage() : u"");
    }
    return value && value.IsString() ? value.GetStringValue() : u"(not a string)";
  }

  // `native` records what it was called with; `call(f)` answers what f threw
  // (its name and message) or "passed".
  static constexpr char16_t kProbes[] =
      uR"(
var got = null, self = null;
var native = VezaVGuard.native(function Probe() { self = this; got = arguments; return 'done'; });
function call(f) {
  try { f(); return 'passed'; } catch (e) { return e.name + ': ' + e.message; }
}
var badDate = new Date(0);
badDate.valueOf = function () { throw new Error('date'); };
'ready')";
};

TEST_F(NativeGuardTest, DatesAnywhereAndWhatCannotBeCheckedAreRefusedWithOurTexts) {
  struct Case {
    const char16_t* code;
    const char16_t* answer;
  };
  const Case cases[] = {
      {u"native(badDate)", u"TypeError: Native code takes no dates: argument 1 of Probe"},
      {u"native(1, new Date())", u"TypeError: Native code takes no dates: argument 2 of Probe"},
      {u"native.call(badDate)", u"TypeError: Native code takes no dates: the receiver of Probe"},
      {u"native([1, [2, [badDate]]])",
       u"TypeError: Native code takes no dates: argument 1 of Probe"},
      {u"native({a: {b: badDate}})", u"TypeError: Native code takes no dates: argument 1 of Probe"},
      {u"native(Object.setPrototypeOf(new Date(0), Object.create(Date.prototype)))",
       u"TypeError: Native code takes no dates: argument 1 of Probe"},
      // A getter that throws, a structure too deep or too large, a cycle.
      {u"native({get a() { throw new Error('no'); }})",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"var deep = [], at = deep; for (var i = 0; i < 40; i++) { at[0] = []; at = at[0]; }"
       u" native(deep)",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"var loop = {}; loop.self = loop; native(loop)",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"native(new Array(200000))",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"native(new Uint8Array(2000000))",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"var wide = []; for (var i = 0; i < 400; i++) wide[i] = wide; native([wide])",
       u"TypeError: Native code takes no value it cannot check: argument 1 of Probe"},
      {u"VezaVGuard.native(5)", u"TypeError: VezaVGuard.native takes a function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    EXPECT_EQ(Run(u"got = null; call(function () { " + std::u16string(c.code) + u" })"), c.answer);
    EXPECT_EQ(Run(u"String(got)"), u"null") << "the native was not called";
  }
}

// The native reads copies: prototype-less, own data members only, read once
// through the page's getters; primitives and functions as they are.
TEST_F(NativeGuardTest, ArraysAndObjectsReachTheNativeAsCopiesOfTheirData) {
  EXPECT_EQ(Run(uR"(
var getterRuns = 0, f = function () {};
var source = {a: 1, nested: [true, 'x', null], get g() { getterRuns++; return 'read'; }};
Object.defineProperty(source, 'hidden', {value: 1, enumerable: false});
Object.prototype.inherited = badDate;
var receiver = {};
native.call(receiver, source, 'text', 5, f, undefined, new Uint8Array([7, 8]));
delete Object.prototype.inherited;
var copy = got[0];
JSON.stringify([got.length, self === receiver, copy !== source, Object.getPrototypeOf(copy),
  Object.getPrototypeOf(copy.nested), Object.keys(copy), copy.nested, copy.g, getterRuns,
  got[1], got[2], got[3] === f, got[4] === undefined, Array.isArray(got[5]), got[5][0], got[5][1],
  got[5].length])
)"),
            u"[6,true,true,null,null,[\"a\",\"nested\",\"g\"],[true,\"x\",null],\"read\",1,"
            u"\"text\",5,true,true,true,7,8,2]");
  EXPECT_EQ(Run(u"native.name + ' ' + native(1)"), u"Probe done");
}

// Made before any page script, the guard keeps the engine's own built-ins and
// cannot be replaced.
TEST_F(NativeGuardTest, APageCannotReplaceTheGuardOrTheBuiltInsItKept) {
  EXPECT_EQ(Run(uR"(
var before = VezaVGuard;
VezaVGuard = null;
delete VezaVGuard;
try { Object.defineProperty(this, 'VezaVGuard', {value: 1}); } catch (e) {}
Date.prototype.getTime = function () { throw new Error('page'); };
Function.prototype.apply = function () { return 'page apply'; };
Object.prototype.get = function () { return 'page getter'; };
Array.isArray = function () { return true; };
try { before.native = null; } catch (e) {}
var kept = VezaVGuard === before && typeof before.native === 'function';
[kept, Object.keys(this).indexOf('VezaVGuard'), call(function () { native(badDate); }),
 native('through')].join(' | ')
)"),
            u"true | -1 | TypeError: Native code takes no dates: argument 1 of Probe | done");
  // Run again, the code throws nothing and changes nothing.
  EXPECT_EQ(Run(std::u16string(VezaV::NativeGuardCode()) + u"typeof VezaVGuard.native"),
            u"function");
}

}  // namespace
}  // namespace vezav_test
