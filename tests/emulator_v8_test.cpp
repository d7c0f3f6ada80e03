// The emulator's script engine in-process, called as a real caller calls the
// runtime: contexts, values, kind tests, property access, evaluation and
// exceptions, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "runtime/utf.h"
#include "tests/test_support.h"

namespace vezav_test {
namespace {

using Context = cef::CefRef<cef_v8context_t>;
using Value = cef::CefRef<cef_v8value_t>;
using Exception = cef::CefRef<cef_v8exception_t>;

// Calls a function of the record that takes nothing but the record.
template <class T, class R>
R Ask(const cef::CefRef<T>& object, R (CEF_CALLBACK* T::*member)(T*)) {
  // The member pointer picks one function out of the C record and calls it with the record itself
  // as its argument. The answer comes back raw: an object still has to be adopted by the caller,
  // and a string goes through Text.
  return (object.get()->*member)(object.get());
}

// A userfree string belongs to whoever receives it, so a getter's answer goes through here once
// and must not be used afterwards.
std::u16string Text(cef_string_userfree_t text) {
  return cef::TakeUserFreeString(text);
}

// The kind tests that hold, as letters: Undefined Null Bool Int Uint Double
// daTe String Object Array Function.
std::string Kinds(const Value& v) {
  cef_v8value_t* r = v.get();
  // Letters are added in the order of the table, so expected strings must keep that order: 0 gives
  // IuD, and an array gives OA because it passes the object test as well.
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

std::vector<std::u16string> Keys(const Value& v) {
  const cef_string_list_t list = cefapi::cef_string_list_alloc();
  // EXPECT rather than ASSERT: gtest's ASSERT returns without a value, which a function with a
  // result cannot do. The list is also freed this way when get_keys fails.
  EXPECT_EQ(v->get_keys(v.get(), list), 1);
  std::vector<std::u16string> keys;
  for (int i = 0; i < cefapi::cef_string_list_size(list); ++i) {
    cef::CefStringOut key;
    cefapi::cef_string_list_value(list, i, key.get());
    // The vector keeps strings of its own, so the keys outlive the list freed below.
    keys.push_back(key.str());
  }
  cefapi::cef_string_list_free(list);
  return keys;
}

Value ByKey(const Value& object, const std::u16string& key) {
  // A named local, so that the string record behind name.get() lives until the call has returned.
  const cef::CefStringIn name(key);
  // The getter hands over a reference, which kAdopt takes as it is. A null answer makes an empty
  // Value that tests false, as after a getter that throws; an absent property gives an undefined
  // value instead.
  return Value(cef::kAdopt, object->get_value_bykey(object.get(), name.get()));
}

Value ByIndex(const Value& object, int index) {
  return Value(cef::kAdopt, object->get_value_byindex(object.get(), index));
}

class EmulatorV8Test : public EmulatorTestBase {
 protected:
  // gtest runs TearDown even after a failed SetUp, so the emulator is asked only once it is known
  // to be loaded.
  void TearDown() override {
    // Every test has left the contexts it entered by now.
    if (FEmulator.IsLoaded()) {
      EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
    }
    EmulatorTestBase::TearDown();
  }

  // A null script makes a context without page code. The context comes back not entered: Eval and
  // property access work on it as it is, but creating objects, arrays or dates from outside needs
  // an enter first.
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
    // Null when the evaluation succeeded. After a failure it takes the exception's reference,
    // which would otherwise stay held and show up in the reference audit.
    const Exception dropped(cef::kAdopt, exception);
    return Value(cef::kAdopt, result);
  }

  static Value Global(const Context& context) {
    return Value(cef::kAdopt, Ask(context, &cef_v8context_t::get_global));
  }

  // The C interface takes over one reference to an object argument, so share() supplies an extra
  // one and the caller's value stays usable. A failed ASSERT returns from this helper only; the
  // calling test goes on.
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
  // Every number here is a Double; Int and Uint are added when the value fits that range.
  // 2147483647 is the last with all three, 2147483648 keeps uD, and 4294967296 is D alone.
  // Negative zero is no integer, since an int would lose its sign. A date answers T without O,
  // unlike arrays and functions.
  const Case cases[] = {
      {u"undefined", "U"},    {u"null", "N"},
      {u"true", "B"},         {u"0", "IuD"},
      {u"-0", "D"},           {u"-1", "ID"},
      {u"2147483647", "IuD"}, {u"2147483648", "uD"},
      {u"4294967295", "uD"},  {u"4294967296", "D"},
      {u"-2147483649", "D"},  {u"1.5", "D"},
      {u"NaN", "D"},          {u"''", "S"},
      {u"'text'", "S"},       {u"'\U0001F600'", "S"},
      {u"'\\uD800'", "S"},    {u"[]", "OA"},
      {u"[1,2]", "OA"},       {u"({})", "O"},
      {u"({a:1})", "O"},      {u"(function f(){})", "OF"},
      {u"new Date(0)", "T"},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const Value value = Eval(context, c.code);
    // Kinds reads function pointers out of the record, so an empty value has to end the test
    // before that.
    ASSERT_TRUE(value);
    EXPECT_EQ(Kinds(value), c.kinds);
  }
}

TEST_F(EmulatorV8Test, GettersAnswerTheValue) {
  const Context context = NewContext();
  // The temporary Value lives to the end of the full expression, so its record is still there
  // while Ask calls it.
  EXPECT_EQ(Ask(Eval(context, u"true"), &cef_v8value_t::get_bool_value), 1);
  const Value minusOne = Eval(context, u"-1");
  EXPECT_EQ(Ask(minusOne, &cef_v8value_t::get_int_value), -1);
  const Value big = Eval(context, u"4294967295");
  EXPECT_EQ(Ask(big, &cef_v8value_t::get_uint_value), 4294967295u);
  const Value half = Eval(context, u"1.5");
  EXPECT_EQ(Ask(half, &cef_v8value_t::get_double_value), 1.5);
  const Value function = Eval(context, u"(function answer(){})");
  EXPECT_EQ(Text(Ask(function, &cef_v8value_t::get_function_name)), u"answer");
  // Script months count from 0 and cef_time_t months from 1, so month 1 here is read back as 2.
  // Days of the week count from Sunday as 0: 29 February 2020 was a Saturday, hence the 6.
  const Value date = Eval(context, u"new Date(Date.UTC(2020, 1, 29, 12, 34, 56, 789))");
  const cef_time_t t = Ask(date, &cef_v8value_t::get_date_value);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day_of_week, t.day_of_month, t.hour, t.minute,
                              t.second, t.millisecond}),
            (std::vector<int>{2020, 2, 6, 29, 12, 34, 56, 789}));
}

TEST_F(EmulatorV8Test, StringsRoundTripAsUtf16) {
  // The last three hold surrogates outside a valid pair: a lone high one, a lone low one and a
  // pair in the wrong order. They must come back unit for unit, which a detour through well-formed
  // UTF-8 could not do.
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
    // U+1F600 is one character but two units, so both the script's length and text.size() are 2
    // for it.
    EXPECT_EQ(Ask(length, &cef_v8value_t::get_int_value), static_cast<int>(text.size()));
  }
  // Text from script and text from outside are the same string.
  const cef::CefStringIn smile(u"\U0001F600");
  SetGlobal(context, u"v", Value(cef::kAdopt, cefapi::cef_v8value_create_string(smile.get())));
  // The doubled backslashes leave the escapes to the script engine, which builds its string from
  // the units D83D and DE00. Strict equality then holds only if the text from outside arrived as
  // the same two units.
  const Value same = Eval(context, u"v === '\\uD83D\\uDE00'");
  EXPECT_EQ(Ask(same, &cef_v8value_t::get_bool_value), 1);
}

TEST_F(EmulatorV8Test, KeysAreOwnEnumerableInTheEnginesOrder) {
  struct Case {
    std::u16string code;
    std::vector<std::u16string> keys;
  };
  // Integer keys come first in ascending order, then names in the order they were added: b, a, 1
  // is listed as 1, b, a. An array's length is not enumerable, and neither is a property described
  // without enumerable, such as hidden.
  const Case cases[] = {
      {u"({b:1, a:2, 1:3})", {u"1", u"b", u"a"}},
      {u"[5, 6]", {u"0", u"1"}},
      {u"({})", {}},
      {u"Object.create({inherited:1}, {hidden:{value:1}, shown:{value:2, enumerable:true}})",
       {u"shown"}},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    EXPECT_EQ(Keys(Eval(context, c.code)), c.keys);
  }
}

TEST_F(EmulatorV8Test, ReadingThatThrowsGivesNoValueAndKeepsTheException) {
  const Context context = NewContext();
  const Value object =
      Eval(context, u"({get bad() { throw new Error('no'); }, good: 1, 0: 'zero'})");
  // The script error does not travel further: the read gives an empty value, and the exception
  // stays with the object handle until it is cleared.
  EXPECT_FALSE(ByKey(object, u"bad"));
  // Fatal, because the exception's message is read next through the record that get_exception
  // returns.
  ASSERT_EQ(Ask(object, &cef_v8value_t::has_exception), 1);
  const Exception exception(cef::kAdopt, Ask(object, &cef_v8value_t::get_exception));
  EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_message)), u"Error: no");
  EXPECT_EQ(Ask(object, &cef_v8value_t::clear_exception), 1);
  EXPECT_EQ(Ask(object, &cef_v8value_t::has_exception), 0);

  const Value good = ByKey(object, u"good");
  EXPECT_EQ(Kinds(good), "IuD");
  EXPECT_EQ(Text(Ask(ByIndex(object, 0), &cef_v8value_t::get_string_value)), u"zero");
  // A missing property is a successful read of undefined, unlike the empty value that the throwing
  // getter gave.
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
  // One past the end reads as undefined, as it does in script, while a negative index is refused
  // with no value at all.
  EXPECT_EQ(Kinds(ByIndex(array, 3)), "U");
  EXPECT_FALSE(ByIndex(array, -1));
  // The length comes from being an array, not from a property of that name: an object with length
  // 3 still answers 0.
  const Value object = Eval(context, u"({length: 3})");
  EXPECT_EQ(Ask(object, &cef_v8value_t::get_array_length), 0);
}

TEST_F(EmulatorV8Test, SetAndHasByKeyWithAttributes) {
  struct Case {
    cef_v8_propertyattribute_t attribute;
    std::u16string check;  // true when the attribute took effect
  };
  // Each check counts on k being 5 beforehand and ends in the expression whose value is tested.
  // The code is not strict, so writing a read-only k or deleting a protected one is ignored
  // without an error, and Eval sees no exception.
  const Case cases[] = {
      {V8_PROPERTY_ATTRIBUTE_NONE, u"o.k = 6; o.k === 6 && Object.keys(o).length === 1"},
      {V8_PROPERTY_ATTRIBUTE_READONLY, u"o.k = 6; o.k === 5"},
      {V8_PROPERTY_ATTRIBUTE_DONTENUM, u"Object.keys(o).length === 0 && o.k === 5"},
      {V8_PROPERTY_ATTRIBUTE_DONTDELETE, u"delete o.k; o.k === 5"},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.check));
    // Assigning without var makes o a global and yields the object itself, so the native calls and
    // the check script work on the same one. A new object per case keeps an attribute from
    // carrying over to the next.
    const Value object = Eval(context, u"o = {}");
    const cef::CefStringIn key(u"k");
    const cef::CefStringIn missing(u"missing");
    EXPECT_EQ(object->has_value_bykey(object.get(), key.get()), 0);
    // The new integer goes in unwrapped: the call takes over its only reference, so nothing is
    // left to release here.
    EXPECT_EQ(object->set_value_bykey(object.get(), key.get(), cefapi::cef_v8value_create_int(5),
                                      c.attribute),
              1);
    EXPECT_EQ(object->has_value_bykey(object.get(), key.get()), 1);
    EXPECT_EQ(object->has_value_bykey(object.get(), missing.get()), 0);
    const Value took = Eval(context, c.check);
    EXPECT_EQ(Ask(took, &cef_v8value_t::get_bool_value), 1);
  }
}

TEST_F(EmulatorV8Test, IsSameIsIdentityForObjects) {
  const Context context = NewContext("var o = {}; var p = {};");
  // The first argument serves as the record itself and is only borrowed; the second is consumed by
  // the call, hence share().
  const auto same = [](const Value& a, const Value& b) { return a->is_same(a.get(), b.share()); };
  EXPECT_EQ(same(Global(context), Global(context)), 1);
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"o")), 1);
  EXPECT_EQ(same(Eval(context, u"o"), Eval(context, u"p")), 0);
  EXPECT_EQ(same(Eval(context, u"({})"), Eval(context, u"({})")), 0);
  // Strings compare by their text, so two separately evaluated literals are the same, whereas the
  // two object literals above are not. No conversion takes place either: 1 and '1' differ.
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
  // With nothing entered there is nothing to leave, and exit answers 0.
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);

  ASSERT_EQ(Ask(a, &cef_v8context_t::enter), 1);
  // Compares record pointers: the emulator must hand back the very record that was entered, not
  // another one for the same context.
  EXPECT_EQ(current().get(), a.get());
  ASSERT_EQ(Ask(b, &cef_v8context_t::enter), 1);
  EXPECT_EQ(current().get(), b.get());
  EXPECT_EQ(Context(cef::kAdopt, cefapi::cef_v8context_get_entered_context()).get(), b.get());
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);  // not the innermost
  // The refused exit of a changed nothing, so b is still innermost and leaves normally.
  EXPECT_EQ(Ask(b, &cef_v8context_t::exit), 1);
  EXPECT_EQ(current().get(), a.get());
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 1);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 1);
  EXPECT_EQ(cefapi::cef_v8context_in_context(), 0);
  EXPECT_EQ(Ask(a, &cef_v8context_t::exit), 0);
}

TEST_F(EmulatorV8Test, EvalGivesTheCompletionValue) {
  const Context context = NewContext("var fromPage = 40;");
  // The completion value is that of the last expression statement: 40 from the page's script plus
  // 2 gives 42. The var declared here becomes a property of the global object, where the read by
  // key finds it.
  const Value value = Eval(context, u"var more = 2;\nfromPage + more");
  EXPECT_EQ(Ask(value, &cef_v8value_t::get_int_value), 42);
  const Value global = Global(context);
  EXPECT_EQ(Ask(ByKey(global, u"more"), &cef_v8value_t::get_int_value), 2);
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
      {u"var a = 1;\n  missing + a;\n", u"ReferenceError: identifier 'missing' undefined", 2, 2,
       u"  missing + a;"},
      {u"function f() {\n  return 1;\n}\n\tthrow new TypeError('bad');", u"TypeError: bad", 4, 1,
       u"\tthrow new TypeError('bad');"},
      {u"null.x", u"TypeError: cannot read property 'x' of null", 1, 0, u"null.x"},
  };
  const Context context = NewContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.code));
    const cef::CefStringIn code(c.code);
    cef_v8value_t* result = nullptr;
    cef_v8exception_t* thrown = nullptr;
    EXPECT_EQ(context->eval(context.get(), code.get(), &result, &thrown), 0);
    // A failed evaluation leaves the result pointer null, so there is no value to adopt beside the
    // exception.
    EXPECT_EQ(result, nullptr);
    const Exception exception(cef::kAdopt, thrown);
    ASSERT_TRUE(exception);
    EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_message)), c.message);
    EXPECT_EQ(Ask(exception, &cef_v8exception_t::get_line_number), c.line);
    EXPECT_EQ(Ask(exception, &cef_v8exception_t::get_start_column), c.startColumn);
    EXPECT_EQ(Text(Ask(exception, &cef_v8exception_t::get_source_line)), c.sourceLine);
  }
}

TEST_F(EmulatorV8Test, CreatedValuesInTheEnteredContext) {
  const Context context = NewContext();
  // Outside a context only primitives can be made.
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_object(nullptr)));
  EXPECT_FALSE(Value(cef::kAdopt, cefapi::cef_v8value_create_array(1)));
  const Value early(cef::kAdopt, cefapi::cef_v8value_create_int(-1));
  EXPECT_EQ(Kinds(early), "ID");

  // Must succeed before the table below is built, because its initializers create the object,
  // array and date at once.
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
      {Value(cef::kAdopt, cefapi::cef_v8value_create_int(-7)), "ID", u"v === -7"},
      {Value(cef::kAdopt, cefapi::cef_v8value_create_uint(4294967295u)), "uD", u"v === 4294967295"},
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
    // The check runs in script, so it shows that the engine sees the value made natively, beyond
    // what the kind tests answer.
    SetGlobal(context, u"v", c.value);
    const Value check = Eval(context, c.check);
    EXPECT_EQ(Ask(check, &cef_v8value_t::get_bool_value), 1);
  }
  // Balances the enter above; TearDown fails a test that leaves a context entered.
  EXPECT_EQ(Ask(context, &cef_v8context_t::exit), 1);
}

}  // namespace
}  // namespace vezav_test
