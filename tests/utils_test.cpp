// Conversions between script values and plain values, on the emulator's
// script engine, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "render/VezaV.Utils.h"
#include "runtime/cef_entry_points.h"

namespace VezaV {
// Failure messages show plain values as text.
void PrintTo(const TPlainValue& value, std::ostream* out) {
  struct Printer {
    std::ostream* out;
    void operator()(TPlainValue::TEmpty) const { *out << "empty"; }
    void operator()(TPlainValue::TNull) const { *out << "null"; }
    void operator()(bool b) const { *out << (b ? "true" : "false"); }
    void operator()(int32_t i) const { *out << "int " << i; }
    void operator()(uint32_t u) const { *out << "uint " << u; }
    void operator()(int64_t i) const { *out << "int64 " << i; }
    void operator()(double d) const { *out << "double " << d; }
    void operator()(const std::u16string& s) const { *out << '"' << utf::ToUtf8(s) << '"'; }
    void operator()(const TPlainArray& a) const {
      *out << '[';
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) *out << ", ";
        PrintTo(a[i], out);
      }
      *out << ']';
    }
  };
  std::visit(Printer{out}, value.Data);
}
}  // namespace VezaV

namespace vezav_test {
namespace {

using VezaV::TPlainArray;
using VezaV::TPlainValue;
using VezaV::TVezaVUtils;

// A budget case: the code of a value and its conversion's outcome.
struct BudgetCase {
  std::u16string code;
  std::u16string error;
};

// The code of an object and the members it converts to.
struct MembersCase {
  std::u16string code;
  TPlainArray members;
};

class UtilsTest : public EmulatorContextTest {
 protected:
  void SetUp() override {
    EmulatorContextTest::SetUp();
    if (HasFatalFailure()) return;
    FReader = VezaV::TPageReader::Create(FContext);
    ASSERT_TRUE(FReader.has_value());
  }
  void TearDown() override {
    FReader.reset();
    EmulatorContextTest::TearDown();
  }

  // The code's completion value as the reader hands it out: a date never
  // leaves the reader, so it fails here as the conversion fails for one.
  cef::CefV8Value Eval(const std::u16string& code) const {
    const VezaV::TEvaluation evaluation = FReader->Evaluate(code);
    if (evaluation.State == VezaV::TEvaluation::TState::Date) {
      throw VezaV::Exception(VezaV::kNotConvertibleText);
    }
    EXPECT_EQ(evaluation.State, VezaV::TEvaluation::TState::Value) << utf::ToUtf8(code);
    return evaluation.Value;
  }

  TPlainValue Convert(const std::u16string& code) const {
    return TVezaVUtils::V8ValueToPlainValue(Eval(code), *FReader);
  }

  // The conversion's error text, or "converted".
  std::u16string ConversionError(const std::u16string& code) const {
    try {
      Convert(code);
      return u"converted";
    } catch (const VezaV::Exception& e) {
      return e.Message();
    }
  }

  // Each case's conversion error text, or "converted".
  template <size_t N>
  void ExpectBudgetOutcomes(const BudgetCase (&cases)[N]) const {
    for (const BudgetCase& c : cases) {
      SCOPED_TRACE(utf::ToUtf8(c.code));
      EXPECT_EQ(ConversionError(c.code), c.error);
    }
  }

  template <size_t N>
  void ExpectMembers(const MembersCase (&cases)[N]) const {
    for (const MembersCase& c : cases) {
      SCOPED_TRACE(utf::ToUtf8(c.code));
      EXPECT_EQ(Convert(c.code), TPlainValue(c.members));
    }
  }

  std::optional<VezaV::TPageReader> FReader;
};

TEST_F(UtilsTest, ConvertsEachKindByTheFirstTestThatHolds) {
  struct Case {
    std::u16string code;
    TPlainValue expected;
  };
  const Case cases[] = {
      {u"''", std::u16string()},
      {u"'abc'", std::u16string(u"abc")},
      {u"'\\uD83D\\uDE00 \\uD800'", std::u16string(u"\U0001F600 \xD800")},
      {u"true", true},
      {u"5", int32_t{5}},
      {u"-2147483648", int32_t{-2147483648LL}},
      // Integral and signed first, then unsigned, then double.
      {u"2147483648", uint32_t{2147483648u}},
      {u"4294967295", uint32_t{4294967295u}},
      {u"3000000000", uint32_t{3000000000u}},
      {u"4294967296", 4294967296.0},
      {u"-2147483649", -2147483649.0},
      {u"1.5", 1.5},
      {u"-0", -0.0},
      {u"undefined", TPlainValue::TEmpty{}},
      {u"null", TPlainValue::TNull{}},
      {u"(function named() {})", std::u16string(u"named")},
      {u"[1, 'a', [true]]", TPlainArray{int32_t{1}, std::u16string(u"a"), TPlainArray{true}}},
      {u"[]", TPlainArray{}},
      {u"({})", TPlainArray{}},
      {u"({f: function () {}})", TPlainArray{}},
      {u"({a: 1, f: function () {}, b: 'x'})",
       TPlainArray{std::u16string(u"a"), int32_t{1}, std::u16string(u"b"), std::u16string(u"x")}},
      {u"({n: null, u: undefined, o: {x: [2.5]}})",
       TPlainArray{std::u16string(u"n"), TPlainValue::TNull{}, std::u16string(u"u"),
                   TPlainValue::TEmpty{}, std::u16string(u"o"),
                   TPlainArray{std::u16string(u"x"), TPlainArray{2.5}}}},
      // The same object twice is shared, not a cycle.
      {u"var shared = {k: 1}; [shared, shared]",
       TPlainArray{TPlainArray{std::u16string(u"k"), int32_t{1}},
                   TPlainArray{std::u16string(u"k"), int32_t{1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const TPlainValue converted = Convert(c.code);
    EXPECT_EQ(converted, c.expected);
    EXPECT_EQ(converted.Kind(), c.expected.Kind());
  }
}

TEST_F(UtilsTest, ValuesWithoutAPlainFormFailWithAReason) {
  const std::u16string notConvertible = u"指定的JavaScript变量无法转换为 Variant";
  const std::u16string cyclic = u"指定的JavaScript变量包含循环引用，无法转换为 Variant";
  const std::u16string tooDeep = u"指定的JavaScript变量嵌套超过 100 层，无法转换为 Variant";
  struct Case {
    std::u16string code;
    std::u16string error;
  };
  const Case cases[] = {
      {u"new Date(0)", notConvertible},
      {u"[1, new Date(0)]", notConvertible},
      {u"({a: 1, d: new Date(0)})", notConvertible},
      {u"var o = {}; o.self = o; o", cyclic},
      {u"var a = [1]; a.push({back: a}); a", cyclic},
      {u"var d = []; for (var i = 0; i < 100000; i++) d = [d]; d", tooDeep},
      {u"var d = []; for (var i = 1; i < 101; i++) d = {x: d}; d", tooDeep},
      // Exactly as deep as allowed.
      {u"var d = []; for (var i = 1; i < 100; i++) d = [d]; d", u"converted"},
      {u"({get broken() { throw new Error('no'); }})",
       u"指定的JavaScript变量的成员 broken 无法读取，无法转换为 Variant"},
      {u"var a = [0, 1]; Object.defineProperty(a, 1, {get: function () { throw 1; }}); a",
       u"指定的JavaScript变量的成员 1 无法读取，无法转换为 Variant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    EXPECT_EQ(ConversionError(c.code), c.error);
  }
}

// The runtime types a number int, uint or double when it wraps it; its
// integer readings wrap a uint-typed value to a negative int and read a
// double-typed one as 0. The conversion goes by the exact number.
TEST_F(UtilsTest, NumbersConvertByTheirExactValueWhateverTheRuntimesType) {
  struct Case {
    cef_v8value_t* value;
    TPlainValue expected;
  };
  const Case cases[] = {
      {cefapi::cef_v8value_create_int(-1), int32_t{-1}},
      {cefapi::cef_v8value_create_int(2147483647), int32_t{2147483647}},
      {cefapi::cef_v8value_create_uint(4294967295u), uint32_t{4294967295u}},
      {cefapi::cef_v8value_create_uint(3000000000u), uint32_t{3000000000u}},
      {cefapi::cef_v8value_create_uint(7), int32_t{7}},
      {cefapi::cef_v8value_create_double(5.0), int32_t{5}},
      {cefapi::cef_v8value_create_double(4294967295.0), uint32_t{4294967295u}},
      {cefapi::cef_v8value_create_double(4294967295.5), 4294967295.5},
      {cefapi::cef_v8value_create_double(-3000000000.0), -3000000000.0},
  };
  for (const Case& c : cases) {
    const cef::CefV8Value value(cef::kAdopt, c.value);
    SCOPED_TRACE(value.GetDoubleValue());
    const TPlainValue converted = TVezaVUtils::V8ValueToPlainValue(value, *FReader);
    EXPECT_EQ(converted, c.expected);
    EXPECT_EQ(converted.Kind(), c.expected.Kind());
  }
}

// What a page claims or shares cannot make a conversion run long or grow
// large: the budget refuses it, naming the limit. Three tests, so that each
// stays short where the engine is slow (32-bit Windows under Wine).
constexpr char16_t kTooManyValues[] =
    u"指定的JavaScript变量包含超过 500000 个值，无法转换为 Variant";

TEST_F(UtilsTest, TheBudgetRefusesClaimedLengthsAndSharedArrays) {
  const BudgetCase cases[] = {
      // A sparse array's claimed length, read as -1 beyond 2^31-1 by the
      // runtime.
      {u"var a = []; a.length = 2147483647; a", kTooManyValues},
      {u"var a = []; a.length = 4294967295; a", kTooManyValues},
      // Shared, not cyclic: 2^40 leaves.
      {u"var x = 1; for (var i = 0; i < 40; i++) x = [x, x]; x", kTooManyValues},
  };
  ExpectBudgetOutcomes(cases);
}

TEST_F(UtilsTest, TheBudgetCountsEveryValue) {
  const BudgetCase cases[] = {
      // The array itself and its elements: 500,000 values exactly; one more
      // is refused before any element is read.
      {u"var a = []; a.length = 499999; a", u"converted"},
      {u"var a = []; a.length = 500000; a", kTooManyValues},
      // What came before counts: an array, an object, its property name and
      // its value.
      {u"var a = []; a.length = 499998; [[], a]", kTooManyValues},
      {u"var a = []; a.length = 499996; [{k: 1}, a]", kTooManyValues},
      // Function-valued members are skipped, and counted all the same.
      {u"var a = []; a.length = 499996; [{f: function () {}}, a]", kTooManyValues},
      {u"var f = {}; for (var i = 0; i < 1000; i++) f['k' + i] = function () {};"
       u" var r = []; for (var j = 0; j < 10000; j++) r.push(f); r",
       kTooManyValues},
  };
  ExpectBudgetOutcomes(cases);
}

// A typed array's elements, a String object's characters and the indices
// of an arguments object or an array-like are members as well. Beyond the
// budget they are refused before the engine lists them (millions of keys
// took it seconds and hundreds of MB), inherited ones too.
TEST_F(UtilsTest, TheBudgetRefusesIndexedMembersBeforeTheyAreListed) {
  const BudgetCase cases[] = {
      {u"new Uint8Array(2000000)", kTooManyValues},
      {u"new Uint8Array(10000000)", kTooManyValues},
      {u"new Float64Array(2000000)", kTooManyValues},
      // 250,000 members are 500,000 values, and the object is one more.
      {u"new Int8Array(250000)", kTooManyValues},
      {u"new Uint8ClampedArray(250000)", kTooManyValues},
      {u"new Int16Array(250000)", kTooManyValues},
      {u"new Uint16Array(250000)", kTooManyValues},
      {u"new Int32Array(250000)", kTooManyValues},
      {u"new Uint32Array(250000)", kTooManyValues},
      {u"new Float32Array(250000)", kTooManyValues},
      {u"new Float64Array(250000)", kTooManyValues},
      {u"new Int8Array(249999)", u"converted"},
      {u"new String(new Array(2000001).join('x'))", kTooManyValues},
      {u"new String(new Array(250001).join('\\u4E2D'))", kTooManyValues},
      {u"(function () { for (var i = 0; i < 300000; i++) arguments[i] = i; arguments.length = "
       u"300000; return arguments; })()",
       kTooManyValues},
      {u"var o = {length: 300000}; for (var i = 0; i < 300000; i++) o[i] = i; o", kTooManyValues},
      {u"Object.create(new Uint8Array(2000000))", kTooManyValues},
      {u"Object.create(Object.create(new String(new Array(300001).join('x'))))", kTooManyValues},
  };
  ExpectBudgetOutcomes(cases);
}

// Only members the listing would hold count: indices an object lacks or
// does not enumerate, and a length it only claims, are not refused.
TEST_F(UtilsTest, IndicesThatAreNoMembersAreNotRefused) {
  // After the 499,993 values before `x`, 7 are left: 3 members fit, 4 do not.
  const auto beside = [](const std::u16string& x) {
    return x + u" var a = []; a.length = 499990; [a, x]";
  };
  const std::u16string arguments = u"var x = (function () { return arguments; })(1, 2, 3, 4);";
  const BudgetCase cases[] = {
      {beside(arguments), kTooManyValues},
      {beside(arguments + u" delete x[1];"), u"converted"},
      {beside(arguments + u" Object.defineProperty(x, 0, {enumerable: false});"), u"converted"},
      {beside(u"var x = new Uint8Array(4);"), kTooManyValues},
      {beside(u"var x = new Uint8Array(3);"), u"converted"},
      {beside(u"var x = new String('abcd');"), kTooManyValues},
      {beside(u"var x = new String('abc');"), u"converted"},
      {beside(u"var x = Object.create(new Uint8Array(6));"), kTooManyValues},
  };
  ExpectBudgetOutcomes(cases);
}

// Small typed arrays, String objects and arguments objects convert as any
// object, by their indexed members; a length an object claims or is given
// is no member count.
TEST_F(UtilsTest, IndexedObjectsWithinTheBudgetConvertByTheirMembers) {
  const std::u16string s[] = {u"0", u"1", u"2", u"a", u"b", u"x", u"length", u"249999"};
  const MembersCase cases[] = {
      {u"new Uint8Array([1, 2, 255])", {s[0], int32_t{1}, s[1], int32_t{2}, s[2], int32_t{255}}},
      {u"new Float64Array([1.5, -0])", {s[0], 1.5, s[1], -0.0}},
      {u"new Int16Array(0)", {}},
      {u"new String('ab')", {s[0], s[3], s[1], s[4]}},
      {u"(function () { return arguments; })(1, 'x')", {s[0], int32_t{1}, s[1], s[5]}},
      {u"({length: 2, 0: 'a', 1: 'b'})", {s[0], s[3], s[1], s[4], s[6], int32_t{2}}},
      {u"({length: 4294967295})", {s[6], uint32_t{4294967295u}}},
      {u"var t = new Uint8Array(3);"
       u" try { Object.defineProperty(t, 'length', {value: 1e9}); } catch (e) {} t",
       {s[0], int32_t{0}, s[1], int32_t{0}, s[2], int32_t{0}}},
      // A view that is no typed array, given a length of its own.
      {u"var d = new DataView(new ArrayBuffer(8));"
       u" Object.defineProperty(d, 'length', {value: 1000000}); d[249999] = 1; d",
       {s[7], int32_t{1}}},
      // Asking for an index that throws proves nothing.
      {u"new Proxy({}, {getOwnPropertyDescriptor: function () { throw new Error('own'); }})", {}},
  };
  ExpectMembers(cases);
}

TEST_F(UtilsTest, TheBudgetCountsTextOverStringsAndNames) {
  const std::u16string tooMuchText =
      u"指定的JavaScript变量的文本超过 67108864 字节，无法转换为 Variant";
  // 32 Mi UTF-16 units, the whole text budget.
  Eval(u"var t = 'abcdefgh'; for (var i = 0; i < 22; i++) t = t + t; t.length");
  const BudgetCase cases[] = {
      // Text adds up over strings, property names and function names.
      {u"var o = {}; o[t.slice(7)] = 'abc'; [o, function abcd() {}]", u"converted"},
      {u"var o = {}; o[t.slice(6)] = 'abc'; [o, function abcd() {}]", tooMuchText},
      // The name of a function-valued member counts, though it is skipped.
      {u"var o = {}; o[t.slice(4)] = function () {}; [o, o]", tooMuchText},
  };
  ExpectBudgetOutcomes(cases);
}

TEST_F(UtilsTest, TheBudgetPassesWhatHostsRead) {
  const TPlainValue array = Convert(u"var a = []; for (var i = 0; i < 100000; i++) a.push(i); a");
  const auto* elements = std::get_if<TPlainArray>(&array.Data);
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 100000u);
  EXPECT_EQ((*elements)[99999], TPlainValue(int32_t{99999}));

  const TPlainValue object =
      Convert(u"var o = {}; for (var i = 0; i < 10000; i++) o['p' + i] = 'v' + i; o");
  const auto* pairs = std::get_if<TPlainArray>(&object.Data);
  ASSERT_NE(pairs, nullptr);
  ASSERT_EQ(pairs->size(), 20000u);
  EXPECT_EQ((*pairs)[19998], TPlainValue(std::u16string(u"p9999")));
  EXPECT_EQ((*pairs)[19999], TPlainValue(std::u16string(u"v9999")));

  const TPlainValue text =
      Convert(u"var t = 'abcdefgh'; for (var i = 0; i < 21; i++) t = t + t; t");
  const auto* units = std::get_if<std::u16string>(&text.Data);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(units->size(), 16u << 20);
  EXPECT_EQ(units->substr(units->size() - 3), u"fgh");
}

// An object whose keys cannot be listed is not an object without keys.
TEST_F(UtilsTest, AKeyListingThatFailsFailsTheConversion) {
  const std::u16string unlistable = u"指定的JavaScript变量的属性无法列出，无法转换为 Variant";
  for (const std::u16string code : {
           u"new Proxy({a: 1}, {ownKeys: function () { throw new Error('keys'); }})",
           u"[1, new Proxy({}, {ownKeys: function () { throw 1; }})]",
       }) {
    SCOPED_TRACE(utf::ToUtf8(code));
    EXPECT_EQ(ConversionError(code), unlistable);
  }
}

// The runtime lists the enumerable names of the prototype chain too.
TEST_F(UtilsTest, InheritedEnumerablePropertiesAreConverted) {
  const char16_t* prototype = u"function P() { this.own = 1; } P.prototype.inherited = 'x'; ";
  EXPECT_EQ(Convert(prototype + std::u16string(u"new P()")),
            TPlainValue(TPlainArray{std::u16string(u"own"), int32_t{1},
                                    std::u16string(u"inherited"), std::u16string(u"x")}));
  EXPECT_EQ(ConversionError(prototype + std::u16string(u"P.prototype.when = new Date(0); new P()")),
            u"指定的JavaScript变量无法转换为 Variant");
}

// The members are what for-in lists, in its order, whether the reader takes
// the object's own keys (nothing enumerable on the prototype chain) or has
// to walk for-in (something is).
TEST_F(UtilsTest, MembersAreWhatForInLists) {
  const std::u16string s[] = {u"a", u"b", u"c", u"x", u"y", u"1", u"2", u"extra"};
  const MembersCase cases[] = {
      {u"({b: 'x', 2: 'y', a: 3, 1: 4})",
       {s[5], int32_t{4}, s[6], s[4], s[1], s[3], s[0], int32_t{3}}},
      {u"var o = {a: 1, b: 2}; Object.defineProperty(o, 'c', {value: 3, enumerable: false}); o",
       {s[0], int32_t{1}, s[1], int32_t{2}}},
      {u"var p = Object.create(null); Object.defineProperty(p, 'x', {value: 1, enumerable: false});"
       u" var o = Object.create(Object.create(p)); o.y = 'b'; o",
       {s[4], s[1]}},
      {u"new Proxy({a: 1, b: 'c'}, {})", {s[0], int32_t{1}, s[1], s[2]}},
      // Last: every later object of this context inherits it.
      {u"Object.prototype.extra = 5; ({a: 1})", {s[0], int32_t{1}, s[7], int32_t{5}}},
  };
  ExpectMembers(cases);
}

// What an ES2015 page holds converts by what for-in lists: a class
// instance's own members (its prototype's accessors and methods are not
// enumerable) and what its prototype chain enumerates, no Symbol-keyed
// member, nothing of a collection, generator, iterator or view but its
// indices; a proxy by what its traps answer.
TEST_F(UtilsTest, ES2015ShapesConvertByWhatForInLists) {
  const std::u16string s[] = {u"x", u"y", u"z", u"a", u"b", u"0", u"1", u"ghost", u"boo", u"k"};
  const TPlainValue empty = TPlainArray{};
  const MembersCase cases[] = {
      {u"class P { constructor() { this.x = 1; } get norm() { throw new Error('norm'); }"
       u" static make() {} } new P()",
       {s[0], int32_t{1}}},
      // Own members first, then the chain's, walked as for-in walks it.
      {u"class P { constructor() { this.x = 1; } } class Q extends P {"
       u" constructor() { super(); this.y = 'b'; } } Q.prototype.z = 2;"
       u" Object.defineProperty(P.prototype, 'y', {value: 0, enumerable: true, writable: true}); "
       u"new Q()",
       {s[0], int32_t{1}, s[1], s[4], s[2], int32_t{2}}},
      {u"var o = {a: 1, [Symbol('k')]: 2}; Object.defineProperty(o, Symbol.iterator,"
       u" {enumerable: true, get: function () { throw new Error('symbol'); }}); o",
       {s[3], int32_t{1}}},
      {u"Object.create({[Symbol('p')]: 1, b: 2})", {s[4], int32_t{2}}},
      {u"[new Map([[1, 2]]), new Set([1]), new WeakMap(), new WeakSet()]",
       {empty, empty, empty, empty}},
      {u"[(function* g() { yield 1; })(), [1][Symbol.iterator](), new Map().entries()]",
       {empty, empty, empty}},
      {u"[function* gen() {}, class Named {}, () => 1]",
       {std::u16string(u"gen"), std::u16string(u"Named"), std::u16string()}},
      {u"new Int32Array([-1, 7])", {s[5], int32_t{-1}, s[6], int32_t{7}}},
      {u"[new DataView(new ArrayBuffer(8)), new ArrayBuffer(8)]", {empty, empty}},
      {u"class F { constructor() { this.k = 1; } get g() { return 2; } }"
       u" Object.freeze(F.prototype); Object.freeze(new F())",
       {s[9], int32_t{1}}},
      // Names a proxy lists that have no property are no members; one its
      // descriptor trap invents is, with what its get trap answers.
      {u"new Proxy({}, {ownKeys: function () { return ['ghost']; }})", {}},
      {u"new Proxy({}, {ownKeys: function () { return ['ghost']; },"
       u" getOwnPropertyDescriptor: function (t, k) {"
       u"   return k === 'ghost' ? {value: 1, enumerable: true, configurable: true} : undefined; },"
       u" get: function (t, k) { return k === 'ghost' ? 'boo' : undefined; }})",
       {s[7], s[8]}},
      {u"new Proxy({a: 1}, {has: function () { return true; }})", {s[3], int32_t{1}}},
      // A proxy's function is a function: its name, no trap asked.
      {u"var h = {}; ['get', 'getOwnPropertyDescriptor', 'apply'].forEach(function (t) {"
       u" h[t] = function () { throw new Error(t); }; }); [new Proxy(function f() {}, h)]",
       {std::u16string()}},
  };
  ExpectMembers(cases);
}

// Proxies whose traps throw, prototype chains a proxy makes endless, and
// values without a runtime form fail the conversion with a reason, bounded;
// the next conversion is served.
TEST_F(UtilsTest, HostileES2015ShapesFailTheConversionWithAReason) {
  const std::u16string unlistable = u"指定的JavaScript变量的属性无法列出，无法转换为 Variant";
  Eval(
      u"var traps = {}; ['getPrototypeOf', 'setPrototypeOf', 'isExtensible', 'preventExtensions',"
      u" 'getOwnPropertyDescriptor', 'defineProperty', 'has', 'get', 'set', 'deleteProperty',"
      u" 'ownKeys', 'apply', 'construct'].forEach(function (t) {"
      u" traps[t] = function () { throw new Error(t); }; });"
      u"var p1, p2; p1 = new Proxy({}, {getPrototypeOf: function () { return p2; }});"
      u"p2 = new Proxy({}, {getPrototypeOf: function () { return p1; }});"
      u"var fresh = {getPrototypeOf: function () { return new Proxy({}, fresh); }};");
  const BudgetCase cases[] = {
      {u"new Proxy({a: 1}, traps)", unlistable},
      {u"new Proxy([1, 2], traps)", unlistable},
      {u"var r = Proxy.revocable({a: 1}, {}); r.revoke(); [r.proxy]", unlistable},
      // The engine's for-in would follow these for ever.
      {u"p1", unlistable},
      {u"new Proxy({}, fresh)", unlistable},
      {u"Object.setPrototypeOf({a: 1}, new Proxy({b: 2}, {getPrototypeOf: function () {"
       u" return p1; }}))",
       unlistable},
      // Each read a new proxy, so no cycle is seen: the depth bound ends it.
      {u"var e = {}; Object.defineProperty(e, 'next', {enumerable: true,"
       u" get: function () { return new Proxy(e, {}); }}); e",
       u"指定的JavaScript变量嵌套超过 100 层，无法转换为 Variant"},
      // A descriptor trap that invents every index claims more members than
      // the budget holds: refused from its indices, as any such object.
      {u"new Proxy({}, {ownKeys: function () { return ['ghost']; },"
       u" getOwnPropertyDescriptor: function () {"
       u"   return {value: 1, enumerable: true, configurable: true}; }})",
       kTooManyValues},
      {u"class L { get bad() { throw new Error('bad'); } }"
       u" Object.defineProperty(L.prototype, 'bad', {enumerable: true}); new L()",
       u"指定的JavaScript变量的成员 bad 无法读取，无法转换为 Variant"},
      // A Symbol has no form in the runtime: it matches no kind.
      {u"({s: Symbol('v')})", u"指定的JavaScript变量无法转换为 Variant"},
      {u"[1, Symbol.iterator]", u"指定的JavaScript变量无法转换为 Variant"},
      {u"[new Map([[1, 2]]), 'after']", u"converted"},
  };
  ExpectBudgetOutcomes(cases);
}

// An array's and an object's members come from the reader packed: each
// kind, every text (surrogates alone included) and every number's exact
// bits survive, and long lists pack in several slices.
TEST_F(UtilsTest, PackedMembersKeepTheirKindTextAndExactNumber) {
  const TPlainArray members = {
      std::u16string(),
      std::u16string(u"\U0001F600 \xD800\xDC00\xDFFF\x0000\xFFFF", 8),
      true,
      false,
      TPlainValue::TEmpty{},
      TPlainValue::TNull{},
      int32_t{-2147483647 - 1},
      uint32_t{4294967295u},
      -0.0,
      0.1,
      5e-324,
      -1.7976931348623157e308,
      9007199254740994.0,
      std::numeric_limits<double>::infinity(),
      std::u16string(u"named"),
  };
  const std::u16string code =
      u"['', '\\uD83D\\uDE00 \\uD800\\uDC00\\uDFFF\\u0000\\uFFFF', true, false, undefined, null,"
      u" -2147483648, 4294967295, -0, 0.1, 5e-324, -1.7976931348623157e308,"
      u" Math.pow(2, 53) + 2, Infinity, function named() {}]";
  const TPlainValue array = Convert(code);
  const auto& converted = std::get<TPlainArray>(array.Data);
  ASSERT_EQ(converted.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(converted[i], members[i]);
    EXPECT_EQ(converted[i].Kind(), members[i].Kind());
    if (members[i].Kind() == VezaV::TPlainKind::Double) {
      EXPECT_EQ(std::signbit(std::get<double>(converted[i].Data)),
                std::signbit(std::get<double>(members[i].Data)));
    }
  }
  // The same as an object's values, the function's member left out.
  TPlainArray properties;
  for (size_t i = 0; i + 1 < members.size(); ++i) {
    std::u16string name(u"m");
    name += utf::Decimal(i);
    properties.push_back(std::move(name));
    properties.push_back(members[i]);
  }
  EXPECT_EQ(Convert(u"var a = " + code +
                    u", o = {}; for (var i = 0; i < a.length; i++) o['m' + i] "
                    u"= a[i]; o"),
            TPlainValue(properties));
  // More members than one slice holds, and the NaN the comparison cannot show.
  const TPlainValue many = Convert(
      u"var m = []; for (var i = 0; i < 5000; i++) m.push(i + 0.25, "
      u"'s' + i); m.push(NaN); m");
  const auto& list = std::get<TPlainArray>(many.Data);
  ASSERT_EQ(list.size(), 10001u);
  EXPECT_EQ(list[9998], TPlainValue(4999.25));
  EXPECT_EQ(list[9999], TPlainValue(std::u16string(u"s4999")));
  EXPECT_TRUE(std::isnan(std::get<double>(list[10000].Data)));
}

// Built-ins and prototype members the page changes after the reader was
// made take no part in a conversion: none of them runs.
TEST_F(UtilsTest, APagesChangedBuiltInsDoNotRunInAConversion) {
  // Made before the built-ins change, refused after: how they are told
  // apart from other objects is the reader's own.
  const std::u16string indexed[] = {
      u"new Uint8Array(300000)",
      u"new String(new Array(300001).join('x'))",
      u"(function () { for (var i = 0; i < 300000; i++) arguments[i] = i; arguments.length = "
      u"300000; return arguments; })()",
      u"Object.create(Object.create(new Float32Array(300000)))",
  };
  std::u16string made = u"var indexed = [";
  for (const std::u16string& code : indexed) made += code + u", ";
  Eval(made + u"];");
  // Where the engine lets it (an array's own length stays).
  Eval(
      u"var ran = 0;"
      u"var trap = function (name) { return function () { ran++; throw name; }; };"
      u"var put = function (o, k, d) { try { Object.defineProperty(o, k, d); } catch (e) {} };"
      u"var typed = Object.getPrototypeOf(Uint16Array.prototype);"
      u"['0', '1', '2', '3', '4', '5', '6', '7', 'length', 'kinds', 'bits', 'texts']"
      u"  .forEach(function (k) { [Object.prototype, Array.prototype, typed].forEach("
      u"    function (o) { put(o, k, {get: trap(k), set: trap(k), configurable: true}); }); });"
      u"['buffer', 'subarray', 'set'].forEach(function (k) {"
      u"  put(typed, k, {get: trap(k), configurable: true}); });"
      u"Array.prototype.join = trap('join'); String.fromCharCode = trap('fromCharCode');"
      u"Function.prototype.apply = trap('apply'); Function.prototype.call = trap('call');"
      u"Function.prototype.bind = trap('bind'); Math.min = trap('min');"
      u"Object.prototype.propertyIsEnumerable = trap('propertyIsEnumerable');"
      u"Object.getOwnPropertyNames = trap('getOwnPropertyNames');"
      u"ArrayBuffer.isView = trap('isView'); String.prototype.valueOf = trap('valueOf');");
  EXPECT_EQ(Convert(u"[1.5, 'a', {k: 'v', n: -2}, true, null]"),
            TPlainValue(TPlainArray{1.5, std::u16string(u"a"),
                                    TPlainArray{std::u16string(u"k"), std::u16string(u"v"),
                                                std::u16string(u"n"), int32_t{-2}},
                                    true, TPlainValue::TNull{}}));
  for (size_t i = 0; i < std::size(indexed); ++i) {
    SCOPED_TRACE(utf::ToUtf8(indexed[i]));
    EXPECT_EQ(ConversionError(u"indexed[" + utf::Decimal(i) + u"]"), kTooManyValues);
  }
  EXPECT_EQ(Convert(u"ran"), TPlainValue(int32_t{0}));
}

TEST_F(UtilsTest, WritesListEntriesOnlyForKindsTheListHas) {
  struct Case {
    TPlainValue value;
    cef_value_type_t type;
  };
  const Case cases[] = {
      {true, VTYPE_BOOL},
      {int32_t{-7}, VTYPE_INT},
      {int64_t{2147483647}, VTYPE_INT},
      {int64_t{-2147483648LL}, VTYPE_INT},
      {2.5, VTYPE_DOUBLE},
      {std::u16string(), VTYPE_STRING},
      {TPlainValue::TEmpty{}, VTYPE_NULL},
      {TPlainValue::TNull{}, VTYPE_NULL},
      {uint32_t{5}, VTYPE_NULL},
      {TPlainArray{int32_t{1}}, VTYPE_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    const cef::CefListValue list(cef::kAdopt, cefapi::cef_list_value_create());
    ASSERT_TRUE(list.SetSize(2));
    TVezaVUtils::PlainValueToListEntry(list, 1, c.value);
    EXPECT_EQ(list.GetType(1), c.type);
    EXPECT_EQ(list.GetType(0), VTYPE_NULL);
  }

  const cef::CefListValue list(cef::kAdopt, cefapi::cef_list_value_create());
  ASSERT_TRUE(list.SetSize(1));
  // The runtime's list keeps text as UTF-8: a lone surrogate reads back as U+FFFD.
  TVezaVUtils::PlainValueToListEntry(list, 0, std::u16string(u"\U0001F600\xDC00"));
  EXPECT_EQ(list.GetString(0), u"\U0001F600\xFFFD");
  TVezaVUtils::PlainValueToListEntry(list, 0, int64_t{-5});
  EXPECT_EQ(list.GetInt(0), -5);
  TVezaVUtils::PlainValueToListEntry(list, 0, 0.25);
  EXPECT_EQ(list.GetDouble(0), 0.25);
  // Kinds without an entry leave the previous content.
  TVezaVUtils::PlainValueToListEntry(list, 0, TPlainArray{});
  EXPECT_EQ(list.GetDouble(0), 0.25);
}

TEST_F(UtilsTest, A64BitIntegerBeyond32BitsIsARangeErrorAndWritesNothing) {
  const cef::CefListValue list(cef::kAdopt, cefapi::cef_list_value_create());
  ASSERT_TRUE(list.SetSize(1));
  for (const int64_t value :
       {int64_t{2147483648LL}, int64_t{-2147483649LL}, std::numeric_limits<int64_t>::max()}) {
    EXPECT_THROW(TVezaVUtils::PlainValueToListEntry(list, 0, value), VezaV::ERangeError);
    EXPECT_EQ(list.GetType(0), VTYPE_NULL);
  }
}

}  // namespace
}  // namespace vezav_test
