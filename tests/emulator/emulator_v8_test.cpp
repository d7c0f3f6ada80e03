// The emulator's script engine in-process, called as a real caller calls the
// runtime: contexts, values, kind tests, property access, evaluation and
// exceptions, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <functional>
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
using Exception = cef::CefRef<cef_v8exception_t>;

// Calls a function of the record that takes nothing but the record.
template <class T, class R>
R Ask(const cef::CefRef<T>& object, R (CEF_CALLBACK* T::*member)(T*)) {
  return (object.get()->*member)(object.get());
}

std::u16string Text(cef_string_userfree_t text) {
  return cef::TakeUserFreeString(text);
}

// The kind tests that hold, as letters: Undefined Null Bool Int Uint Double
// daTe String Object Array Function.
std::string Kinds(const Value& v) {
  cef_v8value_t* r = v.get();
  std::string kinds;
  const std::pair<char, int(CEF_CALLBACK*)(cef_v8value_t*)> tests[] = {
      {'U', r->is_undefined}, {'N', r->is_null},   {'B', r->is_bool},    {'I', r->is_int},
      {'u', r->is_uint},      {'D', r->is_double}, {'T', r->is_date},    {'S', r->is_string},
      {'O', r->is_object},    {'A', r->is_array},  {'F', r->is_function}};
  for (const auto& [letter, test] : tests) {
    if (test(r) != 0) kinds += letter;
  }
  return kinds;
}

// The names get_keys lists; `answer` is what get_keys answered.
std::vector<std::u16string> Keys(const Value& v, int* answer = nullptr) {
  const cef_string_list_t list = cefapi::cef_string_list_alloc();
  const int listed = v->get_keys(v.get(), list);
  if (answer != nullptr) {
    *answer = listed;
  } else {
    EXPECT_EQ(listed, 1);
  }
  std::vector<std::u16string> keys;
  for (int i = 0; i < cefapi::cef_string_list_size(list); ++i) {
    cef::CefStringOut key;
    cefapi::cef_string_list_value(list, i, key.get());
    keys.push_back(key.str());
  }
  cefapi::cef_string_list_free(list);
  return keys;
}

Value ByKey(const Value& object, const std::u16string& key) {
  const cef::CefStringIn name(key);
  return Value(cef::kAdopt, object->get_value_bykey(object.get(), name.get()));
}

Value ByIndex(const Value& object, int index) {
  return Value(cef::kAdopt, object->get_value_byindex(object.get(), index));
}

// A handler whose execute runs `body` (its value becomes the result).
class FunctionHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  explicit FunctionHandler(std::function<cef_v8value_t*()> body) : FBody(std::move(body)) {
    Record()->execute = &Thunk<&FunctionHandler::Execute>::Call;
  }

 private:
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    const Value receiver(cef::kAdopt, object);
    for (size_t i = 0; i < count; ++i) {
      const Value argument(cef::kAdopt, arguments[i]);
    }
    *retval = FBody();
    return 1;
  }
  std::function<cef_v8value_t*()> FBody;
};

class EmulatorV8Test : public EmulatorTestBase {
 protected:
  void TearDown() override {
    // Every test has left the contexts it entered by now.
    if (FEmulator.IsLoaded()) {
      EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
    }
    EmulatorTestBase::TearDown();
  }

  Context NewContext(const char* pageScript = nullptr) const {
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    return Context(cef::kAdopt, create(pageScript));
  }

  // Evaluates code that must not throw.
  static Value Eval(const Context& context, const std::u16string& code) {
    const cef::CefStringIn text(code);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    EXPECT_EQ(context->eval(context.get(), text.get(), &result, &exception), 1)
        << utf::ToUtf8(code);
    const Exception dropped(cef::kAdopt, exception);
    return Value(cef::kAdopt, result);
  }

  static Value Global(const Context& context) {
    return Value(cef::kAdopt, Ask(context, &cef_v8context_t::get_global));
  }

  static void SetGlobal(const Context& context, const std::u16string& name, const Value& value) {
    const Value global = Global(context);
    const cef::CefStringIn key(name);
    ASSERT_EQ(
        global->set_value_bykey(global.get(), key.get(), value.share(), V8_PROPERTY_ATTRIBUTE_NONE),
        1);
  }
};

TEST_F(EmulatorV8Test, KindTestsFollowTheRuntimesRules) {
  struct Case {
    std::u16string code;
    std::string kinds;
  };
  // Numbers are typed int, uint or double; both integer types answer both
  // integer tests, every number the double test.
  const Case cases[] = {
      {u"undefined", "U"},
      {u"null", "N"},
      {u"true", "B"},
      {u"0", "IuD"},
      {u"-0", "D"},
      {u"-1", "IuD"},
      {u"-2147483648", "IuD"},
      {u"2147483647", "IuD"},
      {u"2147483648", "IuD"},
      {u"3000000000", "IuD"},
      {u"4294967295", "IuD"},
      {u"4294967296", "D"},
      {u"-2147483649", "D"},
      {u"1.5", "D"},
      {u"5.0", "IuD"},
      {u"NaN", "D"},
      {u"Infinity", "D"},
      {u"''", "S"},
      {u"'text'", "S"},
      {u"'\U0001F600'", "S"},
      {u"'\\uD800'", "S"},
      {u"[]", "OA"},
      {u"[1,2]", "OA"},
      {u"({})", "O"},
      {u"({a:1})", "O"},
      {u"(function f(){})", "OF"},
      {u"new Date(0)", "T"},
      {u"new Proxy([1, 2], {})", "O"},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const Value value = Eval(context, c.code);
    ASSERT_TRUE(value);
    EXPECT_EQ(Kinds(value), c.kinds);
    EXPECT_EQ(Ask(value, &cef_v8value_t::is_valid), 1);
  }
}

TEST_F(EmulatorV8Test, SymbolIsNoValidValue) {
  const Context context = NewContext();
  const Value symbol = Eval(context, u"Symbol('s')");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(Ask(symbol, &cef_v8value_t::is_valid), 0);
  EXPECT_EQ(Kinds(symbol), "");
}

TEST_F(EmulatorV8Test, IntegerTypesShareTheirBits) {
  struct Case {
    const char* name;
    std::function<Value()> make;
    std::string kinds;
    int32_t asInt;
    uint32_t asUInt;
    double asDouble;
  };
  const Context context = NewContext();
  const auto eval = [&context](const char16_t* code) {
    return [&context, code] { return Eval(context, code); };
  };
  const Case cases[] = {
      {"4294967295", eval(u"4294967295"), "IuD", -1, 4294967295u, 4294967295.0},
      {"3000000000", eval(u"3000000000"), "IuD", -1294967296, 3000000000u, 3000000000.0},
      {"-1", eval(u"-1"), "IuD", -1, 4294967295u, -1.0},
      {"2147483647", eval(u"2147483647"), "IuD", 2147483647, 2147483647u, 2147483647.0},
      {"1.5", eval(u"1.5"), "D", 0, 0, 1.5},
      {"4294967296", eval(u"4294967296"), "D", 0, 0, 4294967296.0},
      {"-2147483649", eval(u"-2147483649"), "D", 0, 0, -2147483649.0},
      {"create_int(-1)", [] { return Value(cef::kAdopt, cefapi::cef_v8value_create_int(-1)); },
       "IuD", -1, 4294967295u, -1.0},
      {"create_uint(3000000000)",
       [] { return Value(cef::kAdopt, cefapi::cef_v8value_create_uint(3000000000u)); }, "IuD",
       -1294967296, 3000000000u, 3000000000.0},
      {"create_double(5.0)",
       [] { return Value(cef::kAdopt, cefapi::cef_v8value_create_double(5.0)); }, "D", 0, 0, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value value = c.make();
    ASSERT_TRUE(value);
    EXPECT_EQ(Kinds(value), c.kinds);
    EXPECT_EQ(Ask(value, &cef_v8value_t::get_int_value), c.asInt);
    EXPECT_EQ(Ask(value, &cef_v8value_t::get_uint_value), c.asUInt);
    EXPECT_EQ(Ask(value, &cef_v8value_t::get_double_value), c.asDouble);
  }
}

TEST_F(EmulatorV8Test, GettersAnswerTheValue) {
  const Context context = NewContext();
  EXPECT_EQ(Ask(Eval(context, u"true"), &cef_v8value_t::get_bool_value), 1);
  const Value minusOne = Eval(context, u"-1");
  EXPECT_EQ(Ask(minusOne, &cef_v8value_t::get_int_value), -1);
  const Value big = Eval(context, u"4294967295");
  EXPECT_EQ(Ask(big, &cef_v8value_t::get_uint_value), 4294967295u);
  const Value half = Eval(context, u"1.5");
  EXPECT_EQ(Ask(half, &cef_v8value_t::get_double_value), 1.5);
  const Value function = Eval(context, u"(function answer(){})");
  EXPECT_EQ(Text(Ask(function, &cef_v8value_t::get_function_name)), u"answer");
  const Value date = Eval(context, u"new Date(Date.UTC(2020, 1, 29, 12, 34, 56, 789))");
  const cef_time_t t = Ask(date, &cef_v8value_t::get_date_value);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day_of_week, t.day_of_month, t.hour, t.minute,
                              t.second, t.millisecond}),
            (std::vector<int>{2020, 2, 6, 29, 12, 34, 56, 789}));
}

TEST_F(EmulatorV8Test, StringsRoundTripAsUtf16) {
  const std::u16string texts[] = {u"",        u"text",    u"\u00e9\u20ac", u"\U0001F600",
                                  u"a\xD800", u"\xDC00z", u"\xDE00\xD83D"};
  const Context context = NewContext();
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(utf::ToUtf8(text));
    const cef::CefStringIn in(text);
    const Value created(cef::kAdopt, cefapi::cef_v8value_create_string(in.get()));
    SetGlobal(context, u"v", created);
    const Value back = Eval(context, u"v");
    EXPECT_EQ(Text(Ask(back, &cef_v8value_t::get_string_value)), text);
    // The engine counts the same UTF-16 units.
    const Value length = Eval(context, u"v.length");
    EXPECT_EQ(Ask(length, &cef_v8value_t::get_int_value), static_cast<int>(text.size()));
  }
  // Text from script and text from outside are the same string.
  const cef::CefStringIn smile(u"\U0001F600");
  SetGlobal(context, u"v", Value(cef::kAdopt, cefapi::cef_v8value_create_string(smile.get())));
  const Value same = Eval(context, u"v === '\\uD83D\\uDE00'");
  EXPECT_EQ(Ask(same, &cef_v8value_t::get_bool_value), 1);
}

TEST_F(EmulatorV8Test, KeysAreWhatForInVisits) {
  struct Case {
    std::u16string code;
    std::vector<std::u16string> keys;
  };
  const Case cases[] = {
      {u"({b:1, a:2, 1:3})", {u"1", u"b", u"a"}},
      {u"[5, 6]", {u"0", u"1"}},
      {u"({})", {}},
      {u"Object.create({inherited:1}, {hidden:{value:1}, shown:{value:2, enumerable:true}})",
       {u"shown", u"inherited"}},
      // Own names first (integer-like ascending, then in creation order),
      // then the prototype's.
      {u"var o = Object.create({p:1, 2:'x'}); o.b = 1; o[1] = 2; o.a = 3; o",
       {u"1", u"b", u"a", u"2", u"p"}},
      {u"function C() { this.own = 1; } C.prototype.data = 2;"
       u" C.prototype.when = new Date(0); new C()",
       {u"own", u"data", u"when"}},
      {u"new Proxy({a:1}, {})", {u"a"}},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    EXPECT_EQ(Keys(Eval(context, c.code)), c.keys);
  }
  // A listing that throws fails: it is no empty list.
  const Value proxy =
      Eval(context, u"new Proxy({a:1}, {ownKeys: function () { throw new Error('keys'); }})");
  int answer = -1;
  EXPECT_EQ(Keys(proxy, &answer), std::vector<std::u16string>{});
  EXPECT_EQ(answer, 0);
}

TEST_F(EmulatorV8Test, ReadingThatThrowsGivesNoValueAndKeepsTheException) {
  const Context context = NewContext();
  const Value object =
      Eval(context, u"({get bad() { throw new Error('no'); }, good: 1, 0: 'zero'})");
  EXPECT_FALSE(ByKey(object, u"bad"));
  ASSERT_EQ(Ask(object, &cef_v8value_t::has_exception), 1);
  const Exception exception(cef::kAdopt, Ask(object, &cef_v8value_t::get_exception));
  EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_message)), u"Uncaught Error: no");
  EXPECT_EQ(Ask(object, &cef_v8value_t::clear_exception), 1);
  EXPECT_EQ(Ask(object, &cef_v8value_t::has_exception), 0);

  const Value good = ByKey(object, u"good");
  EXPECT_EQ(Kinds(good), "IuD");
  EXPECT_EQ(Text(Ask(ByIndex(object, 0), &cef_v8value_t::get_string_value)), u"zero");
  EXPECT_EQ(Kinds(ByKey(object, u"missing")), "U");
}

TEST_F(EmulatorV8Test, ArraysByIndex) {
  const Context context = NewContext();
  const Value array = Eval(context, u"[1, 'a', [true]]");
  EXPECT_EQ(Ask(array, &cef_v8value_t::get_array_length), 3);
  EXPECT_EQ(Ask(ByIndex(array, 0), &cef_v8value_t::get_int_value), 1);
  EXPECT_EQ(Text(Ask(ByIndex(array, 1), &cef_v8value_t::get_string_value)), u"a");
  const Value inner = ByIndex(array, 2);
  EXPECT_EQ(Ask(inner, &cef_v8value_t::get_array_length), 1);
  EXPECT_EQ(Kinds(ByIndex(inner, 0)), "B");
  EXPECT_EQ(Kinds(ByIndex(array, 3)), "U");
  EXPECT_FALSE(ByIndex(array, -1));
  const Value object = Eval(context, u"({length: 3})");
  EXPECT_EQ(Ask(object, &cef_v8value_t::get_array_length), 0);
}

TEST_F(EmulatorV8Test, ProxyOfAnArrayIsAnObject) {
  const Context context = NewContext();
  const Value proxy = Eval(context,
                           u"new Proxy([1, 2], {get: function (t, k) {"
                           u" if (k === 'length') throw new Error('len'); return t[k]; }})");
  EXPECT_EQ(Kinds(proxy), "O");
  EXPECT_EQ(Ask(proxy, &cef_v8value_t::get_array_length), 0);
  EXPECT_EQ(Keys(proxy), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(Ask(ByIndex(proxy, 1), &cef_v8value_t::get_int_value), 2);
  EXPECT_FALSE(ByKey(proxy, u"length"));
  EXPECT_EQ(Ask(proxy, &cef_v8value_t::has_exception), 1);
}

// What the page does never stops the engine: a write that does not take
// answers 0, with the global left as it was; only a setter's throw is an
// exception.
TEST_F(EmulatorV8Test, FailedWritesAnswerFalse) {
  struct Case {
    std::u16string name;
    int exception;
    std::u16string check;  // true in script after the write
  };
  const Case cases[] = {
      {u"NaN", 0, u"NaN !== NaN"},
      {u"undefined", 0, u"typeof undefined === 'undefined'"},
      {u"Infinity", 0, u"Infinity === 1 / 0"},
      {u"fixed", 0, u"fixed === 'kept'"},
      {u"guarded", 1, u"guarded === 'kept'"},
  };
  const Context context = NewContext(
      "Object.defineProperty(this, 'fixed', {value: 'kept'});"
      "var kept = 'kept';"
      "Object.defineProperty(this, 'guarded', {get: function () { return kept; },"
      " set: function () { throw new Error('no'); }});");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.name));
    const Value global = Global(context);
    const cef::CefStringIn key(c.name);
    EXPECT_EQ(global->set_value_bykey(global.get(), key.get(), cefapi::cef_v8value_create_int(1),
                                      V8_PROPERTY_ATTRIBUTE_NONE),
              0);
    EXPECT_EQ(Ask(global, &cef_v8value_t::has_exception), c.exception);
    EXPECT_EQ(Ask(Eval(context, c.check), &cef_v8value_t::get_bool_value), 1);
  }
  const Value global = Global(context);
  EXPECT_EQ(global->set_value_byindex(global.get(), 0, cefapi::cef_v8value_create_int(1)), 1);
  EXPECT_EQ(Ask(Eval(context, u"this[0] === 1"), &cef_v8value_t::get_bool_value), 1);
}

TEST_F(EmulatorV8Test, IsSameIsIdentityForObjects) {
  const Context context = NewContext("var o = {}; var p = {};");
  const auto same = [](const Value& a, const Value& b) { return a->is_same(a.get(), b.share()); };
  EXPECT_EQ(same(Global(context), Global(context)), 1);
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"o")), 1);
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"p")), 0);
  EXPECT_EQ(same(Eval(context, u"({})"), Eval(context, u"({})")), 0);
  EXPECT_EQ(same(Eval(context, u"'a'"), Eval(context, u"'a'")), 1);
  EXPECT_EQ(same(Eval(context, u"1"), Eval(context, u"'1'")), 0);
  const Context other = NewContext();
  EXPECT_EQ(same(Global(context), Global(other)), 0);
}

TEST_F(EmulatorV8Test, EnterAndExitNest) {
  const Context a = NewContext();
  const Context b = NewContext();
  const auto current = [] {
    return Context(cef::kAdopt, cefapi::cef_v8context_get_current_context());
  };
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  EXPECT_FALSE(current());
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);

  ASSERT_EQ(Ask(a, &cef_v8context_t::enter), 1);
  EXPECT_EQ(current().get(), a.get());
  ASSERT_EQ(Ask(b, &cef_v8context_t::enter), 1);
  EXPECT_EQ(current().get(), b.get());
  EXPECT_EQ(Context(cef::kAdopt, cefapi::cef_v8context_get_entered_context()).get(), b.get());
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);  // not the innermost
  EXPECT_EQ(Ask(b, &cef_v8context_t::exit), 1);
  EXPECT_EQ(current().get(), a.get());
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 1);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 1);
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);
}

TEST_F(EmulatorV8Test, EvalGivesTheCompletionValue) {
  const Context context = NewContext("var fromPage = 40;");
  const Value value = Eval(context, u"var more = 2;\nfromPage + more");
  EXPECT_EQ(Ask(value, &cef_v8value_t::get_int_value), 42);
  const Value global = Global(context);
  EXPECT_EQ(Ask(ByKey(global, u"more"), &cef_v8value_t::get_int_value), 2);
}

// Fails, delivering neither a result nor an exception.
void ExpectFailsWithoutException(const Context& context, const cef_string_t* code) {
  cef_v8value_t* result = nullptr;
  cef_v8exception_t* exception = nullptr;
  EXPECT_EQ(context->eval(context.get(), code, &result, &exception), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(exception, nullptr);
}

TEST_F(EmulatorV8Test, EvalCallsThePagesEval) {
  const Context context =
      NewContext("var original = eval; eval = function (code) { return 'page: ' + code; };");
  EXPECT_EQ(Text(Ask(Eval(context, u"1 + 1"), &cef_v8value_t::get_string_value)), u"page: 1 + 1");

  const cef::CefStringIn empty(u"");
  ExpectFailsWithoutException(context, empty.get());
  ExpectFailsWithoutException(context, nullptr);

  // A global eval that is no function evaluates nothing.
  SetGlobal(context, u"eval", Value(cef::kAdopt, cefapi::cef_v8value_create_int(5)));
  const cef::CefStringIn code(u"1");
  ExpectFailsWithoutException(context, code.get());
}

TEST_F(EmulatorV8Test, EvalThatThrowsGivesTheException) {
  struct Case {
    std::u16string code;
    std::u16string message;
    int line;
    int startColumn;
    std::u16string sourceLine;
  };
  const Case cases[] = {
      {u"var a = 1;\n  missing + a;\n", u"Uncaught ReferenceError: identifier 'missing' undefined",
       2, 2, u"  missing + a;"},
      {u"function f() {\n  return 1;\n}\n\tthrow new TypeError('bad');", u"Uncaught TypeError: bad",
       4, 1, u"\tthrow new TypeError('bad');"},
      {u"null.x", u"Uncaught TypeError: cannot read property 'x' of null", 1, 0, u"null.x"},
      // Values that are no Error object: where the throw statement is.
      {u"1;\n2;\nthrow 1;", u"Uncaught 1", 3, 0, u"throw 1;"},
      {u"var x = 1;\nif (x) {  throw 'text';\n}", u"Uncaught text", 2, 10,
       u"if (x) {  throw 'text';"},
      {u"function g() {\n  throw {a: 1};\n}\n\ng();", u"Uncaught [object Object]", 2, 2,
       u"  throw {a: 1};"},
      // In a function of the page, called by the evaluation.
      {u"1;\npageThrows();", u"Uncaught page", 3, 4, u"    throw 'page';"},
      {u"\n\nvar y = new Error('made');\n\nthrow y;", u"Uncaught Error: made", 3, 0,
       u"var y = new Error('made');"},
  };
  const Context context = NewContext(
      "var unused = 0;\n"
      "function pageThrows() {\n"
      "    throw 'page';\n"
      "}\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const cef::CefStringIn code(c.code);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* thrown = nullptr;
    EXPECT_EQ(context->eval(context.get(), code.get(), &result, &thrown), 0);
    EXPECT_EQ(result, nullptr);
    const Exception exception(cef::kAdopt, thrown);
    ASSERT_TRUE(exception);
    EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_message)), c.message);
    EXPECT_EQ(Ask(exception, &cef_v8exception_t::get_line_number), c.line);
    EXPECT_EQ(Ask(exception, &cef_v8exception_t::get_start_column), c.startColumn);
    EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_source_line)), c.sourceLine);
  }
}

// Inside a native function called by script, the engine is in the script's
// context: objects can be made there without entering it.
TEST_F(EmulatorV8Test, ScriptThatRunsMakesItsContextCurrent) {
  const Context context = NewContext();
  int inContext = -1;
  cef_v8context_t* current = nullptr;
  auto* handler = new FunctionHandler([&] {
    inContext = cefapi::cef_v8context_in_context();
    current = cefapi::cef_v8context_get_current_context();
    const Value array(cef::kAdopt, cefapi::cef_v8value_create_array(2));
    const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
    if (array && object) {
      array->set_value_byindex(array.get(), 0, object.share());
      array->set_value_byindex(array.get(), 1, cefapi::cef_v8value_create_uint(3000000000u));
    }
    return array.share();
  });
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"make");
  const Value function(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share()));
  ASSERT_TRUE(function);
  SetGlobal(context, u"make", function);
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);

  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  const Value made = Eval(context, u"var m = make(); typeof m[0] + ' ' + m[1] + ' ' + m.length");
  ASSERT_TRUE(made);
  EXPECT_EQ(Text(Ask(made, &cef_v8value_t::get_string_value)), u"object 3000000000 2");
  EXPECT_EQ(inContext, 1);
  const Context currentHeld(cef::kAdopt, current);
  EXPECT_EQ(currentHeld.get(), context.get());
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
}

TEST_F(EmulatorV8Test, CreatedValuesInTheEnteredContext) {
  const Context context = NewContext();
  // Outside a context only primitives can be made.
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr)));
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_array(1)));
  const Value early(cef::kAdopt, cefapi::cef_v8value_create_int(-1));
  EXPECT_EQ(Kinds(early), "IuD");

  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef_time_t time{2020, 2, 6, 29, 12, 34, 56, 789};
  const cef::CefStringIn text(u"t");
  struct Case {
    Value value;
    std::string kinds;
    std::u16string check;  // true in script for the value as v
  };
  const Case cases[] = {
      {Value(cef::kAdopt, cefapi::cef_v8value_create_undefined()), "U", u"v === undefined"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_null()), "N", u"v === null"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_bool(1)), "B", u"v === true"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_int(-7)), "IuD", u"v === -7"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_uint(4294967295u)), "IuD",
       u"v === 4294967295"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_double(0.25)), "D", u"v === 0.25"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_string(text.get())), "S", u"v === 't'"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr)), "O",
       u"Object.keys(v).length === 0"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_array(2)), "OA", u"v.length === 2"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_date(&time)), "T",
       u"v.toISOString() === '2020-02-29T12:34:56.789Z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    ASSERT_TRUE(c.value);
    EXPECT_EQ(Kinds(c.value), c.kinds);
    SetGlobal(context, u"v", c.value);
    const Value check = Eval(context, c.check);
    EXPECT_EQ(Ask(check, &cef_v8value_t::get_bool_value), 1);
  }
  EXPECT_EQ(Ask(context, &cef_v8context_t::exit), 1);
}

}  // namespace
}  // namespace vezav_test
