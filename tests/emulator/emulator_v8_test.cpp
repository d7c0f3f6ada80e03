// The emulator's script engine in-process, called as a real caller calls the
// runtime: contexts, values, kind tests, property access, evaluation and
// exceptions, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "harness/test_fixtures.h"
#include "platform/process.h"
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
  // The C interface has no implicit this, so the record is handed to its own function pointer. A
  // temporary, as in Ask(Eval(...), ...), lives until the caller's whole expression ends and so
  // outlasts the call. If the answer is a reference, nothing here adopts it: the caller has to, as
  // Global does with get_global.
  return (object.get()->*member)(object.get());
}

// A userfree string belongs to whoever receives it, so each answer of a string getter goes through
// here once and is then used only as the returned copy.
std::u16string Text(cef_string_userfree_t text) {
  return cef::TakeUserFreeString(text);
}

// The kind tests that hold, as letters: Undefined Null Bool Int Uint Double
// daTe String Object Array Function.
std::string Kinds(const Value& v) {
  // The result is compared as a whole string, so a kind test that wrongly holds fails a case just
  // as a missing one does.
  cef_v8value_t* r = v.get();
  std::string kinds;
  // The order of this table is the order of the letters. For the script value 5 the tests is_int,
  // is_uint and is_double hold, which gives "IuD"; an array answers is_object before is_array and
  // gives "OA". Reordering the rows would break the expected strings in the tests.
  const std::pair<char, int(CEF_CALLBACK*)(cef_v8value_t*)> tests[] = {
      {'U', r->is_undefined}, {'N', r->is_null},   {'B', r->is_bool},    {'I', r->is_int},
      {'u', r->is_uint},      {'D', r->is_double}, {'T', r->is_date},    {'S', r->is_string},
      {'O', r->is_object},    {'A', r->is_array},  {'F', r->is_function}};
  for (const auto& [letter, test] : tests) {
    // The C interface answers with int, so anything but 0 counts as holding.
    if (test(r) != 0) kinds += letter;
  }
  return kinds;
}

// The names get_keys lists; `answer` is what get_keys answered.
std::vector<std::u16string> Keys(const Value& v, int* answer = nullptr) {
  // The list is allocated here and freed at the end, with no early return between. That is why the
  // check below is an EXPECT and not an ASSERT, which would leave the function before the free.
  const cef_string_list_t list = cefapi::cef_string_list_alloc();
  const int listed = v->get_keys(v.get(), list);
  if (answer != nullptr) {
    *answer = listed;
  } else {
    // A caller that passes no `answer` claims that listing works. One that expects a refusal
    // passes a pointer and checks the number itself, as the date test does.
    EXPECT_EQ(listed, 1);
  }
  std::vector<std::u16string> keys;
  for (int i = 0; i < cefapi::cef_string_list_size(list); ++i) {
    // A fresh out-string for each entry; its text is copied into `keys`, so the names outlive the
    // list.
    cef::CefStringOut key;
    cefapi::cef_string_list_value(list, i, key.get());
    keys.push_back(key.str());
  }
  cefapi::cef_string_list_free(list);
  return keys;
}

// Reads a property and owns the answer. The Value is empty when the read fails, for example when a
// getter throws or the receiver is a date; a property that is merely missing gives a Value that is
// undefined. Tests rely on that difference.
Value ByKey(const Value& object, const std::u16string& key) {
  const cef::CefStringIn name(key);
  return Value(cef::kAdopt, object->get_value_bykey(object.get(), name.get()));
}

// The same contract as ByKey for an index: past the end of an array the Value is undefined, for a
// negative index it is empty.
Value ByIndex(const Value& object, int index) {
  return Value(cef::kAdopt, object->get_value_byindex(object.get(), index));
}

// A handler whose execute runs `body` (its value becomes the result).
class FunctionHandler final : public cef::CefCallbackObject<cef_v8handler_t> {
 public:
  // `body` is moved into the object because the handler can be called long after the test
  // statement that made it. What a lambda captures by reference must therefore outlive the last
  // script call that reaches it.
  explicit FunctionHandler(std::function<cef_v8value_t*()> body) : FBody(std::move(body)) {
    // The record is a plain C struct, so the slot needs an ordinary function pointer; the thunk
    // leads that call back to the member function.
    Record()->execute = &Thunk<&FunctionHandler::Execute>::Call;
  }

 private:
  // The receiver and the arguments arrive as references that the callee has to release. The name
  // and the exception string are left unnamed because no handler here uses them.
  int Execute(const cef_string_t*, cef_v8value_t* object, size_t count,
              cef_v8value_t* const* arguments, cef_v8value_t** retval, cef_string_t*) {
    // Adopting the reference releases it when the function returns; without this the reference
    // audit would find the receiver still held.
    const Value receiver(cef::kAdopt, object);
    for (size_t i = 0; i < count; ++i) {
      // Adopted and dropped at once: `body` sees no arguments, but each one still carries a
      // reference to give back.
      const Value argument(cef::kAdopt, arguments[i]);
    }
    *retval = FBody();
    // 1 says the call was handled, so the value in `retval` is taken as the function's result.
    return 1;
  }
  // Has to return a reference of its own, since `retval` passes it on to the engine. A body that
  // wants to keep its value returns share(), one that just created a value returns it directly.
  std::function<cef_v8value_t*()> FBody;
};

// An accessor whose every property reads as undefined and takes every write.
class TakingAccessor final : public cef::CefCallbackObject<cef_v8accessor_t> {
 public:
  // Both slots are filled, so reads and writes of a property declared through this accessor both
  // reach native code.
  TakingAccessor() {
    Record()->get = &Thunk<&TakingAccessor::Get>::Call;
    Record()->set = &Thunk<&TakingAccessor::Set>::Call;
  }

 private:
  int Get(const cef_string_t*, cef_v8value_t* object, cef_v8value_t** retval, cef_string_t*) {
    // As in FunctionHandler, the receiver's reference is owned here and has to be released.
    const Value receiver(cef::kAdopt, object);
    *retval = cefapi::cef_v8value_create_undefined();
    return 1;
  }
  // Nothing is stored, so a later read still gives undefined. The value matters only in that it
  // has to be turned into a record before it can be passed here, which is the step the crash test
  // for assigned dates depends on.
  int Set(const cef_string_t*, cef_v8value_t* object, cef_v8value_t* value, cef_string_t*) {
    const Value receiver(cef::kAdopt, object);
    // The assigned value comes with its own reference too, separate from the receiver's.
    const Value assigned(cef::kAdopt, value);
    return 1;
  }
};

// Common ground for the tests below: contexts come from NewContext, code runs through Eval, and
// native values reach script through SetGlobal. The helpers return owned references, so leaving a
// test's scope releases what it made.
class EmulatorV8Test : public EmulatorTestBase {
 protected:
  void TearDown() override {
    // Every test has left the contexts it entered by now.
    if (FEmulator.IsLoaded()) {
      // Asked before the base class tears down, while the engine can still answer. A test that
      // enters a context without leaving it fails here.
      EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
    }
    EmulatorTestBase::TearDown();
  }

  // `pageScript` has run by the time the context is returned, so its globals are there for the
  // first evaluation; null means a page without script. The context is not entered: a test that
  // needs to make objects from outside script has to enter it.
  Context NewContext(const char* pageScript = nullptr) const {
    // The function is looked up by name because it belongs to the emulator and not to the
    // runtime's interface.
    auto create = FEmulator.Lookup<emu_create_context_fn>("emu_create_context");
    return Context(cef::kAdopt, create(pageScript));
  }

  // Evaluates code that must not throw.
  static Value Eval(const Context& context, const std::u16string& code) {
    const cef::CefStringIn text(code);
    // Both start as null so that whichever one eval leaves unset can be adopted below without
    // harm.
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* exception = nullptr;
    EXPECT_EQ(context->eval(context.get(), text.get(), &result, &exception), 1)
        << utf::ToUtf8(code);
    // Normally empty. If the code did throw, the exception is released here, so the failed
    // expectation is not followed by a leak as well.
    const Exception dropped(cef::kAdopt, exception);
    return Value(cef::kAdopt, result);
  }

  // Every call makes a new reference to the global; the Value gives it back.
  static Value Global(const Context& context) {
    return Value(cef::kAdopt, Ask(context, &cef_v8context_t::get_global));
  }

  // The runtime takes over the reference it is given, so share() passes an extra one and `value`
  // stays usable for the caller. ASSERT_EQ returns from this helper alone: the calling test goes
  // on after a failure.
  static void SetGlobal(const Context& context, const std::u16string& name, const Value& value) {
    const Value global = Global(context);
    const cef::CefStringIn key(name);
    ASSERT_EQ(
        global->set_value_bykey(global.get(), key.get(), value.share(), V8_PROPERTY_ATTRIBUTE_NONE),
        1);
  }
};

// The table sits on the borders of the 32-bit ranges. 4294967295 is the largest uint and still
// "IuD", 4294967296 is one more and "D"; -2147483648 is the smallest int, -2147483649 one less and
// "D". -0 is a double because no integer type has a negative zero. A proxy around an array answers
// as a plain object, without the letter A.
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
  // One context serves the whole table, since none of the snippets defines a global that another
  // one reads.
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const Value value = Eval(context, c.code);
    // Kinds reads through the record, so an empty Value has to end the test here.
    ASSERT_TRUE(value);
    EXPECT_EQ(Kinds(value), c.kinds);
    EXPECT_EQ(Ask(value, &cef_v8value_t::is_valid), 1);
  }
}

// The evaluation itself succeeds and delivers a record; what marks the symbol is that this record
// is not valid and that no kind test holds for it. A caller cannot rely on a non-null result
// alone.
TEST_F(EmulatorV8Test, SymbolIsNoValidValue) {
  const Context context = NewContext();
  const Value symbol = Eval(context, u"Symbol('s')");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(Ask(symbol, &cef_v8value_t::is_valid), 0);
  EXPECT_EQ(Kinds(symbol), "");
}

// A number of either integer type keeps its 32 bits and each getter reads them its own way:
// 3000000000 - 4294967296 = -1294967296 as an int, and -1 reads as 4294967295 as a uint. The
// double getter gives the number as written. For a value that is a double, both integer getters
// answer 0 and do not truncate, so 1.5 gives 0 and not 1.
TEST_F(EmulatorV8Test, IntegerTypesShareTheirBits) {
  struct Case {
    const char* name;
    // A maker instead of a finished value, so that script values and created values share one
    // table and each is made inside its own trace scope.
    std::function<Value()> make;
    std::string kinds;
    int32_t asInt;
    uint32_t asUInt;
    double asDouble;
  };
  const Context context = NewContext();
  // Returns a maker that evaluates later. `code` is copied as a pointer, which is fine for the
  // string literals used here; `context` is held by reference and outlives the table.
  const auto eval = [&context](const char16_t* code) {
    return [&context, code] { return Eval(context, code); };
  };
  // The last row differs from the script literal 5.0 of the previous table: create_double keeps
  // the type double even for a whole number, so it is "D" and its integer getters answer 0.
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
    // Exact comparison works because each number in the table can be represented exactly as a
    // double.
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
  // Date.UTC counts months from 0, so 1 is February; the record counts them from 1 and answers 2.
  // 29 February 2020 was a Saturday, which is 6 with Sunday as 0.
  const Value date = Eval(context, u"new Date(Date.UTC(2020, 1, 29, 12, 34, 56, 789))");
  const cef_time_t t = Ask(date, &cef_v8value_t::get_date_value);
  // The fields are compared as one vector, so a failure prints the whole time.
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day_of_week, t.day_of_month, t.hour, t.minute,
                              t.second, t.millisecond}),
            (std::vector<int>{2020, 2, 6, 29, 12, 34, 56, 789}));
}

// Besides ordinary text the list holds a surrogate pair, single surrogates at the end and at the
// start, and a pair in the wrong order. Those are no valid Unicode text, so a detour through
// strict UTF-8 on the way in or out would change them.
TEST_F(EmulatorV8Test, StringsRoundTripAsUtf16) {
  const std::u16string texts[] = {u"",        u"text",    u"\u00e9\u20ac", u"\U0001F600",
                                  u"a\xD800", u"\xDC00z", u"\xDE00\xD83D"};
  const Context context = NewContext();
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(utf::ToUtf8(text));
    const cef::CefStringIn in(text);
    // Strings are primitives and can be made without entering the context.
    const Value created(cef::kAdopt, cefapi::cef_v8value_create_string(in.get()));
    // The same global is overwritten in each round; reading it back through script sends the text
    // through the engine and not just through the record.
    SetGlobal(context, u"v", created);
    const Value back = Eval(context, u"v");
    EXPECT_EQ(Text(Ask(back, &cef_v8value_t::get_string_value)), text);
    // The engine counts the same UTF-16 units.
    const Value length = Eval(context, u"v.length");
    // The emoji is one character but two units, so both sides say 2; the single surrogate after
    // `a` also gives 2.
    EXPECT_EQ(Ask(length, &cef_v8value_t::get_int_value), static_cast<int>(text.size()));
  }
  // Text from script and text from outside are the same string.
  const cef::CefStringIn smile(u"\U0001F600");
  SetGlobal(context, u"v", Value(cef::kAdopt, cefapi::cef_v8value_create_string(smile.get())));
  // The script spells the pair as two escapes while the native string holds the units themselves;
  // equality shows that both end up as the same engine string.
  const Value same = Eval(context, u"v === '\\uD83D\\uDE00'");
  EXPECT_EQ(Ask(same, &cef_v8value_t::get_bool_value), 1);
}

// Listing follows the prototype chain and skips what is not enumerable: `hidden` is left out,
// `inherited` is listed. In ({b:1, a:2, 1:3}) the integer-like 1 comes first, then b and a as they
// were written. With a prototype, its 2 comes after the object's own names although it is
// integer-like. C.prototype's constructor is missing because it is not enumerable.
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
    // The vectors are compared in order, so a wrong sequence fails as well as a wrong set.
    EXPECT_EQ(Keys(Eval(context, c.code)), c.keys);
  }
  // A global is a window.
  const std::vector<std::u16string> globalKeys = Keys(Global(context));
  for (const char16_t* name : {u"window", u"self", u"frames", u"top", u"parent"}) {
    EXPECT_NE(std::find(globalKeys.begin(), globalKeys.end(), name), globalKeys.end())
        << utf::ToUtf8(name);
  }
}

// A failed read leaves its exception on the object that was read, where it stays until it is
// cleared or the next call on that object succeeds. Both ways are tried here.
TEST_F(EmulatorV8Test, ReadingThatThrowsGivesNoValueAndKeepsTheException) {
  const Context context = NewContext();
  const Value object =
      Eval(context, u"({get bad() { throw new Error('no'); }, good: 1, 0: 'zero'})");
  // The getter throws, so there is no value at all, as opposed to the undefined value a missing
  // property gives.
  EXPECT_FALSE(ByKey(object, u"bad"));
  ASSERT_EQ(Ask(object, &cef_v8value_t::has_exception), 1);
  // Fetched before the clearing below, as afterwards the object has none to give.
  const Exception exception(cef::kAdopt, Ask(object, &cef_v8value_t::get_exception));
  EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_message)), u"Uncaught Error: no");
  EXPECT_EQ(Ask(object, &cef_v8value_t::clear_exception), 1);
  EXPECT_EQ(Ask(object, &cef_v8value_t::has_exception), 0);

  // The next call that throws nothing clears it.
  EXPECT_FALSE(ByKey(object, u"bad"));
  ASSERT_EQ(Ask(object, &cef_v8value_t::has_exception), 1);
  // The read of a missing property counts as a call that throws nothing.
  EXPECT_EQ(Ask(ByKey(object, u"missing"), &cef_v8value_t::is_undefined), 1);
  EXPECT_EQ(Ask(object, &cef_v8value_t::has_exception), 0);

  const Value good = ByKey(object, u"good");
  EXPECT_EQ(Kinds(good), "IuD");
  // Index access on a plain object reads the property with that number as its name, here '0'.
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
  // One past the end is an ordinary missing property and gives undefined; a negative index is
  // refused and gives no value.
  EXPECT_EQ(Kinds(ByIndex(array, 3)), "U");
  EXPECT_FALSE(ByIndex(array, -1));
  // A property called length does not make an array: the answer is 0 and not 3.
  const Value object = Eval(context, u"({length: 3})");
  EXPECT_EQ(Ask(object, &cef_v8value_t::get_array_length), 0);
}

// The trap throws for 'length' alone, so the reads that need it can be told from those that do
// not. get_array_length answers 0 because the proxy is no array, while the explicit read by key
// runs into the trap and leaves an exception.
TEST_F(EmulatorV8Test, ProxyOfAnArrayIsAnObject) {
  const Context context = NewContext();
  const Value proxy = Eval(context,
                           u"new Proxy([1, 2], {get: function (t, k) {"
                           u" if (k === 'length') throw new Error('len'); return t[k]; }})");
  EXPECT_EQ(Kinds(proxy), "O");
  EXPECT_EQ(Ask(proxy, &cef_v8value_t::get_array_length), 0);
  EXPECT_EQ(Keys(proxy), (std::vector<std::u16string>{u"0", u"1"}));
  // The trap passes other keys on to its target, so index 1 reads the second element of [1, 2].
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
    // What has_exception must answer after the write: 1 for the throwing setter, 0 for a write
    // that is quietly refused.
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
  // defineProperty without `writable` makes `fixed` read-only, so the write is refused without an
  // exception. `guarded` is read through its getter, so the check afterwards can still see the
  // kept value although its setter throws.
  const Context context = NewContext(
      "Object.defineProperty(this, 'fixed', {value: 'kept'});"
      "var kept = 'kept';"
      "Object.defineProperty(this, 'guarded', {get: function () { return kept; },"
      " set: function () { throw new Error('no'); }});");
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.name));
    const Value global = Global(context);
    const cef::CefStringIn key(c.name);
    // The new int is passed straight in: the call takes over its only reference, even when the
    // write fails.
    EXPECT_EQ(global->set_value_bykey(global.get(), key.get(), cefapi::cef_v8value_create_int(1),
                                      V8_PROPERTY_ATTRIBUTE_NONE),
              0);
    EXPECT_EQ(Ask(global, &cef_v8value_t::has_exception), c.exception);
    // Checked from script, which would notice a write that took effect in spite of the answer 0.
    EXPECT_EQ(Ask(Eval(context, c.check), &cef_v8value_t::get_bool_value), 1);
  }
  const Value global = Global(context);
  // The counterpart: an ordinary write to the same global does take and answers 1, so the zeros
  // above come from the properties and not from the global.
  EXPECT_EQ(global->set_value_byindex(global.get(), 0, cefapi::cef_v8value_create_int(1)), 1);
  EXPECT_EQ(Ask(Eval(context, u"this[0] === 1"), &cef_v8value_t::get_bool_value), 1);
}

TEST_F(EmulatorV8Test, IsSameIsIdentityForObjects) {
  const Context context = NewContext("var o = {}; var p = {};");
  // is_same takes over the reference to its second argument, so share() gives it one of its own
  // and `b` stays intact.
  const auto same = [](const Value& a, const Value& b) { return a->is_same(a.get(), b.share()); };
  EXPECT_EQ(same(Global(context), Global(context)), 1);
  // Two evaluations deliver two Values, and the comparison looks through them at the object they
  // stand for.
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"o")), 1);
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"p")), 0);
  // Equal contents are not enough for objects, while the strings below are compared by their text.
  EXPECT_EQ(same(Eval(context, u"({})"), Eval(context, u"({})")), 0);
  EXPECT_EQ(same(Eval(context, u"'a'"), Eval(context, u"'a'")), 1);
  EXPECT_EQ(same(Eval(context, u"1"), Eval(context, u"'1'")), 0);
  const Context other = NewContext();
  // Each context has a global of its own.
  EXPECT_EQ(same(Global(context), Global(other)), 0);
}

// Contexts form a stack: leaving b brings a back as the current one. They have to be left in the
// reverse order of entering; the last crash test shows what happens otherwise.
TEST_F(EmulatorV8Test, EnterAndExitNest) {
  const Context a = NewContext();
  const Context b = NewContext();
  const auto current = [] {
    return Context(cef::kAdopt, cefapi::cef_v8context_get_current_context());
  };
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  // With nothing entered there is no current context, and the answer is null.
  EXPECT_FALSE(current());
  ASSERT_EQ(Ask(a, &cef_v8context_t::enter), 1);
  // The record pointers themselves are compared, so the engine has to hand out the same record
  // that NewContext returned.
  EXPECT_EQ(current().get(), a.get());
  ASSERT_EQ(Ask(b, &cef_v8context_t::enter), 1);
  EXPECT_EQ(current().get(), b.get());
  EXPECT_EQ(Context(cef::kAdopt, cefapi::cef_v8context_get_entered_context()).get(), b.get());
  EXPECT_EQ(Ask(b, &cef_v8context_t::exit), 1);
  EXPECT_EQ(current().get(), a.get());
  // Still 1, because a was entered before b and has not been left.
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 1);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 1);
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
}

TEST_F(EmulatorV8Test, EvalGivesTheCompletionValue) {
  const Context context = NewContext("var fromPage = 40;");
  // The completion value is that of the last statement: 40 + 2 = 42. The page's variable is
  // visible, so the code runs in the same global scope as the page.
  const Value value = Eval(context, u"var more = 2;\nfromPage + more");
  EXPECT_EQ(Ask(value, &cef_v8value_t::get_int_value), 42);
  const Value global = Global(context);
  // A var in evaluated code becomes a property of the global, where native code can read it.
  EXPECT_EQ(Ask(ByKey(global, u"more"), &cef_v8value_t::get_int_value), 2);
}

// Fails, delivering neither a result nor an exception.
void ExpectFailsWithoutException(const Context& context, const cef_string_t* code) {
  // Starting from null, the checks below hold only if eval writes nothing or writes null; a
  // leftover result would also be a reference that nobody releases.
  cef_v8value_t* result = nullptr;
  cef_v8exception_t* exception = nullptr;
  EXPECT_EQ(context->eval(context.get(), code, &result, &exception), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(exception, nullptr);
}

// Evaluation goes through whatever the page has stored as its global eval. The replacement returns
// the text with a prefix, so "page: 1 + 1" proves both that it was called and that the sum was not
// computed.
TEST_F(EmulatorV8Test, EvalCallsThePagesEval) {
  const Context context =
      NewContext("var original = eval; eval = function (code) { return 'page: ' + code; };");
  EXPECT_EQ(Text(Ask(Eval(context, u"1 + 1"), &cef_v8value_t::get_string_value)), u"page: 1 + 1");

  const cef::CefStringIn empty(u"");
  // Empty and null code fail before the page's function could answer: it would have returned
  // "page: " here.
  ExpectFailsWithoutException(context, empty.get());
  ExpectFailsWithoutException(context, nullptr);

  // A global eval that is no function, or cannot be read, evaluates nothing.
  SetGlobal(context, u"eval", Value(cef::kAdopt, cefapi::cef_v8value_create_int(5)));
  const cef::CefStringIn code(u"1");
  ExpectFailsWithoutException(context, code.get());
  // The getter records that it ran before it throws. So the failure can be told from one where
  // eval was not looked up at all, and the thrown error must still not reach the caller as an
  // exception.
  const Context guarded = NewContext(
      "var evaluated = false;"
      "Object.defineProperty(window, 'eval', {get: function () {"
      " evaluated = true; throw new Error('no eval'); }});");
  ExpectFailsWithoutException(guarded, code.get());
  EXPECT_EQ(Ask(ByKey(Global(guarded), u"evaluated"), &cef_v8value_t::get_bool_value), 1)
      << "the page's window.eval was read";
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
      {u"var a = 1;\n  missing + a;\n", u"Uncaught ReferenceError: missing is not defined", 2, 2,
       u"  missing + a;"},
      // A throw of an Error made there: where the throw is.
      {u"function f() {\n  return 1;\n}\n\tthrow new TypeError('bad');", u"Uncaught TypeError: bad",
       4, 1, u"\tthrow new TypeError('bad');"},
      {u"null.x", u"Uncaught TypeError: Cannot read property 'x' of null", 1, 4, u"null.x"},
      // Values that are no Error object: the engine records no place for
      // them (V8 reports the throw statement's).
      {u"1;\n2;\nthrow 1;", u"Uncaught 1", 0, 0, u""},
      {u"var x = 1;\nif (x) {  throw 'text';\n}", u"Uncaught text", 0, 0, u""},
      {u"function g() {\n  throw {a: 1};\n}\n\ng();", u"Uncaught [object Object]", 0, 0, u""},
      // In a function of the page, called by the evaluation.
      {u"1;\npageThrows();", u"Uncaught Error: page", 3, 4, u"    throw new Error('page');"},
      // Where the Error was made (V8: where it is thrown; a rethrow moves it
      // there).
      {u"\n\nvar y = new Error('made');\n\nthrow y;", u"Uncaught Error: made", 3, 8,
       u"var y = new Error('made');"},
      {u"try {\n  null.x;\n} catch (e) {\n  if (e) throw e;\n}",
       u"Uncaught TypeError: Cannot read property 'x' of null", 2, 6, u"  null.x;"},
      // A built-in the emulator wraps throws where the page called it.
      {u"var frozen = Object.freeze({});\nObject.defineProperty(frozen, 'a', {value: 2});",
       u"Uncaught TypeError: object is not extensible", 2, 7,
       u"Object.defineProperty(frozen, 'a', {value: 2});"},
      // A SyntaxError: its place in the evaluated code.
      {u"var ok = 1;\n  var bad = (;", u"Uncaught SyntaxError: unexpected token in expression: ';'",
       2, 13, u"  var bad = (;"},
      // In code the page hands to its own `eval`: the place in that code,
      // whose text the emulator does not keep.
      {u"1;\neval('1;\\n  var bad = (;');",
       u"Uncaught SyntaxError: unexpected token in expression: ';'", 2, 13, u""},
  };
  const Context context = NewContext(
      "var unused = 0;\n"
      "function pageThrows() {\n"
      "    throw new Error('page');\n"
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

// Promise reactions run once a script run or a call from outside returned
// (a microtask checkpoint), not inside it, nor inside a native call nested
// in it.
TEST_F(EmulatorV8Test, PromiseReactionsRunOnceTheScriptReturns) {
  const Context context = NewContext(
      "var order = [];\n"
      "Promise.resolve().then(function () { order.push('reaction'); });\n"
      "order.push('script');\n"
      "function later(tag) {\n"
      "  Promise.resolve(tag).then(function (t) { order.push(t); });\n"
      "  peek();\n"
      "}\n");
  const auto order = [&context] {
    const Value joined = Eval(context, u"order.join(' ')");
    return joined ? Text(Ask(joined, &cef_v8value_t::get_string_value)) : u"";
  };
  EXPECT_EQ(order(), u"script reaction");
  std::u16string duringPeek;
  auto* handler = new FunctionHandler([&] {
    duringPeek = order();
    return cefapi::cef_v8value_create_undefined();
  });
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"peek");
  SetGlobal(context, u"peek",
            Value(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share())));
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);
  const Value later = ByKey(Global(context), u"later");
  const cef::CefStringIn tag(u"later");
  cef_v8value_t* arguments[] = {cefapi::cef_v8value_create_string(tag.get())};
  const Value result(cef::kAdopt, later->execute_function(later.get(), nullptr, 1, arguments));
  EXPECT_TRUE(result);
  EXPECT_EQ(duringPeek, u"script reaction");
  EXPECT_EQ(order(), u"script reaction later");
}

// Inside a native function called by script, the engine is in the script's
// context: objects can be made there without entering it.
TEST_F(EmulatorV8Test, ScriptThatRunsMakesItsContextCurrent) {
  const Context context = NewContext();
  // -1 is no answer in_context can give, so a handler that was not called shows up as a failure
  // below.
  int inContext = -1;
  // Filled inside the handler with a reference of its own and adopted only after the evaluation.
  // The handler has to run exactly once for this to balance.
  cef_v8context_t* current = nullptr;
  auto* handler = new FunctionHandler([&] {
    inContext = cefapi::cef_v8context_in_context();
    current = cefapi::cef_v8context_get_current_context();
    const Value array(cef::kAdopt, cefapi::cef_v8value_create_array(2));
    const Value object(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr));
    if (array && object) {
      // share() leaves the local `object` with its own reference while the array's slot gets
      // another.
      array->set_value_byindex(array.get(), 0, object.share());
      array->set_value_byindex(array.get(), 1, cefapi::cef_v8value_create_uint(3000000000u));
    }
    // The result needs a reference that survives this scope, since `array` releases its own on the
    // way out.
    return array.share();
  });
  // Adopts the reference the new handler starts with; create_function gets a second one through
  // share(). The handler thus stays alive until both the test and the engine have let go.
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  // A function is an object, so making it from outside script needs an entered context.
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"make");
  const Value function(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share()));
  ASSERT_TRUE(function);
  SetGlobal(context, u"make", function);
  // Left again before the evaluation, so that a context found inside the handler can only come
  // from the running script.
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);

  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  // The string puts three facts in one result: typeof m[0] is object, m[1] is 3000000000 and did
  // not turn negative on its way from the uint, and the length is 2.
  const Value made = Eval(context, u"var m = make(); typeof m[0] + ' ' + m[1] + ' ' + m.length");
  ASSERT_TRUE(made);
  EXPECT_EQ(Text(Ask(made, &cef_v8value_t::get_string_value)), u"object 3000000000 2");
  EXPECT_EQ(inContext, 1);
  const Context currentHeld(cef::kAdopt, current);
  EXPECT_EQ(currentHeld.get(), context.get());
  // The engine has left the script's context again once the evaluation is over.
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
}

TEST_F(EmulatorV8Test, CreatedValuesInTheEnteredContext) {
  const Context context = NewContext();
  // Outside a context only primitives can be made.
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr)));
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_array(1)));
  // Made before entering, and of the same kind as one made inside.
  const Value early(cef::kAdopt, cefapi::cef_v8value_create_int(-1));
  EXPECT_EQ(Kinds(early), "IuD");

  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  // The order is year, month, day of week, day of month, then the time of day; 6 is the Saturday.
  const cef_time_t time{2020, 2, 6, 29, 12, 34, 56, 789};
  const cef::CefStringIn text(u"t");
  struct Case {
    Value value;
    std::string kinds;
    std::u16string check;  // true in script for the value as v
  };
  // The table has to be built after entering, because the object, the array and the date could not
  // be made before. Each Value owns its record, so the loop can borrow it.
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
    // Each round replaces `v`, and the check then looks at the native value from the script's
    // side.
    SetGlobal(context, u"v", c.value);
    const Value check = Eval(context, c.check);
    EXPECT_EQ(Ask(check, &cef_v8value_t::get_bool_value), 1);
  }
  EXPECT_EQ(Ask(context, &cef_v8context_t::exit), 1);
}

// The names window, self, frames, top and parent all lead to one and the same object, so a
// variable declared by the page is also a property of window. In the strict function `this` would
// be undefined, but `window` is found by its name and still gives the global.
TEST_F(EmulatorV8Test, AGlobalIsItsWindow) {
  const Context context = NewContext("window.fromWindow = 1; var declared = 2;");
  const std::u16string checks[] = {
      u"window === this",
      u"self === this && frames === this && top === this && parent === this",
      u"fromWindow === 1 && window.declared === 2",
      u"window.window.self === window",
      u"(function () { 'use strict'; return window; })() === this",
  };
  for (const std::u16string& check : checks) {
    SCOPED_TRACE(utf::ToUtf8(check));
    EXPECT_EQ(Ask(Eval(context, check), &cef_v8value_t::get_bool_value), 1);
  }
}

// A null key is the empty key "".
TEST_F(EmulatorV8Test, ANullKeyIsTheEmptyKey) {
  const Context context = NewContext();
  const Value global = Global(context);
  // A borrowed pointer for the raw calls below; `global` keeps the record alive until the end of
  // the test.
  cef_v8value_t* g = global.get();
  ASSERT_EQ(
      g->set_value_bykey(g, nullptr, cefapi::cef_v8value_create_int(7), V8_PROPERTY_ATTRIBUTE_NONE),
      1);
  EXPECT_EQ(Ask(Eval(context, u"this[''] === 7"), &cef_v8value_t::get_bool_value), 1);
  // Has, get and delete have to agree with set on what null means; the last check shows that the
  // delete really removed the property the script saw under ''.
  EXPECT_EQ(g->has_value_bykey(g, nullptr), 1);
  EXPECT_EQ(Ask(Value(cef::kAdopt, g->get_value_bykey(g, nullptr)), &cef_v8value_t::get_int_value),
            7);
  EXPECT_EQ(g->delete_value_bykey(g, nullptr), 1);
  EXPECT_EQ(g->has_value_bykey(g, nullptr), 0);
}

// Values of different kinds are never the same, whatever their number.
TEST_F(EmulatorV8Test, IsSameTellsKinds) {
  const Context context = NewContext();
  // Adopts the created value, so the temporaries in the comparisons below are released too.
  const auto make = [](cef_v8value_t* made) { return Value(cef::kAdopt, made); };
  const auto same = [](const Value& a, const Value& b) { return a->is_same(a.get(), b.share()); };
  const Value int5 = make(cefapi::cef_v8value_create_int(5));
  const Value uint5 = make(cefapi::cef_v8value_create_uint(5));
  const Value double5 = make(cefapi::cef_v8value_create_double(5));
  EXPECT_EQ(same(int5, uint5), 0);
  EXPECT_EQ(same(int5, double5), 0);
  EXPECT_EQ(same(uint5, double5), 0);
  EXPECT_EQ(same(int5, make(cefapi::cef_v8value_create_int(5))), 1);
  // A whole number from script has the type int, so it is the same as create_int(5) but would
  // differ from the uint and the double of the same size.
  EXPECT_EQ(same(int5, Eval(context, u"5")), 1);
  EXPECT_EQ(same(double5, Eval(context, u"5.5 - 0.5")), 0) << "the engine's 5 is an int";
  EXPECT_EQ(same(double5, make(cefapi::cef_v8value_create_double(5))), 1);
}

// A date is taken as the number the engine converts it to: no object.
TEST_F(EmulatorV8Test, ADateIsItsConvertedTime) {
  const Context context = NewContext(
      "var plain = new Date(1500);"
      "var own = new Date(0); own.valueOf = function () { return 7; };"
      // Date.prototype's Symbol.toPrimitive is read-only: it is defined over.
      "var exotic = new Date(0); Object.defineProperty(exotic, Symbol.toPrimitive,"
      " {value: function (hint) { return hint === 'number' ? 9 : 0; }});"
      "var tagged = {}; tagged[Symbol.toStringTag] = 'Date';");
  const Value global = Global(context);
  struct Case {
    std::u16string name;
    int second;
    int millisecond;
  };
  const Case cases[] = {{u"plain", 1, 500}, {u"own", 0, 7}, {u"exotic", 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.name));
    const Value date = ByKey(global, c.name);
    EXPECT_EQ(Kinds(date), "T");
    const cef_time_t t = Ask(date, &cef_v8value_t::get_date_value);
    EXPECT_EQ((std::vector<int>{t.year, t.second, t.millisecond}),
              (std::vector<int>{1970, c.second, c.millisecond}));
    // Not an object: get, set, has and key listing answer 0 or null.
    cef_v8value_t* d = date.get();
    const cef::CefStringIn key(u"getTime");
    EXPECT_FALSE(Value(cef::kAdopt, d->get_value_bykey(d, key.get())));
    EXPECT_FALSE(Value(cef::kAdopt, d->get_value_byindex(d, 0)));
    EXPECT_EQ(d->set_value_bykey(d, key.get(), cefapi::cef_v8value_create_int(1),
                                 V8_PROPERTY_ATTRIBUTE_NONE),
              0);
    EXPECT_EQ(d->has_value_bykey(d, key.get()), 0);
    // Starts at a value that is neither success nor refusal. Passing it also switches off the
    // expectation in Keys that listing succeeds.
    int listed = -1;
    EXPECT_TRUE(Keys(date, &listed).empty());
    EXPECT_EQ(listed, 0);
  }
  // Set back, it is a new date of that time.
  SetGlobal(context, u"copy", ByKey(global, u"own"));
  EXPECT_EQ(Ask(Eval(context, u"copy instanceof Date && copy !== own && copy.getTime() === 7"),
                &cef_v8value_t::get_bool_value),
            1);
  // The page can make an object print as a date through its tag; the kind test goes by what the
  // object is.
  EXPECT_EQ(Kinds(ByKey(global, u"tagged")), "O") << "a tag makes no date";
}

// The exception state belongs to objects, and a date does not count as one here. For the other
// values each call answers 0 or null, even set_rethrow_exceptions, so the flag is not taken.
TEST_F(EmulatorV8Test, ExceptionCallsAreAnObjectsOnly) {
  const Context context = NewContext();
  const Value values[] = {Eval(context, u"1"), Eval(context, u"'text'"),
                          Eval(context, u"new Date(0)"), Eval(context, u"undefined")};
  for (const Value& value : values) {
    SCOPED_TRACE(Kinds(value));
    EXPECT_EQ(value->set_rethrow_exceptions(value.get(), 1), 0);
    EXPECT_EQ(Ask(value, &cef_v8value_t::will_rethrow_exceptions), 0);
    EXPECT_EQ(Ask(value, &cef_v8value_t::has_exception), 0);
    EXPECT_EQ(Ask(value, &cef_v8value_t::clear_exception), 0);
    EXPECT_FALSE(Exception(cef::kAdopt, Ask(value, &cef_v8value_t::get_exception)));
  }
  const Value object = Eval(context, u"({})");
  EXPECT_EQ(object->set_rethrow_exceptions(object.get(), 1), 1);
  EXPECT_EQ(Ask(object, &cef_v8value_t::will_rethrow_exceptions), 1);
  // For an object clearing answers 1 even when no exception was there, so the answer tells the
  // kind of value and not whether something was cleared.
  EXPECT_EQ(Ask(object, &cef_v8value_t::clear_exception), 1);
}

// The length is the engine's unsigned one, answered as an int.
TEST_F(EmulatorV8Test, ArrayLengthsFrom2To31AreNegative) {
  const Context context = NewContext();
  struct Case {
    std::u16string length;
    int answer;
  };
  const Case cases[] = {
      {u"2147483647", 2147483647}, {u"2147483648", INT32_MIN}, {u"4294967295", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.length));
    // Assigning the length makes an array of that size without any elements.
    const Value array = Eval(context, u"var a = []; a.length = " + c.length + u"; a");
    EXPECT_EQ(Ask(array, &cef_v8value_t::get_array_length), c.answer);
  }
}

// A function's name is the one the engine gave it: what a page defines over
// it is not seen, and no script runs.
TEST_F(EmulatorV8Test, AFunctionsNameIsTheEnginesOwn) {
  // Each function is renamed in a different way: a getter, defineProperty, Reflect.defineProperty
  // and defineProperties. The anonymous one sits in an array literal because assigning it directly
  // to a variable would give it the variable's name.
  const Context context = NewContext(
      "var ran = false;"
      "function named() {}"
      "function guarded() {}"
      "Object.defineProperty(guarded, 'name', {get: function () { ran = true; return 'x'; }});"
      "function renamed() {} Object.defineProperty(renamed, 'name', {value: 'other'});"
      "function reflected() {} Reflect.defineProperty(reflected, 'name', {value: 'other'});"
      "function many() {} Object.defineProperties(many, {name: {value: 'other'}});"
      "var anonymous = [function () {}][0];");
  const Value global = Global(context);
  for (const std::u16string name : {u"named", u"guarded", u"renamed", u"reflected", u"many"}) {
    // The loop variable serves as both the global's key and the expected name, since each function
    // was declared under it.
    EXPECT_EQ(Text(Ask(ByKey(global, name), &cef_v8value_t::get_function_name)), name);
  }
  EXPECT_EQ(Text(Ask(ByKey(global, u"anonymous"), &cef_v8value_t::get_function_name)), u"");
  // Stays false only if the getter on `guarded` did not run, which is the part that a right name
  // alone would not prove.
  EXPECT_EQ(Ask(ByKey(global, u"ran"), &cef_v8value_t::get_bool_value), 0);
  EXPECT_EQ(Text(Ask(Eval(context, u"renamed.name"), &cef_v8value_t::get_string_value)), u"other")
      << "the page sees its own definition";
}

// The strict function is the telling case: called from script without a receiver it would see
// undefined, so a true answer means the runtime passes the global itself. The sloppy one would see
// the global either way.
TEST_F(EmulatorV8Test, AFunctionWithoutReceiverRunsOnTheGlobal) {
  const Context context = NewContext(
      "var global = this;"
      "function strictThis() { 'use strict'; return this === global; }"
      "function sloppyThis() { return this === global; }");
  const Value global = Global(context);
  for (const char16_t* name : {u"strictThis", u"sloppyThis"}) {
    SCOPED_TRACE(utf::ToUtf8(name));
    const Value function = ByKey(global, name);
    // Null for the receiver and no arguments; the result is an owned reference like any other.
    const Value result(cef::kAdopt,
                       function->execute_function(function.get(), nullptr, 0, nullptr));
    EXPECT_EQ(Ask(result, &cef_v8value_t::get_bool_value), 1);
  }
}

// A function that throws keeps the exception; with the rethrow flag, the
// script that called the native function calling it gets it back.
TEST_F(EmulatorV8Test, TheRethrowFlagRethrowsToTheCallingScript) {
  const Context context = NewContext("function fails() { throw new Error('inner'); }");
  const Value fails = ByKey(Global(context), u"fails");
  // Captured by reference, so the same handler can be run with the flag off and then on.
  int rethrow = 0;
  int kept = -1;
  auto* handler = new FunctionHandler([&] {
    fails->set_rethrow_exceptions(fails.get(), rethrow);
    // Empty because the function throws. The exception is kept on `fails`, which is where the next
    // line looks for it.
    const Value result(cef::kAdopt, fails->execute_function(fails.get(), nullptr, 0, nullptr));
    kept = Ask(fails, &cef_v8value_t::has_exception);
    // Returned in both runs. With the flag set the rethrown exception wins and this value does not
    // reach the script.
    return cefapi::cef_v8value_create_string(cef::CefStringIn(u"returned").get());
  });
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"callsFails");
  SetGlobal(context, u"callsFails",
            Value(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share())));
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);
  // The value of the whole try statement is either what callsFails returned or the string built in
  // the catch block, so one result tells which way it went.
  const std::u16string code = u"try { callsFails(); } catch (e) { 'caught ' + e.message; }";
  EXPECT_EQ(Text(Ask(Eval(context, code), &cef_v8value_t::get_string_value)), u"returned");
  EXPECT_EQ(kept, 1);
  rethrow = 1;
  EXPECT_EQ(Text(Ask(Eval(context, code), &cef_v8value_t::get_string_value)), u"caught inner");
  EXPECT_EQ(kept, 1);
  // Called from outside every script, nothing is there to take it.
  const Value result(cef::kAdopt, fails->execute_function(fails.get(), nullptr, 0, nullptr));
  EXPECT_FALSE(result);
  EXPECT_EQ(Ask(fails, &cef_v8value_t::has_exception), 1);
  EXPECT_EQ(Text(Ask(Eval(context, u"'still ' + 'running'"), &cef_v8value_t::get_string_value)),
            u"still running");
}

// Where the runtime ends the renderer, the emulator traces "runtime_crash"
// with the entry point and the reason, then aborts.
class EmulatorV8CrashTest : public EmulatorV8Test {
 protected:
  // Carries the trace path from the parent process to the child; it is set only while a crash test
  // runs.
  static constexpr char16_t kTraceVariable[] = u"VEZAV_TEST_CRASH_TRACE";

  void SetUp() override {
    EmulatorV8Test::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent names the trace; its child, which runs the test again up
    // to the statement that dies, inherits the name.
    const std::u16string inherited = platform::EnvironmentValue(kTraceVariable);
    if (inherited.empty()) {
      FFolder.emplace();
      FTrace = FFolder->path() / "trace.jsonl";
      platform::SetEnvironmentValue(kTraceVariable, FTrace.u16string());
    } else {
      FTrace = std::filesystem::path(inherited);
    }
    FEmulator.SetTraceFile(FTrace);
  }
  void TearDown() override {
    if (FFolder) platform::SetEnvironmentValue(kTraceVariable, u"");
    EmulatorV8Test::TearDown();
  }

  // "entry: reason" of each crash traced since the last call.
  std::vector<std::string> Crashes() {
    std::vector<std::string> crashes;
    for (const nlohmann::json& line : ReadTrace(FTrace, "runtime_crash")) {
      crashes.push_back(line.value("entry", "") + ": " + line.value("reason", ""));
    }
    // Removing the file is what limits the next call to new crashes.
    std::filesystem::remove(FTrace);
    return crashes;
  }

  // Holds a folder in the parent only, and so also marks which process has to clear the variable.
  std::optional<TempFolder> FFolder;
  std::filesystem::path FTrace;
};

struct CrashCase {
  const char* name;
  // The statement that is expected to die. It runs in the child, so its effects do not reach the
  // objects of the parent's test.
  std::function<void()> reach;
  std::string crash;  // "entry: reason"
};

void ExpectCrashes(const CrashCase& c, const std::function<std::vector<std::string>()>& crashes) {
  SCOPED_TRACE(c.name);
  // Drops what earlier cases have traced, so that the comparison below sees this case alone.
  crashes();
  // The text is matched as a regular expression against what the child prints to standard error,
  // so `crash` has to stay free of characters with a special meaning there.
  EXPECT_DEATH(c.reach(), c.crash + ": the runtime ends the process here");
  // Exactly one record: a second crash entry, or one from another entry point, fails the case.
  EXPECT_EQ(crashes(), std::vector<std::string>{c.crash});
}

// Each row reaches the conversion through a different door: reading by key or index, an
// evaluation's result, a function's result, and a handler's or accessor's incoming values. The
// three ways to make it throw are an own valueOf, an inherited one and Symbol.toPrimitive.
TEST_F(EmulatorV8CrashTest, ADateWhoseConversionThrowsEndsTheProcess) {
  const Context context = NewContext(
      "var own = new Date(0); own.valueOf = function () { throw new Error('own'); };"
      "var inherited = new Date(0);"
      " Object.setPrototypeOf(inherited, Object.create(Date.prototype,"
      " {valueOf: {value: function () { throw 1; }}}));"
      "var exotic = new Date(0); Object.defineProperty(exotic, Symbol.toPrimitive,"
      " {value: function () { throw 2; }});"
      "var holder = {d: own}; var list = [own];"
      "function give() { return own; }");
  // What the handler does is irrelevant: the cases are about turning its receiver and arguments
  // into values.
  auto* handler = new FunctionHandler([] { return cefapi::cef_v8value_create_undefined(); });
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"native");
  SetGlobal(context, u"native",
            Value(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share())));
  // detach() gives up the only reference to the accessor, which the new object takes over.
  const Value accessed(cef::kAdopt, cefapi::cef_v8value_create_object(
                                        cef::MakeCefObject<TakingAccessor>().detach()));
  const cef::CefStringIn x(u"x");
  // Declares x as a property served by the accessor; without it the assignment in the last case
  // would just store the date in script and convert nothing.
  ASSERT_EQ(accessed->set_value_byaccessor(accessed.get(), x.get(), V8_ACCESS_CONTROL_DEFAULT,
                                           V8_PROPERTY_ATTRIBUTE_NONE),
            1);
  SetGlobal(context, u"accessed", accessed);
  // Everything that needs an entered context has been made by now. The cases run from outside, as
  // the other tests' evaluations do.
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);

  const Value global = Global(context);
  const auto get = [&global](const char16_t* key) {
    return [&global, key] { ByKey(global, key); };
  };
  const auto eval = [&context](const char16_t* code) {
    // Calls eval directly and adopts nothing, because the process is expected to end inside the
    // call.
    return [&context, code] {
      const cef::CefStringIn text(code);
      cef_v8value_t* result = nullptr;
      cef_v8exception_t* exception = nullptr;
      context->eval(context.get(), text.get(), &result, &exception);
    };
  };
  // The reason is shared by all the cases; the entry point before it is what tells them apart.
  const std::string reason = ": a date's conversion to a number threw";
  const CrashCase cases[] = {
      {"own valueOf", get(u"own"), "cef_v8value_t::get_value_bykey" + reason},
      {"inherited valueOf", get(u"inherited"), "cef_v8value_t::get_value_bykey" + reason},
      {"Symbol.toPrimitive", get(u"exotic"), "cef_v8value_t::get_value_bykey" + reason},
      {"in an object", [&] { ByKey(ByKey(global, u"holder"), u"d"); },
       "cef_v8value_t::get_value_bykey" + reason},
      {"in an array", [&] { ByIndex(ByKey(global, u"list"), 0); },
       "cef_v8value_t::get_value_byindex" + reason},
      {"evaluated", eval(u"own"), "cef_v8context_t::eval" + reason},
      {"a function's result",
       [&] {
         // Reading the function is harmless; the date comes up only as the result of the call, so
         // the crash is charged to execute_function.
         const Value give = ByKey(global, u"give");
         give->execute_function(give.get(), nullptr, 0, nullptr);
       },
       "cef_v8value_t::execute_function" + reason},
      {"a handler's argument", eval(u"native(1, own)"), "native handler or accessor" + reason},
      {"a handler's this", eval(u"native.call(own)"), "native handler or accessor" + reason},
      {"an accessor's assigned value", eval(u"accessed.x = own"),
       "native handler or accessor" + reason},
  };
  for (const CrashCase& c : cases) ExpectCrashes(c, [this] { return Crashes(); });
}

TEST_F(EmulatorV8CrashTest, AKeyListingThatThrowsEndsTheProcess) {
  const Context context = NewContext(
      "var proxy = new Proxy({a: 1}, {ownKeys: function () { throw new Error('keys'); }});"
      "var heir = Object.create(proxy); heir.own = 1;"
      "var grandchild = Object.create(heir);"
      "var undescribed = new Proxy({a: 1}, {getOwnPropertyDescriptor: function () {"
      "  throw new Error('descriptor'); }});"
      "var undescribedBelow = Object.create(undescribed);");
  const Value global = Global(context);
  const auto keysOf = [&global](const char16_t* key) {
    return [&global, key] { Keys(ByKey(global, key)); };
  };
  const std::string crash = "cef_v8value_t::get_keys: the engine's key listing threw";
  const CrashCase cases[] = {
      {"the proxy", keysOf(u"proxy"), crash},
      {"on the prototype chain", keysOf(u"heir"), crash},
      {"further up", keysOf(u"grandchild"), crash},
      // The listing asks each key's descriptor, as V8 4.9's does.
      {"a descriptor trap", keysOf(u"undescribed"), crash},
      {"a descriptor trap on the chain", keysOf(u"undescribedBelow"), crash},
  };
  for (const CrashCase& c : cases) ExpectCrashes(c, [this] { return Crashes(); });
}

TEST_F(EmulatorV8CrashTest, APropertyTestThatThrowsEndsTheProcess) {
  // The proxy becomes the global's prototype, so its trap is asked only for names the global does
  // not have itself.
  const Context context = NewContext(
      "Object.setPrototypeOf(this, new Proxy({}, {has: function () { throw new Error('has'); "
      "}}));");
  const Value global = Global(context);
  cef_v8value_t* g = global.get();
  // Has to be a name the global lacks, or the lookup would end before it reaches the proxy. The
  // index 3 below is chosen in the same way.
  const cef::CefStringIn key(u"missing");
  const CrashCase cases[] = {
      {"by key", [&] { g->has_value_bykey(g, key.get()); },
       "cef_v8value_t::has_value_bykey: the engine's property test threw"},
      {"by index", [&] { g->has_value_byindex(g, 3); },
       "cef_v8value_t::has_value_byindex: the engine's property test threw"},
  };
  for (const CrashCase& c : cases) ExpectCrashes(c, [this] { return Crashes(); });
  // An own property is found before the chain is asked.
  EXPECT_EQ(g->has_value_bykey(g, cef::CefStringIn(u"Object").get()), 1);
}

// Two ways to break the order: leaving a context when none is entered, and leaving the outer one
// while the inner is still entered.
TEST_F(EmulatorV8CrashTest, ExitingAContextNotEnteredLastEndsTheProcess) {
  const Context a = NewContext();
  const Context b = NewContext();
  const std::string crash = "cef_v8context_t::exit: the context is not the one entered last";
  ExpectCrashes({"nothing entered", [&] { Ask(a, &cef_v8context_t::exit); }, crash},
                [this] { return Crashes(); });
  // Entered in the parent as well as in the child, which repeats the test up to the dying
  // statement.
  ASSERT_EQ(Ask(a, &cef_v8context_t::enter), 1);
  ASSERT_EQ(Ask(b, &cef_v8context_t::enter), 1);
  ExpectCrashes({"another entered since", [&] { Ask(a, &cef_v8context_t::exit); }, crash},
                [this] { return Crashes(); });
  // The exit that failed happened in the child, so in this process both contexts are still entered
  // and have to be left, the last one first.
  EXPECT_EQ(Ask(b, &cef_v8context_t::exit), 1);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 1);
}

// The runtime calls a page's timer with the page's context entered: a
// native function the timer calls finds itself in that context.
TEST_F(EmulatorV8Test, ATimerRunsWithItsContextEntered) {
  FEmulator.Lookup<emu_use_virtual_clock_fn>("emu_use_virtual_clock")(1);
  const Context context = NewContext("setTimeout(function () { probe(); }, 1);");
  int inContext = -1;
  bool entered = false;
  auto* handler = new FunctionHandler([&] {
    inContext = cefapi::cef_v8context_in_context();
    const Context found(cef::kAdopt, cefapi::cef_v8context_get_entered_context());
    entered = found && found->is_same(found.get(), context.share());
    return cefapi::cef_v8value_create_undefined();
  });
  const cef::CefRef<cef_v8handler_t> held(cef::kAdopt, handler->Record());
  ASSERT_EQ(Ask(context, &cef_v8context_t::enter), 1);
  const cef::CefStringIn name(u"probe");
  SetGlobal(context, u"probe",
            Value(cef::kAdopt, cefapi::cef_v8value_create_function(name.get(), held.share())));
  ASSERT_EQ(Ask(context, &cef_v8context_t::exit), 1);

  EXPECT_EQ(FEmulator.Lookup<emu_advance_clock_fn>("emu_advance_clock")(1), 1);
  EXPECT_EQ(inContext, 1);
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace vezav_test
