// The emulator's values in-process, called as a real caller calls the
// runtime: typed list entries, sizes, nesting, binary data and process
// messages, with the reference audit clean after every case.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "emulator/emulator_api.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"
#include "runtime/cef_wrappers.h"

namespace vezav_test {
namespace {

using List = cef::CefRef<cef_list_value_t>;
using Dictionary = cef::CefRef<cef_dictionary_value_t>;
using Binary = cef::CefRef<cef_binary_value_t>;

class EmulatorValuesTest : public EmulatorTestBase {
 protected:
  static List NewList() { return List(cef::kAdopt, cefapi::cef_list_value_create()); }
  static Binary NewBinary(const std::vector<unsigned char>& data) {
    return Binary(cef::kAdopt, cefapi::cef_binary_value_create(data.data(), data.size()));
  }
};

std::u16string Text(cef_string_userfree_t text) {
  return cef::TakeUserFreeString(text);
}

// What each typed getter answers for one entry.
struct Reading {
  int b;
  int i;
  double d;
  std::u16string s;
  bool binary;
  bool dictionary;
  bool list;
};

Reading Read(const List& list, size_t index) {
  cef_list_value_t* l = list.get();
  const Binary binary(cef::kAdopt, l->get_binary(l, index));
  const Dictionary dictionary(cef::kAdopt, l->get_dictionary(l, index));
  const List child(cef::kAdopt, l->get_list(l, index));
  return {l->get_bool(l, index),         l->get_int(l, index),      l->get_double(l, index),
          Text(l->get_string(l, index)), static_cast<bool>(binary), static_cast<bool>(dictionary),
          static_cast<bool>(child)};
}

TEST_F(EmulatorValuesTest, ListEntriesAnswerTheirTypeAndTheZeroValueForOthers) {
  struct Case {
    const char* name;
    std::function<int(const List&)> set;
    cef_value_type_t type;
    Reading expected;
  };
  const cef::CefStringIn hello(u"hello");
  const Case cases[] = {
      {"null",
       [](const List& l) { return l->set_null(l.get(), 0); },
       VTYPE_NULL,
       {0, 0, 0.0, u"", false, false, false}},
      {"bool",
       [](const List& l) { return l->set_bool(l.get(), 0, 1); },
       VTYPE_BOOL,
       {1, 0, 0.0, u"", false, false, false}},
      {"int",
       [](const List& l) { return l->set_int(l.get(), 0, -42); },
       VTYPE_INT,
       // The runtime reads an integer as a double too.
       {0, -42, -42.0, u"", false, false, false}},
      {"double",
       [](const List& l) { return l->set_double(l.get(), 0, 2.5); },
       VTYPE_DOUBLE,
       {0, 0, 2.5, u"", false, false, false}},
      {"string",
       [&](const List& l) { return l->set_string(l.get(), 0, hello.get()); },
       VTYPE_STRING,
       {0, 0, 0.0, u"hello", false, false, false}},
      {"binary",
       [](const List& l) {
         const unsigned char byte = 7;
         return l->set_binary(l.get(), 0, cefapi::cef_binary_value_create(&byte, 1));
       },
       VTYPE_BINARY,
       {0, 0, 0.0, u"", true, false, false}},
      {"dictionary",
       [](const List& l) {
         return l->set_dictionary(l.get(), 0, cefapi::cef_dictionary_value_create());
       },
       VTYPE_DICTIONARY,
       {0, 0, 0.0, u"", false, true, false}},
      {"list",
       [](const List& l) { return l->set_list(l.get(), 0, cefapi::cef_list_value_create()); },
       VTYPE_LIST,
       {0, 0, 0.0, u"", false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List list = NewList();
    ASSERT_TRUE(list);
    EXPECT_EQ(c.set(list), 1);
    EXPECT_EQ(list->get_size(list.get()), 1u);
    EXPECT_EQ(list->get_type(list.get(), 0), c.type);
    EXPECT_EQ(list->get_type(list.get(), 1), VTYPE_INVALID) << "past the end";
    const Reading r = Read(list, 0);
    EXPECT_EQ(r.b, c.expected.b);
    EXPECT_EQ(r.i, c.expected.i);
    EXPECT_EQ(r.d, c.expected.d);
    EXPECT_EQ(r.s, c.expected.s);
    EXPECT_EQ(r.binary, c.expected.binary);
    EXPECT_EQ(r.dictionary, c.expected.dictionary);
    EXPECT_EQ(r.list, c.expected.list);
    const Reading past = Read(list, 1);
    EXPECT_EQ(past.i, 0);
    EXPECT_FALSE(past.binary || past.dictionary || past.list);
  }
}

TEST_F(EmulatorValuesTest, SetSizeGrowsWithNullsAndShrinks) {
  const List list = NewList();
  EXPECT_EQ(list->get_size(list.get()), 0u);
  EXPECT_EQ(list->set_int(list.get(), 0, 5), 1);
  EXPECT_EQ(list->set_size(list.get(), 3), 1);
  EXPECT_EQ(list->get_size(list.get()), 3u);
  const std::array<cef_value_type_t, 4> grown = {VTYPE_INT, VTYPE_NULL, VTYPE_NULL, VTYPE_INVALID};
  for (size_t i = 0; i < grown.size(); ++i) EXPECT_EQ(list->get_type(list.get(), i), grown[i]) << i;

  EXPECT_EQ(list->set_size(list.get(), 1), 1);
  EXPECT_EQ(list->get_size(list.get()), 1u);
  EXPECT_EQ(list->get_int(list.get(), 0), 5);
  EXPECT_EQ(list->get_type(list.get(), 1), VTYPE_INVALID);

  // Setting past the end grows the list too; remove and clear shrink it.
  EXPECT_EQ(list->set_bool(list.get(), 3, 1), 1);
  EXPECT_EQ(list->get_size(list.get()), 4u);
  EXPECT_EQ(list->get_type(list.get(), 2), VTYPE_NULL);
  EXPECT_EQ(list->remove(list.get(), 0), 1);
  EXPECT_EQ(list->remove(list.get(), 3), 0);
  EXPECT_EQ(list->get_type(list.get(), 2), VTYPE_BOOL);
  EXPECT_EQ(list->clear(list.get()), 1);
  EXPECT_EQ(list->get_size(list.get()), 0u);
}

TEST_F(EmulatorValuesTest, NestedListAndDictionaryAreOwnedCopiesAnsweredByReference) {
  const List outer = NewList();
  const List inner = NewList();
  ASSERT_EQ(inner->set_int(inner.get(), 0, 1), 1);
  EXPECT_EQ(outer->set_list(outer.get(), 0, inner.share()), 1);
  EXPECT_EQ(inner->is_valid(inner.get()), 1) << "the passed list stays valid";

  const List stored(cef::kAdopt, outer->get_list(outer.get(), 0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->is_owned(stored.get()), 1);
  EXPECT_EQ(stored->get_int(stored.get(), 0), 1);
  EXPECT_EQ(stored->is_equal(stored.get(), inner.share()), 1);
  EXPECT_EQ(stored->is_same(stored.get(), inner.share()), 0);
  // Changes through the answered reference show in the container; the passed
  // list is independent of it.
  EXPECT_EQ(stored->set_int(stored.get(), 1, 2), 1);
  const List again(cef::kAdopt, outer->get_list(outer.get(), 0));
  EXPECT_EQ(again->is_same(again.get(), stored.share()), 1);
  EXPECT_EQ(again->get_int(again.get(), 1), 2);
  EXPECT_EQ(inner->get_size(inner.get()), 1u);

  const Dictionary dictionary(cef::kAdopt, cefapi::cef_dictionary_value_create());
  const cef::CefStringIn key(u"answer");
  ASSERT_EQ(dictionary->set_list(dictionary.get(), key.get(), inner.share()), 1);
  EXPECT_EQ(outer->set_dictionary(outer.get(), 1, dictionary.share()), 1);
  const Dictionary storedDictionary(cef::kAdopt, outer->get_dictionary(outer.get(), 1));
  ASSERT_TRUE(storedDictionary);
  EXPECT_EQ(storedDictionary->get_size(storedDictionary.get()), 1u);
  EXPECT_EQ(storedDictionary->get_type(storedDictionary.get(), key.get()), VTYPE_LIST);
  const List deepest(cef::kAdopt, storedDictionary->get_list(storedDictionary.get(), key.get()));
  EXPECT_EQ(deepest->get_int(deepest.get(), 0), 1);

  const List copy(cef::kAdopt, outer->copy(outer.get()));
  EXPECT_EQ(copy->is_owned(copy.get()), 0);
  EXPECT_EQ(copy->is_equal(copy.get(), outer.share()), 1);
  EXPECT_EQ(stored->set_int(stored.get(), 1, 3), 1);
  EXPECT_EQ(copy->is_equal(copy.get(), outer.share()), 0) << "the copy is deep";
}

TEST_F(EmulatorValuesTest, BinaryDataRoundTrips) {
  const std::vector<unsigned char> data = {0, 1, 2, 254, 255};
  const Binary binary = NewBinary(data);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->get_size(binary.get()), data.size());
  std::vector<unsigned char> out(data.size() + 2, 0xAA);
  EXPECT_EQ(binary->get_data(binary.get(), out.data(), out.size(), 0), data.size());
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 5), data);
  EXPECT_EQ(out[5], 0xAA);
  unsigned char tail[2] = {};
  EXPECT_EQ(binary->get_data(binary.get(), tail, sizeof tail, 3), 2u);
  EXPECT_EQ(tail[0], 254);
  EXPECT_EQ(tail[1], 255);
  EXPECT_EQ(binary->get_data(binary.get(), tail, sizeof tail, data.size()), 0u);
  EXPECT_EQ(cefapi::cef_binary_value_create(nullptr, 0), nullptr);

  const List list = NewList();
  ASSERT_EQ(list->set_binary(list.get(), 0, binary.share()), 1);
  const Binary stored(cef::kAdopt, list->get_binary(list.get(), 0));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->is_owned(stored.get()), 1);
  EXPECT_EQ(stored->is_equal(stored.get(), binary.share()), 1);
  std::vector<unsigned char> read(data.size());
  EXPECT_EQ(stored->get_data(stored.get(), read.data(), read.size(), 0), data.size());
  EXPECT_EQ(read, data);
}

TEST_F(EmulatorValuesTest, ProcessMessageHasItsNameAndItsOwnArgumentList) {
  const cef::CefStringIn name(u"VezaV.Eval");
  const cef::CefProcessMessage message(cef::kAdopt, cefapi::cef_process_message_create(name.get()));
  ASSERT_TRUE(message);
  EXPECT_EQ(message.GetName(), u"VezaV.Eval");
  EXPECT_EQ(message->is_valid(message.get()), 1);
  EXPECT_EQ(message->is_read_only(message.get()), 0);

  const List arguments(cef::kAdopt, message->get_argument_list(message.get()));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->get_size(arguments.get()), 0u);
  const cef::CefStringIn code(u"1 + 1");
  EXPECT_EQ(arguments->set_string(arguments.get(), 0, code.get()), 1);
  const List same(cef::kAdopt, message->get_argument_list(message.get()));
  EXPECT_EQ(same, arguments) << "the same list each time";
  EXPECT_EQ(Text(same->get_string(same.get(), 0)), u"1 + 1");

  const cef::CefProcessMessage copy(cef::kAdopt, message->copy(message.get()));
  EXPECT_EQ(copy.GetName(), u"VezaV.Eval");
  const List copied(cef::kAdopt, copy->get_argument_list(copy.get()));
  EXPECT_NE(copied, arguments);
  EXPECT_EQ(copied->is_equal(copied.get(), arguments.share()), 1);

  const cef::CefStringIn empty(u"");
  EXPECT_EQ(cefapi::cef_process_message_create(empty.get()), nullptr);
}

// Values keep their text as UTF-8: a lone surrogate cannot survive it.
TEST_F(EmulatorValuesTest, StringsComeBackThroughUtf8) {
  struct Case {
    std::u16string stored;
    std::u16string read;
  };
  const Case cases[] = {
      {u"", u""},
      {u"plain \u00e9\u20ac", u"plain \u00e9\u20ac"},
      {u"\U0001F600", u"\U0001F600"},
      {u"a\xD800", u"a\uFFFD"},
      {u"\xDC00z", u"\uFFFDz"},
      {u"\xDE00\xD83D", u"\uFFFD\uFFFD"},
      {u"\xD83D\xD83D\xDE00", u"\uFFFD\U0001F600"},
  };
  for (const Case& c : cases) {
    const cef::CefStringIn text(c.stored);
    const List list = NewList();
    EXPECT_EQ(list->set_string(list.get(), 0, text.get()), 1);
    EXPECT_EQ(Text(list->get_string(list.get(), 0)), c.read) << "list";
    const Dictionary dictionary(cef::kAdopt, cefapi::cef_dictionary_value_create());
    EXPECT_EQ(dictionary->set_string(dictionary.get(), text.get(), text.get()), 1);
    EXPECT_EQ(Text(dictionary->get_string(dictionary.get(), text.get())), c.read) << "dictionary";
    const cef::CefRef<cef_value_t> value(cef::kAdopt, cefapi::cef_value_create());
    EXPECT_EQ(value->set_string(value.get(), text.get()), 1);
    EXPECT_EQ(Text(value->get_string(value.get())), c.read) << "value";
  }
}

// A message as the render-process handler receives it: read-only while the
// callback runs, invalid once it returned.
TEST_F(EmulatorValuesTest, ReceivedMessageIsReadOnlyThenInvalid) {
  auto receive = FEmulator.Lookup<emu_create_received_message_fn>("emu_create_received_message");
  auto endDelivery = FEmulator.Lookup<emu_end_delivery_fn>("emu_end_delivery");
  const cef::CefProcessMessage message(cef::kAdopt, receive("VezaV.Get", "name"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->is_valid(message.get()), 1);
  EXPECT_EQ(message->is_read_only(message.get()), 1);
  EXPECT_EQ(message.GetName(), u"VezaV.Get");

  const List arguments(cef::kAdopt, message->get_argument_list(message.get()));
  ASSERT_TRUE(arguments);
  EXPECT_EQ(arguments->is_read_only(arguments.get()), 1);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"name");
  const cef::CefStringIn other(u"other");
  const std::function<int()> changes[] = {
      [&] { return arguments->set_string(arguments.get(), 0, other.get()); },
      [&] { return arguments->set_int(arguments.get(), 1, 1); },
      [&] { return arguments->set_null(arguments.get(), 0); },
      [&] { return arguments->set_list(arguments.get(), 1, cefapi::cef_list_value_create()); },
      [&] { return arguments->set_size(arguments.get(), 0); },
      [&] { return arguments->remove(arguments.get(), 0); },
      [&] { return arguments->clear(arguments.get()); },
  };
  for (const auto& change : changes) EXPECT_EQ(change(), 0);
  EXPECT_EQ(arguments->get_size(arguments.get()), 1u);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"name");

  // A copy is the holder's own.
  const cef::CefProcessMessage copy(cef::kAdopt, message->copy(message.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->is_read_only(copy.get()), 0);
  const List copied(cef::kAdopt, copy->get_argument_list(copy.get()));
  EXPECT_EQ(copied->set_string(copied.get(), 0, other.get()), 1);

  endDelivery(message.get());
  EXPECT_EQ(message->is_valid(message.get()), 0);
  EXPECT_EQ(message->get_argument_list(message.get()), nullptr);
  EXPECT_EQ(message->copy(message.get()), nullptr);
  EXPECT_EQ(message.GetName(), u"");
  EXPECT_EQ(arguments->is_valid(arguments.get()), 0);
  EXPECT_EQ(arguments->get_size(arguments.get()), 0u);
  EXPECT_EQ(Text(arguments->get_string(arguments.get(), 0)), u"");
  EXPECT_EQ(arguments->set_string(arguments.get(), 0, other.get()), 0);
  // The copy lives on.
  EXPECT_EQ(Text(copied->get_string(copied.get(), 0)), u"other");
}

TEST_F(EmulatorValuesTest, ValueHoldsOneTypedEntry) {
  const cef::CefRef<cef_value_t> value(cef::kAdopt, cefapi::cef_value_create());
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_type(value.get()), VTYPE_NULL);
  EXPECT_EQ(value->set_double(value.get(), 0.5), 1);
  EXPECT_EQ(value->get_type(value.get()), VTYPE_DOUBLE);
  EXPECT_EQ(value->get_double(value.get()), 0.5);
  EXPECT_EQ(value->get_int(value.get()), 0);

  const List list = NewList();
  EXPECT_EQ(list->set_value(list.get(), 0, value.share()), 1);
  const cef::CefRef<cef_value_t> read(cef::kAdopt, list->get_value(list.get(), 0));
  EXPECT_EQ(read->is_equal(read.get(), value.share()), 1);
  EXPECT_EQ(list->get_value(list.get(), 1), nullptr);
}

}  // namespace
}  // namespace vezav_test
